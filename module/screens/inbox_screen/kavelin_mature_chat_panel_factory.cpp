/*
 * Connects the chat pane of one open conversation to the workspace controller, the inbox
 * repository and the screen's outbox. The factory yields a builder that returns a notice host; the
 * host's callback gathers the services, the message actions and the header, strip and composer
 * callbacks, constructs the panel from them, then connects the reply capability and outbox signals
 * to it. Callbacks that may outlive the controller, the panel or the composer section reach them
 * through QPointer. Header and composer are built while the panel is still incomplete, so their
 * actions look up its later parts at the moment of use.
 */
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"

#include "inbox_screen/kavelin_mature_action_coordinator.h"

#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_mobile_action_bar.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "inbox_screen/kavelin_mature_chat_header.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_composer_submission.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_inbox_failure.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_host.h"
#include "inbox_screen/kavelin_mature_notice_show.h"
#include "inbox_screen/kavelin_mature_oldest_pending.h"
#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "inbox_screen/kavelin_mature_reply_capability.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_screen/kavelin_mature_expired_finisher.h"
#include "inbox_screen/kavelin_mature_whatsapp_window_gate.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "chat_services/conversation_typing_channel.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/message_list.h"
#include "composer/composer_text_controller.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QPointer>

namespace kavelin::mature_workspace {

// Turns the repository into a set of plain callbacks, so the panel state reads and stores pages
// without knowing the repository type. Each repository callback captures the shared pointer by
// value, which keeps the repository alive for as long as the source or a copy of it exists.
KavelinMatureMessageSource kavelinMatureMessageSource(std::shared_ptr<KavelinWorkspaceInboxRepository> repository) {
    KavelinMatureMessageSource source;
    source.sessionKey = [repository]() { return repository->transport().sessionKey(); };
    source.cachedMessagePage = [repository](QString workspaceId, QString conversationId, std::optional<Instant> before,
                                            std::optional<QString> beforeId, QString revision) {
        return repository->cachedMessagePage(workspaceId, conversationId, before, beforeId, revision);
    };
    source.persistentCachedMessagePage = [repository](QString workspaceId, QString conversationId,
                                                      std::optional<Instant> before, std::optional<QString> beforeId,
                                                      QString revision) {
        return repository->persistentCachedMessagePage(workspaceId, conversationId, before, beforeId, revision);
    };
    source.rememberMessagePage = [repository](QString workspaceId, QString conversationId, KavelinWorkspaceMessagePage page,
                                              std::optional<Instant> before, std::optional<QString> beforeId,
                                              QString revision) {
        repository->rememberMessagePage(workspaceId, conversationId, page, before, beforeId, revision);
    };
    source.listMessagePage = [repository](QString workspaceId, QString conversationId, std::optional<Instant> before,
                                          std::optional<QString> beforeId) {
        return repository->messageReader().listMessagePage(workspaceId, conversationId, before, beforeId);
    };
    // Same read as listMessagePage, with an abort signal handed through so that the caller can
    // give up a page it no longer needs.
    source.listMessagePageUntilAborted = [repository](QString workspaceId, QString conversationId,
                                                      std::optional<Instant> before, std::optional<QString> beforeId,
                                                      AbortSignal abort) {
        return repository->messageReader().listMessagePage(workspaceId, conversationId, before, beforeId, abort);
    };
    // The reader's failure arrives as an exception_ptr and is first converted to the inbox error
    // type, so the transient check here uses the same classification as the inbox.
    source.isTransientFailure = [](std::exception_ptr error) {
        return isKavelinMatureTransientInboxFailure(KavelinMatureInboxError::from(error));
    };
    return source;
}

// Reduces a message list to at most one made-up message holding just a direction and a time, which
// is what the window gate is given. With inbound messages at 09:00 and 11:00 the result is one
// inbound entry at 11:00; when no latest inbound time is found the result is an empty list. The
// entry has no id or text, so it must not be shown or stored as a real message.
QList<KavelinWorkspaceMessage> kavelinMatureLatestInboundAnchor(const QList<KavelinWorkspaceMessage> &messages) {
    const std::optional<Instant> latest = latestKavelinWhatsappInboundAt(messages);
    if (!latest) return {};
    KavelinWorkspaceMessage anchor;
    anchor.direction = QStringLiteral("inbound");
    anchor.createdAt = latest;
    return {anchor};
}

// Collects what the panel state may ask of the workspace. The controller reference is read during
// this call, while the callbacks hold a QPointer and a copied workspace id, so they can still be
// called after the controller has gone.
KavelinMatureChatPanelServices kavelinMatureChatPanelServices(KavelinMatureWorkspaceController &controller,
                                                              std::shared_ptr<KavelinWorkspaceInboxRepository> repository) {
    KavelinMatureChatPanelServices services;
    services.workspaceId = controller.workspaceId();
    services.messages = kavelinMatureMessageSource(repository);
    QPointer<KavelinMatureWorkspaceController> owner = &controller;
    const QString workspaceId = controller.workspaceId();
    // The workspace's cached data is cleared first and without asking for the controller, so the
    // clearing happens even when the screen is already gone. Only the second step, which acts on
    // the controller itself, depends on it being alive.
    services.failClosed = [owner, repository, workspaceId]() {
        repository->clearWorkspace(workspaceId);
        if (owner) failClosedKavelinMatureInbox(*owner);
    };
    services.publish = [owner]() {
        if (owner) owner->publish();
    };
    // Reads the capability at each call instead of copying it, so a later change of rights is
    // seen. A controller that has gone counts as not allowed.
    services.canAssign = [owner]() { return owner && owner->capabilities.canAssign; };
    // The clock is kept by plain address in both places, unlike the controller, so it has to
    // outlive the services. Sharing one clock keeps the panel and its refresh on the same time.
    services.clock = &controller.clock();
    services.refresh.clock = &controller.clock();
    return services;
}

namespace panel_factory {
// Declared ahead because the composer section's callbacks below call both coroutines, whose bodies
// follow after that builder.
Task<void> nothing();

Task<void> openNextPending(QPointer<KavelinMatureWorkspaceController> owner, std::shared_ptr<QPointer<QWidget>> section,
                           QString conversationId);
} // namespace panel_factory

// Fills the composer's inputs with callbacks into the controller, outbox and panel, then builds
// the section. Without an outbox there is nothing to send through and the result is null, which
// callers have to accept. The panel is still being constructed at this point: its state can be
// read, but its scroll guard must wait for the callbacks.
QWidget *buildKavelinMatureComposerSection(KavelinMatureChatPanel &panel, KavelinMatureWorkspaceController &controller,
                                           const KavelinMatureChatScreen &screen, KavelinMatureNoticeController *notices,
                                           std::function<QString()> sessionKey) {
    if (!screen.outbox) return nullptr;
    KavelinConfidentialComposerSectionInputs inputs;
    inputs.row = panel.state().row();
    inputs.workspaceId = controller.workspaceId();
    inputs.notices = notices;
    // This is the value at build time. Later answers of the reply capability reach the section
    // through updateInputs, called from the factory's signal handler.
    inputs.mayReplyHere = panel.state().canReply();
    QPointer<KavelinMatureWorkspaceController> owner = &controller;
    // Asked again at each use, in contrast to mayReplyHere, so the section needs no update when
    // the assignment right changes.
    inputs.canAssign = [owner]() { return owner && owner->capabilities.canAssign; };
    inputs.sessionKey = std::move(sessionKey);
    inputs.openAutomation = screen.openAutomation;
    // The section is the composer's whole life: a result that arrives after it went (another
    // conversation opened) shows nothing.
    auto section = std::make_shared<QPointer<QWidget>>();
    // The outbox gets two callbacks: one shows a message over the section, the other reports
    // whether the section still exists. Both go through the shared holder because the section they
    // refer to has not been created yet.
    inputs.submit = kavelinMatureOutboxSubmit(
        screen.outbox, screen.transport,
        [section](QString message) {
            if (*section) showKavelinMatureNotice(section->data(), message);
        },
        [section]() { return !section->isNull(); });
    inputs.ensureCurrentActor = screen.ensureCurrentActor;
    inputs.extras.clock = &controller.clock();
    // A sent payment block labels the conversation "Queue Payment" on the backend and on its row.
    {
        // Both ids are copied out now because inputs is moved into the section at the end, while
        // the payment callbacks run long after that.
        const QString paymentConversation = inputs.row.conversation->id;
        const QString paymentWorkspace = controller.workspaceId();
        const queue_forms::QueuePaymentSelectionService service = queue_forms::QueuePaymentSelectionService::client(
            controller.repository().repository().transport().client(), &controller.clock());
        // The scope is tied to this conversation and workspace and also to the life of the
        // section, so a payment selection finishing after the composer has gone can be recognised
        // as outdated.
        const QueuePaymentSelectionScope scope = workspaceQueuePaymentScope(
            owner, paymentConversation, [section]() { return !section->isNull(); }, paymentWorkspace);
        // The address passed on is that of the callback's own copy of the scope, so it is valid
        // during the call and as long as this callback exists.
        inputs.extras.queuePaymentRevision = [scope, paymentConversation]() {
            return queue_forms::queuePaymentRevision(&scope, paymentConversation);
        };
        inputs.extras.queuePaymentSelected = [scope, service, paymentConversation](std::function<bool()> isCurrent) {
            return queue_forms::queuePaymentSelected(scope, service, paymentConversation, std::move(isCurrent));
        };
    }
    // The panel's scroll guard comes after its composer: asked for when the button is used.
    QPointer<KavelinMatureChatPanel> shown = &panel;
    // Three things may be absent when the button is pressed: the panel, its guard, and the latest
    // action for the current content. In each case the press does nothing.
    inputs.extras.jumpToLatest = [shown]() {
        if (!shown || !shown->scrollGuard()) return;
        const KavelinMatureChatScrollActions actions = shown->scrollActions();
        if (actions.latest) actions.latest();
    };
    // "done" completes the open conversation through the screen controller.
    const QString finishedId = inputs.row.conversation->id;
    const QString finishedWorkspace = controller.workspaceId();
    inputs.extras.quickActions.finishConversation = [owner, finishedId, finishedWorkspace]() {
        return finishKavelinMatureConversation(owner, finishedId, finishedWorkspace, nullptr);
    };
    // "next_pending" opens the oldest other conversation waiting for this agent in the list's view.
    inputs.extras.quickActions.openNextConversation = [owner, section](QString conversationId) {
        return panel_factory::openNextPending(owner, section, std::move(conversationId));
    };
    // The Queue Form entry follows "ombrevo" and opens the workspace's pending forms; a chosen
    // form's conversation opens in this pane (the page's navigation scope).
    inputs.extras.quickActions.withPendingPaymentAction = withPendingPaymentAction;
    inputs.extras.quickActions.openPendingPayments = [section](QString workspaceId) {
        return openWorkspacePendingPayments(*section, std::move(workspaceId));
    };
    // The 24-hour window of a WhatsApp conversation decides whether the composer shows; its
    // "Terminer" is offered only to an agent who may reply here.
    std::shared_ptr<KavelinWorkspaceActionsService> service = screen.actions ? screen.actions->service() : nullptr;
    Clock *clock = &controller.clock();
    supabase::SupabaseClient *client = controller.repository().repository().transport().client();
    // "Terminer" of an expired window, offered only to an agent who may compose here.
    auto finishFor = [owner, service, finishedId, shown](bool canCompose) -> std::function<Task<void>()> {
        if (!canCompose) return nullptr;
        return [owner, service, finishedId, shown]() {
            // Reloads the panel's messages after the conversation is finished. The finisher
            // expects a task in every case, so a closed panel yields one that completes at once.
            std::function<Task<void>()> reloadPanel = [shown]() -> Task<void> {
                if (!shown) return panel_factory::nothing();
                return shown->state().load(true, true);
            };
            return finishKavelinMatureExpiredWhatsappConversation(owner, service, finishedId, std::move(reloadPanel));
        };
    };
    // The widget may be the bare composer, since windowGate hands that back when the panel has
    // gone. The cast filters this out and leaves such a widget untouched.
    inputs.windowGateCanCompose = [finishFor](QWidget *gated, bool canCompose) {
        if (auto *gate = qobject_cast<KavelinMatureWhatsappWindowGate *>(gated)) gate->setFinish(finishFor(canCompose));
    };
    // Wraps the composer in the gate and returns the widget to be shown in its place. If the panel
    // no longer exists there is no channel or message list to judge by, so the composer itself is
    // returned without a gate.
    inputs.windowGate = [shown, clock, client, finishedId, finishedWorkspace, finishFor](QWidget *composer,
                                                                                        bool canCompose) -> QWidget * {
        if (!shown) return composer;
        KavelinMatureWhatsappWindowGateInputs gate;
        gate.workspaceId = finishedWorkspace;
        gate.conversationId = finishedId;
        gate.channel = shown->state().row().conversation->channel;
        // The gate starts from the messages already visible, reduced to the newest inbound time,
        // and the connection below repeats this whenever the panel state changes. If a customer
        // writes at 14:05 while the gate stands with 11:00, the next change hands it 14:05.
        gate.messages = kavelinMatureLatestInboundAnchor(shown->state().visibleMessages());
        gate.clock = clock;
        gate.resolve = [client, clock](QString workspaceId, QString conversationId, AbortSignal stop) {
            return KavelinMatureWhatsappWindowResolver(client, clock)
                .resolve(std::move(workspaceId), std::move(conversationId), std::move(stop));
        };
        gate.finish = finishFor(canCompose);
        auto *built = new KavelinMatureWhatsappWindowGate(std::move(gate), composer);
        QPointer<KavelinMatureWhatsappWindowGate> alive = built;
        // The gate is the connection's context, so the connection ends when the gate is destroyed,
        // even though the panel state that emits the signal may live on.
        QObject::connect(&shown->state(), &KavelinMatureChatPanelState::changed, built, [alive, shown]() {
            if (alive && shown) alive->setMessages(kavelinMatureLatestInboundAnchor(shown->state().visibleMessages()));
        });
        return built;
    };
    // The inputs are moved away here and must not be read afterwards. The holder is filled only
    // once the constructor has returned, so a callback run during construction finds it empty and
    // behaves as if the section were gone.
    auto *built = new KavelinConfidentialComposerSection(std::move(inputs));
    *section = built;
    return built;
}

namespace panel_factory {

Task<void> nothing() { co_return; }

// Gives the identity of the list view at a given instant. The caller passes the same instant each
// time, so a different key means that the filters changed and not merely that time passed. A
// failure while building the query becomes an empty key, which keeps exceptions out of the check
// that uses it.
QString listQueryKey(const KavelinMatureWorkspaceController &controller, const Instant &at) {
    try {
        return controller.filters().toQuery(true, false, at).cacheKey();
    } catch (...) {
        return QString();
    }
}

// Searches for the next conversation and selects it, provided the agent is still where the search
// began. All parameters are taken by value because the coroutine needs them after suspension, when
// the caller's own variables may be gone.
Task<void> openNextPending(QPointer<KavelinMatureWorkspaceController> owner, std::shared_ptr<QPointer<QWidget>> section,
                           QString conversationId) {
    if (!owner || owner->disposed) co_return;
    // Read once and used for the query, its key and the search, so all three agree on what counts
    // as now.
    const Instant now = owner->clock().now();
    KavelinMatureOldestPendingSearch search;
    search.query = owner->filters().toQuery(true, false, now);
    const QString key = search.query.cacheKey();
    // The answer counts only for the selection and the filters it was asked for.
    const std::function<bool()> stillWanted = [owner, conversationId, key, now]() {
        // Four conditions must hold together: the controller exists, is not disposed, still has
        // the starting conversation selected, and still has the same list query. Going from
        // conversation A to B by hand during the search makes this false, and the answer is
        // dropped instead of pulling the agent away from B.
        return owner && !owner->disposed && owner->selectedConversationId == conversationId &&
               listQueryKey(*owner, now) == key;
    };
    // Unassigned conversations are included only for an agent who can assign, the right being read
    // when the search starts.
    search.includeUnassigned = owner->capabilities.canAssign;
    search.currentConversationId = conversationId;
    search.isCurrent = stillWanted;
    search.repository = owner->repositoryPtr();
    search.workspaceId = owner->workspaceId();
    search.now = now;
    auto finding = findKavelinMatureOldestPending(std::move(search));
    const std::optional<KavelinWorkspaceInboxItem> found = co_await std::move(finding);
    // Checked again because the controller may have been destroyed or the selection moved while
    // the coroutine was suspended. Nothing below may touch owner before this test.
    if (!stillWanted()) co_return;
    if (!found) {
        if (*section) showKavelinMatureNotice(section->data(), QStringLiteral("Aucune autre conversation en attente à traiter dans cette vue."));
        co_return;
    }
    const QString foundId = found->conversation->id;
    // The found row is put into the loaded list before it is selected, without creating a
    // duplicate. With rows A, B, C a result B gives index 1 and replaces that row by the fresher
    // one; a result D leaves the index at -1 and is appended after C.
    qsizetype index = -1;
    for (qsizetype i = 0; i < owner->items.size(); ++i)
        if (owner->items[i].conversation->id == foundId) index = i;
    if (index >= 0) owner->items[index] = *found;
    else owner->items.append(*found);
    owner->select(*found);
}

// What follows a confirmed protection change: the list read again past its caches, keeping the
// rows already loaded, so the row (its blocked or blacklisted flags) is the backend's. The
// workspace's caches are not cleared: that would refuse the open history's read in flight.
Task<void> refreshAfterProtectionChange(QPointer<KavelinMatureWorkspaceController> owner) {
    if (!owner || owner->disposed) co_return;
    Task<void> reload = owner->load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = true});
    co_await std::move(reload);
}

