/*
 * Paints a backdrop that follows a list's vertical scroll bar and the theme. Scroll and look
 * changes all go through rebuild, which makes a fresh painter description and asks for a repaint
 * only if it differs from the current one. paintEvent then draws that description through the
 * cache.
 */
#include "chat_page/chat_message_background.h"

#include "theme/kavelin_theme_scope.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace kavelin::message {

ChatUiMessageBackground::ChatUiMessageBackground(QAbstractScrollArea *list, QWidget *parent)
    : QWidget(parent), _list(list) {
    setObjectName(QStringLiteral("chat_page_message_background"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent); // the gradient covers every pixel
    setFocusPolicy(Qt::NoFocus);
    if (_list) {
        connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this]() { rebuild(); });
        connect(_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this]() { rebuild(); });
    }
    // Starts at offset 0 so that rebuild has something to compare with; a list that is already
    // scrolled is then picked up at once.
    _painter = ChatUiMessageBackgroundPainter::fromScheme(theme::kavelinThemeOf(this).scheme, 0);
    rebuild();
}

void ChatUiMessageBackground::rebuild() {
    const double offset = _list ? double(_list->verticalScrollBar()->value()) : 0.0;
    ChatUiMessageBackgroundPainter next = ChatUiMessageBackgroundPainter::fromScheme(theme::kavelinThemeOf(this).scheme, offset);
    // The new painter is stored only when it differs, so the count and update() move together.
    if (!next.shouldRepaint(_painter)) return;
    _painter = next;
    ++_repaintRequests;
    update();
}

void ChatUiMessageBackground::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setClipRect(event->rect());
    _cache.paint(painter, _painter, size(), devicePixelRatioF());
}

void ChatUiMessageBackground::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The look arrives as a palette change.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) rebuild();
}

} // namespace kavelin::message
