#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kavelin::message {

// The line icons of the conversation tile, its menu and the chat header (the app carries no icon
// font): each is drawn into a square box in one colour.
enum class ConversationTileIcon {
    none,
    // preview kinds
    microphone, image, videoCamera, stickyNote, smilingFace, pdfDocument, paperClip,
    // delivery states
    clock, singleTick, doubleTick, errorOutline,
    // row and menu actions
    taskDone, markRead, markUnread, labelOutline, pendingActions, badge, removeCircle, archive, unarchive,
    block, shieldCross, shieldTick, openLock, cleaning, deleteForever,
    // header
    arrowBack, moreVertical, close, copy, verified, shieldOutline, lockRounded, facebook,
    // calls
    phone, phonePaused, callEnd,
    // composer rail
    playNext,
};

namespace ConversationTileIcons {
void paint(QPainter &painter, ConversationTileIcon icon, const QRectF &box, const QColor &color);
// The direction arrow: down-left for a received message, up-right for a sent one.
void paintArrow(QPainter &painter, const QRectF &box, bool received, const QColor &color);
} // namespace ConversationTileIcons

} // namespace kavelin::message
