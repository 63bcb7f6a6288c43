/*
 * Builds the screen of one conversation and keeps it in step with its view model. The constructor
 * creates the view model, the sync engine and the assignment and queue helpers, lays out the
 * content, connects the signals, then starts the view model. From there a change runs rebuild(),
 * which picks the loader, the error or the content and, for content, pushes fresh inputs to the
 * list, header and composer. Work that waits runs in coroutines holding guarded pointers, because
 * the page can close meanwhile. State found during a header build is applied one event-loop turn
 * later, so a build does not restart itself.
 */
#include "chat_page/chat_page.h"
#include "chat_header_actions/messenger_protection_action.h"
#include "chat_header_actions/whatsapp_calling_header_action.h"
#include "composer/chat_composer_rail_actions.h"
#include "offer_widgets/ombrevo_product_tools.h"


#include "feedback/conversation_feedback.h"
#include "feedback/kavelin_feedback_anchor.h"
#include "outbox_view_model/chat_outbox_vm_source.h"
#include "chat_page/chat_header_actions.h"
#include "chat_page/chat_header_conversation_mutations.h"
#include "chat_page/chat_header_support.h"
#include "chat_page/chat_page_assignment.h"
#include "chat_page/chat_message_background.h"
#include "chat_page/chat_page_blocked_banner.h"
#include "chat_page/chat_done_actions.h"
#include "chat_page/chat_next_actionable.h"
#include "support_inbox/support_remote_settings.h"
#include "chat_pages/call_screens.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_popups.h"
#include "navigation/kavelin_app_navigation.h"
#include "inbox_sync/inbox_sync_service.h"
#include "labels/conversation_labels_repo.h"
#include "labels/conversation_labels_support.h"
#include "chat_page/chat_assignment_views.h"
#include "assignment_widgets/agent_picker_sheet.h"
#include "ui/navigator.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "assignment_widgets/conversation_labels_launcher.h"
#include "chat_page/chat_page_ai_tray.h"
#include "ai_tray/support_ai_toggle_button.h"
#include "chat_page/chat_page_composer.h"
#include "chat_page/chat_page_expired_banner.h"
#include "chat_services/chat_backend_failure.h"
#include "agents/support_agent_repository.h"
#include "chat_page/chat_page_error.h"
#include "chat_page/chat_scroll_tracking.h"
#include "chat_page/chat_viewport_placement.h"
#include "chat_services/active_chat_tracker.h"
#include "chat_services/conversation_typing_channel.h"
#include "composer/composer_text_controller.h"
#include "chat_services/support_blocker_lookup.h"
#include "chat_rules/messenger_visible_identity.h"
#include "chat_values/phone_country_rules.h"
#include "chat_rules/owner_checks.h"
#include "chat_rules/support_channel.h"
#include "bubbles/bubble_spinner.h"
#include "outbox/chat_outbox_service.h"
#include "bubbles/chat_bubble.h"
#include "bubbles/chat_bubble_delegate.h"
#include "chat_kit/typing_indicator.h"
#include "conversation_list/message_list.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "chat_header/chat_conversation_header.h"
#include "chat_header_identity/chat_header_identity.h"
#include "partner_loader/partner_loader.h"
#include "voice_recorder/recorder_page_send.h"
#include "voice_recorder/voice_recorder_inline_row.h"
#include "composer/chat_emoji_picker.h"
#include "chat_kit/chat_drop_target.h"
#include "composer/pending_attachments_overlay.h"
#include "chat_media/chat_media_file.h"
#include "composer/chat_composer_action_rail.h"
#include "composer/chat_input_bar.h"
#include "offer_widgets/ombrevo_product_tools.h"
#include "queue_forms/kavelin_queue_payment_selection.h"
#include "queue_forms/pending_payment_dialog.h"
#include "queue_forms/queue_form_navigation_scope.h"
#include "composer/composer_text_field.h"
#include "voice_notes/voice_floating_player.h"
#include "cache/actor_cache_key.h"
#include "team_inbox_cache/team_inbox_own_message_cache.h"
#include "plugin_api/clipboard_text.h"
#include "plugin_api/plugin_registry.h"
#include "plugin_api/preferences_store.h"
#include "runtime/composition/composition_slot.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/host_plugins.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QMouseEvent>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::privacy;

namespace chat_page_detail {

// The label catalog the program's repository holds in memory for a label channel, as chips.
ChatHeaderLabelLookup repositoryLabels(const QString &labelChannel) {
    // An empty cache gives an empty lookup. A label without a help text gets an empty string, so
    // the chip code has no optional to test.
    ChatHeaderLabelLookup lookup;
    const QHash<QString, ConversationLabel> cached = ConversationLabelsRepo::instance().cachedLabelLookup(labelChannel);
    for (auto it = cached.cbegin(); it != cached.cend(); ++it)
        lookup.insert(it.key(), LabelChipData{it->id, it->name, it->colorHex, it->helpText.value_or(QString())});
    return lookup;
}

// historyHeaderText() chooses between these two texts for the row above the oldest message.
QString historyLoadText() { return QStringLiteral("Charger les messages plus anciens"); }
QString historyLoadingText() { return QStringLiteral("Chargement des messages plus anciens..."); }

// The page's loader: a centred spinner and nothing else.
QWidget *loaderPage(QWidget *parent) {
    // The equal stretches above and below hold the spinner at mid-height. The spinner is made
    // without a parent and becomes a child of the page when the layout takes it, so deleting the
    // page deletes it too.
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("chat_page_loader"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *spinner = new BubbleSpinner(28, 3, kavelinThemeOf(page).scheme.primary);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch(1);
    accessibility::setControl(page, QStringLiteral("kavelin.chat_page.loader"), QStringLiteral("Chargement de la conversation"));
    return page;
}

// The content's background: the chat backdrop behind the list and the notice.
class Backdrop final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at paint time rather than stored, so a repaint is enough to follow
    // another theme.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), kavelinTokens(this).chatBackdrop);
    }
};

