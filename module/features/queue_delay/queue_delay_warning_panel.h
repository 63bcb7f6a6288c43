#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace kavelin::message {
class KavelinDismissibleNotice;
}

namespace kavelin::relance {

enum class QueueDelayWarningTone { error, warning };

// A warning of the Queue Delay form: the tone's icon, the title and a close button, the message,
// an optional action and footer, and the folded "Détails techniques". Closed, it stays hidden
// while the form shows the same warning again and comes back when any of its four texts change.
class QueueDelayWarningPanel final : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QueueDelayWarningTone tone = QueueDelayWarningTone::error;
        QString title;
        QString message;
        std::optional<QString> details;
        // Built again with the panel; none: no action or footer.
        std::function<QWidget *()> action;
        std::function<QWidget *()> footer;
    };

    explicit QueueDelayWarningPanel(Content content, QWidget *parent = nullptr);

    // The form redrawn: the same texts keep a closed panel closed.
    void setContent(Content content);
    bool isDismissed() const;
    // The close button of the panel shown now (none while closed).
    QWidget *closeButton() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    QWidget *build(std::function<void()> dismiss);

    Content _content;
    message::KavelinDismissibleNotice *_notice = nullptr;
};

} // namespace kavelin::relance
