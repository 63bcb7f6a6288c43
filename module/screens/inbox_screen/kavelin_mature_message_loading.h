#pragma once

#include "inbox_screen/kavelin_mature_chat_scroll.h"
#include "inbox_screen/kavelin_mature_message_window.h"
#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <QScrollBar>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kavelin::mature_workspace {

namespace message_codes {
inline constexpr const char *requestTimeout = "KAVELIN_MESSAGE_REQUEST_TIMEOUT";
inline constexpr const char *actorChanged = "KAVELIN_MESSAGE_ACTOR_CHANGED_DURING_LOAD";
inline constexpr const char *abandoned = "KAVELIN_MESSAGE_LOAD_ABANDONED";
} // namespace message_codes

// A message load given up by its panel (another conversation shown, the panel gone): no read of
// it runs any more. Nothing to show; what() is its code.
class KavelinMatureMessageLoadAbandoned final : public std::runtime_error {
public:
    KavelinMatureMessageLoadAbandoned() : std::runtime_error(message_codes::abandoned) {}
};

// The 15 s deadline of a message load passed. A time-out (transient): what() is its code.
class KavelinMatureMessageTimeoutError final : public TimeoutError {
public:
    KavelinMatureMessageTimeoutError()
        : TimeoutError(QString::fromLatin1(message_codes::requestTimeout), seconds(15)) {}
    const char *what() const noexcept override { return message_codes::requestTimeout; }
};

// A message load that must not be applied: the signed-in actor changed while it ran. Not
// transient: the inbox fails closed.
class KavelinMatureMessageStateError final : public std::logic_error {
public:
    explicit KavelinMatureMessageStateError(const char *code) : std::logic_error(code) {}
    QString code() const { return QString::fromLatin1(what()); }
};

// What the message loader needs of the inbox data layer: the session key, the memory and disk
// page caches, and the page reader. Every operation of the repository, taken one by one so
// the loader can be driven by a plain reader in tests.
struct KavelinMatureMessageSource {
    using Cursor = std::optional<Instant>;
    std::function<QString()> sessionKey;
    std::function<std::optional<KavelinWorkspaceMessagePage>(QString workspaceId, QString conversationId,
                                                             Cursor beforeCreatedAt, std::optional<QString> beforeId,
                                                             QString securityRevision)>
        cachedMessagePage;
    std::function<Task<std::optional<KavelinWorkspaceMessagePage>>(QString workspaceId, QString conversationId,
                                                                   Cursor beforeCreatedAt,
                                                                   std::optional<QString> beforeId,
                                                                   QString securityRevision)>
        persistentCachedMessagePage;
    std::function<void(QString workspaceId, QString conversationId, KavelinWorkspaceMessagePage page,
                       Cursor beforeCreatedAt, std::optional<QString> beforeId, QString securityRevision)>
        rememberMessagePage;
    std::function<Task<KavelinWorkspaceMessagePage>(QString workspaceId, QString conversationId, Cursor beforeCreatedAt,
                                                    std::optional<QString> beforeId)>
        listMessagePage;
    // The same read given up when `abort` fires (its calls on the wire aborted); used instead of
    // listMessagePage when given.
    std::function<Task<KavelinWorkspaceMessagePage>(QString workspaceId, QString conversationId, Cursor beforeCreatedAt,
                                                    std::optional<QString> beforeId, AbortSignal abort)>
        listMessagePageUntilAborted;
    // The screen's one rule of transient failures.
    std::function<bool(std::exception_ptr error)> isTransientFailure;
};

struct KavelinMatureVisibleMessageRequest {
    QString conversationId;
    QString workspaceId;
    // Wait and read again while the data layer says a read is pending or superseded.
    bool retryPending = false;
    std::optional<Instant> beforeCreatedAt;
    std::optional<QString> beforeId;
    bool drainHiddenPages = true;
    // Answer from the memory cache, else the disk cache (350 ms at most), and confirm with the
    // server in the background.
    bool preferCache = false;
    QString securityRevision;
    std::function<void(KavelinMatureVisibleMessageLoad load)> onRevalidated;
    std::function<void(std::exception_ptr error)> onRevalidationError; // not for transient failures
    // The panel's own: once it fires no read of this load starts, the one on the wire is aborted
    // and the load fails with KavelinMatureMessageLoadAbandoned (the background confirmation
    // stops without a word).
    std::optional<AbortSignal> abort;
};

inline constexpr qint64 kKavelinMatureMessageDeadlineMicros = seconds(15);
inline constexpr qint64 kKavelinMatureDiskPageDeadlineMicros = millis(350);

// One page of the open conversation: the newest without a cursor, else the one before it. A
// page whose rows were all hidden is followed (at most five pages) when draining. The whole
// load has a 15 s deadline; the page is remembered in the caches once the server gave it.
Task<KavelinMatureVisibleMessageLoad> loadKavelinMatureVisibleMessagePage(KavelinMatureVisibleMessageRequest request,
                                                                           KavelinMatureMessageSource source,
                                                                           Clock *clock = &Clock::shared());

// Whether a failed page read must never be retried: an authorisation, scope or contract
// failure, told by the error's type, structured code and status (never by searching free text
// for numbers, so an id or a time that happens to hold "401" changes nothing).
bool isKavelinMatureMessageReadRefusal(std::exception_ptr error);
// Whether the data layer asks to wait and read again (a pending, superseded or invalidated read).
bool isKavelinMatureMessageReadWait(std::exception_ptr error);

struct KavelinMatureOlderMessagesRequest {
    QString conversationId;
    QString workspaceId;
    bool loadingOlder = false;
    std::function<void(std::exception_ptr error)> onFailure;
    std::function<void()> beforeTaking; // just before the window takes the page
    std::function<void()> onTaken;
    std::function<void(bool loading)> setLoadingOlder;
    // The panel is still shown for the same conversation; checked before the window is touched.
    std::function<bool()> isCurrent;
    KavelinMatureMessageWindow *window = nullptr;
    QPointer<QScrollBar> scrollBar;
    KavelinMatureFrameScheduler frames = kavelinMatureDefaultFrameScheduler();
    std::optional<AbortSignal> abort; // as for the latest page
};

// Loads the page before the window's older cursor (server only, no retry, hidden pages drained)
// and adds it, keeping the visible message in place.
Task<void> loadKavelinMatureOlderMessages(KavelinMatureOlderMessagesRequest request, KavelinMatureMessageSource source,
                                          Clock *clock = &Clock::shared());

// What a fatal message failure does to the screen, given by the screen's owner.
struct KavelinMatureMessageFailureHooks {
    std::function<bool(std::exception_ptr error)> isTransientFailure;
    std::function<void()> failClosed;                                  // drop every cached read, redact
    std::function<void(const QString &conversationId)> revokeOutbox; // the conversation's outbox entries
    std::function<void()> publish;
};

// Nothing for a transient failure; otherwise, in order: fail the inbox closed, reset the
// window, revoke the conversation's outbox entries, publish.
void applyKavelinMatureMessageFailure(const KavelinMatureMessageFailureHooks &hooks, const QString &conversationId,
                                      std::exception_ptr error, KavelinMatureMessageWindow &window);

} // namespace kavelin::mature_workspace
