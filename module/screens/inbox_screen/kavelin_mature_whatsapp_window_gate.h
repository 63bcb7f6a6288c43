#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "runtime/async/abort_signal.h"
#include "chat_rules/message_direction.h"
#include "plugin_api/app_lifecycle.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {
class ChatPageExpiredBanner;
class KavelinDismissibleNotice;
} // namespace kavelin::message

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;
using message::WhatsappWindowSnapshot;

class KavelinMatureLifecyclePoller;

// One answer of the backend about a conversation's WhatsApp window.
struct KavelinWhatsappWindowServerStatus {
    std::optional<Instant> lastInboundAt;
    std::optional<Instant> expiresAt;
    std::optional<bool> isOpen;

    bool operator==(const KavelinWhatsappWindowServerStatus &) const = default;
};

// The status out of an answer: the map itself or the first item of a list starting with one;
// anything else is refused with "WHATSAPP_WINDOW_STATUS_UNAVAILABLE". Without an expiry,
// `seconds_remaining` (a number truncated, a text parsed) counts from `now`.
KavelinWhatsappWindowServerStatus readKavelinWhatsappWindowStatus(json::View answer, Instant now);

// Reads the window status of one conversation (6 s at most; at once aborted when `stop` fires).
class KavelinMatureWhatsappWindowResolver final {
public:
    static constexpr qint64 kTimeoutMicros = seconds(6);
    // Without a client, the process-wide one once ready.
    explicit KavelinMatureWhatsappWindowResolver(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr);
    Task<KavelinWhatsappWindowServerStatus> resolve(QString workspaceId, QString conversationId,
                                                    AbortSignal stop = AbortSignal()) const;

private:
    supabase::SupabaseClient *_client;
    Clock *_clock;
};

// The latest created-at of the customer's messages; a later one wins only when strictly later.
std::optional<Instant> latestKavelinWhatsappInboundAt(const QList<KavelinWorkspaceMessage> &messages);
// The window from the timeline alone.
WhatsappWindowSnapshot resolveKavelinLocalWhatsappWindowSnapshot(const QList<KavelinWorkspaceMessage> &messages,
                                                                 Instant now);
// The window from the timeline and the server: the later last inbound of both anchors it; the
// server's expiry counts only without an anchor, its open flag only without any expiry.
WhatsappWindowSnapshot resolveKavelinWhatsappWindowSnapshot(const QList<KavelinWorkspaceMessage> &messages, Instant now,
                                                            const KavelinWhatsappWindowServerStatus &server);

// What the gate is built with.
struct KavelinMatureWhatsappWindowGateInputs {
    QString workspaceId;
    QString conversationId;
    QString channel;
    QList<KavelinWorkspaceMessage> messages;
    // "Terminer" of the expired window; none: the banner offers nothing.
    std::function<Task<void>()> finish;
    // The status read, to end at once when `stop` fires (the gate went); none: the resolver over
    // the process-wide client.
    std::function<Task<KavelinWhatsappWindowServerStatus>(QString workspaceId, QString conversationId, AbortSignal stop)>
        resolve;
    // The confirmation before finishing; none: the screen's confirmation dialog.
    std::function<Task<bool>(QWidget *context, QString title, QString body, QString confirmLabel)> confirm;
    // The failure notice; none: the screen's snack bar for 4 s.
    std::function<void(QWidget *context, QString message)> notify;
    std::shared_ptr<AppLifecycle> lifecycle; // none: the host's
    Clock *clock = &Clock::shared();
};

// Around the composer of a WhatsApp conversation: the composer only while the 24-hour window is
// known to be open; once it expired, the expired banner with "Terminer"; while undecided, a
// locked-reply notice (checking, or failed with "Réessayer"). The status is read at once, every
// 6 s in the foreground and when a new customer message arrives; answers of an older
// conversation are dropped. Other channels show the composer as it is.
class KavelinMatureWhatsappWindowGate final : public QWidget {
    Q_OBJECT
public:
    enum class Shown { composer, expired, undecided };
    static inline const QString kFinishTitle = QStringLiteral("Terminer cette conversation ?");
    static inline const QString kFinishBody = QStringLiteral(
        "La fenêtre WhatsApp 24h est expirée. Marquez cette conversation comme “terminée” pour la retirer de la file "
        "d’attente chaude. Elle redeviendra actionable si le client réécrit.");
    static inline const QString kFinishFailed = QStringLiteral("Impossible de terminer cette conversation. Réessayez.");
    static inline const QString kChecking = QStringLiteral("Vérification de la fenêtre WhatsApp 24 h…");
    static inline const QString kUnavailable = QStringLiteral("Réponse verrouillée : statut WhatsApp indisponible.");

    KavelinMatureWhatsappWindowGate(KavelinMatureWhatsappWindowGateInputs inputs, QWidget *composer,
                                    QWidget *parent = nullptr);
    ~KavelinMatureWhatsappWindowGate() override;

    static bool isWhatsapp(const QString &channel);

    // The timeline changed: a new customer message decides again at once, then asks the server.
    void setMessages(QList<KavelinWorkspaceMessage> messages);
    // Another workspace, conversation or channel starts over from unknown.
    void setConversation(QString workspaceId, QString conversationId, QString channel);
    void setFinish(std::function<Task<void>()> finish);

    Shown shown() const;
    const std::optional<WhatsappWindowSnapshot> &snapshot() const { return _snapshot; }
    bool failed() const { return _lastError != nullptr; }
    bool isFinishing() const { return _finishing; }
    bool isRefreshing() const { return _refreshing; }
    KavelinMatureLifecyclePoller *poller() const { return _poller.get(); }
    QWidget *composer() const { return _composer; }
    message::ChatPageExpiredBanner *banner() const { return _banner; }
    QAbstractButton *retryButton() const { return _retry; }

    // One read of the status (nothing while one runs).
    Task<void> refresh();
    // "Terminer": the confirmation, then the finish action.
    Task<void> confirmFinishExpired();

private:
    static Task<void> runRefresh(QPointer<KavelinMatureWhatsappWindowGate> self);
    static Task<void> runFinish(QPointer<KavelinMatureWhatsappWindowGate> self);
    void restart(bool reset);
    void recompute();
    void rebuild();
    QVariant key() const;

    KavelinMatureWhatsappWindowGateInputs _inputs;
    QWidget *_composer = nullptr;
    QWidget *_expired = nullptr;
    message::ChatPageExpiredBanner *_banner = nullptr;
    QWidget *_undecided = nullptr;
    message::KavelinDismissibleNotice *_notice = nullptr;
    QAbstractButton *_retry = nullptr;
    std::unique_ptr<KavelinMatureLifecyclePoller> _poller;
    std::optional<KavelinWhatsappWindowServerStatus> _server;
    std::optional<WhatsappWindowSnapshot> _snapshot;
    std::exception_ptr _lastError;
    // Fired when the gate goes: a read still running would use its client and clock after them.
    AbortSignal _reads;
    bool _finishing = false;
    bool _refreshing = false;
    quint64 _generation = 0;
};

} // namespace kavelin::mature_workspace
