#pragma once

#include "chat_view_model/chat_view_model.h"
#include "feedback/chat_inline_notice.h"
#include "chat_page/blank_area_double_tap_tracker.h"
#include "chat_page/chat_page_arguments.h"
#include "chat_page/chat_ui_ai_feedback_controller.h"
#include "conversation_list/conversation_context_menu.h"
#include "composer/chat_input_bar_config.h"
#include "assignment/conversation_ownership_preflight.h"
#include "inbox_rules/conversation_assignment.h"
#include "runtime/clock/clock.h"

#include <QDate>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;
class QStackedLayout;
class QLabel;
class QVBoxLayout;

namespace supabase {
class SupabaseClient;
}
namespace kavelin::services {
class PresenceService;
}
namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::message {

class ChatDropTarget;
class PendingAttachmentsOverlay;
class ChatConversationHeader;
class ChatHeaderMenuActions;
class ChatHeaderSupport;
class ChatAssignmentChip;
class ChatAssignmentToastController;
class MessengerProtectionAction;
class WhatsAppCallingHeaderAction;
class ConversationLabelsLauncher;
class ConversationLabelsSupport;
class InboxSyncService;
class ChatPageErrorView;
class ChatOutboxService;
class ChatOutboxVmSource;
class ChatPageAssignment;
class ChatPageAiTray;
class ChatPageComposer;
class ChatPageExpiredBanner;
class ChatPageBlockedBanner;
class KavelinOptimisticAssignmentController;
class ChatScrollTracker;
class ChatUiNextActionableController;
class ChatUiPostSendTracker;
class ChatViewportPlacement;
class MessageList;
class PartnerLoader;
class TypingIndicator;
class ConversationTypingChannel;

// The full screen of one support conversation: its view model for the page's life, and a
// loader (nothing read yet), the error page with "Réessayer", or the content: the shared header
// (fed by the partner loader), the message list placed at its newest message before it shows,
// the load line, the cache badge, "Charger les messages plus anciens" and the inline notice.
// The page registers itself as the notice presenter of its conversation and as the active chat.
class ChatPage final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        supabase::SupabaseClient *client = nullptr;            // nullptr: the application's client
        Clock *clock = nullptr;                                // nullptr: Clock::shared()
        ChatVmOutboxSource *outbox = nullptr;                  // nullptr: the bubbles of `sendOutbox`
        // The process's durable outbox every send goes through; nullptr: sends fail with the
        // outbox's own text.
        ChatOutboxService *sendOutbox = nullptr;
        services::PresenceService *presence = nullptr;         // nullptr: the process-wide service
        privacy::KavelinPrivacyMaskingController *privacy = nullptr; // nullptr: the process-wide mode
        std::function<QDate()> today;                          // the screen's date in the workspace's zone
        std::function<std::optional<QString>()> actorRole;
        // The label catalog cached for a label channel; none: what the program's label
        // repository holds in memory (nothing is fetched for it).
        std::function<ChatHeaderLabelLookup(const QString &labelChannel)> cachedLabels;
        // Where the agent's scroll positions are kept; nothing: the program's preferences.
        std::function<std::shared_ptr<PreferencesStore>()> preferences;
        // The signed-in actor's stable cache key; nothing: the session's.
        std::function<QString()> actorKey;
        // Whether the signed-in actor owns the workspace (owners write without taking the
        // conversation); nothing: not the owner.
        std::function<bool()> isOwner;
        // The signed-in agent's member id; nothing: read from the backend.
        std::function<Task<std::optional<QString>>()> memberId;
        // Asks the agent to confirm finishing the conversation; nothing: the page's own dialog.
        std::function<Task<bool>(QWidget *context, QString confirmLabel)> confirmFinish;
        // After an expired conversation is finished with FIFO assistance: true opens the next
        // pending one; nothing: the page's own dialog.
        std::function<Task<bool>(QWidget *context)> offerNextAfterFinish;
        // The register of optimistic assignments; nullptr: the process's.
        KavelinOptimisticAssignmentController *optimisticAssignments = nullptr;
        // The header's conversation menu; nothing: the shared menu on screen (tests pick an entry).
        std::function<Task<void>(QWidget *context, QPoint position, ConversationContextMenuInputs inputs)> showHeaderMenu;
        // Asks before a delete; nothing: the standard dialog.
        std::function<Task<bool>(QWidget *context)> confirmDelete;
        // Asks for the optional unblock reason (none when cancelled); nothing: the standard dialog.
        std::function<Task<std::optional<QString>>(QWidget *context)> promptUnblockReason;
        // Opens another conversation in place of this page (next pending); nothing: its chat
        // page replaces this one on the navigator.
        std::function<Task<bool>(QString conversationId)> openConversation;
        // The member profile page the header's identity opens; nothing: the identity opens nothing.
        std::function<QWidget *(QString memberId)> profilePage;
        // Shows a title and a message with one button; nothing: the standard dialog.
        std::function<void(QWidget *context, QString title, QString message)> showInfo;
        // The quick-reply shortcut equal to the business's public web host name (a deployment
        // setting): the blank-area double tap sends it; empty: the double tap sends nothing.
        QString webQuickReplyShortcut;
    };
    enum class View { loader, error, content };

    ChatPage(ChatPageArguments arguments, Dependencies dependencies, QWidget *parent = nullptr);
    ~ChatPage() override;

    const ChatPageArguments &arguments() const { return _args; }
    ChatViewModel &viewModel() const { return *_vm; }
    View view() const { return _view; }
    ChatConversationHeader *header() const;
    PartnerLoader *partnerLoader() const { return _partnerLoader; }
    MessageList *messageList() const { return _list; }
    ChatViewportPlacement *placement() const { return _placement; }
    // The typing line over the list's bottom (hidden while nobody types), fed by the
    // conversation's typing channel (the other agents who have it open).
    TypingIndicator *typingLine() const { return _typing; }
    void setTypingNames(QStringList names);
    // The owner check (`Dependencies::isOwner`) answers otherwise now: the composer and its
    // tools follow it.
    void ownerRightsChanged() { refreshComposer(); }
    const QStringList &typingNames() const { return _typingNames; }
    ChatScrollTracker *scrollTracker() const { return _scrollTracker; }
    ChatPageComposer *composer() const { return _composer; }
    ChatPageAssignment *assignment() const { return _assignment; }
    ChatPageExpiredBanner *expiredBanner() const { return _expiredBanner; }
    ChatPageBlockedBanner *blockedBanner() const { return _blockedBanner; }
    // "Terminer" with a reason: done on the server, read, and closed in the local row; a second
    // press while it runs sends nothing.
    Task<void> handleMarkDone(QString reason);
    bool markingDone() const { return _markingDone; }
    // The reason "Terminer" uses without the menu.
    QString defaultDoneReason() const;
    // The blocked banner's "Débloquer": the optional reason, then the backend's unblock.
    Task<void> handleUnblock();
    // The conversation's local row and the header's access to the backend.
    ChatHeaderSupport *headerSupport() const { return _headerSupport; }
    // The screen's inbox sync engine (live while the page is).
    InboxSyncService *inboxSync() const { return _inboxSync.get(); }
    // Who holds the conversation, under the header: the chip that takes or releases it; none
    // while no assignment is shown.
    ChatAssignmentChip *assignmentChip() const;
    // The toast that tells the agent the conversation went to someone else.
    ChatAssignmentToastController *assignmentToast() const { return _assignmentToast; }
    // The header's Messenger protection beside the options button; none for another channel.
    MessengerProtectionAction *protectionAction() const;
    // The header's conversation menu at a global position (the options button, a right click or
    // a long press open it).
    Task<void> showHeaderMenu(QPoint globalPosition);
    // The menu's "assign" and "unassign": the agent picker, and the release.
    Task<void> openAssignPicker();
    Task<void> releaseAssignment();
    // The expired window's "Terminer": confirmed, then the conversation is marked done with the
    // reason "whatsapp_window_expired"; a second press while it runs sends nothing.
    Task<void> finishExpiredConversation();
    bool finishingExpired() const { return _finishingExpired; }

    // The hot queue: whether another conversation waits, and the rail's next-pending button.
    ChatUiNextActionableController *nextActionable() const { return _nextActionable.get(); }
    ChatUiPostSendTracker *postSendTracker() const { return _postSend.get(); }
    // The rail's next-pending button: the guarded oldest opening (strict modes), else the next.
    Task<void> handleManualOldestSwitch();
    // The FIFO settings the page read at open (assistance, strict mode).
    bool fifoHelperEnabled() const { return _fifoHelperEnabled; }

    // The send road of the composer: the send guard, the view model's send, the duplicate
    // notice, then the own-send scroll. True when the message was accepted.
    Task<bool> handleSendMessage(QString text, QString type = QStringLiteral("text"), QList<Json> media = {});
    // Tells the agent why sending is refused; false when it is allowed.
    bool guardSendNotAllowed();
    // Whether the conversation may not be written to now (blocked, or its window expired).
    bool composerLocked() const;
    // The preview of the last accepted send, as the inbox row shows it.
    const QString &lastSendPreview() const { return _lastSendPreview; }
    ChatPageErrorView *errorView() const { return _error; }
    // The load line over the list ("Lecture du cache local...", "Aucun message pour le moment.").
    QString loadLineText() const;
    // The small badge at the top right ("Cache local", "Synchronisation en ligne...").
    QString cacheBadgeText() const;
    // The history header's text, empty when there is none.
    QString historyHeaderText() const;
    // Loads the previous page from the history header (once at a time).
    void loadOlderFromHeader();

    // The country burst of the composer's country action (one at a time).
    // The notice above the composer; replaced by the next one, cleared after its duration.
    void showChatInlineNotice(const QString &text, const QString &actionLabel = {},
                              qint64 durationMicros = 4'000'000, std::function<void()> onAction = {});
    const std::optional<ChatInlineNoticeData> &inlineNotice() const { return _notice; }
    qint64 inlineNoticeSerial() const { return _noticeSerial; }

    // The screen's copy of the blocked state; the view model gets it after the current turn.
    void setBlockedState(bool blocked, std::optional<QString> reason = std::nullopt,
                         std::optional<Instant> at = std::nullopt);
    bool isBlockedLocal() const { return _blockedLocal; }
    const std::optional<QString> &blockedReasonLocal() const { return _blockedReasonLocal; }
    // The counterpart's display name, stored after the current turn when it changed.
    void updatePartner(const QString &name);
    const QString &partnerName() const { return _partnerName; }
    // Whether the header shows the conversation as blocked (the view model's flag, else ours).
    bool supportBlocked() const;

    // The AI tray's hook slots, filled by the composer while the offer tools are allowed.
    ChatUiAiFeedbackController &aiController() { return _aiController; }
    // The AI tray and its toggle above the composer (support conversations).
    ChatPageAiTray *aiTray() const { return _aiTray; }
    // What the composer section's gates read for the current build.
    ChatComposerGateInputs composerGateInputs() const;
    // A primary press on the message area at a point of the list's viewport: a second one on
    // blank space close in time and place sends the web quick reply (owners of a support
    // conversation only). True when it completed a double tap.
    bool handleMessageAreaPress(QPointF viewportPoint);
    // Whether a point of the list's viewport lies on a bubble (the history header and the
    // typing line count as bubbles).
    bool isBubbleAt(QPointF viewportPoint) const;
    bool blankAreaDispatchRunning() const { return _blankDispatchRunning; }
    // The background confirmation of a write gesture's assignment: the local inbox row follows
    // it, and a claim or a takeover re-reads the row with this reason.
    void adoptConfirmedAssignment(const ConversationAssignment &assignment, ConversationOwnershipIntent intent,
                                  ConversationOwnershipDecision decision);
    const QString &ownershipRefreshReason() const { return _ownershipRefreshReason; }
    int blankAreaDispatches() const { return _blankDispatches; }

    // The pure rules of the page.
    static QString localStatusText(const KavelinMessageLoadState &state, int messageCount);

