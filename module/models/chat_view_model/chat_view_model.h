#pragma once

#include "chat_view_model/chat_vm_message_merge.h"
#include "chat_view_model/chat_vm_outbox_source.h"
#include "chat_models/inbox_sender_identity.h"
#include "chat_models/pending_attachment.h"
#include "chat_media/pending_attachment_preparation.h"
#include "country_sequence/country_automation_service.h"
#include "plugin_api/subscription.h"
#include "chat_repository/chat_repo.h"
#include "chat_rules/message_direction.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class ChatOutboxService;
struct ChatOutboxEnqueueRequest;

enum class KavelinMessageLoadSource { none, previewOnly, cacheFull, networkRecent };

struct KavelinMessageLoadState {
    KavelinMessageLoadSource source = KavelinMessageLoadSource::none;
    int count = 0;
    bool cacheRead = false;
    bool ready = false; // the network load at opening ended, with or without messages

    // What the hidden first placement waits for: "preview_only", "cache_read_pending",
    // "not_ready" (messages, not yet placeable) or "no_messages".
    QString waitingReason() const {
        if (source == KavelinMessageLoadSource::previewOnly) return QStringLiteral("preview_only");
        if (!cacheRead) return QStringLiteral("cache_read_pending");
        if (count > 0) return QStringLiteral("not_ready");
        return QStringLiteral("no_messages");
    }
    // Whether the hidden first placement may happen now: messages not merely previewed, and the
    // cache read (else the network load) ended.
    bool initialViewportEligible() const {
        if (count < 1 || source == KavelinMessageLoadSource::previewOnly) return false;
        return cacheRead || ready;
    }
    bool operator==(const KavelinMessageLoadState &) const = default;
};

struct ChatOpenMessagesLoadDecision {
    bool awaitNetwork = false;
    bool showLoader = false;
    bool showError = false;
    bool showEmpty = false;
    bool operator==(const ChatOpenMessagesLoadDecision &) const = default;
};

ChatOpenMessagesLoadDecision decideChatOpenMessagesLoad(bool cacheTimedOut, bool forceNetwork, bool hasError,
                                                        const KavelinMessageLoadState &loadState, bool loading);

