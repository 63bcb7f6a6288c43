#pragma once

#include "conversation_list/conversation_tile_icons.h"

#include <QWidget>

namespace kavelin::message {

// One line icon as a square widget `size` px wide, in one colour the owner may change.
class ConversationTileIconView final : public QWidget {
public:
    ConversationTileIconView(ConversationTileIcon icon, QColor color, int size, QWidget *parent = nullptr);
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ConversationTileIcon _icon;
    QColor _color;
};

} // namespace kavelin::message
