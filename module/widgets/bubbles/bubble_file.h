#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "bubbles/bubble_document_support.h"
#include "bubbles/bubble_media_support.h"

#include <QWidget>
#include <optional>

namespace kavelin::message {

// A document that is no image, video, audio or PDF: a loading card while its link resolves, a
// card to open and download it when a safe link is ready, the stable fallback card otherwise.
class BubbleFile final : public QWidget {
    Q_OBJECT
public:
    enum class State { resolving, ready, fallback };

    BubbleFile(Message message, ChatResolvedMedia media, bool outgoing, QWidget *parent = nullptr);
    void setInputs(Message message, ChatResolvedMedia media, bool outgoing);

    State state() const { return _state; }
    QWidget *content() const { return _content; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    Message _message;
    ChatResolvedMedia _media;
    bool _outgoing;
    BubbleDocumentResolution _resolution;
    State _state = State::resolving;
    BubbleMediaRuntimeProbe _probe;
    QWidget *_content = nullptr;
};

} // namespace kavelin::message