signals:
    // After every rebuild of the page (tests wait on it).
    void rebuilt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void buildContent();
    void refreshContent();
    // The laid-out height of a short conversation's rows below its spacer; none while hidden,
    // for a long conversation, or before its rows are laid out.
    std::optional<double> measuredRowsHeight() const;
    void fitTopSpacer();
    void refreshHeaderIfChanged();
    QWidget *buildHeader(const PartnerData &loaded);
    void syncBlockedState(const PartnerData &partner);
    void copyWhatsappPhone(const QString &phone);
    void closePage();
    void openProfile(const QString &memberId);
    void showNoticeWidget();
    void refreshComposer();
    ChatInputBarConfig composerConfig();
    void wireQueuePayment(ChatInputBarConfig &config);
    // The rail's Queue Form: the dialog of every workspace, then the chosen form's conversation.
    Task<void> openPendingPayments();
    // The attachments overlay while files wait (made with the first, gone with the last).
    void syncAttachmentsOverlay();

    ChatPageArguments _args;
    Dependencies _deps;
    Clock *_clock;
    std::unique_ptr<ChatViewModel> _vm;
    View _view = View::loader;
    QStackedLayout *_stack = nullptr;
    QWidget *_loader = nullptr;
    ChatPageErrorView *_error = nullptr;
    QString _errorText;
    QWidget *_content = nullptr;
    ChatDropTarget *_dropTarget = nullptr; // wraps _content
    QPointer<PendingAttachmentsOverlay> _attachmentsOverlay;
    PartnerLoader *_partnerLoader = nullptr;
    MessageList *_list = nullptr;
    QWidget *_cover = nullptr;
    QLabel *_loadLine = nullptr;
    QWidget *_loadSpinner = nullptr;
    QLabel *_badge = nullptr;
    TypingIndicator *_typing = nullptr;
    QStringList _typingNames;
    std::shared_ptr<ConversationTypingChannel> _typingChannel;
    QVBoxLayout *_noticeHost = nullptr;
    QPointer<QWidget> _noticeWidget;
    ChatViewportPlacement *_placement = nullptr;
    ChatScrollTracker *_scrollTracker = nullptr;
    ChatPageComposer *_composer = nullptr;
    ChatPageAssignment *_assignment = nullptr;
    ChatPageExpiredBanner *_expiredBanner = nullptr;
    ChatPageBlockedBanner *_blockedBanner = nullptr;
    // The blocked state the backend last read back after a policy change (block, unblock):
    // it wins over the counterpart's flag read at open.
    std::optional<bool> _blockedReadBack;
    bool _markingDone = false;
    QString _railKey;
    bool _finishingExpired = false;
    std::unique_ptr<ChatUiNextActionableController> _nextActionable;
    std::unique_ptr<ChatUiPostSendTracker> _postSend;
    bool _fifoHelperEnabled = false;
    bool _strictFifo = false;
    bool _settingsRead = false;
    Task<void> readFifoSettings();
    void runQueueChecks();
    Task<void> runPostSendMove(QString conversationId);
    std::unique_ptr<InboxSyncService> _inboxSync;
    ChatHeaderSupport *_headerSupport = nullptr;
    std::unique_ptr<ConversationLabelsSupport> _labelsSupport;
    std::unique_ptr<ConversationLabelsLauncher> _labelsLauncher;
    QPointer<ChatAssignmentChip> _assignmentChip;
    ChatAssignmentToastController *_assignmentToast = nullptr;
    QPointer<MessengerProtectionAction> _protectionAction;
    QPointer<WhatsAppCallingHeaderAction> _callingAction;
    ChatHeaderMenuActions headerActions();
    Task<void> openLabels(std::optional<QRect> anchor, QPoint position);
    std::optional<ChatHeaderLabelRow> currentLabelRow() const;
    std::unique_ptr<ChatOutboxVmSource> _outboxSource;
    QString _lastSendPreview;
    bool _masked = false;
    bool _olderInFlight = false;
    bool _fittingSpacer = false;
    ChatUiAiFeedbackController _aiController;
    ChatPageAiTray *_aiTray = nullptr;
    std::unique_ptr<BlankAreaDoubleTapTracker> _tapTracker;
    bool _blankDispatchRunning = false;
    int _blankDispatches = 0;
    QString _ownershipRefreshReason;
    QString _headerKey;
    std::optional<ChatInlineNoticeData> _notice;
    qint64 _noticeSerial = 0;
    Timer _noticeTimer;
    bool _blockedLocal = false;
    std::optional<QString> _blockedReasonLocal;
    std::optional<Instant> _blockedAtLocal;
    QString _partnerName;
    QString _presenterId;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::message
