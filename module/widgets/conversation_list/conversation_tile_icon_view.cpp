/*
 * Draws one icon across a fixed square widget; a new colour is stored and a repaint requested, and
 * each paint event draws the icon afresh from the stored values.
 */
#include "conversation_list/conversation_tile_icon_view.h"

#include <QPainter>

namespace kavelin::message {

ConversationTileIconView::ConversationTileIconView(ConversationTileIcon icon, QColor color, int size, QWidget *parent)
    : QWidget(parent), _icon(icon), _color(std::move(color)) {
    setFixedSize(size, size);
}

void ConversationTileIconView::setColor(QColor color) {
    _color = std::move(color);
    update();
}

void ConversationTileIconView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    ConversationTileIcons::paint(p, _icon, QRectF(rect()), _color);
}

} // namespace kavelin::message
