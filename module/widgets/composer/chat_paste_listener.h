#pragma once

#include <QWidget>

namespace kavelin::message {

// The wrapper hosts put around a chat area for clipboard paste. On the desktop it only shows its
// child: paste reaches the composer through Ctrl/Meta+V and the paste button.
class ChatPasteListener final : public QWidget {
    Q_OBJECT
public:
    explicit ChatPasteListener(QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return _child; }

private:
    QWidget *_child;
};

} // namespace kavelin::message