// The state of one open conversation: messages loaded cache-first then in growing windows,
// older pages and the archive on request, realtime rows and the outbox's entries merged into
// one ordered list, blocking and the WhatsApp 24-hour window. Headless: a page draws it and
// listens to `changed`.
class ChatViewModel final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // nullptr: the application's client
        Clock *clock = nullptr;                     // nullptr: Clock::shared()
        ChatVmOutboxSource *outbox = nullptr;       // nullptr: no outbox bubbles
        // The signed-in actor's chat role ("assistant" for an agent of the workspace); nothing
        // when the access context names none.
        std::function<std::optional<QString>()> actorRole;
        // The process-wide outbox every send goes through (and, without `outbox`, the source
        // of the outbox bubbles); nothing: sends fail with the outbox's own text.
        ChatOutboxService *sendOutbox = nullptr;
        // The page's feedback messenger; nothing: no snack bars.
        std::function<void(const QString &text)> showSnackBar;
        std::function<void()> hideSnackBar;
        // The system's open-file dialog, several files, images only or any; nothing on cancel.
        std::function<Task<std::optional<QList<PlatformPickedFile>>>(bool imagesOnly)> pickFiles;
        // The view model's own message cache, made by its owner for this view model: the open
        // restore and the store of the local-store fallback; none: the in-memory row cache.
        std::function<Task<QList<ChatMessageLocal>>(QString channel, QString conversationId)> restoreCachedMessages;
        std::function<void(QString channel, QString conversationId, QList<ChatMessageLocal> rows)> persistCachedMessages;
    };

    ChatViewModel(QString channel, QString conversationId, Dependencies dependencies);
    ChatViewModel(QString channel, QString conversationId) : ChatViewModel(std::move(channel), std::move(conversationId), Dependencies()) {}
    ~ChatViewModel() override;

    // The open sequence: repository, outbox, realtime, block and window status, archive state,
    // then the open-time message load.
    Task<void> init();
    Task<void> ensureConversationMessagesLoadedOnOpen(QString reason, bool forceNetwork = false);

    // State.
    QList<Message> messages() const { return _visible; }
    bool ready() const { return !loading; }
    KavelinMessageLoadState kavelinMessageLoadState() const;
    bool hasOlderHistory() const;
    bool olderHistoryLoading() const { return olderPageLoading || archiveLoading; }
    bool canLoadOlderHistory() const { return hasOlderHistory() && !olderHistoryLoading(); }
    const QList<OutboxEntry> &keptOutboxEntries() const { return _keptOutbox; }
    const QList<Message> &remoteMessages() const { return _remote; }
    ChatRepo *repo() const { return _repo.get(); }

    void setBlockingState(bool blocked, std::optional<Instant> blockedAt, std::optional<QString> blockedReason);
    Task<void> setOpenSessionActive(bool active);
    static void suppressAutoMarkReadOnceFor(const QString &conversationId);
    static bool consumeGlobalAutoReadSuppression(const QString &conversationId);

    // Merge.
    void applyMessages(const QList<ChatMessageLocal> &rows, bool reset);
    void setOutboxEntries(const QList<OutboxEntry> &entries);
    void onRealtime(const ChatMessageLocal &row);

    // Sending: every send checks the window, the block and the conversation, makes sure the
    // history is loaded and hands one request to the outbox. A failure is `errorMessage`; a
    // refused repeat is `duplicateSendNotice`.
    Task<bool> sendFromComposer(QList<Json> media, QString text, QString type = QStringLiteral("text"));
    Task<void> sendText(QString text);
    Task<void> sendQuickReply(QList<Json> media, QString text, QString type);
    // `reportRecorderAccepted`: told the file name once the outbox stored a recorded note.
    Task<void> sendMedia(OutboxAttachmentDraft draft, std::function<void(const QString &)> reportRecorderAccepted = {});
    Task<void> sendPendingAttachmentsWithOptionalText(QList<Json> media, QString text);
    std::optional<QString> takeDuplicateSendNotice();
    std::optional<InboxSenderIdentity> resolveOutboxSenderIdentity(const QString &conversationId,
                                                                   const QString &senderContext);
    std::optional<QString> duplicateSendNotice;
    bool sendingAttachments = false;
    std::optional<QString> attachmentStatusText;

    // The composer's pending attachments, in the order they were added.
    QList<PendingAttachment> pendingAttachments() const { return _pending; }
    Task<std::optional<QString>> addPendingDroppedFiles(QList<ChatMediaFile> files);
    Task<int> tryPasteImagesToPending(bool showFeedback);
    Task<std::optional<QString>> pickFilesToPending(bool imagesOnly = true);
    void removePendingAttachment(const QString &id);
    void clearPendingAttachments();
    static constexpr int kMaxPendingAttachments = 30;
    static constexpr qint64 kMaxPendingBytes = 83'886'080;
    static constexpr qint64 kPendingPreviewBytes = 350'000;

    // History and archive.
    Task<void> loadOlder();
    Task<void> loadArchivedMessages();
    std::optional<Instant> archiveBeforeSeed() const;
    Task<void> refreshConversationArchiveState();
    void setConversationArchiveState(std::optional<bool> hasArchived, std::optional<Instant> latest, bool notify,
                                     std::optional<QString> bucket);

    // Blocking. The failure texts are fit for the screen.
    Task<std::optional<QString>> blockMember(QString memberId);
    Task<std::optional<QString>> unblockMember(QString memberId);
    Task<std::optional<QString>> unblockDirectCounterpart();
    Task<void> refreshDirectBlockStatus();
    void setDirectBlockState(std::optional<QString> otherMemberId, std::optional<bool> byMe, std::optional<bool> byOther);
    bool isMemberBlocked(const std::optional<QString> &memberId) const;
    // The open's read of the WhatsApp sender identity is still on its way.
    bool senderIdentityPrefetchRunning() const { return *_senderPrefetchRunning; }
    bool isDirectConversation() const;
    bool isGroupConversation() const;

    // Country sequence: the preflight, the plan, its registration and its items queued in order as
    // assets already in storage; never throws, every failure comes back with its French text.
    Task<CountryAutomationOutcome> enqueueCountryAutomationSequence(galbern::GalbernCountry country);
    Task<CountryAutomationSuggestions> loadCountryAutomationSuggestions();
    std::shared_ptr<CountryAutomationService> countryAutomationService;
    bool countryAutomationRunning = false;

    // WhatsApp window.
    Task<void> refreshWhatsappWindowStatus();
    WhatsappWindowSnapshot whatsappWindowSnapshot() const;
    std::optional<Instant> latestWhatsappCustomerAnchorFromMessages() const;
    std::optional<Instant> whatsappLastInboundAt() const { return whatsappWindowSnapshot().anchorAt; }
    std::optional<Instant> whatsappWindowExpiresAt() const { return whatsappWindowSnapshot().expiresAt; }
    bool whatsappWindowExpired() const;
    bool guardWhatsappWindow();

    void dispose();

    // The state fields, read by the page (and the tests) as they are.
    const QString channel;
    QString conversationId;
    bool disposed = false;
    bool loading = false;
    std::optional<QString> errorMessage;
    bool cacheReadDone = false;
    bool networkSettled = false;
    bool loadedFromCache = false;
    bool loadedFromNetwork = false;
    int openLoadGeneration = 0;
    int networkFetchGeneration = -1;
    bool networkFetchInFlight = false;
    std::optional<Instant> nextBefore;
    bool historyExhausted = false;
    bool olderPageLoading = false;
    std::optional<QString> storageBucket;
    bool hasArchivedMessages = false;
    std::optional<Instant> latestMessageUpdatedAt;
    std::optional<Instant> archiveNextBefore;
    bool archiveExhausted = false;
    bool archiveLoading = false;
    bool blocked = false;
    std::optional<QString> blockedReason;
    std::optional<Instant> blockedAt;
    std::optional<QString> conversationKind;
    std::optional<QString> otherMemberId;
    bool blockedByMe = false;
    bool blockedByOther = false;
    QSet<QString> blockedMemberIds;
    std::optional<Instant> whatsappServerLastInboundAt;
    std::optional<Instant> whatsappServerExpiresAt;
    std::optional<bool> whatsappServerWindowOpen;
    std::optional<QString> partnerName, partnerAvatarUrl, partnerPhone, partnerCountryIso;
    bool openSessionActive = false;
    std::optional<QString> openSessionConversationId;
    bool autoMarkReadSuppressed = false;

    static constexpr qint64 kCacheWaitMicros = 800'000;
    static constexpr qint64 kForceFetchMicros = 1'500'000;
    static constexpr qint64 kOfflineMicros = 5'000'000;
    static constexpr qint64 kPageTimeoutMicros = 15'000'000;
    static constexpr qint64 kSyncFallbackMicros = 8'000'000;
    static constexpr qint64 kBackendTimeoutMicros = 6'000'000;
    static constexpr qint64 kHeaderBudgetMicros = 1'000'000;
    static constexpr qint64 kOpenSessionPeriodMicros = 45'000'000;
    static constexpr int kCacheRows = 1024;

