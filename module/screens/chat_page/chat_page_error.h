#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace kavelin::message {

enum class ChatErrorIcon { blocked, cloudOff, sendTime, errorOutline };

// What the chat page's error page says about the view model's error text.
struct ChatErrorViewModel {
    ChatErrorIcon icon = ChatErrorIcon::errorOutline;
    QString title;
    QString message;
    bool operator==(const ChatErrorViewModel &) const = default;
};

// The first matching row wins; accents and case are folded before matching ("Conversation
// bloquee" is the blocked view), and every text taken from the error passes the sanitiser.
ChatErrorViewModel classifyChatError(const QString &errorText);

// The page shown instead of the conversation while its view model holds an error: icon, title,
// message in a tinted box and "Réessayer", centred within 420 px.
class ChatPageErrorView final : public QWidget {
    Q_OBJECT
public:
    ChatPageErrorView(const QString &errorText, std::function<void()> onRetry, QWidget *parent = nullptr);
    const ChatErrorViewModel &model() const { return _model; }
    QWidget *retryButton() const { return _retry; }

private:
    ChatErrorViewModel _model;
    QWidget *_retry = nullptr;
};

} // namespace kavelin::message