// The pill of the cache badge: surface at 78 %, a faint outline; it lets every click through.
class CacheBadge final : public QLabel {
public:
    // The contents margins leave room for the pill drawn around the text: 10 pixels at the left
    // and right, 4 above and below.
    explicit CacheBadge(QWidget *parent) : QLabel(parent) {
        setObjectName(QStringLiteral("chat_page_cache_badge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setContentsMargins(10, 4, 10, 4);
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }

protected:
    // The pill is drawn first and the label's text over it. The radius is half the height, so a
    // badge 22 pixels high gets ends of radius 11, fully round. The inset of half a pixel puts the
    // one-pixel outline on pixel centres, where it stays sharp and inside the widget.
    void paintEvent(QPaintEvent *event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme theme = kavelinThemeOf(this);
        QColor fill = theme.scheme.surface;
        fill.setAlphaF(0.78);
        painter.setBrush(fill);
        painter.setPen(QPen(theme.divider, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
        // This painter has to end before QLabel::paintEvent() opens its own, because Qt allows one
        // active painter per widget.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Wraps a value that is already known as a task. The composer's guards must return a Task<bool>,
// and this lets them answer without waiting for anything.
Task<bool> answered(bool value) { co_return value; }

// The next conversation in place of this page: its row read, then the chat page route
// replaces this one (the replacing page lives on; nothing waits for it to close).
Task<bool> replaceWithConversation(QPointer<QWidget> page, QString conversationId, supabase::SupabaseClient *client) {
    // Reads the row first, because the route's arguments are built from it. False means that the
    // row was not found, the page closed during the read, or no navigator exists. True says that
    // the replacement was asked for, not that the new page has finished loading. The arguments are
    // taken by value so that they outlive the caller's statement while the read is pending.
    Task<std::optional<SupportGuardConversationRow>> reading = SupportGuardBlocker::fetchRow(conversationId, client);
    const std::optional<SupportGuardConversationRow> row = co_await std::move(reading);
    if (!row || !page) co_return false;
    // The navigator that holds the page comes first; the application's own one is the fallback
    // when the page sits in none.
    QPointer<ui::Navigator> navigator = ui::Navigator::of(page.data());
    if (!navigator) navigator = navigation::AppNavigator::key();
    if (!navigator) co_return false;
    debuglog::writeLine(QStringLiteral("[ChatPage] open next conversation conv=") + conversationId);
    navigator->replaceNamed(QString::fromLatin1(SupportGuardBlocker::chatPageRoute), SupportGuardBlocker::chatPageArguments(*row));
    co_return true;
}

// Opening another conversation from the page: nothing when it is the one already shown; a
// refused opening is told in the page's message area.
Task<bool> openConversationOrTell(QPointer<QWidget> page, QString conversationId, std::function<Task<bool>(QString)> open,
                                  supabase::SupabaseClient *client, std::function<void(QString)> tell) {
    // A blank id or a closed page gives false without a notice. A conversation that is already
    // active gives true with nothing opened. Otherwise the injected opener is used when there is
    // one, and the replacing route when there is not. The page is tested again after the wait,
    // before its message area is used.
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || !page) co_return false;
    if (ActiveChatTracker::instance().isConversationActive(id)) co_return true;
    Task<bool> opening = open ? open(id) : replaceWithConversation(page, id, client);
    const bool opened = co_await std::move(opening);
    if (!opened && page && tell) tell(QStringLiteral("Navigation vers la conversation indisponible."));
    co_return opened;
}

// A Queue Form conversation opens in place of the page; refused when it cannot be opened.
Task<void> openQueueFormConversation(QPointer<QWidget> page, std::function<Task<bool>(QString)> open,
                                     supabase::SupabaseClient *client, QString conversationId, std::function<bool()> isCurrent) {
    // A request that is no longer current ends quietly, while a failed opening is reported as an
    // exception, so the caller can tell the two apart. Whether the request is current is asked
    // once, before the opening starts.
    if (!page || (isCurrent && !isCurrent())) co_return;
    Task<bool> opening = open ? open(conversationId) : replaceWithConversation(page, conversationId, client);
    const bool opened = co_await std::move(opening);
    if (!opened) throw std::runtime_error("Conversation unavailable");
}


// The guarded oldest-pending opening: the oldest pending conversation, unless it is this one.
Task<bool> openOldestPending(QPointer<QWidget> page, std::shared_ptr<SupportAgentRepo> repo,
                             std::function<Task<bool>(QString)> open, supabase::SupabaseClient *client) {
    // False means that nothing was opened: no repository, an empty queue, a closed page, or an
    // oldest conversation that is already on screen. The repository is held by a shared pointer
    // taken by value, so it stays alive during the read.
    if (!repo) co_return false;
    Task<std::optional<QString>> reading = repo->fetchOldestPendingConversationId();
    const std::optional<QString> answer = co_await std::move(reading);
    const std::optional<QString> oldest = ChatUiNextActionableController::normalizeId(answer);
    if (!oldest || !page) co_return false;
    if (ActiveChatTracker::instance().isConversationActive(*oldest)) co_return false; // already shown: look for the next
    if (open) {
        Task<bool> opening = open(*oldest);
        const bool opened = co_await std::move(opening);
        co_return opened;
    }
    Task<bool> replacing = replaceWithConversation(page, *oldest, client);
    const bool replaced = co_await std::move(replacing);
    co_return replaced;
}

// The builder keeps its own copies of the title and the message, so making the dialog does not
// depend on the caller's strings. The task ends when the dialog's own task does; the callers on
// this page do not wait for it.
Task<void> showInfoDialog(QPointer<QWidget> context, QString title, QString message) {
    if (!context) co_return;
    KavelinPopupBuilder builder = [title, message](QWidget *host) -> QWidget * {
        return buildChatPageDialog(host, QStringLiteral("chat_page_info_dialog"), title, message,
                                   {{QStringLiteral("OK"), true, true, QStringLiteral("chat_page_info_ok")}});
    };
    Task<QVariant> showing = showKavelinDialog(context.data(), builder);
    co_await std::move(showing);
}

Task<void> showOlderPendingFrom(QPointer<QWidget> context, std::optional<QString> blocker, std::optional<QString> label,
                                QString conversationId) {
    if (!context) co_return;
    Task<void> dialog =
        SupportGuardBlocker().showOlderPendingDialog(context, std::move(blocker), std::move(label), std::move(conversationId));
    co_await std::move(dialog);
}

// Missing and blank texts both become no value, and other texts come back trimmed: "   " gives
// nothing, " ab " gives "ab".
std::optional<QString> nonEmpty(const std::optional<QString> &text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text->trimmed();
}

// The row the opener knows, for the header's menu and patches until a sync window holds it.
InboxConversationLocal openingRow(const ChatPageArguments &args) {
    // The status is taken to be "open", since the opener's arguments carry none. When a label row
    // came along, its text and ids are copied as they are, but the name, colour and sender fields
    // are set only when they hold something, so an empty string does not pass for a known value.
    // Without a label row these fields keep their defaults, and the constructor asks for the row
    // to be read.
    InboxConversationLocalFields f;
    f.id = args.conversationId.trimmed();
    f.source = QStringLiteral("teamSupport");
    f.channel = args.channel;
    f.conversationKind = args.conversationType;
    f.conversationStatus = QStringLiteral("open");
    f.isBlocked = args.isBlocked;
    f.blockedAt = args.blockedAt;
    f.blockedReason = args.blockedReason;
    f.externalContactId = args.partner.externalContactId;
    f.assignedToMemberId = args.assignment.assigneeId;
    f.assistantName = args.assignment.assigneeName;
    f.isAssignedToMe = args.assignment.isAssignedToMe;
    f.isUnassigned = args.assignment.isUnassigned;
    if (args.labelRow) {
        const ChatHeaderLabelRow &labels = *args.labelRow;
        f.labels = labels.labelsText;
        f.labelIds = labels.labelIds;
        if (!labels.labelName.isEmpty()) f.labelName = labels.labelName;
        if (!labels.labelColor.isEmpty()) f.labelColor = labels.labelColor;
        if (!labels.senderProfileCode.isEmpty()) f.senderProfileCode = labels.senderProfileCode;
        if (!labels.senderDisplayNumber.isEmpty()) f.senderDisplayNumber = labels.senderDisplayNumber;
        if (!labels.senderDisplayName.isEmpty()) f.senderDisplayName = labels.senderDisplayName;
    }
    return InboxConversationLocal(std::move(f));
}

} // namespace chat_page_detail

// Gives the status that refreshContent() shows in the load line or the badge. No message and an
// unread cache gives the reading text. Messages from the full cache give "Cache local" once ready
// and the synchronising text before: 12 cached messages with ready false show "Synchronisation en
// ligne...". Other states give an empty text, which hides the badge.
QString ChatPage::localStatusText(const KavelinMessageLoadState &state, int messageCount) {
    if (messageCount == 0 && !state.cacheRead) return QStringLiteral("Lecture du cache local...");
    if (messageCount > 0 && state.source == KavelinMessageLoadSource::cacheFull)
        return state.ready ? QStringLiteral("Cache local") : QStringLiteral("Synchronisation en ligne...");
    return {};
}

// The clock is chosen from _deps in the initialiser list, so _deps must stay declared before
// _clock in the class: members are initialised in declaration order, not in the order written
// here. A missing clock means the shared one.
ChatPage::ChatPage(ChatPageArguments arguments, Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _args(std::move(arguments)), _deps(std::move(dependencies)),
      _clock(_deps.clock ? _deps.clock : &Clock::shared()) {
    setObjectName(QStringLiteral("chat_page"));
    // The Queue Form's navigation host of the chat page (no workspace): a chosen form's
    // conversation opens in place of this page.
    {
        QPointer<ChatPage> self(this);
        const auto open = _deps.openConversation;
        supabase::SupabaseClient *client = _deps.client;
        // The callbacks copy the opener and the client instead of reading them through the page,
        // and the page pointer is guarded, so they can still be called after the page has gone.
        // The last one gives the signed-in user's id, or no value when there is no client, no
        // session or an empty id.
        queue_forms::QueueFormNavigationScope::install(
            this, QString(),
            [self, open, client](QString conversationId, std::function<bool()> isCurrent) {
                return chat_page_detail::openQueueFormConversation(QPointer<QWidget>(self.data()), open, client,
                                                                   std::move(conversationId), std::move(isCurrent));
            },
            [self]() { return !self.isNull(); },
            [client]() -> std::optional<QString> {
                supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
                const auto session = backend ? backend->auth().currentSession() : std::nullopt;
                if (!session || session->userId().isEmpty()) return std::nullopt;
                return session->userId();
            });
    }
    // An injected date wins. The default takes the local calendar day, not the UTC one: where
    // local time is two hours ahead, an instant of 23:30 UTC already belongs to the next day.
    if (!_deps.today) {
        Clock *clock = _clock;
        // The screen's date: the remaining support time counts calendar days from it.
        _deps.today = [clock]() { return clock->now().toDateTime().toLocalTime().date(); };
    }
    accessibility::setControl(this, QStringLiteral("kavelin.zone.v2|chat.page"), QStringLiteral("Conversation Kavelin"));
    // The page opens the conversation itself: the next automatic mark-read is skipped once.
    ChatViewModel::suppressAutoMarkReadOnceFor(_args.conversationId);
    ChatViewModel::Dependencies vmDeps;
    vmDeps.client = _deps.client;
    vmDeps.clock = _clock;
    vmDeps.outbox = _deps.outbox;
    vmDeps.sendOutbox = _deps.sendOutbox;
    // When the caller gave a send outbox but no view on it, the page makes the view. The view
    // model receives a plain pointer, so the page owns the object and must keep it for as long as
    // the view model lives.
    if (!vmDeps.outbox && _deps.sendOutbox) {
        _outboxSource = std::make_unique<ChatOutboxVmSource>(*_deps.sendOutbox);
        vmDeps.outbox = _outboxSource.get();
    }
    QPointer<ChatPage> page(this);
    vmDeps.showSnackBar = [page](const QString &text) {
        if (page) page->showChatInlineNotice(text);
    };
    // Nothing has to be hidden on request here: an inline notice leaves when its timer ends or
    // when a newer one takes its place.
    vmDeps.hideSnackBar = [] {};
    vmDeps.actorRole = _deps.actorRole;
    // The view model's own message cache, for its life (and that of a restore still running).
    const auto messageCache = std::make_shared<TeamInboxOwnMessageCache>(*_clock);
    vmDeps.restoreCachedMessages = [messageCache](QString channel, QString conversationId) {
        return TeamInboxOwnMessageCache::restoreViewport(messageCache, std::move(channel), std::move(conversationId));
    };
    vmDeps.persistCachedMessages = [messageCache](QString channel, QString conversationId, QList<ChatMessageLocal> rows) {
        TeamInboxOwnMessageCache::persistRecent(messageCache, std::move(channel), std::move(conversationId), std::move(rows));
    };
    _vm = std::make_unique<ChatViewModel>(_args.channel, _args.conversationId, vmDeps);
    // The opener's blocked state goes straight to the view model before init(), so the first
    // build, further down, already has it. The page's own copy follows later through
    // setBlockedState().
    _vm->setBlockingState(_args.isBlocked, _args.blockedAt, _args.blockedReason);

    // The screen's sync engine: live while the page is, gone with it.
    InboxSyncService::Options syncOptions;
    syncOptions.client = _deps.client;
    syncOptions.clock = _clock;
    syncOptions.suppressAutoRead = [](const QString &id) { ChatViewModel::suppressAutoMarkReadOnceFor(id); };
    _inboxSync = std::make_unique<InboxSyncService>(syncOptions);
    ChatHeaderSupport::Dependencies supportDeps;
    supportDeps.client = _deps.client;
    supportDeps.clock = _clock;
    supportDeps.inboxSync = _inboxSync.get();
    // The support object starts from the row the opener knew. It answers peekConversationById()
    // for the header and takes the local patches of labels, block and assignment.
    _headerSupport = new ChatHeaderSupport(_args.channel, chat_page_detail::openingRow(_args), supportDeps, this);
    // Channels are compared in trimmed lower case, so " WhatsApp " and "whatsapp" mean the same
    // label channel. The launcher is built on this object, which is why it comes second.
    _labelsSupport = std::make_unique<ConversationLabelsSupport>(ConversationLabelsRepo::instance(),
                                                                 [](const QString &channel) { return channel.trimmed().toLower(); });
    _labelsLauncher = std::make_unique<ConversationLabelsLauncher>(*_labelsSupport, *_clock);

    // The page holds a conversation popup lease of its own: the windows a bubble opens over the
    // conversation (the person detection) live while this page is in front.
    auto *leased = new QWidget;
    auto *popupHost = new KavelinConversationPopupHost(leased, QStringLiteral("chat_page"), this);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(popupHost);
    // The loader is added first, and a stacked layout shows its first widget until told otherwise.
    // So the spinner stands there until rebuild() chooses a view. The stack must exist before
    // buildContent(), which adds the content to it.
    _stack = new QStackedLayout(leased);
    _stack->setContentsMargins(0, 0, 0, 0);
    _loader = chat_page_detail::loaderPage(this);
    _stack->addWidget(_loader);
    buildContent();

    // A member call to this conversation rings over the page (when the program has a call service).
    if (CallService *callService = CallService::instance()) {
        QPointer<ChatPage> callPage(this);
        watchIncomingCalls(
            this, [callPage]() { return callPage ? callPage->_args.conversationId : QString(); },
            [callPage]() { return callPage ? callPage->_args.partner.name : QString(); },
            [callPage]() {
                const ui::Navigator *navigator = callPage ? ui::Navigator::of(callPage.data()) : nullptr;
                return navigator && navigator->currentPage() == callPage.data();
            },
            *callService);
    }

    // The blocked state of the page follows its opener until the header reads better.
    setBlockedState(_args.isBlocked, _args.blockedReason, _args.blockedAt);

    QPointer<ChatPage> self(this);
    // This is the main path of the page: a change in the view model leads to a complete rebuild(),
    // and the steps behind it limit their own work with comparisons and keys.
    connect(_vm.get(), &ChatViewModel::changed, this, &ChatPage::rebuild);
    PrivacyMaskingBuilder::watch(
        this,
        [self](bool masked) {
            // Masking is passed to the header when it is built, so a switch needs a new header. A
            // repeated report of the same value is dropped and costs no build.
            if (!self || self->_masked == masked) return;
            self->_masked = masked;
            if (self->_partnerLoader) self->_partnerLoader->refresh();
        },
        _deps.privacy);

    // Notices other parts send for this conversation show above this page's composer.
    const QString id = _args.conversationId.trimmed();
    // The presenter is registered under the trimmed id, and that same text is kept for
    // unregistering it in the destructor. A page with an empty id registers nothing. A notice
    // without a duration stays for 4,000,000 microseconds, which is four seconds.
    if (!id.isEmpty()) {
        _presenterId = id;
        ConversationFeedback::instance().registerPresenter(
            id, [self](const QString &message, const std::optional<QString> &actionLabel, std::function<void()> onAction,
                       std::optional<qint64> durationMicros) {
                if (self)
                    self->showChatInlineNotice(message, actionLabel.value_or(QString()), durationMicros.value_or(4'000'000),
                                               std::move(onAction));
            });
    }
    // openConversationOrTell() and openOldestPending() ask this tracker whether a conversation is
    // already on screen. The destructor removes the entry for this page.
    ActiveChatTracker::instance().setActive(this, id);

    // Who holds the conversation: a write gesture of a non-owner takes it optimistically.
    ChatPageAssignment::Dependencies assignmentDeps;
    assignmentDeps.client = _deps.client;
    assignmentDeps.clock = _clock;
    assignmentDeps.isOwner = _deps.isOwner;
    assignmentDeps.memberId = _deps.memberId;
    assignmentDeps.optimistic = _deps.optimisticAssignments;
    // Texts and questions raised by the assignment object come back through the page, so they
    // appear above this composer and stop when the page pointer is cleared.
    assignmentDeps.notice = [self](QString text, QString actionLabel, std::function<void()> action) {
        if (self) self->showChatInlineNotice(text, actionLabel, 4'000'000, std::move(action));
    };
    assignmentDeps.showOlderPending = [self](std::optional<QString> blocker, std::optional<QString> label,
                                             QString conversationId) {
        return chat_page_detail::showOlderPendingFrom(QPointer<QWidget>(self.data()), std::move(blocker), std::move(label), std::move(conversationId));
    };
    assignmentDeps.resolved = [self](const ConversationAssignment &a, ConversationOwnershipIntent intent,
                                     ConversationOwnershipDecision decision) {
        if (self) self->adoptConfirmedAssignment(a, intent, decision);
    };
    _assignment = new ChatPageAssignment(id, _args.conversationType, _args.assignment, std::move(assignmentDeps), this);
    _assignmentToast = new ChatAssignmentToastController(this, _clock);
    // A colleague now holds the conversation. The toast comes first, from data already in memory,
    // and then the row is read again. Country and phone are taken from the view model when it
    // knows them, otherwise from the opener's partner data.
    connect(_assignment, &ChatPageAssignment::lost, this, [self]() {
        if (!self || !self->_vm) return;
        // The name the header shows, else what the messages told the view model.
        const std::optional<QString> name = !self->_partnerName.trimmed().isEmpty() ? std::optional<QString>(self->_partnerName)
                                                                                     : self->_vm->partnerName;
        const ChatViewModel &vm = *self->_vm;
        self->_assignmentToast->show(chatAssignmentToastDetails(name, vm.partnerCountryIso ? vm.partnerCountryIso : self->_args.partner.countryIso,
                                                                vm.partnerPhone ? vm.partnerPhone : self->_args.partner.phone));
        // The row the colleague now holds is read again, without waiting.
        if (self->_headerSupport)
            self->_headerSupport->refreshConversationById(self->_args.conversationId, self->_headerSupport->pageChannel(),
                                                          QStringLiteral("assignment_lost"));
    });
    connect(_assignment, &ChatPageAssignment::changed, this, [self]() {
        if (!self) return;
        // The assignment is not part of the header's key, so the key is emptied to force a new
        // header. A real key holds at least the separators between its six values, so an empty one
        // cannot equal it and refreshHeaderIfChanged() is sure to build.
        self->_headerKey.clear();
        self->refreshHeaderIfChanged();
    });
    // After taking the conversation the agent can type straight away, so the focus goes back to
    // the composer. The next pending conversation is looked up again because the queue has changed
    // by this act.
    connect(_assignment, &ChatPageAssignment::taken, this, [self]() {
        if (!self) return;
        if (self->_composer) self->_composer->setFocus(Qt::OtherFocusReason);
        if (self->_nextActionable && self->_vm)
            self->_nextActionable->refreshNextActionableAvailability(self->_vm->conversationId.trimmed());
    });
    // A patch of the row (labels, archive, block) shows in the header at once.
    connect(_headerSupport, &ChatHeaderSupport::rowChanged, this, [self]() {
        if (!self) return;
        self->_headerKey.clear();
        self->refreshHeaderIfChanged();
    });
    // An opener that knew no row (a conversation opened by id) gave no labels: the engine reads
    // the row once, so the header shows the server's labels rather than none.
    if (!_args.labelRow) _headerSupport->reloadConversationById(_args.conversationId, _args.channel);
    // The signals above are connected before the start, so a change reported during it already
    // reaches the page.
    _assignment->start();
    // Nothing known of the holder yet: read it once now, not only at the first period.
    if (_args.assignment.conversationId.trimmed().isEmpty() && _args.conversationType == QLatin1String("support"))
        _assignment->reconcile();

    // The hot queue of the support conversation.
    ChatUiNextActionableController::Dependencies queueDeps;
    queueDeps.clock = _clock;
    queueDeps.repo = std::make_shared<SupportAgentRepo>(_deps.client);
    // The settings callback keeps this plain pointer, so the controller must be gone before the
    // sync engine is. The destructor keeps that order.
    InboxSyncService *sync = _inboxSync.get();
    queueDeps.settings = [sync]() { return sync->getTeamInboxSettings(); };
    queueDeps.isOwner = _deps.isOwner;
    queueDeps.currentId = [self]() { return self && self->_vm ? self->_vm->conversationId : QString(); };
    supabase::SupabaseClient *client = _deps.client;
    const auto open = _deps.openConversation;
    queueDeps.openConversation = [self, open, client](QString conversationId) -> Task<bool> {
        return chat_page_detail::openConversationOrTell(QPointer<QWidget>(self.data()), std::move(conversationId), open, client,
                                                        [self](QString text) {
                                                            if (self) self->showChatInlineNotice(text, {}, 4'000'000);
                                                        });
    };
    // The controller and the oldest-pending opening share one repository object.
    std::shared_ptr<SupportAgentRepo> queueRepo = queueDeps.repo;
    queueDeps.openOldestPending = [self, queueRepo, open, client]() -> Task<bool> {
        return chat_page_detail::openOldestPending(QPointer<QWidget>(self.data()), queueRepo, open, client);
    };
    const auto info = _deps.showInfo;
    // An injected information display takes the place of the page's own dialog. The dialog is
    // started and not waited for.
    queueDeps.info = [self, info](QString title, QString message) {
        if (!self) return;
        if (info) info(self.data(), title, message);
        else chat_page_detail::showInfoDialog(QPointer<QWidget>(self.data()), title, message);
    };
    queueDeps.failure = [self](QString text) {
        if (self) self->showChatInlineNotice(text);
    };
    queueDeps.rebuild = [self]() {
        if (self) self->refreshComposer();
    };
    _nextActionable = std::make_unique<ChatUiNextActionableController>(std::move(queueDeps));
    _postSend = std::make_unique<ChatUiPostSendTracker>(_clock->now());
    // The returned task is dropped on purpose: the constructor cannot wait, and the coroutine
    // calls rebuild() itself once the settings are there.
    readFifoSettings();
    _vm->init();
    // Called directly as well, so that the right view is chosen even if init() reported no change.
    rebuild();
}

// Strict mode needs both settings: with the helper switched off, a mode of "strict" still leaves
// _strictFifo false. Setting _settingsRead opens runQueueChecks(), and emptying the rail key makes
// the next refresh put the next-pending button in or leave it out.
Task<void> ChatPage::readFifoSettings() {
    QPointer<ChatPage> self(this);
    if (!_inboxSync) co_return;
    Task<TeamInboxRuntimeSettings> reading = _inboxSync->getTeamInboxSettings();
    const TeamInboxRuntimeSettings settings = co_await std::move(reading);
    // The page may have closed while the settings were read, so members are touched after this
    // test.
    if (!self) co_return;
    self->_fifoHelperEnabled = settings.fifoHelperEnabled;
    self->_strictFifo = settings.fifoHelperEnabled && settings.supportFifoMode == QLatin1String("strict");
    self->_settingsRead = true;
    self->_railKey.clear();
    self->rebuild();
}

// Runs after a content rebuild, for support conversations whose settings have been read. Rebuilds
// come with many view model changes, so availabilityDue() decides whether the queue is asked
// again; without it each incoming change could start a read.
void ChatPage::runQueueChecks() {
    if (!_nextActionable || !_vm || _args.conversationType != QLatin1String("support") || !_settingsRead) return;
    const QString id = _vm->conversationId.trimmed();
    if (_nextActionable->availabilityDue(id)) _nextActionable->refreshNextActionableAvailability(id);
    // Strict mode: a non-owner moves on once an own message is confirmed.
    const bool owner = _deps.isOwner && _deps.isOwner();
    QPointer<ChatPage> self(this);
    _postSend->maybeHandlePostSendPrompt(_strictFifo, owner, _vm->messages(), [self, id]() {
        // The move starts on the next turn of the event loop, because this code runs inside
        // rebuild() and opening another conversation replaces the page being rebuilt. The page is
        // also the timer's context, so its destruction cancels the call.
        QTimer::singleShot(0, self.data(), [self, id]() {
            if (!self || !self->_nextActionable) return;
            self->runPostSendMove(id);
        });
    });
}

// promptInFlight is true for as long as the move runs. An exception is swallowed so that the flag
// is cleared on failure too; otherwise it would stay set for the rest of the page's life. The page
// and its tracker are tested after the wait, since a successful move replaces the page.
Task<void> ChatPage::runPostSendMove(QString conversationId) {
    QPointer<ChatPage> self(this);
    _postSend->promptInFlight = true;
    try {
        Task<void> moving = _nextActionable->promptNextOldestAfterSend(conversationId);
        co_await std::move(moving);
    } catch (...) {
    }
    if (self && self->_postSend) self->_postSend->promptInFlight = false;
}

Task<void> ChatPage::handleManualOldestSwitch() {
    if (!_nextActionable || !_vm) co_return;
    Task<void> switching = _nextActionable->handleManualOldestSwitch(_vm->conversationId);
    co_await std::move(switching);
}

// Callbacks are cut before the objects they use go away. The queue controller leaves while the
// sync engine still exists, because its settings callback points to that engine. The presenter and
// the active mark are withdrawn from objects that outlive the page. The view model is disconnected
// before its disposal, so a last change does not call rebuild() on a page half destroyed.
ChatPage::~ChatPage() {
    *_alive = false;
    _aiController.dispose();
    if (_nextActionable) _nextActionable->dispose();
    _nextActionable.reset();
    if (!_presenterId.isEmpty()) ConversationFeedback::instance().unregisterPresenter(_presenterId);
    _noticeTimer.cancel();
    ActiveChatTracker::instance().clear(this);
    if (_vm) {
        _vm->disconnect(this);
        _vm->dispose();
    }
    // The view model goes before the outbox view it watches through.
    _vm.reset();
    _inboxSync.reset();
    // Leaving the page counts as having stopped typing. The page stops listening first, then
    // announces false while the channel still exists to carry it.
    if (_typingChannel) {
        _typingChannel->disconnect(this);
        _typingChannel->announce(false);
    }
    _typingChannel.reset();
}

// Null before the loader is built, and also when the loader's view is not a conversation header.
// The menu and label openers then use the page itself as their anchor.
ChatConversationHeader *ChatPage::header() const {
    return _partnerLoader ? qobject_cast<ChatConversationHeader *>(_partnerLoader->view()) : nullptr;
}

// Stacks the page from top to bottom: header, blocked banner, message area, expired banner,
// notices, floating player, AI tray, composer. The message area alone has a stretch factor, so it
// takes the height the others leave. The placement, the scroll tracker and the drop target come
// last, because they are built on the list or wrap the finished content.
void ChatPage::buildContent() {
    _content = new chat_page_detail::Backdrop(this);
    _content->setObjectName(QStringLiteral("chat_page_content"));
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QPointer<ChatPage> self(this);
    PartnerLoader::Dependencies loaderDeps;
    loaderDeps.client = _deps.client;
    loaderDeps.presence = _deps.presence;
    loaderDeps.today = _deps.today;
    _partnerLoader = new PartnerLoader(
        _args.conversationId, _args.partner,
        [self](const PartnerData &partner) -> QWidget * { return self ? self->buildHeader(partner) : new QWidget; },
        loaderDeps, _content);
    column->addWidget(_partnerLoader);
    _blockedBanner = new ChatPageBlockedBanner(_content);
    column->addWidget(_blockedBanner);

    // The message area: the list, laid out while hidden under its cover, the load line and the
    // cache badge above it.
    auto *area = new QWidget(_content);
    area->setObjectName(QStringLiteral("chat_page_messages"));
    auto *stack = new QStackedLayout(area);
    // This mode keeps the layers visible together in the same place, where the default shows one
    // at a time. The overlay is raised at the end so that the badge, the load line and the typing
    // line stand above the messages.
    stack->setStackingMode(QStackedLayout::StackAll);
    _list = new MessageList(area);
    _list->setObjectName(QStringLiteral("chat_page_message_list"));
    // A failed voice note of this page is sent again by the chat outbox.
    if (ChatOutboxService *outbox = _deps.sendOutbox)
        _list->bubbleDelegate()->voiceFrame()->setChatOutboxRetry(
            [outbox](QString localId) { return outbox->retryMessage(std::move(localId)); });
    stack->addWidget(_list);
    // The painted background scrolls with the messages, under the list (which paints none).
    auto *background = new ChatUiMessageBackground(_list, area);
    stack->addWidget(background);
    background->lower();
    // Of the row clicks, this handler acts on the history header and ignores the others.
    connect(_list, &QAbstractItemView::clicked, this, [self](const QModelIndex &index) {
        if (!self) return;
        const auto *model = self->_list->listModel();
        if (model && model->rowKind(index.row()) == ChatMessageListModel::RowKind::header) self->loadOlderFromHeader();
    });
    _cover = new chat_page_detail::Backdrop(area);
    _cover->setObjectName(QStringLiteral("chat_page_placement_cover"));
    auto *coverLayout = new QVBoxLayout(_cover);
    coverLayout->addStretch(1);
    coverLayout->addWidget(new BubbleSpinner(22, 2, kavelinThemeOf(this).scheme.primary), 0, Qt::AlignCenter);
    coverLayout->addStretch(1);
    stack->addWidget(_cover);
    auto *overlay = new QWidget(area);
    // Qt applies this attribute to the children too, so clicks and the wheel pass through the
    // overlay to the list. It also means the typing line receives no press of its own, which is
    // why isBubbleAt() checks its position by hand.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *overlayLayout = new QVBoxLayout(overlay);
    overlayLayout->setContentsMargins(0, 8, 12, 0);
    _badge = new chat_page_detail::CacheBadge(overlay);
    overlayLayout->addWidget(_badge, 0, Qt::AlignRight | Qt::AlignTop);
    overlayLayout->addStretch(1);
    _loadSpinner = new BubbleSpinner(22, 2, kavelinThemeOf(this).scheme.primary, overlay);
    overlayLayout->addWidget(_loadSpinner, 0, Qt::AlignCenter);
    _loadLine = new QLabel(overlay);
    _loadLine->setObjectName(QStringLiteral("chat_page_load_line"));
    _loadLine->setAlignment(Qt::AlignCenter);
    overlayLayout->addWidget(_loadLine, 0, Qt::AlignCenter);
    overlayLayout->addStretch(1);
    // Who is typing, centred 12 above the bottom; a press on it counts as one on a bubble.
    _typing = new TypingIndicator({}, overlay);
    _typing->setObjectName(QStringLiteral("chat_page_typing_line"));
    _typing->hide();
    overlayLayout->addWidget(_typing, 0, Qt::AlignHCenter | Qt::AlignBottom);
    overlayLayout->addSpacing(12);
    // The other agents who have the conversation open tell who types.
    _typingChannel = ConversationTypingChannel::forConversation(
        _deps.client ? _deps.client : services::SupabaseReady::clientOrNull(), *_clock, _args.conversationId);
    if (_typingChannel) {
        ConversationTypingChannel *channel = _typingChannel.get();
        connect(channel, &ConversationTypingChannel::namesChanged, this,
                [this, channel]() { setTypingNames(channel->names()); });
    }
    stack->addWidget(overlay);
    overlay->raise();
    column->addWidget(area, 1);

    _expiredBanner = new ChatPageExpiredBanner(_content);
    _expiredBanner->hide();
    column->addWidget(_expiredBanner);
    auto *noticeRow = new QWidget(_content);
    _noticeHost = new QVBoxLayout(noticeRow);
    _noticeHost->setContentsMargins(8, 0, 8, 6);
    column->addWidget(noticeRow);
    // The note the shared player plays from another conversation follows above the composer; a
    // click on it opens that conversation in place of this page.
    {
        supabase::SupabaseClient *client = _deps.client;
        const auto open = _deps.openConversation;
        auto *floating = new VoiceFloatingPlayer(
            [self, open, client](const QString &conversationId) {
                if (!self) return;
                if (open) {
                    auto opening = open(conversationId);
                    return;
                }
                auto opening = chat_page_detail::replaceWithConversation(QPointer<QWidget>(self.data()), conversationId, client);
            },
            nullptr, _content);
        floating->setHorizontalMargin(8);
        // Tells the player which conversation this page shows, so that a note from another one can
        // be recognised.
        floating->setCurrentConversationId(_args.conversationId);
        column->addWidget(floating);
    }
    {
        ChatPageAiTray::Inputs tray;
        tray.controller = &_aiController;
        tray.conversationId = _args.conversationId.trimmed();
        tray.page = this;
        tray.clock = _clock;
        // The tray is built before the composer, so these callbacks look the composer up when they
        // are called and answer null until it exists.
        tray.composerText = [self]() { return self && self->_composer ? self->_composer->text() : nullptr; };
        tray.composerFocus = [self]() -> QWidget * {
            return self && self->_composer && self->_composer->bar() ? self->_composer->bar()->textField() : nullptr;
        };
        _aiController.setBackend(_deps.client);
        _aiController.setOwnerTest(_deps.isOwner);
        _aiController.setClock(_clock);
        // The store is looked up in the plugin registry when it is asked for, not now, and is null
        // when no registry has been set up.
        _aiController.setPreferences(_deps.preferences ? _deps.preferences : []() -> std::shared_ptr<PreferencesStore> {
            PluginRegistry *registry = CompositionSlot<PluginRegistry>::getOrNull();
            return registry ? registry->get<PreferencesStore>() : nullptr;
        });
        _aiTray = new ChatPageAiTray(std::move(tray), _content);
        column->addWidget(_aiTray);
    }
    _composer = new ChatPageComposer(_content);
    // The page's bars float just above its composer.
    column->addWidget(new KavelinFeedbackAnchor(_composer, _content));
    // The agent's own typing reaches the others who have the conversation open.
    if (_typingChannel && _composer->text()) {
        ComposerTextController *text = _composer->text();
        connect(text, &ComposerTextController::valueChanged, this, [this, text]() {
            if (_typingChannel) _typingChannel->announce(!text->text().trimmed().isEmpty());
        });
    }

    _placement = new ChatViewportPlacement(_list, *_clock, this);
    // When the placement decides that the list may be shown or must wait, the content is refreshed
    // so that the cover, the spacer and the status lines follow.
    connect(_placement, &ChatViewportPlacement::visibilityChanged, this, [self](bool) {
        if (self) self->refreshContent();
    });
    // Presses on the message area: a double tap on blank space sends the web quick reply.
    _tapTracker = std::make_unique<BlankAreaDoubleTapTracker>(*_clock);
    // A scroll area's mouse presses arrive at its viewport, so the filter has to sit there and not
    // on the list itself.
    _list->viewport()->installEventFilter(this);
    // A short conversation sits at the bottom: once its rows are laid out at their real height
    // the spacer above them takes exactly what they leave (the estimate only stands in until then).
    connect(_list, &ChatMessageScrollView::settled, this, [self]() {
        if (self) self->fitTopSpacer();
    });
    // The agent's own scrolls (wheel, drag of the bar) give the pending placement up and are
    // saved per conversation.
    std::function<std::shared_ptr<PreferencesStore>()> preferences = _deps.preferences;
    if (!preferences)
        preferences = []() -> std::shared_ptr<PreferencesStore> {
            PluginRegistry *registry = CompositionSlot<PluginRegistry>::getOrNull();
            return registry ? registry->get<PreferencesStore>() : nullptr;
        };
    std::function<QString()> actorKey = _deps.actorKey ? _deps.actorKey : []() { return cache::ActorCacheKey::resolveStable(); };
    _scrollTracker = new ChatScrollTracker(_list, _placement, *_clock,
                                           TeamInboxManualViewportStateStore(std::move(preferences), std::move(actorKey)), this);
    _scrollTracker->setConversationId(_args.conversationId);
    // Files dragged over the page fade in the drop veil; dropped files become pending attachments
    // (the send guard first; the view model's limits tell their own texts).
    QPointer<ChatPage> dropPage(this);
    _dropTarget = new ChatDropTarget(_content, [dropPage](QStringList paths) {
        // The page and the paths are parameters of this coroutine, not captures. Captures live in
        // the lambda object, which ends with this statement, while parameters live in the
        // coroutine's frame and survive the wait.
        return [](QPointer<ChatPage> page, QStringList paths) -> Task<void> {
            // The guard shows its own refusal, so a blocked conversation ends here before a file
            // is wrapped.
            if (!page || !page->_vm || page->guardSendNotAllowed()) co_return;
            QList<ChatMediaFile> files;
            for (const QString &path : paths)
                files.append(ChatMediaFile::onDisk(path, std::nullopt, PendingAttachmentFile::Kind::dropped));
            Task<std::optional<QString>> adding = page->_vm->addPendingDroppedFiles(std::move(files));
            const std::optional<QString> error = co_await std::move(adding);
            if (page && error) page->showChatInlineNotice(*error);
        }(dropPage, std::move(paths));
    }, this);
    _stack->addWidget(_dropTarget);
}

// Chooses one of three views. The loader shows while nothing is ready, no message is held and no
// error is set. An error comes before the messages, even when some are loaded. Otherwise the
// content shows; for example, a view model that is not ready but holds five cached messages
// already shows them. Queue checks run in this last case, after the content is up to date.
void ChatPage::rebuild() {
    if (!_vm) return;
    const QString error = _vm->errorMessage.value_or(QString());
    const bool loaderOnly = !_vm->ready() && _vm->messages().isEmpty();
    if (loaderOnly && error.isEmpty()) {
        _view = View::loader;
        _stack->setCurrentWidget(_loader);
    } else if (!error.isEmpty()) {
        _view = View::error;
        // The error view is reused while the text stays the same, so repeated change signals do
        // not replace the button under the agent's pointer. A new text gets a new view.
        if (!_error || _errorText != error) {
            // Deleted later and not at once: the retry button inside it calls init(), whose change
            // can bring execution back here while the button's handler is still running.
            if (_error) _error->deleteLater();
            QPointer<ChatViewModel> vm = _vm.get();
            _error = new ChatPageErrorView(error, [vm]() {
                if (vm) vm->init();
            }, this);
            _errorText = error;
            _stack->addWidget(_error);
        }
        _stack->setCurrentWidget(_error);
    } else {
        _view = View::content;
        _stack->setCurrentWidget(_dropTarget);
        refreshContent();
        runQueueChecks();
    }
    emit rebuilt();
}

// Loading wins over loadable, and either the view model's flag or the page's own is enough to show
// it. With no older messages the text is empty.
QString ChatPage::historyHeaderText() const {
    if (!_vm) return {};
    if (_vm->olderHistoryLoading() || _olderInFlight) return chat_page_detail::historyLoadingText();
    return _vm->hasOlderHistory() ? chat_page_detail::historyLoadText() : QString();
}

void ChatPage::loadOlderFromHeader() {
    // A click is ignored while a load runs by either flag, so two quick clicks on the header row
    // start one load.
    if (!_vm || _olderInFlight || _vm->olderHistoryLoading() || !_vm->canLoadOlderHistory()) return;
    // Set and shown before the load starts, so the row changes to its loading text without waiting
    // for the view model to report.
    _olderInFlight = true;
    refreshContent();
    QPointer<ChatPage> self(this);
    // The page and view model are passed as parameters because they must survive the wait, which a
    // capture of this temporary lambda would not. A failed load is swallowed so that the flag is
    // cleared below and the row can be used again.
    [](QPointer<ChatPage> self, QPointer<ChatViewModel> vm) -> Task<void> {
        try {
            Task<void> load = vm->loadOlder();
            co_await std::move(load);
        } catch (...) {
        }
        if (!self) co_return;
        self->_olderInFlight = false;
        self->refreshContent();
    }(self, _vm.get());
}

// Pushes the view model's present state to the list, the overlay lines, the header and the
// composer. The placement is told the conversation and the number of messages first, since its
// hidden flag and the spacer height are read from it afterwards.
void ChatPage::refreshContent() {
    if (!_vm || !_list) return;
    const QList<Message> messages = _vm->messages();
    const KavelinMessageLoadState state = _vm->kavelinMessageLoadState();
    const QString id = _vm->conversationId.trimmed();
    _placement->open(id);
    _placement->noteRendered(id, int(messages.size()), state);
    const bool hidden = _placement->hidden();

    // Starts from the inputs the list already holds, so fields that are not set here keep their
    // values.
    MessageList::Inputs inputs = _list->inputs();
    inputs.messages = messages;
    inputs.conversationId = id;
    inputs.conversationKind = _args.conversationType;
    inputs.partnerName = _partnerName;
    // The side inset is 1.2 % of the window's width, held between 3 and 9 pixels: a width of 200
    // gives 2.4 and so 3, 500 gives 6, and 1000 gives 12 and so 9.
    inputs.horizontalInset = std::clamp(window()->width() * 0.012, 3.0, 9.0);
    inputs.reverse = false;
    inputs.historyHeader = historyHeaderText();
    inputs.isMemberBlocked = [vm = QPointer<ChatViewModel>(_vm.get())](const QString &member) {
        return vm && vm->isMemberBlocked(member);
    };
    // Members of a group conversation can be blocked from their bubbles.
    inputs.memberBlockingEnabled = _args.conversationType == QLatin1String("group");
    // Blocking and unblocking share this function and differ in the action passed. It is copied
    // into both callbacks, and its guarded pointers make a late click on a closed page do nothing.
    const auto memberAction = [self = QPointer<ChatPage>(this)](ChatUiBlockActions::MemberAction action, const QString &member) {
        if (!self || !self->_vm) return;
        ChatUiBlockActions::handleMemberAction(QPointer<ChatViewModel>(self->_vm.get()), action, member, true,
                                               [self](const QString &text) {
                                                   if (self) self->showChatInlineNotice(text);
                                               });
    };
    inputs.blockMember = [memberAction](const QString &member) { memberAction(ChatUiBlockActions::MemberAction::block, member); };
    inputs.unblockMember = [memberAction](const QString &member) {
        memberAction(ChatUiBlockActions::MemberAction::unblock, member);
    };
    // The height measured from the laid-out rows is used when there is one. Otherwise the
    // placement gets no value and works with an estimate, which fitTopSpacer() corrects once the
    // list has settled.
    inputs.topSpacerHeight =
        _placement->topSpacerFor(int(messages.size()), _list->viewport()->height(), state, measuredRowsHeight());
    _list->setInputs(std::move(inputs));

    _cover->setVisible(hidden);
    const ChatOpenMessagesLoadDecision decision = decideChatOpenMessagesLoad(false, false, false, state, _vm->loading);
    const QString status = localStatusText(state, int(messages.size()));
    // The spinner needs an empty list that is not waiting for its placement. The
    // empty-conversation text needs, in addition, that the spinner is off and the state is ready,
    // so "no messages" is not claimed while a load may still bring some.
    const bool showLoader = !hidden && decision.showLoader && messages.isEmpty();
    const bool showEmpty = !hidden && !showLoader && messages.isEmpty() && state.ready;
    _loadSpinner->setVisible(showLoader);
    if (showLoader) {
        _loadLine->setText(status);
        _loadLine->setVisible(!status.trimmed().isEmpty());
    } else if (showEmpty) {
        _loadLine->setText(QStringLiteral("Aucun message pour le moment."));
        _loadLine->setVisible(true);
    } else {
        _loadLine->setVisible(false);
    }
    _badge->setText(status);
    // The badge needs messages and the load line needs none, so the same status text does not
    // appear in both places at once.
    _badge->setVisible(!hidden && !messages.isEmpty() && !status.isEmpty());
    // Names are passed on when they differ, so the typing line is not given the same names again
    // at each refresh.
    if (_typingNames != _typing->names()) _typing->setNames(_typingNames);
    _typing->setVisible(!_typingNames.isEmpty());
    refreshHeaderIfChanged();
    refreshComposer();
}

// No value while the placement hides the list or when the conversation is too long to fit, because
// the spacer matters for short conversations. The callers then work with an estimate or leave the
// spacer alone.
std::optional<double> ChatPage::measuredRowsHeight() const {
    if (!_list || _placement->hidden() || !_placement->shortConversationFits()) return std::nullopt;
    return _list->measuredRowsHeight();
}

// Corrects the spacer after the list has settled. The refresh can make the list settle again, so
// _fittingSpacer turns away that nested call, and the tolerance of half a pixel ends the exchange:
// with a spacer of 120, a wanted 120.4 changes nothing and 121 refreshes.
void ChatPage::fitTopSpacer() {
    if (!_vm || !_list || _fittingSpacer) return;
    const std::optional<double> rows = measuredRowsHeight();
    if (!rows) return;
    const double wanted = _placement->topSpacerFor(int(_vm->messages().size()), _list->viewport()->height(),
                                                   _vm->kavelinMessageLoadState(), rows);
    if (std::abs(wanted - _list->inputs().topSpacerHeight) <= 0.5) return;
    _fittingSpacer = true;
    refreshContent();
    _fittingSpacer = false;
}

// Three things lock the composer: a direct conversation blocked by either side, a support block,
// and an expired WhatsApp window. Without a view model it counts as locked. The same answer
// disables the attachments overlay and fills the tool gates.
bool ChatPage::composerLocked() const {
    if (!_vm) return true;
    const bool direct = _args.conversationType.trimmed().toLower() == QLatin1String("direct");
    const bool directBlocked = direct && (_vm->blockedByMe || _vm->blockedByOther);
    return directBlocked || supportBlocked() || _vm->whatsappWindowExpired();
}

// Updates the parts around the composer in order: expired banner, input bar, attachments overlay,
// rail, AI tray, blocked banner. It runs often, so the rail is rebuilt when its key changes and
// not at each call.
void ChatPage::refreshComposer() {
    if (!_composer || !_vm) return;
    if (_vm->whatsappWindowExpired()) {
        QPointer<ChatPage> self(this);
        std::function<void()> finish;
        // Owners get a finish action in the banner. For others the function stays empty.
        if (_deps.isOwner && _deps.isOwner())
            finish = [self]() {
                if (self) self->finishExpiredConversation();
            };
        _expiredBanner->update(_vm->whatsappLastInboundAt(), _vm->whatsappWindowExpiresAt(), _clock->now(), std::move(finish),
                               _finishingExpired);
    } else {
        _expiredBanner->hide();
    }
    ChatInputBarConfig composer = composerConfig();
    // Waiting files show in the overlay over the whole page, with its own composer.
    composer.showAttachmentsTray = false;
    _composer->update(std::move(composer), composerLocked());
    syncAttachmentsOverlay();
    QPointer<ChatPage> self(this);
    // The rail's done actions, rebuilt only when what they show changes.
    if (_args.conversationType == QLatin1String("support")) {
        const QString reason = defaultDoneReason();
        const bool expired = _vm->whatsappWindowExpired();
        const bool older = ChatDoneReasons::olderThan24hAt(
            ChatDoneReasons::lastCustomerMessageAt(_vm->channel.trimmed().toLower() == QLatin1String("whatsapp"),
                                                   _vm->whatsappLastInboundAt(), _vm->messages()),
            _clock->now());
        // The next-pending button: with FIFO assistance, while the conversation is not blocked.
        const bool showOldest = _fifoHelperEnabled && !supportBlocked() && _nextActionable;
        const bool opening = _nextActionable && _nextActionable->links().openingNextActionable;
        // The commerce tools, each shown only where the workspace has it configured.
        const ChatComposerGateInputs gates = composerGateInputs();
        const bool offers = ChatComposerGateLogic::canUseOmbrevo(gates);
        // The tray's toggle goes in the rail wherever the tray is offered.
        const bool trayOffered = _aiTray && !_args.conversationId.trimmed().isEmpty();
        const bool quickReplies = ChatComposerGateLogic::canUseSupportContactAction(gates);
        const QString web = _deps.webQuickReplyShortcut.trimmed();
        // The key lists the values the rail's buttons depend on. A new value that changes a button
        // must be added here, or the rail keeps showing the old one. For example, when marking
        // starts, _markingDone turns a 0 into a 1, the keys differ, and the actions are rebuilt in
        // their busy form.
        const QString key = QStringList{reason, QString::number(_markingDone), QString::number(expired), QString::number(older),
                                        QString::number(showOldest), QString::number(opening), gates.conversationId,
                                        QString::number(offers), QString::number(quickReplies), web, QString::number(trayOffered)}
                                .join(QLatin1Char('|'));
        if (key != _railKey) {
            _railKey = key;
            namespace rail = chat_composer_rail_actions;
            const auto showFailure = [self](QString text) {
                if (self) self->showChatInlineNotice(text, QString(), 4'000'000, {});
            };
            const auto dispatch = [self](QString shortcut) -> Task<bool> {
                if (!self) co_return false;
                co_return co_await ChatUiAiFeedbackSuggestionsExtension::dispatchQuickReplyShortcut(self->_aiController, shortcut);
            };
            // The order of the appends is the order handed to the rail: offer sequences and
            // payments, next pending, Queue Form, contact and web replies, done actions, quick
            // offer, and the tray's toggle last.
            QList<QWidget *> items;
            if (offers) {
                items.append(rail::buildCountrySequenceAction(gates.conversationId, _deps.client, [self]() {
                    if (self) self->_aiController.runOpenCountrySequence();
                }));
                items.append(rail::buildPaymentOptionsAction(
                    gates.conversationId, _deps.client,
                    [self]() {
                        if (self) self->_aiController.runOpenPaymentOptions();
                    },
                    [self]() {
                        if (self) self->_aiController.runOpenPaymentCountries();
                    }));
            }
            if (showOldest)
                items.append(ChatUiNextActionableController::buildOldestAction(opening, [self]() {
                    if (self) self->handleManualOldestSwitch();
                }));
            // The Queue Form of every workspace of the agent: a chosen form opens in this page.
            items.append(rail::buildPendingPaymentAction([self]() {
                if (self) self->openPendingPayments();
            }));
            if (quickReplies) {
                items.append(rail::buildSupportContactAction(gates.conversationId, _deps.client, dispatch, showFailure));
                if (!web.isEmpty()) items.append(rail::buildWebAction(gates.conversationId, _deps.client, web, dispatch, showFailure));
            }
            items.append(ChatUiDoneMenu::buildDoneActions(
                reason, _markingDone, older,
                [self](QString chosen) {
                    if (self) self->handleMarkDone(std::move(chosen));
                },
                expired));
            if (offers)
                items.append(rail::buildOmbrevoAction(
                    gates.conversationId, _deps.client,
                    [self]() {
                        if (self) self->_aiController.runOpenOffer();
                    },
                    [self](QPointF at) {
                        if (self) self->_aiController.runOpenQuickOffer(at);
                    }));
            if (trayOffered && !items.isEmpty()) {
                items.append(_aiTray->toggleForRail());
            } else if (_aiTray && _aiTray->toggleInRail()) {
                // The toggle belongs to the tray and is lent to the rail. It is released from the
                // rail before the tray takes it back, and both happen before the new items are
                // set.
                if (_composer->rail()) _composer->rail()->releaseItem(_aiTray->toggleButton());
                _aiTray->reclaimToggle();
            }
            _composer->setRailItems(items);
        }
    }
    // Comes after the rail has been filled, because the tray is told whether the rail is visible
    // within the composer.
    if (_aiTray)
        _aiTray->update(_args.conversationType == QLatin1String("support") && !_args.conversationId.trimmed().isEmpty(),
                        _composer->rail() && _composer->rail()->isVisibleTo(_composer), _vm->whatsappWindowExpired());
    // The page's own reason and date come before those of the view model, since a block or unblock
    // made on this page sets them first here.
    const std::optional<QString> reason = _blockedReasonLocal ? _blockedReasonLocal : _vm->blockedReason;
    const std::optional<Instant> at = _blockedAtLocal ? _blockedAtLocal : _vm->blockedAt;
    _blockedBanner->update(supportBlocked(), _args.conversationId.trimmed(), reason, at, [self]() {
        if (self) self->handleUnblock();
    });
}

// The reason proposed on the done button follows from the window's state and the time of the
// customer's last message. How that time is found depends on whether the channel is WhatsApp. The
// rail key contains the result, so a changed proposal rebuilds the buttons.
QString ChatPage::defaultDoneReason() const {
    if (!_vm) return ChatDoneReasons::manualComplete;
    const bool whatsapp = _vm->channel.trimmed().toLower() == QLatin1String("whatsapp");
    return ChatDoneReasons::defaultReason(
        _vm->whatsappWindowExpired(),
        ChatDoneReasons::lastCustomerMessageAt(whatsapp, _vm->whatsappLastInboundAt(), _vm->messages()), _clock->now());
}

// The controller does the work and reports through the hooks. setBusy stores the flag and
// refreshes the composer; as the flag is in the rail key, the buttons change both at the start and
// at the end.
Task<void> ChatPage::handleMarkDone(QString reason) {
    QPointer<ChatPage> self(this);
    ChatUiDoneActionsController::Hooks hooks;
    hooks.notice = [self](const QString &text) {
        if (self) self->showChatInlineNotice(text);
    };
    hooks.setBusy = [self](bool busy) {
        if (!self) return;
        self->_markingDone = busy;
        self->refreshComposer();
    };
    const bool busy = _markingDone;
    Task<void> marking = ChatUiDoneActionsController::handleMarkDone(std::make_shared<SupportAgentRepo>(_deps.client),
                                                                     _args.conversationId, busy, _headerSupport,
                                                                     std::move(reason), std::move(hooks));
    co_await std::move(marking);
}

Task<void> ChatPage::handleUnblock() {
    QPointer<ChatPage> self(this);
    // The view model's conversation id is preferred, with the opener's as the fallback when it is
    // blank.
    const QString id = _vm && !_vm->conversationId.trimmed().isEmpty() ? _vm->conversationId : _args.conversationId;
    ChatUiBlockActions::ReasonPrompt prompt = [self]() -> Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        Task<std::optional<QString>> asking = self->_deps.promptUnblockReason
                                                  ? self->_deps.promptUnblockReason(self.data())
                                                  : ChatUiBlockActions::promptUnblockReason(QPointer<QWidget>(self.data()));
        co_return co_await std::move(asking);
    };
    ChatUiBlockActions::BlockedState setBlocked = [self, id](bool blocked) {
        if (!self) return;
        // Remembered as the last word on the block. Without it, the next header build would go
        // back to the partner data loaded earlier, which may still say blocked.
        self->_blockedReadBack = blocked;
        if (self->_headerSupport)
            self->_headerSupport->applySupportPatchByConversationId(
                self->_args.channel, id,
                [blocked](InboxConversationLocalFields &row, Instant) {
                    row.isBlocked = blocked;
                    // An unblocked row drops its date and reason as well, so that they do not
                    // reappear with a later block.
                    if (!blocked) {
                        row.blockedAt.reset();
                        row.blockedReason.reset();
                    }
                },
                QStringLiteral("chat_unblock_local"));
        self->setBlockedState(blocked);
    };
    ChatUiBlockActions::Notice notice = [self](const QString &text) {
        if (self) self->showChatInlineNotice(text);
    };
    Task<void> unblocking =
        ChatUiBlockActions::handleUnblock(_deps.client, id, std::move(prompt), std::move(setBlocked), std::move(notice));
    co_await std::move(unblocking);
}

namespace chat_page_detail {

// The order of the candidates is the order of preference, and the winner comes back trimmed: no
// value, then "  ", then " FR " gives "FR".
std::optional<QString> firstNonEmpty(std::initializer_list<std::optional<QString>> candidates) {
    for (const std::optional<QString> &candidate : candidates)
        if (candidate && !candidate->trimmed().isEmpty()) return candidate->trimmed();
    return std::nullopt;
}

} // namespace chat_page_detail

Task<void> ChatPage::openPendingPayments() {
    QPointer<ChatPage> self(this);
    supabase::SupabaseClient *client = _deps.client;
    Task<std::optional<QString>> showing = queue_forms::showPendingPayments(this, QString(), client, _clock);
    const std::optional<QString> chosen = co_await std::move(showing);
    // Closing the form without a choice ends here quietly, as does a page that closed while the
    // form was open.
    if (!chosen || !self) co_return;
    Task<void> opening = queue_forms::openPendingPaymentConversation(QPointer<QWidget>(self.data()), *chosen, client);
    co_await std::move(opening);
}

// A sent payment block labels the conversation "Queue Payment" on the backend (schema "chat",
// 15 s) in the conversation's own lane, then on the page's row and in every live sync engine.
void ChatPage::wireQueuePayment(ChatInputBarConfig &config) {
    QPointer<ChatPage> self(this);
    const QString conversationId = _vm->conversationId.trimmed();
    const QString channel = _vm->channel;
    queue_forms::QueuePaymentSelectionScope scope;
    scope.conversationId = conversationId;
    // The scope stays active while the page lives and still shows the conversation the payment was
    // chosen for. The id is captured now and compared with the view model's present one.
    scope.isActive = [self, conversationId]() { return self && self->_vm && self->_vm->conversationId.trimmed() == conversationId; };
    // The confirmation can arrive after the page has closed. The page's row patch is then skipped
    // and no engine is passed on, but the projection is still carried out for the conversation.
    scope.onConfirmed = [self, conversationId, channel](queue_forms::QueuePaymentSelectionResult result,
                                                        std::function<bool()> isLatest) {
        const QList<Json> payment = result.paymentLegacy();
        if (self && self->_headerSupport)
            self->_headerSupport->applySupportPatchByConversationId(
                channel, conversationId,
                [payment](InboxConversationLocalFields &row, Instant) { queue_forms::applyQueuePaymentSelectionLabels(row, payment); },
                QStringLiteral("queue_payment_selected_confirmed"));
        return queue_forms::projectQueuePaymentSelection(self ? self->inboxSync() : nullptr, conversationId, payment,
                                                         std::move(isLatest));
    };
    const queue_forms::QueuePaymentSelectionService service =
        queue_forms::QueuePaymentSelectionService::client(_deps.client, _deps.clock);
    config.queuePaymentRevision = [scope, conversationId]() { return queue_forms::queuePaymentRevision(&scope, conversationId); };
    config.queuePaymentSelected = [scope, service, conversationId](std::function<bool()> isCurrent) {
        return queue_forms::queuePaymentSelected(scope, service, conversationId, std::move(isCurrent));
    };
}

// The overlay exists exactly while files are waiting. The first file creates it with an input bar
// of its own, later refreshes update that bar, and an empty list removes it. The pointer is
// cleared at once although the widget is deleted later, so a new batch cannot reuse one that is
// about to go.
void ChatPage::syncAttachmentsOverlay() {
    const QList<PendingAttachment> pending = _vm ? _vm->pendingAttachments() : QList<PendingAttachment>{};
    if (pending.isEmpty() || !_composer) {
        // Gone with the last file: the next batch starts on its first attachment.
        if (_attachmentsOverlay) _attachmentsOverlay->deleteLater();
        _attachmentsOverlay = nullptr;
        return;
    }
    // A second configuration is made because the first was moved into the page's composer.
    ChatInputBarConfig config = composerConfig();
    config.showAttachmentsTray = false;
    config.controller = _composer->text(); // one draft for both composers
    ChatInputBar *bar = nullptr;
    if (!_attachmentsOverlay) {
        _attachmentsOverlay = new PendingAttachmentsOverlay(this);
        bar = new ChatInputBar(std::move(config), _attachmentsOverlay);
        bar->setObjectName(QStringLiteral("chat_page_overlay_input_bar"));
        _attachmentsOverlay->setBottom(nullptr, bar);
        _attachmentsOverlay->show();
        _attachmentsOverlay->raise();
        // The focus is taken when the overlay is created and not on later updates, so a refresh
        // does not pull it away from where the agent has put it.
        bar->textField()->setFocus(Qt::OtherFocusReason);
    } else if ((bar = qobject_cast<ChatInputBar *>(_attachmentsOverlay->composer()))) {
        bar->setConfig(std::move(config));
    }
    QPointer<ChatViewModel> vm = _vm.get();
    PendingAttachmentsOverlayConfig overlay;
    overlay.attachments = pending;
    overlay.sending = _vm->sendingAttachments;
    overlay.statusText = _vm->attachmentStatusText;
    overlay.onRemove = [vm](QString id) {
        if (vm) vm->removePendingAttachment(id);
    };
    overlay.onClear = [vm]() {
        if (vm) vm->clearPendingAttachments();
    };
    _attachmentsOverlay->setConfig(std::move(overlay));
    // Follows the composer's lock, so a block or an expired window that arrives while files are
    // waiting also disables the overlay.
    _attachmentsOverlay->setEnabled(!composerLocked());
}

// Makes the input bar's settings afresh at each refresh, and twice when files are waiting. Its
// callbacks hold guarded pointers, because the bar may still call one while the page is closing.
// It also brings the AI controller's registrations in line with the present gates, so calling it
// is more than a read.
ChatInputBarConfig ChatPage::composerConfig() {
    QPointer<ChatPage> self(this);
    QPointer<ChatViewModel> vm = _vm.get();
    ChatInputBarConfig config;
    config.conversationId = _vm->conversationId;
    config.channel = _vm->channel;
    config.backend = _deps.client;
    config.clock = _clock;
    const bool messenger = isMessengerSupportChannel(_vm->channel);
    config.hintText = ChatPageSendRules::hint(messenger, _partnerName);
    // The country the opener gave comes before the one the view model found.
    config.countryIsoHint = chat_page_detail::firstNonEmpty({_args.partner.countryIso, _vm->partnerCountryIso});
    // Messenger conversations get no phone number here. On other channels both numbers pass
    // through supportComposerPhone() together with the channel.
    if (!messenger) {
        config.phone = supportComposerPhone(_vm->channel, chat_page_detail::firstNonEmpty({_args.partner.phone, _vm->partnerPhone}));
        config.phoneNormalized = supportComposerPhone(_vm->channel, chat_page_detail::firstNonEmpty({_args.partner.phoneNorm}));
    }
    // Every write gesture first makes sure the agent may compose (it never waits).
    const auto authorized = [self](const char *trigger) -> ChatInputBarConfig::Guard {
        const QString name = QString::fromLatin1(trigger);
        return [self, name]() {
            return chat_page_detail::answered(!self || !self->_assignment || self->_assignment->ensureComposeAuthorization(name));
        };
    };
    config.beforeFocus = authorized("composer_tap");
    config.beforeVoiceNote = authorized("voice_note_start");
    config.beforeAutomationGesture = authorized("automation_gesture");
    // A change that leaves the text as it was, such as a moved caret, passes without an ownership
    // check. From "ab" to "ab" is let through, while "ab" to "abc" asks for authorisation.
    config.beforeTextChange = [self](ComposerTextValue previous, ComposerTextValue next) {
        const bool same = previous.text == next.text;
        return chat_page_detail::answered(same || !self || !self->_assignment ||
                                          self->_assignment->ensureComposeAuthorization(QStringLiteral("text_edit")));
    };
    config.onSend = [self](QString text, QString type, QList<Json> media) -> Task<bool> {
        // This lambda is not a coroutine itself, so the refusal for a closed page is produced by a
        // small one called on the spot.
        if (!self) return []() -> Task<bool> { co_return false; }();
        return self->handleSendMessage(std::move(text), std::move(type), std::move(media));
    };
    // The send guard runs before the picker opens, so the agent is not asked to choose files that
    // could not be sent. This action and the next differ in the flag passed to the view model; the
    // error it returns, if there is one, is shown as a notice.
    config.onPickGallery = [self, vm]() {
        if (!self || !vm || self->guardSendNotAllowed()) return;
        [](QPointer<ChatPage> self, QPointer<ChatViewModel> vm) -> Task<void> {
            Task<std::optional<QString>> pick = vm->pickFilesToPending(true);
            const std::optional<QString> error = co_await std::move(pick);
            if (self && error) self->showChatInlineNotice(*error);
        }(self, vm);
    };
    config.onAttachFile = [self, vm]() {
        if (!self || !vm || self->guardSendNotAllowed()) return;
        [](QPointer<ChatPage> self, QPointer<ChatViewModel> vm) -> Task<void> {
            Task<std::optional<QString>> pick = vm->pickFilesToPending(false);
            const std::optional<QString> error = co_await std::move(pick);
            if (self && error) self->showChatInlineNotice(*error);
        }(self, vm);
    };
    config.onPaste = [self, vm](bool showFeedback) {
        if (!self || !vm || self->guardSendNotAllowed()) return;
        [](QPointer<ChatViewModel> vm, bool feedback) -> Task<void> {
            Task<int> paste = vm->tryPasteImagesToPending(feedback);
            co_await std::move(paste);
        }(vm, showFeedback);
    };
    config.onRemovePendingAttachment = [vm](QString id) {
        if (vm) vm->removePendingAttachment(id);
    };
    // The emoji picker writes into the composer's own text (no guard: its edits are the text's).
    config.onEmoji = [self]() {
        if (!self || !self->_composer || !self->_composer->bar()) return;
        showChatEmojiPickerDialog(self, self->_composer->bar()->textField(), self->_composer->text());
    };
    config.pendingAttachments = _vm->pendingAttachments();
    config.attachmentsSending = _vm->sendingAttachments;
    config.showAttachmentsTray = true;
    config.onNotice = [self](ComposerNotice notice) {
        if (!self) return;
        // The composer counts in milliseconds and the page in microseconds: 2500 ms becomes
        // 2,500,000. Without a duration the notice stays four seconds.
        self->showChatInlineNotice(notice.message, notice.actionLabel.value_or(QString()),
                                   notice.durationMs ? *notice.durationMs * 1000 : 4'000'000, notice.onAction);
    };
    // The microphone opens the same inline recorder as the inbox's composer.
    config.onSendInlineVoice = [self, vm, authorized](std::function<void(bool)> close) -> QWidget * {
        // No widget is returned once the page or the view model is gone.
        if (!self || !vm) return nullptr;
        ChatPageVoiceSendInputs send;
        send.viewModel = vm;
        // A closed page counts as blocked, so a recording that finishes late is not sent.
        send.sendBlocked = [self]() { return !self || self->guardSendNotAllowed(); };
        send.authorize = [guard = authorized("send_voice_inline")]() { return guard(); };
        send.notice = [self](const QString &text) {
            if (self) self->showChatInlineNotice(text);
        };
        // The id and the channel are captured when the recorder opens, so the row that gets the
        // new preview is the one the note was recorded for. The page's own list then scrolls to
        // the bottom, as it does after a text.
        send.sent = [self, conversationId = vm->conversationId.trimmed(), channel = vm->channel](qint64 durationMs) {
            if (!self || conversationId.isEmpty()) return;
            self->_lastSendPreview = QStringLiteral("Note vocale envoyée");
            self->_scrollTracker->requestOwnOutboundSendScrollToBottom(conversationId);
            InboxSyncService::applyOutboundOptimisticPatch(channel, conversationId, QStringLiteral("voice"),
                                                           QStringLiteral("Note vocale envoyée"), durationMs);
        };
        VoiceRecorderSessionInputs recorder;
        recorder.startGuard = authorized("voice_note_start");
        recorder.channel = vm->channel;
        recorder.conversationId = vm->conversationId;
        recorder.onSend = chatPageVoiceSend(std::move(send));
        recorder.onClose = std::move(close);
        recorder.clock = self->_clock;
        supabase::SupabaseClient *client = self->_deps.client;
        // The user is looked up when asked for, with the page's client first and the program's one
        // after it. A blank id counts as nobody signed in.
        recorder.currentUserId = [client]() -> std::optional<QString> {
            supabase::SupabaseClient *signedIn = client ? client : services::SupabaseReady::clientOrNull();
            const std::optional<Json> user = signedIn ? signedIn->auth().currentUser() : std::nullopt;
            const QString id = user ? json::string(json::member(*user, "id")).trimmed() : QString();
            return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        };
        return VoiceRecorderInlineRow::open(std::move(recorder));
    };
    // The composer's own tools, handed to the AI tray's hooks while the offer tools are allowed.
    const ChatComposerGateInputs gates = composerGateInputs();
    ChatComposerGateLogic::syncAiRegistrations(gates, _aiController);
    const bool offers = ChatComposerGateLogic::canUseOmbrevo(gates);
    config.ombrevoEnabled = offers;
    config.kavelinAccessGranted = false;
    config.isOwner = _deps.isOwner;
    if (offers) {
        config.ombrevoTools = std::make_shared<ombrevo::OmbrevoProductTools>(_deps.client, *_clock);
        // The composer owns the tools and hands their openers back through these callbacks. They
        // are stored on _aiController, which is how the rail's buttons in refreshComposer() reach
        // them. Without offer access no callback is set, so the composer has nowhere to register.
        config.registerOpenOmbrevo = [self](std::function<void()> open) {
            if (self) self->_aiController.openOffer = std::move(open);
        };
        config.registerOpenOmbrevoQuick = [self](std::function<void(QPointF)> open) {
            if (self) self->_aiController.openQuickOffer = std::move(open);
        };
        config.registerOpenCountrySequence = [self](std::function<void()> open) {
            if (self) self->_aiController.openCountrySequence = std::move(open);
        };
        config.registerOpenPaymentOptions = [self](std::function<void()> open) {
            if (self) self->_aiController.openPaymentOptions = std::move(open);
        };
        config.registerOpenPaymentCountries = [self](std::function<void()> open) {
            if (self) self->_aiController.openPaymentCountries = std::move(open);
        };
        config.registerDispatchQuickReply = [self](ChatInputBarConfig::DispatchQuickReply dispatch) {
            if (self) self->_aiController.dispatchQuickReply = std::move(dispatch);
        };
    }
    // The composer's country picker lists the conversation's countries and has the view model
    // queue the chosen one's sequence.
    config.loadCountrySuggestions = [vm]() -> Task<CountryAutomationSuggestions> {
        if (!vm) co_return CountryAutomationSuggestions{};
        co_return co_await vm->loadCountryAutomationSuggestions();
    };
    config.runCountryAutomation = [vm](galbern::GalbernCountry country) -> Task<CountryAutomationOutcome> {
        if (!vm) co_return CountryAutomationOutcome{};
        co_return co_await vm->enqueueCountryAutomationSequence(std::move(country));
    };
    // Only an owner's composer confirms a sent payment block (the scope the inbox also gives).
    if (gates.hasKavelinAccess && !_vm->conversationId.trimmed().isEmpty()) wireQueuePayment(config);
    config.webQuickReplyShortcut = _deps.webQuickReplyShortcut.trimmed();
    config.useScrollToLatest = true;
    config.sendEnabled = true;
    config.markQuickReplyUsed = true;
    config.inputRadius = 16;
    config.minHeight = 54;
    return config;
}

// Writes a confirmed holder into the local row, so the header is right before the server is read.
// The id falls back to the view model's when the assignment carries none.
void ChatPage::adoptConfirmedAssignment(const ConversationAssignment &a, ConversationOwnershipIntent intent,
                                        ConversationOwnershipDecision decision) {
    const QString id = a.conversationId.trimmed().isEmpty() && _vm ? _vm->conversationId.trimmed() : a.conversationId.trimmed();
    if (id.isEmpty() || !_headerSupport) return;
    const QString channel = _headerSupport->pageChannel();
    _headerSupport->applySupportPatchByConversationId(channel, id, [a](InboxConversationLocalFields &row, Instant) {
        row.assignedToMemberId = a.assigneeId;
        row.assignedBadgeText = a.badgeText;
        row.assignedColorHex = a.colorHex;
        row.isAssignedToMe = a.isAssignedToMe;
        row.isUnassigned = a.isUnassigned;
        // The unread count and the last sender are overwritten when the assignment carries them.
        // Otherwise the row keeps what it knew.
        if (a.unreadCount) row.unreadCount = *a.unreadCount;
        if (a.lastMessageFromCustomer) row.lastMessageFromCustomer = *a.lastMessageFromCustomer;
    }, QStringLiteral("assignment_local_takeover"));
    // A decision of noop stops after the local patch. openAssignPicker() passes it to record the
    // picked agent without another read.
    if (decision == ConversationOwnershipDecision::noop) return;
    // Taken: the row is read again, and the next pending conversation is looked up afresh.
    _ownershipRefreshReason = QStringLiteral("ownership_") + conversationOwnershipIntentName(intent) + QStringLiteral("_confirm");
    _headerSupport->refreshConversationById(id, channel, _ownershipRefreshReason);
}

// The comparison keeps repeated reports of the same names from refreshing the entire content.
void ChatPage::setTypingNames(QStringList names) {
    if (names == _typingNames) return;
    _typingNames = std::move(names);
    refreshContent();
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event) {
    // The second press of a quick pair arrives as a double click, not as a press.
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (_list && watched == _list->viewport() && press) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only a primary press alone counts; any other leaves the pair as it is.
        if (mouse->buttons() == Qt::LeftButton) handleMessageAreaPress(mouse->position());
    }
    // The press is observed and passed on, not consumed, so selection and clicks in the list work
    // as usual.
    return QWidget::eventFilter(watched, event);
}

// Tells a press on something from a press on blank space. The typing line is tested first, since
// it lies over the list but receives no mouse events. A point on no row is blank, the spacer is
// blank, and the history header counts as occupied so that a double click on it does not send a
// reply.
bool ChatPage::isBubbleAt(QPointF viewportPoint) const {
    if (_typing && _typing->isVisible() &&
        _typing->rect().contains(_typing->mapFromGlobal(_list->viewport()->mapToGlobal(viewportPoint.toPoint()))))
        return true;
    const ChatMessageListModel *model = _list ? _list->listModel() : nullptr;
    if (!model || _list->viewport()->size().isEmpty()) return false; // not laid out: blank
    const QModelIndex index = _list->indexAt(viewportPoint.toPoint());
    if (!index.isValid()) return false;
    switch (model->rowKind(index.row())) {
    case ChatMessageListModel::RowKind::header: return true;
    case ChatMessageListModel::RowKind::spacer: return false;
    case ChatMessageListModel::RowKind::message: break;
    }
    // The delegate works out the bubble from the row's rectangle and style, so it gets the visual
    // rectangle and the widget of this row. A press beside a bubble, within its row but hitting
    // nothing, counts as blank.
    QStyleOptionViewItem option;
    option.initFrom(_list->viewport());
    option.rect = _list->visualRect(index);
    option.widget = _list;
    return _list->bubbleDelegate()->hitAt(index, option, viewportPoint.toPoint()).kind != ChatBubbleHit::Kind::none;
}

// Presses on bubbles are registered too, marked as not blank, so the tracker knows about them.
// True means that a pair was completed, even if no reply is sent because access, the channel, the
// shortcut or a running dispatch prevents it.
bool ChatPage::handleMessageAreaPress(QPointF viewportPoint) {
    if (!_tapTracker) return false;
    const bool fired = _tapTracker->registerPointerDown(viewportPoint, !isBubbleAt(viewportPoint));
    if (!fired) return false;
    const ChatComposerGateInputs gates = composerGateInputs();
    const bool enabled = gates.hasKavelinAccess && gates.isSupportChannel && !gates.isDirect && !gates.isGroup;
    const QString shortcut = _deps.webQuickReplyShortcut.trimmed();
    // A third and fourth quick press can complete another pair while the first reply is still
    // being sent. The flag turns that pair away and is cleared when the task ends, also after an
    // exception.
    if (!enabled || shortcut.isEmpty() || _blankDispatchRunning) return true;
    _blankDispatchRunning = true;
    ++_blankDispatches;
    QPointer<ChatPage> self(this);
    [](QPointer<ChatPage> self, QString shortcut) -> Task<void> {
        // Whether a reply was found and sent is not told here; the composer's own notices are.
        try {
            Task<bool> dispatching = ChatUiAiFeedbackSuggestionsExtension::dispatchQuickReplyShortcut(self->_aiController, shortcut);
            co_await std::move(dispatching);
        } catch (...) {
        }
        if (self) self->_blankDispatchRunning = false;
    }(self, shortcut);
    return true;
}

// Collects what the gate rules need to decide which tools are offered. Without a view model the
// defaults are returned. The kind is compared trimmed and in lower case, so "Direct " counts as
// direct; a support conversation is neither direct nor group. Ownership and access come from the
// same test.
ChatComposerGateInputs ChatPage::composerGateInputs() const {
    ChatComposerGateInputs in;
    if (!_vm) return in;
    const QString kind = _args.conversationType.trimmed().toLower();
    in.conversationId = _vm->conversationId.trimmed();
    in.hasKavelinAccess = hasKavelinAccess(_deps.isOwner);
    in.isOwner = in.hasKavelinAccess;
    in.isSupportChannel = isKavelinSupportChannel(_vm->channel);
    in.isDirect = kind == QLatin1String("direct");
    in.isGroup = kind == QLatin1String("group");
    in.locked = composerLocked();
    return in;
}

// Runs the finish of an expired conversation through the controller: it asks, marks the
// conversation done and may offer the next one. The hooks test the page before touching it,
// because it can close while a dialog is open. Injected dialogs take the place of the built-in
// ones.
Task<void> ChatPage::finishExpiredConversation() {
    const QString id = _vm ? _vm->conversationId.trimmed() : QString();
    if (id.isEmpty() || _finishingExpired) co_return;
    QPointer<ChatPage> self(this);
    ChatUiDoneActionsController::FinishHooks hooks;
    hooks.mounted = [self]() { return !self.isNull(); };
    // The settings are read again here instead of using the flag from the opening, so a helper
    // switched on or off since then is taken into account.
    hooks.fifoHelperEnabled = [self]() -> Task<bool> {
        if (!self || !self->_inboxSync) co_return false;
        Task<TeamInboxRuntimeSettings> reading = self->_inboxSync->getTeamInboxSettings();
        const TeamInboxRuntimeSettings settings = co_await std::move(reading);
        co_return settings.fifoHelperEnabled;
    };
    const auto confirm = _deps.confirmFinish;
    hooks.confirm = [self, confirm](QString label) -> Task<bool> {
        if (!self) co_return false;
        Task<bool> asking = confirm ? confirm(self.data(), label)
                                    : ChatUiDoneActionsController::confirmFinishDialog(QPointer<QWidget>(self.data()), label);
        co_return co_await std::move(asking);
    };
    const auto offer = _deps.offerNextAfterFinish;
    hooks.offerNext = [self, offer]() -> Task<bool> {
        if (!self) co_return false;
        Task<bool> asking = offer ? offer(self.data()) : ChatUiDoneActionsController::offerNextDialog(QPointer<QWidget>(self.data()));
        co_return co_await std::move(asking);
    };
    hooks.openNext = [self, id]() -> Task<bool> {
        if (!self || !self->_nextActionable) co_return false;
        Task<bool> opening = self->_nextActionable->openNextActionable(id, false, false);
        co_return co_await std::move(opening);
    };
    const auto info = _deps.showInfo;
    hooks.info = [self, info](QString title, QString message) {
        if (!self) return;
        if (info) info(self.data(), title, message);
        else chat_page_detail::showInfoDialog(QPointer<QWidget>(self.data()), title, message);
    };
    hooks.notice = [self](const QString &text) {
        if (self) self->showChatInlineNotice(text);
    };
    hooks.setBusy = [self](bool busy) {
        if (!self) return;
        self->_finishingExpired = busy;
        self->refreshComposer();
    };
    hooks.clearNext = [self]() {
        if (self && self->_nextActionable) self->_nextActionable->clearNext();
    };
    hooks.refreshAvailability = [self, id]() -> Task<void> {
        if (!self || !self->_nextActionable) co_return;
        Task<void> refreshing = self->_nextActionable->refreshNextActionableAvailability(id);
        co_await std::move(refreshing);
    };
    // Set while the question is open too, so a second press asks nothing.
    _finishingExpired = true;
    Task<void> finishing = ChatUiDoneActionsController::handleFinishExpiredConversation(
        std::make_shared<SupportAgentRepo>(_deps.client), id, false, _headerSupport, std::move(hooks));
    co_await std::move(finishing);
    // The flag is cleared here as well as through the setBusy hook, so the banner's button returns
    // when the flow ended without calling that hook.
    if (self) {
        self->_finishingExpired = false;
        self->refreshComposer();
    }
}

// True means that the send must stop, and the reason has then been shown to the agent. Without a
// view model it also answers true, but shows nothing.
bool ChatPage::guardSendNotAllowed() {
    if (!_vm) return true;
    const std::optional<QString> refusal = ChatPageSendRules::sendRefusal(_vm->blockedByMe, _vm->blockedByOther, _vm->blocked);
    if (!refusal) return false;
    showChatInlineNotice(*refusal);
    return true;
}

// Checks come first: the block, then the right to compose. The result is true when the view model
// accepted the message, no duplicate notice was raised and no new error appeared.
Task<bool> ChatPage::handleSendMessage(QString text, QString type, QList<Json> media) {
    if (guardSendNotAllowed()) co_return false;
    if (_assignment && !_assignment->ensureComposeAuthorization(QStringLiteral("send_message"))) co_return false;
    QPointer<ChatPage> self(this);
    QPointer<ChatViewModel> vm = _vm.get();
    const QString conversationId = _vm->conversationId.trimmed();
    // Kept to be compared with the error after the send, so an older message that is still set is
    // not taken for a failure of this one.
    const std::optional<QString> before = _vm->errorMessage;
    // The preview, the channel and the type are taken before the call below moves the text, type
    // and media away, and before the view model can change its pending files.
    const QString preview = ChatPageSendRules::preview(media, text, type, _vm->pendingAttachments());
    const QString channel = _vm->channel;
    const QString sentType = type;
    Task<bool> sending = vm->sendFromComposer(std::move(media), std::move(text), std::move(type));
    const bool accepted = co_await std::move(sending);
    // Both can vanish during the send. False is returned then, and no notice, patch or scroll is
    // attempted on a closed page.
    if (!self || !vm) co_return false;
    if (const std::optional<QString> notice = vm->takeDuplicateSendNotice()) {
        self->showChatInlineNotice(*notice);
        co_return false;
    }
    const bool fresh = ChatPageSendRules::looksLikeFreshSendFailure(before, vm->errorMessage);
    if (!conversationId.isEmpty() && accepted && !fresh) {
        self->_lastSendPreview = preview;
        // The inbox row shows the message at once (fire and forget: each engine logs its failure).
        InboxSyncService::applyOutboundOptimisticPatch(channel, conversationId, sentType, preview);
        // The agent's own message brings the list to the bottom, also when an older part was being
        // read.
        self->_scrollTracker->requestOwnOutboundSendScrollToBottom(conversationId);
    }
    co_return accepted && !fresh;
}

// Either the view model's block or the page's own is enough, so a block set on this page counts
// before the view model reports it. The answer is limited to WhatsApp and support channels. A
// direct conversation blocked by one side is left out, because composerLocked() treats that case
// itself.
bool ChatPage::supportBlocked() const {
    const bool blocked = _vm && _vm->blocked ? true : _blockedLocal;
    const QString channel = _vm ? _vm->channel.trimmed().toLower() : QString();
    const bool direct = _args.conversationType.trimmed().toLower() == QLatin1String("direct");
    const bool directBlocked = direct && _vm && (_vm->blockedByMe || _vm->blockedByOther);
    return !directBlocked && blocked && (channel == QLatin1String("whatsapp") || isKavelinSupportChannel(channel));
}

// A change that is not in this key, such as the assignment or a label patch, must empty _headerKey
// before calling here, as the signal handlers in the constructor do. Otherwise the header stays as
// it was.
void ChatPage::refreshHeaderIfChanged() {
    if (!_vm || !_partnerLoader) return;
    // Only what the header reads: a new message alone does not rebuild it.
    const QStringList key = {QString::number(supportBlocked()),
                             _vm->partnerName.value_or(QString()),
                             _vm->partnerPhone.value_or(QString()),
                             _vm->partnerCountryIso.value_or(QString()),
                             _vm->otherMemberId.value_or(QString()),
                             QString::number(_masked)};
    const QString joined = key.join(QLatin1Char('|'));
    if (joined == _headerKey) return;
    _headerKey = joined;
    _partnerLoader->refresh();
}

// Called by the partner loader for a new header each time. The facts come from the loaded partner,
// the opener's partner and the view model. The blocked state and the partner's name are passed on
// from here, but both are applied on a later turn, since changing them at once could ask for
// another build during this one.
QWidget *ChatPage::buildHeader(const PartnerData &loaded) {
    syncBlockedState(loaded);
    const QString channel = _vm ? _vm->channel : _args.channel;
    const bool messenger = isMessengerSupportChannel(channel);
    ChatHeaderViewModelFacts facts;
    facts.channel = channel;
    facts.conversationType = _args.conversationType;
    if (_vm) {
        facts.firstName = _vm->partnerName;
        facts.phone = _vm->partnerPhone;
        facts.countryIso = _vm->partnerCountryIso;
        facts.directCounterpartMemberId = _vm->otherMemberId;
    }
    const ChatHeaderIdentityData identity = resolveChatHeaderIdentity(loaded, _args.partner, facts);
    const ChatHeaderPresenceState presence = resolveChatHeaderPresence(loaded, facts);
    const QString name = identity.displayName.value_or(QString());
    updatePartner(name);

    ChatConversationHeaderInputs shared;
    ChatHeaderInputs &in = shared.header;
    in.title = messenger ? messengerContactDisplayName({loaded.name, identity.displayName}) : name;
    if (!messenger) in.fullName = identity.fullName;
    in.invoiceReference = identity.invoiceRef;
    in.avatarUrl = identity.avatarUrl;
    in.phone = supportComposerPhone(channel, identity.phone);
    // A label loaded with the partner is preferred to the age label worked out from the identity.
    in.contactAgeLabel = chat_page_detail::nonEmpty(loaded.accompanimentLabel) ? loaded.accompanimentLabel
                                                                             : identity.contactAgeLabel;
    if (!messenger) in.countryCode = identity.countryIso;
    // The labels the row carries, matched against the catalog already cached: nothing is read.
    const std::optional<ChatHeaderLabelRow> row = currentLabelRow();
    const QString labelChannel = chatHeaderLabelChannel(row, _args.partner.provider, _args.channel);
    const ChatHeaderLabelLookup catalog =
        _deps.cachedLabels ? _deps.cachedLabels(labelChannel) : chat_page_detail::repositoryLabels(labelChannel);
    // The labels are matched against the catalog in hand; an injected lookup takes the place of
    // the repository's.
    const ChatHeaderLabelResolution labels = resolveChatHeaderLabels(row, catalog);
    in.labels = labels.labels;
    in.showEmptyLabelChip = labels.showEmptyChip;
    in.online = loaded.online;
    in.showPresence = presence.presenceShown;
    in.showOwnerBadge = presence.ownerBadgeShown;
    in.isMessenger = messenger;
    in.clock = _clock;
    QPointer<ChatPage> self(this);
    in.onClose = [self]() {
        if (self) self->closePage();
    };
    in.showCloseButton = true;
    const std::optional<QString> phone = identity.phone;
    // Copying needs a phone number that the identity allows to be copied, and is not offered on
    // Messenger.
    if (!messenger && identity.canCopyPhone && phone)
        in.onCopyPhone = [self, phone]() {
            if (self) self->copyWhatsappPhone(*phone);
        };
    // The member behind the counterpart opens their profile.
    const QString profileMember = identity.memberId.value_or(QString()).trimmed();
    // The identity can be clicked when a member is known and the program supplied a profile page;
    // otherwise it stays plain.
    if (!profileMember.isEmpty() && _deps.profilePage)
        in.onIdentityTap = [self, profileMember]() {
            if (self) self->openProfile(profileMember);
        };
    // Who holds the conversation, in the bar under the header (Messenger: under the page's row).
    _assignmentChip = nullptr;
    if (_assignment && _args.conversationType == QLatin1String("support")) {
        if (const auto state = chatAssignmentChipState(_assignment->assignment(), _assignment->memberId())) {
            auto *chip = new ChatAssignmentChip(*state);
            // What the click does is copied from the state the chip shows, so it does what its
            // label says even if the assignment changed a moment before.
            const bool takes = state->takes();
            connect(chip, &QAbstractButton::clicked, this, [self, takes]() {
                if (!self || !self->_assignment) return;
                if (takes) self->_assignment->takeOwnership();
                else self->releaseAssignment();
            });
            _assignmentChip = chip;
        }
    }
    // The Messenger protection beside the options, for a conversation whose row (else the page)
    // is a Messenger one; kept across builds so that its state is read once.
    const std::optional<InboxConversationLocal> held =
        _headerSupport ? _headerSupport->peekConversationById(_args.conversationId) : std::nullopt;
    const QString rowChannel = held ? held->fields().channel.trimmed() : QString();
    // The Messenger page the conversation came through, as its row names it.
    const QString pageName = messenger && row ? row->senderDisplayName.trimmed() : QString();
    shared.bottomBar = chatHeaderBottomBar(pageName, _assignmentChip.data());
    const bool protectedChannel = (rowChannel.isEmpty() ? channel : rowChannel).trimmed().toLower() == QLatin1String("messenger");
    if (protectedChannel && !_args.conversationId.trimmed().isEmpty()) {
        if (!_protectionAction) {
            MessengerProtectionClient::Rpc rpc;
            // Without a client the function stays empty, and the action is built with that empty
            // function.
            if (supabase::SupabaseClient *client = _deps.client)
                rpc = [client](QString name, Json params, qint64 timeoutMicros) -> Task<supabase::Answer> {
                    supabase::RpcOptions options;
                    options.schema = QStringLiteral("chat");
                    options.timeoutMicros = timeoutMicros;
                    co_return co_await client->rpcAnswer(name, params, options);
                };
            _protectionAction = new MessengerProtectionAction(
                _args.conversationId,
                [self]() -> Task<void> {
                    if (!self) co_return;
                    Task<void> reading = self->headerActions().protectionChanged();
                    co_await std::move(reading);
                },
                this, MessengerProtectionClient(std::move(rpc)));
        }
        _protectionAction->setConversationId(_args.conversationId);
        // Unblocked from the banner or blocked from the menu: the button follows.
        _protectionAction->followBlocked(supportBlocked());
        auto *holder = new QWidget;
        auto *holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        // Adding the kept button to the new holder also takes it out of the header built before.
        holderLayout->addWidget(_protectionAction.data());
        // A widget that changes its parent is hidden by Qt, so it has to be shown again by hand.
        _protectionAction->show();
        in.actions.append(holder);
    } else if (_protectionAction) {
        // The conversation is no longer a Messenger one. The pointer is emptied after the deletion
        // is scheduled, so a later build can make a new action if the channel changes back.
        _protectionAction->controller()->setShown(false);
        _protectionAction->hide();
        _protectionAction->deleteLater();
        _protectionAction = nullptr;
    }
    // The WhatsApp call button, kept across builds so that its permission and timer survive.
    const bool whatsappChannel = (rowChannel.isEmpty() ? channel : rowChannel).trimmed().toLower() == QLatin1String("whatsapp");
    if (whatsappChannel && !_args.conversationId.trimmed().isEmpty()) {
        if (!_callingAction) {
            WhatsAppCallingHeaderAction::Options options;
            options.clock = _clock;
            if (supabase::SupabaseClient *client = _deps.client) options.client = [client]() { return client; };
            _callingAction = new WhatsAppCallingHeaderAction(_args.conversationId, std::nullopt, this, std::move(options));
        }
        // Given at each build, also to an existing button, so that it follows the page's
        // conversation.
        _callingAction->setConversation(_args.conversationId, std::nullopt);
        auto *holder = new QWidget;
        auto *holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(_callingAction.data());
        _callingAction->show();
        in.actions.append(holder);
    } else if (_callingAction) {
        _callingAction->hide();
        _callingAction->deleteLater();
        _callingAction = nullptr;
    }
    in.actions.append(headerActions().buildMenuAction(nullptr, 36));
    in.onContextMenu = [self](QPoint at) {
        if (self) self->showHeaderMenu(at);
    };
    shared.blocked = supportBlocked();
    return new ChatConversationHeader(std::move(shared), _masked);
}

ChatAssignmentChip *ChatPage::assignmentChip() const { return _assignmentChip.data(); }

void ChatPage::openProfile(const QString &memberId) {
    ui::Navigator *navigator = ui::Navigator::of(this);
    if (!navigator || !_deps.profilePage) return;
    ui::RouteSettings route;
    route.name = QStringLiteral("/profile");
    navigator->push(route, _deps.profilePage(memberId));
}

MessengerProtectionAction *ChatPage::protectionAction() const { return _protectionAction.data(); }

// The row held by the support object wins over the opener's, since it carries the patches made
// since then. The opener's row remains the base for the sender's name and number. Its ready-made
// chips are dropped, because they would show the labels from before the patch.
std::optional<ChatHeaderLabelRow> ChatPage::currentLabelRow() const {
    const std::optional<InboxConversationLocal> held =
        _headerSupport ? _headerSupport->peekConversationById(_args.conversationId) : std::nullopt;
    if (!held) return _args.labelRow;
    const InboxConversationLocalFields &f = held->fields();
    ChatHeaderLabelRow row = _args.labelRow.value_or(ChatHeaderLabelRow());
    row.channel = f.channel;
    row.chips.clear();
    row.labelsText = f.labels;
    row.labelIds = f.labelIds;
    row.labelName = f.labelName.value_or(QString());
    row.labelColor = f.labelColor.value_or(QString());
    return row;
}

// Builds a fresh set of actions from the present state at each call, so nothing has to be kept up
// to date between calls. Picking an agent and releasing are given for support conversations; other
// kinds leave these two entries unset.
ChatHeaderMenuActions ChatPage::headerActions() {
    QPointer<ChatPage> self(this);
    ChatHeaderMenuActions::Inputs inputs;
    inputs.conversationId = _args.conversationId;
    inputs.support = _headerSupport;
    inputs.client = _deps.client;
    inputs.hooks.notice = [self](const QString &text) {
        if (self) self->showChatInlineNotice(text);
    };
    // The choice is remembered so that syncBlockedState() prefers it to the partner data loaded
    // earlier. For a new block, the reason and the date come from the local row when one is held.
    inputs.hooks.setScreenBlocked = [self](bool blocked) {
        if (!self) return;
        const std::optional<InboxConversationLocal> row =
            self->_headerSupport ? self->_headerSupport->peekConversationById(self->_args.conversationId) : std::nullopt;
        self->_blockedReadBack = blocked;
        if (!blocked) {
            // The view model may still hold the block it read at open: the re-read has the last word.
            self->setBlockedState(false);
            return;
        }
        self->setBlockedState(true, row ? row->fields().blockedReason : std::nullopt, row ? row->fields().blockedAt : std::nullopt);
    };
    inputs.hooks.rebuild = [self]() {
        if (self) self->rebuild();
    };
    inputs.hooks.confirmDelete = _deps.confirmDelete;
    inputs.showMenu = _deps.showHeaderMenu;
    inputs.screenBlocked = [self]() { return self && self->isBlockedLocal(); };
    if (_args.conversationType == QLatin1String("support")) {
        inputs.openAssignPicker = [self]() -> Task<void> {
            if (!self) co_return;
            Task<void> running = self->openAssignPicker();
            co_await std::move(running);
        };
        inputs.releaseAssignment = [self]() -> Task<void> {
            if (!self) co_return;
            Task<void> running = self->releaseAssignment();
            co_await std::move(running);
        };
    }
    inputs.openLabels = [self](std::optional<QRect> anchor, QPoint position) -> Task<void> {
        if (!self) co_return;
        Task<void> running = self->openLabels(anchor, position);
        co_await std::move(running);
    };
    return ChatHeaderMenuActions(std::move(inputs));
}

Task<void> ChatPage::showHeaderMenu(QPoint globalPosition) {
    QPointer<ChatPage> self(this);
    // The actions object stays in the coroutine's frame, so it lives until the menu has closed.
    ChatHeaderMenuActions actions = headerActions();
    QWidget *context = header() ? static_cast<QWidget *>(header()) : static_cast<QWidget *>(this);
    Task<void> showing = actions.showContextMenu(QPointer<QWidget>(context), globalPosition);
    co_await std::move(showing);
}

// The picker starts on the present holder, or on nobody when the conversation is unassigned. No
// result means that the sheet was closed without a choice, and nothing changes.
Task<void> ChatPage::openAssignPicker() {
    QPointer<ChatPage> self(this);
    const QString id = _args.conversationId.trimmed();
    if (id.isEmpty() || !_assignment) co_return;
    const ConversationAssignment current = _assignment->assignment();
    AgentPickerSheetInputs inputs;
    inputs.conversationId = id;
    inputs.currentAssigneeId = current.isUnassigned ? std::nullopt : current.assigneeId;
    inputs.repository = std::make_shared<SupportAgentRepo>(_deps.client, [client = _deps.client, clock = _clock](QString blocker) {
        return SupportBlockerLookup(client, *clock).resolveBlockerLabel(std::move(blocker));
    });
    Task<std::optional<ConversationAssignment>> picking = showAgentPickerSheet(this, std::move(inputs));
    const std::optional<ConversationAssignment> result = co_await std::move(picking);
    if (!self || !result || !self->_assignment) co_return;
    // The picked agent is recorded in three places in turn: the shared register of optimistic
    // assignments, the page's assignment object, and the local row. The last call passes noop, so
    // the row is patched without being read again.
    KavelinOptimisticAssignmentController &register_ =
        self->_deps.optimisticAssignments ? *self->_deps.optimisticAssignments : KavelinOptimisticAssignmentController::instance();
    register_.confirm(*result);
    self->_assignment->applyAssignment(*result);
    self->adoptConfirmedAssignment(*result, ConversationOwnershipIntent::takeOwnershipAction,
                                   ConversationOwnershipDecision::noop);
}

// The outcome comes back through the assignment object's signals and notices connected in the
// constructor.
Task<void> ChatPage::releaseAssignment() {
    if (!_assignment) co_return;
    QPointer<ChatPageAssignment> assignment = _assignment;
    Task<void> releasing = assignment->release();
    co_await std::move(releasing);
}

Task<void> ChatPage::openLabels(std::optional<QRect> anchor, QPoint position) {
    QPointer<ChatPage> self(this);
    const QString id = _args.conversationId.trimmed();
    if (id.isEmpty() || !_labelsLauncher || !_headerSupport) co_return;
    std::optional<QRectF> anchorRect;
    if (anchor) anchorRect = QRectF(*anchor);
    QPointer<ChatHeaderSupport> support = _headerSupport;
    // After a save the labels are written into the local row. The support object then reports the
    // changed row, and that is what redraws the header; this callback adds the notice.
    ConversationLabelsLauncher::OnSaved onSaved = [self, support, id](QString, QStringList labelIds,
                                                                     QList<Json> payload) -> Task<void> {
        if (support)
            support->applySupportPatchByConversationId(
                support->pageChannel(), id,
                [labelIds, payload](InboxConversationLocalFields &row, Instant) {
                    row = ConversationLabelsSupport::applyLocalLabelsPatch(InboxConversationLocal(row), labelIds, payload)
                              .fields();
                },
                QStringLiteral("chat_header_labels_local"));
        if (self) self->showChatInlineNotice(QStringLiteral("Etiquettes mises a jour."));
        co_return;
    };
    // The popup hangs on the header when there is one, otherwise on the page.
    QWidget *context = header() ? static_cast<QWidget *>(header()) : static_cast<QWidget *>(this);
    Task<void> opening = _labelsLauncher->openConversationLabels(anchorRect, QPointer<QWidget>(context),
                                                                 _headerSupport->peekConversationById(id), id,
                                                                 QPointF(position), std::move(onSaved), _args.channel);
    co_await std::move(opening);
}

// Three sources are asked in order: what was last set on this page, the loaded partner, then the
// view model. After an unblock here, a partner record that still says blocked is overruled by the
// remembered false.
void ChatPage::syncBlockedState(const PartnerData &partner) {
    const bool blocked = _blockedReadBack ? *_blockedReadBack : partner.isBlocked ? *partner.isBlocked : (_vm && _vm->blocked);
    if (!blocked) {
        setBlockedState(false);
        return;
    }
    const std::optional<QString> reason = chat_page_detail::nonEmpty(partner.blockedReason)
                                              ? partner.blockedReason
                                              : (_vm ? _vm->blockedReason : std::nullopt);
    const std::optional<Instant> at = partner.blockedAt ? partner.blockedAt : (_vm ? _vm->blockedAt : std::nullopt);
    setBlockedState(true, reason, at);
}

// Normalises the values, then applies them on the next turn. The view model is told in either
// case, but the page rebuilds when something differs. That ends the cycle: a rebuild makes a
// header, the header comes back here with the same values, changed is false and nothing more
// follows.
void ChatPage::setBlockedState(bool blocked, std::optional<QString> reason, std::optional<Instant> at) {
    const std::optional<QString> normalizedReason =
        blocked && reason && !reason->trimmed().isEmpty() ? std::optional(reason->trimmed()) : std::nullopt;
    const std::optional<Instant> normalizedAt = blocked ? at : std::nullopt;
    // The dates are compared as UTC text down to the microsecond, with an empty text for no date.
    // This covers two missing dates, one missing and two present with the same comparison.
    const auto iso = [](const std::optional<Instant> &t) { return t ? t->toIsoUtcMicros() : QString(); };
    const bool changed = blocked != _blockedLocal || normalizedReason != _blockedReasonLocal ||
                         iso(normalizedAt) != iso(_blockedAtLocal);
    // After the current turn: a header build may call this while it runs.
    QPointer<ChatPage> self(this);
    QTimer::singleShot(0, this, [self, blocked, normalizedReason, normalizedAt, changed]() {
        if (!self || !self->_vm) return;
        self->_vm->setBlockingState(blocked, normalizedAt, normalizedReason);
        if (!changed) return;
        self->_blockedLocal = blocked;
        self->_blockedReasonLocal = normalizedReason;
        self->_blockedAtLocal = normalizedAt;
        self->rebuild();
    });
}

// Called while a header is being built, so the name is stored after that turn. No refresh is
// started from here: the list and the composer's hint pick the name up at the next one.
void ChatPage::updatePartner(const QString &name) {
    if (name == _partnerName) return;
    QPointer<ChatPage> self(this);
    QTimer::singleShot(0, this, [self, name]() {
        if (self) self->_partnerName = name;
    });
}

void ChatPage::copyWhatsappPhone(const QString &phone) {
    // The number is copied and shown in its normalised form. If nothing is left after normalising,
    // the agent is told so and the clipboard is not touched.
    const QString number = normalizePhone(phone);
    if (number.isEmpty()) {
        showChatInlineNotice(QStringLiteral("Numero WhatsApp introuvable."));
        return;
    }
    if (const auto clipboard = services::host_plugins::get<ClipboardText>()) clipboard->setText(number);
    showChatInlineNotice(QStringLiteral("Numero WhatsApp copie : ") + number);
}

// The navigator decides what comes next. A page that sits in no navigator stays open.
void ChatPage::closePage() {
    if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->pop();
}

// One notice shows at a time, and a new one replaces the one before together with its timer. A
// blank text is ignored and leaves the present notice in place. The duration is in microseconds.
void ChatPage::showChatInlineNotice(const QString &text, const QString &actionLabel, qint64 durationMicros,
                                    std::function<void()> onAction) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    _noticeTimer.cancel();
    // The serial ties a timer to its notice. If the timer of notice 7 still fired after notice 8
    // was shown, it would find 8 on screen and leave it there.
    const qint64 serial = ++_noticeSerial;
    ChatInlineNoticeData data;
    data.id = serial;
    data.text = trimmed;
    data.actionLabel = actionLabel;
    data.action = std::move(onAction);
    _notice = data;
    showNoticeWidget();
    QPointer<ChatPage> self(this);
    _noticeTimer = _clock->singleShot(durationMicros, [self, serial]() {
        // Only the timer of the notice on screen may clear it.
        if (!self || !self->_notice || self->_notice->id != serial) return;
        self->_notice.reset();
        self->showNoticeWidget();
    });
}

// Makes the widget match _notice: the old one is removed first, and a new one is added when a
// notice is set. Deletion is put off, because the call can come from the action button inside the
// very notice being removed.
void ChatPage::showNoticeWidget() {
    if (_noticeWidget) {
        _noticeHost->removeWidget(_noticeWidget);
        _noticeWidget->deleteLater();
        _noticeWidget = nullptr;
    }
    if (!_notice) return;
    auto *notice = new ChatUiInlineNotice(*_notice, true);
    notice->setObjectName(QStringLiteral("chat_page_inline_notice"));
    _noticeHost->addWidget(notice);
    _noticeWidget = notice;
}

QString ChatPage::loadLineText() const {
    // isVisibleTo() tells whether the line would show if the page did, so the text can be read
    // before the window is on screen. A hidden line gives an empty text.
    return _loadLine && _loadLine->isVisibleTo(const_cast<ChatPage *>(this)) ? _loadLine->text() : QString();
}

QString ChatPage::cacheBadgeText() const {
    // The badge keeps its last text while hidden, so its hidden flag is tested before the text is
    // returned.
    return _badge && !_badge->isHidden() ? _badge->text() : QString();
}

} // namespace kavelin::message