signals:
    void changed();

private:
    supabase::SupabaseClient *client() const;
    Clock &clock() const { return *_clock; }
    void notify();
    bool isStale(int generation, const QString &id) const;
    void rebuild();
    QString actorRoleText() const;
    void cancelOpenTimers();
    void scheduleOpenFailsafes(int generation, QString id);
    Task<std::optional<QList<ChatMessageLocal>>> restoreMessagesFromOpenCache(int generation, QString id);
    Task<void> applyLateOpenCacheResult(SharedCompletion<std::optional<QList<ChatMessageLocal>>> read, int generation,
                                        QString id);
    Task<void> fetchFromNetworkOnOpen(QString id, int generation, QString reason, bool firstPageReplaces, int windowDays);
    Task<QList<ChatMessageLocal>> fetchProgressively(QString id, int generation, bool firstPageReplaces, int windowDays);
    void updatePartnerFields(const ChatMessageLocal &row);
    void updatePartnerFromRows(const QList<ChatMessageLocal> &rows);
    std::optional<Message> matchingOutboxMessageFor(const ChatMessageLocal &row) const;
    void pruneOutboxFor(const ChatMessageLocal &row);
    void absorbOutboxChronologyIntoRemote(const Message &projected, const Message &serverCopy);
    bool shouldHide(const Message &m) const;
    Task<void> touchOpenSession();
    Task<void> prefetchSenderIdentity();
    void stopOpenSessionTracking();
    Task<std::optional<QString>> runBlockRpc(QString rpc, Json params, QString failureLog);
    void attachOutbox(const QString &id);
    Task<void> openSequence();
    Task<void> backgroundSync();
    Task<void> ensureMessagesLoadedForSendPath(QString operation);
    bool handleDuplicateConsecutiveSendBlock(std::exception_ptr error);
    void stampSenderIdentity(ChatOutboxEnqueueRequest &request);
    Task<void> enqueueAndReport(ChatOutboxEnqueueRequest request, QString operation);
    // A send refused by the expired WhatsApp window (its guard's message) or by the block (`blockedMessage`).
    bool sendRefusedByWindowOrBlock(const QString &blockedMessage);
    // A send refused for want of a conversation: `message` shown.
    bool sendRefusedWithoutConversation(const QString &message);
    std::optional<CountryAutomationOutcome> preflightCountryAutomationSequence();
    Task<std::shared_ptr<CountryAutomationService>> ensureCountryAutomationService();
    Task<std::optional<CountryYesConversationStatus>> loadCountryYesConversationStatus(QString conversationId);
    Task<CountryAutomationOutcome> sendCountryAutomationPlan(QString iso, QString name, CountryAutomationPlan plan,
                                                             QString transport);
    Task<void> enqueueCountryAutomationPlanEntries(CountryAutomationPlan plan, QString senderContext,
                                                   std::optional<InboxSenderIdentity> identity,
                                                   std::optional<qint64> lastInbound, QSet<QString> *ids);
    Task<OutboxEntry> enqueueAutomationAttachment(AutomationAsset asset, QString kind, QString manifestVersion,
                                                  QString senderContext, std::optional<InboxSenderIdentity> identity,
                                                  QString messageType, std::optional<qint64> lastInbound);
    QString senderContext() const;
    std::optional<qint64> lastCustomerAtMs() const;
    Task<std::optional<QString>> addPendingPlatformFiles(QList<PlatformPickedFile> files);
    void showSnack(const QString &text) const;
    void hideSnack() const;

    Clock *_clock;
    supabase::SupabaseClient *_client;
    ChatVmOutboxSource *_outbox;
    std::function<std::optional<QString>()> _actorRole;
    std::unique_ptr<ChatRepo> _repo;
    int _repoListener = 0;
    int _outboxWatch = 0;
    ChatOutboxService *_sendOutbox = nullptr;
    Subscription _outboxSubscription;
    std::function<void(const QString &)> _showSnackBar;
    std::function<void()> _hideSnackBar;
    std::function<Task<std::optional<QList<PlatformPickedFile>>>(bool)> _pickFiles;
    QList<PendingAttachment> _pending;
    ChatMessageRowCache _messageCache;
    std::function<Task<QList<ChatMessageLocal>>(QString, QString)> _restoreCachedMessages;
    std::function<void(QString, QString, QList<ChatMessageLocal>)> _persistCachedMessages;
    QList<Message> _remote;
    QSet<QString> _remoteKeys; // the keys of _remote while _remoteKeysValid
    bool _remoteKeysValid = false;
    QList<Message> _outboxMessages;
    QList<Message> _visible;
    QList<OutboxEntry> _keptOutbox;
    Timer _failsafe800, _failsafe1500, _failsafe5000;
    Timer _openSessionTimer;
    std::shared_ptr<bool> _senderPrefetchRunning = std::make_shared<bool>(false);
    mutable std::optional<std::optional<Instant>> _customerAnchor; // of _visible, until the next change
};

} // namespace kavelin::message
