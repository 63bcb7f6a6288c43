#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#endif
#include "chat_models/message.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kavelin::message {

class SupportAgentRepo;
struct TeamInboxRuntimeSettings;

// The queue values of the chat screen the next-pending flows read and write.
struct NextActionableLinks {
    std::optional<QString> nextActionableConversationId;
    bool hasNextActionable = false;
    bool checkingNextActionable = false;
    bool openingNextActionable = false;
    QString nextActionableCheckConversationId;
    QString lastNextActionableCheckConversationId;
    std::optional<Instant> lastNextActionableCheckAt;
};

// The hot queue seen from the chat page: whether another conversation waits, opening the next
// or the oldest pending one, and in strict mode the move of a non-owner to the next one after
// an own send is confirmed. The server computes the queue; every read answers none on failure.
class ChatUiNextActionableController {
public:
    struct Dependencies {
        Clock *clock = nullptr;
        std::shared_ptr<SupportAgentRepo> repo;
        std::function<Task<TeamInboxRuntimeSettings>()> settings;
        std::function<bool()> isOwner;
        // The conversation the screen shows now (answers after the screen moved are dropped).
        std::function<QString()> currentId;
        // Opens another conversation in place of this one; false when it could not.
        std::function<Task<bool>(QString conversationId)> openConversation;
        // The guarded oldest-pending opening (strict and oldest-button modes); false: nothing opened.
        std::function<Task<bool>()> openOldestPending;
        std::function<void(QString title, QString message)> info;
        std::function<void(QString text)> failure;
        std::function<void()> rebuild;
    };
    static constexpr qint64 checkSpacingMicros = 30'000'000;

    explicit ChatUiNextActionableController(Dependencies dependencies);
    ~ChatUiNextActionableController();

    const NextActionableLinks &links() const { return _links; }
    bool isActive() const { return !_disposed; }
    void dispose();

    // The page build's spacing: one check per conversation every 30 s, at once after a switch.
    bool availabilityDue(const QString &conversationId) const;
    // A conversation marked done: no next conversation is offered until the next check.
    void clearNext();
    Task<void> refreshNextActionableAvailability(QString currentConversationId, bool isKavelinInbox = true);
    Task<bool> openNextActionable(QString currentId, bool showIfNone, bool showIfSame);
    Task<void> handleManualOldestSwitch(QString conversationId);
    Task<void> promptNextOldestAfterSend(QString conversationId);

    static std::optional<QString> normalizeId(const std::optional<QString> &text);
    // The rail's next-pending button: busy, it turns and takes no press.
    static QWidget *buildOldestAction(bool busy, std::function<void()> onPressed);
    static const QString &oldestActionLabel();

    static const QString &sameTitle();
    static const QString &sameMessage();
    static const QString &emptyTitle();
    static const QString &emptyMessage();
    static const QString &failurePrefix();

private:
    Task<std::optional<QString>> nextIdLookup(QString mode, QString currentId);
    void clearAvailability();
    void changed();

    Dependencies _deps;
    NextActionableLinks _links;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Notices on each build that the agent's own newest message is confirmed sent, once per
// message, and asks for the post-send move. The first own message seen is taken as handled.
class ChatUiPostSendTracker {
public:
    explicit ChatUiPostSendTracker(Instant trackingStart) : _trackingStart(trackingStart) {}
    // Calls `onPrompt` (after the current turn is the caller's choice) when a new own message
    // is confirmed; true when it did.
    bool maybeHandlePostSendPrompt(bool strictMode, bool isOwner, const QList<Message> &messages,
                                   const std::function<void()> &onPrompt);
    bool promptInFlight = false;

    static std::optional<Message> latestSentOutgoing(const QList<Message> &messages);
    static QStringList keysFor(const Message &message);

private:
    void seedHandledOutgoing(const QList<Message> &messages);

    QSet<QString> _handled;
    Instant _trackingStart;
    bool _seeded = false;
};

} // namespace kavelin::message
