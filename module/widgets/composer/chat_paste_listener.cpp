/*
 * Wraps one child widget in a margin-free vertical layout, so the wrapper adds no space; a null
 * child leaves it empty.
 */
#include "composer/chat_paste_listener.h"

#include <QVBoxLayout>

namespace kavelin::message {

ChatPasteListener::ChatPasteListener(QWidget *child, QWidget *parent) : QWidget(parent), _child(child) {
    setObjectName(QStringLiteral("chat_paste_listener"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

} // namespace kavelin::message