// One forwarded copy through the composer's send road (a plain coroutine: a coroutine lambda
// taking a class by value is not safe with this compiler).
Task<bool> forwardThrough(std::shared_ptr<const KavelinWorkspaceComposerTransport> transport,
                          KavelinForwardSendRequest request) {
    // The transport is a by-value parameter, so the coroutine's frame holds its own share of it
    // until the send has finished. Callers learn just whether the message was accepted; the other
    // details of the outcome are dropped.
    const KavelinWorkspaceSendOutcome outcome = co_await transport->sendWithOutcome(std::move(request));
    co_return outcome.accepted;
}

// The open conversation's message actions over the screen: its rows, the signed-in user, the
// data layer's cache clearing and the composer's send road.
KavelinMessageActionsEnvironment messageActions(KavelinMatureWorkspaceController &controller,
                                                const KavelinMatureChatScreen &screen, std::function<QString()> sessionKey) {
    KavelinMessageActionsEnvironment environment;
    QPointer<KavelinMatureWorkspaceController> owner = &controller;
    environment.clock = &controller.clock();
    environment.client = controller.repository().repository().transport().client();
    environment.workspaceId = controller.workspaceId();
    // Reads the controller's current rows at each call, so conversations loaded later can be used
    // too. After the controller has gone the list is simply empty.
    environment.inboxRows = [owner]() { return owner ? owner->items : QList<KavelinWorkspaceInboxItem>(); };
    environment.actorKey = std::move(sessionKey);
    environment.clearCaches = [owner](const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &rows) {
        if (owner) owner->repository().clearWorkspaceRetainingVisibleProjections(workspaceId, rows);
    };
    // Without a transport from the screen, one is created with a null first argument and the
    // controller's clock, so the send callback below has an object to call in either case.
    std::shared_ptr<const KavelinWorkspaceComposerTransport> transport =
        screen.transport ? screen.transport : std::make_shared<const KavelinWorkspaceComposerTransport>(nullptr, controller.clock());
    environment.send = [transport](KavelinForwardSendRequest request) {
        return forwardThrough(transport, std::move(request));
    };
    // Queried at each call, so switching privacy masking on or off takes effect without rebuilding
    // the panel.
    environment.privacyMode = []() { return kavelin::privacy::KavelinPrivacyMaskingController::instance().enabled(); };
    return environment;
}

