#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

// One inline notice of the chat.
struct ChatInlineNoticeData {
    qint64 id = 0;
    QString text;
    QString kind;
    QString actionLabel;
    std::function<void()> action;

    bool hasAction() const { return !actionLabel.trimmed().isEmpty() && bool(action); }
    bool operator==(const ChatInlineNoticeData &other) const {
        return id == other.id && text == other.text && kind == other.kind && actionLabel == other.actionLabel;
    }
};

class KavelinDismissibleNotice;

// The card of an inline notice: at most 760 px wide, rounded 18 on the notice surface, its
// text, an optional close button and an optional action; announced as a live region.
class ChatUiInlineNotice final : public QWidget {
    Q_OBJECT
public:
    ChatUiInlineNotice(ChatInlineNoticeData data, bool showCloseButton, std::optional<QString> scope = std::nullopt,
                       QWidget *parent = nullptr);
    const ChatInlineNoticeData &data() const { return _data; }
    KavelinDismissibleNotice *notice() const { return _notice; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    ChatInlineNoticeData _data;
    KavelinDismissibleNotice *_notice;
};

} // namespace kavelin::message
