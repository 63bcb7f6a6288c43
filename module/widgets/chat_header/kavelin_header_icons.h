#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kavelin::message {

// The line icons of the inbox list's header tools and filter controls (the app carries no icon
// font): each is drawn into a square box in one colour.
enum class KavelinHeaderIcon {
    none,
    search, close, filter, filterOff, allInbox, unreadMail, personOff,
    swapVertical, toTop, toBottom,
    layersPalette, layersPerson, layersOff,
    cleaning, hourglass, myLocation, bug, refresh, clock, expandMore,
    label, personTick, personMinus, assignedPerson, personCrossed,
    inbox, archive, shield, arrowDown, arrowUp,
};

namespace KavelinHeaderIcons {
void paint(QPainter &painter, KavelinHeaderIcon icon, const QRectF &box, const QColor &color);
} // namespace KavelinHeaderIcons

} // namespace kavelin::message