// The composer's text feeds the typing signal of its conversation, and tells the other agents
// who have it open that this one types.
void followTyping(KavelinMatureChatPanel &panel, KavelinConfidentialComposerSection *section,
                  KavelinMatureWorkspaceController &controller) {
    // There may be no section, as without an outbox, or a section that has no composer. Either way
    // there is no text to follow.
    if (!section || !section->composer()) return;
    KavelinMatureComposerState &state = section->composer()->state();
    const QString conversationId = panel.state().row().conversation->id;
    std::shared_ptr<message::ConversationTypingChannel> typing = message::ConversationTypingChannel::forConversation(
        controller.repository().repository().transport().client(), controller.clock(), conversationId);
    // The channel may be missing; the message actions below are then still connected. When it
    // exists, the handlers hold a share of it, which keeps it alive until the section is destroyed
    // and the final signal has been given.
    if (typing) {
        ComposerTextController *text = &state.text();
        QObject::connect(text, &ComposerTextController::valueChanged, section, [typing, text]() {
            // Text of nothing but spaces counts as not typing: three spaces announce false, while
            // a single letter announces true.
            typing->announce(!text->text().trimmed().isEmpty());
        });
        // Leaving the conversation with a draft drops the line at once on the others' screens.
        QObject::connect(section, &QObject::destroyed, [typing]() { typing->announce(false); });
    }
    KavelinMatureMessageActionsController *actions = panel.messageActions();
    if (!actions) return;
    QPointer<KavelinMatureChatPanel> shown = &panel;
    // The message actions object is the context, so the connection ends with it. Row and messages
    // are fetched at each keystroke, which means the actions see the panel's current content and
    // not what it held when the composer was built.
    QObject::connect(&state.text(), &ComposerTextController::valueChanged, actions, [shown, &state]() {
        if (!shown || !shown->messageActions()) return;
        const KavelinWorkspaceInboxItem &row = shown->state().row();
        shown->messageActions()->composerTextChanged(row.conversation->channel, row.conversation->id, state.text().text(),
                                                     shown->state().mergedMessages());
    });
}

