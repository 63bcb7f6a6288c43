#pragma once

#include "composer/chat_input_bar_config.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace kavelin::message {

class ChatComposerActionRail;
class ChatInputBar;

// What the chat page's composer says when a send is refused or fails, and the rules it
// follows; pure.
struct ChatPageSendRules {
    // The guard's notice when sending is refused (blocked by me, by the other member, blocked),
    // nothing when it is allowed.
    static std::optional<QString> sendRefusal(bool blockedByMe, bool blockedByOther, bool blocked);
    // Whether the view model's error after a send is a new failure of that send.
    static bool looksLikeFreshSendFailure(const std::optional<QString> &before, const std::optional<QString> &after);
    // The inbox preview of an outgoing message.
    static QString preview(const QList<Json> &media, const QString &text, const QString &type,
                           const QList<PendingAttachment> &pending);
    // The composer's hint for the counterpart's name.
    static QString hint(bool messenger, const QString &partnerName);
};

// The bottom of the chat page: the shared chat input bar configured for the page, dimmed to
// 55 % and deaf to the pointer while the conversation may not be written to.
class ChatPageComposer final : public QWidget {
    Q_OBJECT
public:
    static constexpr double lockedOpacity = 0.55;

    explicit ChatPageComposer(QWidget *parent = nullptr);

    // A new configuration and lock (the page's rebuild).
    void update(ChatInputBarConfig config, bool locked);
    ChatInputBar *bar() const { return _bar; }
    // The action rail above the bar (the done actions); the composer takes the views over, and
    // an empty list hides the rail.
    void setRailItems(QList<QWidget *> items);
    ChatComposerActionRail *rail() const { return _rail; }
    ComposerTextController *text() const { return _text; }
    bool locked() const { return _locked; }

private:
    ComposerTextController *_text = nullptr;
    ChatInputBar *_bar = nullptr;
    ChatComposerActionRail *_rail = nullptr;
    QGraphicsOpacityEffect *_opacity = nullptr;
    bool _locked = false;
};

} // namespace kavelin::message
