#pragma once

#include "chat_page/chat_message_background_painter.h"

#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;

namespace kavelin::message {

// The background behind the chat page's messages: its own widget under the list (which paints
// no background of its own), following the list's vertical scroll position and the look.
// It takes no pointer input and repaints only when the offset or the colours change.
class ChatUiMessageBackground final : public QWidget {
    Q_OBJECT
public:
    // `list` may be none: the pattern then stays at offset 0.
    explicit ChatUiMessageBackground(QAbstractScrollArea *list, QWidget *parent = nullptr);

    const ChatUiMessageBackgroundPainter &currentPainter() const { return _painter; }
    const ChatUiMessageBackgroundCache &cache() const { return _cache; }
    // Repaints asked for since creation (a scroll tick or look change that changes nothing asks none).
    int repaintRequests() const { return _repaintRequests; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QPointer<QAbstractScrollArea> _list;
    ChatUiMessageBackgroundPainter _painter;
    ChatUiMessageBackgroundCache _cache;
    int _repaintRequests = 0;
};

} // namespace kavelin::message