// The panel's starred (or pinned) messages; its message actions come after its header, so they
// are looked up when pressed.
std::function<void()> savedMessages(KavelinMatureChatPanel &panel, bool pinned) {
    // One function serves both buttons, with the pinned flag stored in the callback. The messages
    // are read at the press, so history loaded since the header was built is included.
    QPointer<KavelinMatureChatPanel> shown = &panel;
    return [shown, pinned]() {
        if (!shown || !shown->messageActions()) return;
        Task<void> showing = shown->messageActions()->showSaved(shown, shown->state().visibleMessages(), pinned);
        Q_UNUSED(showing);
    };
}

} // namespace panel_factory

// Passes the header its row, controller and actions. The row is a copy taken now, while the two
// saved-message buttons go back to the panel when pressed.
QWidget *buildKavelinMatureChatHeader(KavelinMatureChatPanel &panel, KavelinMatureWorkspaceController &controller,
                                      const KavelinMatureChatScreen &screen) {
    KavelinMatureChatHeaderInputs inputs;
    inputs.row = panel.state().row();
    QPointer<KavelinMatureWorkspaceController> owner = &controller;
    inputs.controller = owner;
    inputs.refreshAfterChange = [owner]() { return panel_factory::refreshAfterProtectionChange(owner); };
    inputs.protection = MessengerProtectionClient(screen.protectionRpc);
    inputs.coordinator = screen.actions;
    inputs.openImportant = panel_factory::savedMessages(panel, false);
    inputs.openPinned = panel_factory::savedMessages(panel, true);
    inputs.resolvesPartner = true;
    inputs.partnerClient = controller.repository().repository().transport().client();
    // Built inside the panel, so the look and its fonts apply from the first layout on.
    return new KavelinMatureChatHeader(std::move(inputs), &panel);
}

// The repository may be null, which selects the screen's own. The returned builder keeps a share
// of the one given, so that repository stays alive as long as the builder does and serves every
// panel built from it.
KavelinMatureChatPanelBuilder makeKavelinMatureChatPanelFactory(std::shared_ptr<KavelinWorkspaceInboxRepository> repository) {
    auto shared = std::make_shared<std::shared_ptr<KavelinWorkspaceInboxRepository>>(std::move(repository));
    // Builds the pane for one conversation. In the fallback case the shared pointer uses the
    // aliasing constructor: it points at the inner repository but shares ownership of the
    // controller's outer one, so the inner object cannot disappear while the panel's callbacks
    // hold it.
    return [shared](KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &item,
                    const KavelinMatureChatScreen &screen, QWidget *parent) -> QWidget * {
        // None given: the screen's own repository, so the list and the open history share caches.
        const std::shared_ptr<KavelinWorkspaceInboxRepository> repo =
            *shared ? *shared
                    : std::shared_ptr<KavelinWorkspaceInboxRepository>(controller.repositoryPtr(),
                                                                      &controller.repository().repository());
        const std::function<QString()> sessionKey = [repo]() { return repo->transport().sessionKey(); };
        // Another signed-in user, workspace or conversation drops the notice of the previous one.
        const QVariant scopeKey = QStringList{sessionKey(), controller.workspaceId(), item.conversation->id};
        QPointer<KavelinMatureWorkspaceController> owner = &controller;
        // The host's callback keeps copies of the screen and the item, because the references
        // passed to this builder need not be valid when that callback runs.
        const KavelinMatureChatScreen screenCopy = screen;
        return new KavelinMatureNoticeHost(
            [owner, item, repo, sessionKey, screenCopy](QWidget *host, KavelinMatureNoticeController &notices) -> QWidget * {
                if (!owner) return nullptr;
                KavelinMatureChatPanelInputs inputs;
                inputs.row = item;
                inputs.services = kavelinMatureChatPanelServices(*owner, repo);
                if (screenCopy.outbox) inputs.services.outbox = screenCopy.outbox->chatHooks();
                // The conversation's own reply capability; only its answer for this conversation counts.
                const QPointer<KavelinMatureReplyCapability> capability = screenCopy.replyCapability;
                const QString conversationId = item.conversation->id;
                // Decides whether the agent may reply in this conversation. With a capability
                // object, its conversation id must match: an answer that still belongs to c1 gives
                // false for a panel on c2, even if c1 allows replies. Without such an object the
                // workspace-wide right decides.
                const auto mayReply = [capability, conversationId, owner]() {
                    if (capability) return capability->conversationId() == conversationId && capability->canReply();
                    return owner && owner->capabilities.canReply;
                };
                inputs.canReply = mayReply();
                inputs.messageActions = panel_factory::messageActions(*owner, screenCopy, sessionKey);
                inputs.header = [owner, screenCopy](KavelinMatureChatPanel &panel) -> QWidget * {
                    return buildKavelinMatureChatHeader(panel, *owner, screenCopy);
                };
                // Below 820 px the strip under the header carries the filters and the saved messages.
                inputs.mobileActions = [owner, screenCopy](KavelinMatureChatPanel &panel) -> QWidget * {
                    if (!owner) return nullptr;
                    return new KavelinMatureMobileActionBar(panel.state().row(), owner, screenCopy.actions.get(),
                                                            panel_factory::savedMessages(panel, false),
                                                            panel_factory::savedMessages(panel, true));
                };
                KavelinMatureNoticeController *noticesOfHost = &notices;
                // Shared between the composer callback, which fills it, and the capability
                // handler, which reads it later. The inner QPointer becomes null when the section
                // is destroyed, so the handler can tell that there is nothing to update.
                auto section = std::make_shared<QPointer<KavelinConfidentialComposerSection>>();
                inputs.composer = [owner, screenCopy, noticesOfHost, sessionKey, section](KavelinMatureChatPanel &panel) -> QWidget * {
                    if (!owner) return nullptr;
                    // The result may be null; the cast then also gives null, and followTyping
                    // returns without connecting anything.
                    QWidget *built = buildKavelinMatureComposerSection(panel, *owner, screenCopy, noticesOfHost, sessionKey);
                    *section = qobject_cast<KavelinConfidentialComposerSection *>(built);
                    panel_factory::followTyping(panel, *section, *owner);
                    return built;
                };
                auto *panel = new KavelinMatureChatPanel(std::move(inputs), host);
                if (capability)
                    QObject::connect(capability.data(), &KavelinMatureReplyCapability::changed, panel, [panel, section, mayReply]() {
                        // Evaluated once so that panel and composer receive the same answer. The
                        // panel state is updated first, then the section with the row that state
                        // holds.
                        const bool reply = mayReply();
                        panel->state().setCanReply(reply);
                        if (*section) (*section)->updateInputs(panel->state().row(), reply);
                    });
                if (screenCopy.outbox) {
                    QObject::connect(screenCopy.outbox.data(), &KavelinMatureOutboxController::changed, panel,
                                     [panel]() { panel->state().outboxChanged(); });
                    // A failed voice note of this screen is sent again by the outbox that holds it.
                    QPointer<KavelinMatureOutboxController> outbox = screenCopy.outbox.data();
                    message::VoiceDraftRetryScope retry;
                    // The outbox is tested at each use, as bubbles may ask after it has gone: they
                    // are then told that no retry is possible, and a retry request does nothing.
                    retry.canRetryVoice = [outbox](const QString &id) { return outbox && outbox->canRetryVoice(id); };
                    retry.retryVoice = [outbox](const QString &id) {
                        if (outbox) outbox->retryVoice(id);
                    };
                    // Done after the panel is constructed, since the list, its view and the voice
                    // frame must exist before the scope can be handed to them.
                    panel->messageList()->view()->bubbleDelegate()->voiceFrame()->setRetryScope(std::move(retry));
                }
                return panel;
            },
            scopeKey, parent, &controller.clock());
    };
}

} // namespace kavelin::mature_workspace
