/*
 * Builds the application's long-lived services, owns them in one private struct and publishes them
 * both through this class's accessors and through the composition slot of their type. Setup can
 * replace the clock, the user source, the clipboard and the voice player, and adjust the bootstrap
 * options. The voice playback controller, the font loader and the outbox with its helpers are made
 * on first use; the other services are made with the root. Many services hold pointers or
 * references to one another, so the order of the members in Parts is part of the design and must
 * be kept when one is added.
 */
#include "composition_root/kavelin_services.h"

#include "access/kavelin_access_preflight.h"
#include "access/session_state_coordinator.h"
#include "web_visitor/web_visitor_chat_runtime_settings_store.h"
#include "web_visitor/web_visitor_session_service.h"
#include "build_settings/build_settings.h"
#include "identity/kavelin_logout_service.h"
#include "feedback/conversation_feedback.h"
#include "chat_media/chat_media_clipboard.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_storage_client.h"
#include <QStandardPaths>

#include "inbox_sync/inbox_sync_service.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "outbox/outbox_unread_hold_service.h"
#include "outbox_worker/chat_outbox_send_attempts.h"
#include "chat_services/support_blocker_lookup.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "assignment_widgets/support_older_pending_prompt.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "navigation/kavelin_app_navigation.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "ui/navigator.h"
#include "chat_services/active_chat_tracker.h"
#include "chat_services/direct_chat_service.h"
#include "voice_playback/voice_draft_store.h"
#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_playback_speed.h"
#include "conversation_list/conversation_latest_requests.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "navigation/kavelin_app_navigation.h"
#include "notifications/kavelin_notification_platform.h"
#include "plugin_api/app_lifecycle.h"
#include "plugin_api/box_store.h"
#include "plugin_api/preferences_store.h"
#include "plugin_api/secure_storage.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "text_rules/local_data_folder.h"
#include "runtime/composition/composition_slot.h"
#include "app_services/actor_service.h"
#include "app_services/app_sleep_network_gate.h"
#include "app_services/current_route_service.h"
#include "app_services/presence_service.h"
#include "app_services/session_user_source.h"
#include "app_services/supabase_ready.h"
#include "app_services/web_freeze_guard.h"
#include "shift_access/kavelin_shift_access_reader.h"
#include "sso/kavelin_sso_session_state.h"
#include "startup/kavelin_bootstrap.h"
#include "supabase/supabase_client.h"
#include "ui/foreground_state.h"
#include "ui/navigator.h"
#include "ui/text_scale.h"
#include "app_services/kavelin_remote_font_loader.h"
#include "workspace_inbox/kavelin_workspace_store.h"

#include <QUrl>

#include <optional>

namespace kavelin::app {

using namespace kavelin::sso;
using namespace kavelin::workspace_inbox;

namespace {

// One service the root owns, bound to its accessor while it lives.
template<typename T>
struct Owned {
    template<typename... Args>
    explicit Owned(Args &&...args) : object(std::forward<Args>(args)...), binding(object) {}
    // Must stay above the binding, which is built from a reference to it.
    T object;
    typename CompositionSlot<T>::Binding binding;
};

// A service the root owns through an interface (several implementations).
template<typename T>
struct OwnedShared {
    // The pointer must not be null, since the binding is made from the object behind it.
    explicit OwnedShared(std::shared_ptr<T> made) : object(std::move(made)), binding(*object) {}
    // Shared, because whoever passed the object in through Setup may hold on to it as well.
    std::shared_ptr<T> object;
    typename CompositionSlot<T>::Binding binding;
};

// The oldest pending conversation's id (the hot list, else the actor's), nothing on any error.
Task<std::optional<QString>> fetchOldestPendingForPrompt() {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) co_return std::nullopt;
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    // Ten seconds for each call, so a first call that times out and a second one can together take
    // about twenty.
    options.timeoutMicros = 10'000'000;
    for (const char *name : {"support_oldest_pending_hot_v1", "support_oldest_pending_actor_v1"}) {
        supabase::Answer answer;
        try {
            answer = co_await client->rpcAnswer(QString::fromLatin1(name), Json::object(), options);
        } catch (...) {
            // Only a call that throws moves on to the next function in the list.
            continue;
        }
        if (answer.value.isString()) {
            // Only text counts as an id, and text of nothing but spaces is treated as none.
            const QString id = answer.value.string().trimmed();
            if (!id.isEmpty()) co_return id;
        }
        // An answer without an id means nothing is pending and ends the search; the second
        // function is not asked to confirm it.
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

KavelinBootstrapOptions bootstrapOptions(const KavelinServices::Setup &setup, PluginRegistry &plugins, Clock &clock) {
    KavelinBootstrapOptions options = KavelinBootstrapOptions::fromBuildSettings(plugins.get<SecureStorage>(), clock);
    // The hook runs after the build settings are filled in, so it can override them, but before
    // the clock is set, so it cannot bring in a different clock.
    if (setup.adjustBootstrap) setup.adjustBootstrap(options);
    options.clock = &clock; // one clock for the whole flow
    return options;
}

KavelinRemoteFontLoader::Options fontOptions(Clock &clock) {
    // Fonts are loaded relative to the same approved origin that the build fixes for the
    // application.
    KavelinRemoteFontLoader::Options options{QUrl(build_settings::approvedOrigin())};
    options.clock = &clock;
    return options;
}

} // namespace

// Declared in dependency order: members are made top to bottom and ended bottom to top, each
// unbinding its accessor before its object ends.
struct KavelinServices::Parts {
    // The initialisers lean on members declared above them: pluginRegistry() reads the context and
    // ownPlugins, and the clock has to be bound before services take it. Moving a service above
    // those would hand it an object not yet built. A clock given in Setup is held by reference and
    // must outlive the root. The callbacks that capture this run only when their service is first
    // asked for, after construction.
    explicit Parts(Setup setup)
        : clock(setup.clock ? *setup.clock : Clock::system()), context(setup.context),
          clockBinding(clock), pluginsBinding(pluginRegistry()),
          foreground(pluginRegistry().get<AppLifecycle>()),
          readiness(clock),
          bootstrap(bootstrapOptions(setup, pluginRegistry(), clock)),
          users(setup.users ? setup.users : SessionUserSource::backend()),
          webVisitorSettings(clock), chatRuntimeSettings(clock), ssoState(clock),
          logout(KavelinLogoutService::backendOperations(clock), clock),
          conversationPopups(routes.object),
          conversationFeedback(clock),
          mediaRequests(ChatMediaRequestGate::defaultLimit),
          clipboard(setup.clipboard ? setup.clipboard : ChatClipboardImages::application()),
          voicePlayer(std::move(setup.voicePlayer)),
          voicePlaybackBinding([this]() -> VoicePlaybackController & { return voicePlaybackController(); }),
          voiceDrafts([registry = &pluginRegistry()]() { return registry->get<BoxStore>(); }, clock),
          privacyMasking(KavelinPrivacyMaskingController::Dependencies{
              [registry = &pluginRegistry()]() { return registry->get<PreferencesStore>(); }, users.object.get(), {},
              []() { return notifications::KavelinNotificationPlatform::clearPlatformNotifications(); }}),
          fontsBinding([this]() -> KavelinRemoteFontLoader & { return fontLoader(); }) {}

    // The host's registry is used but not owned, so it must outlive this root; without one, the
    // root's own registry takes its place.
    PluginRegistry &pluginRegistry() { return context.plugins ? *context.plugins : ownPlugins; }

    VoicePlaybackController &voicePlaybackController() {
        if (!voicePlayback) {
            // A factory from Setup replaces the audio engine player. It is called at most once,
            // because the controller is kept after the first request.
            std::unique_ptr<VoicePlaybackPlayer> player =
                voicePlayer ? voicePlayer() : std::make_unique<AudioEngineVoicePlaybackPlayer>();
            voicePlayback = std::make_unique<VoicePlaybackController>(std::move(player), clock);
        }
        return *voicePlayback;
    }

    ChatOutboxService &chatOutbox() {
        // Makes four objects in one go, in the order they need each other: the unread holds, the
        // outbox, the older-pending prompt and the send attempts. The outbox pointer tells whether
        // this has happened, so later calls return at once. The objects refer to each other by raw
        // pointer or reference and Parts owns them all.
        if (!outbox) {
            OutboxUnreadHoldService::Dependencies h;
            // The registry is asked when the callback runs, not now, so the preferences store need
            // not be there yet when the outbox is made.
            h.preferences = [registry = &pluginRegistry()]() { return registry->get<PreferencesStore>().get(); };
            // A local pointer that the callbacks copy, so they depend neither on this function's
            // scope nor on Parts itself.
            Clock *c = &clock;
            h.markUnreadDirect = [c](QString id) { return DirectChatService(nullptr, *c).markUnread(std::move(id)); };
            h.markReadDirect = [c](QString id) { return DirectChatService(nullptr, *c).markRead(std::move(id)); };
            h.isConversationOnScreen = [](const QString &id) { return ActiveChatTracker::instance().isConversationActive(id); };
            unreadHolds = std::make_unique<OutboxUnreadHoldService>(std::move(h));
            // Held conversations are marked unread in the inbox's own lists while an engine lives.
            InboxSyncService::bindUnreadHolds(*unreadHolds, [c](QString id) { return DirectChatService(nullptr, *c).markUnread(std::move(id)); });
            ChatOutboxService::Dependencies d;
            d.clock = &clock;
            d.supportFolder = utils::kavelinLocalDataFolder();
            d.openStore = [registry = &pluginRegistry()](const QString &folder) -> std::shared_ptr<BoxStore> {
                std::shared_ptr<BoxStore> store = registry->get<BoxStore>();
                // Without a box store plug-in the result is null; with one, the outbox gets a
                // store opened in the folder it names rather than the registry's own.
                return store ? store->openDurableIn(folder) : nullptr;
            };
            d.settings = &chatRuntimeSettings.object;
            // The outbox and the prompt below work on the same holds, so a hold released from the
            // dialog is gone for the outbox too.
            d.holds = unreadHolds.get();
            outbox = std::make_unique<ChatOutboxService>(std::move(d));
            ChatOutboxSendAttempts::Dependencies a;
            a.clock = &clock;
            // The same settings object as the outbox uses, so queueing and sending follow one set
            // of values.
            a.settings = &chatRuntimeSettings.object;
            VoiceDraftStore *drafts = &voiceDrafts.object;
            a.markVoiceSourcesSent = [drafts](const OutboxMessage &message, const QList<OutboxAttachment> &attachments) {
                markVoiceSourcesSent(message, attachments, drafts);
            };
            a.showNotice = [feedback = &conversationFeedback.object](const QString &text) { feedback->showNotice(nullptr, text); };
            SupportOlderPendingPrompt::Dependencies p;
            p.clock = &clock;
            p.popups = &conversationPopups.object;
            // Asked each time the prompt needs it, so the dialog opens over the root navigator of
            // that moment and not over one remembered from start-up.
            p.rootContext = []() -> QWidget * { return navigation::AppNavigator::key(); };
            p.fetchOldestPendingConversationId = []() { return fetchOldestPendingForPrompt(); };
            p.resolveBlockerLabel = [c](QString id) { return SupportBlockerLookup(nullptr, *c).resolveBlockerLabel(std::move(id)); };
            OutboxUnreadHoldService *holdsForPrompt = unreadHolds.get();
            p.releaseUnreadHold = [holdsForPrompt](QString id) { return holdsForPrompt->release(std::move(id)); };
            p.isConversationOnScreen = [](const QString &id) { return ActiveChatTracker::instance().isConversationActive(id); };
            // The dialog's button opens the chat page, the one way it opens.
            p.pushChatPage = [](QString id) { return SupportGuardBlocker::openConversation(std::move(id)); };
            olderPending = std::make_unique<SupportOlderPendingPrompt>(std::move(p));
            // The prompt has to exist before the send attempts, whose dialog callback captures
            // this pointer.
            SupportOlderPendingPrompt *prompt = olderPending.get();
            a.showOlderPendingDialog = [prompt](std::optional<QString> blocker, std::optional<QString> label, QString source) {
                return prompt->showOlderPendingDialog(std::move(blocker), std::move(label), std::move(source));
            };
            // Made last, because it takes the finished outbox and the callbacks prepared above.
            // Nothing here returns it; it is kept alive so that sending goes on with the outbox.
            outboxSend = std::make_unique<ChatOutboxSendAttempts>(*outbox, std::move(a));
        }
        return *outbox;
    }

    KavelinRemoteFontLoader &fontLoader() {
        // Each way to the loader, the slot and the accessor alike, comes through here, so there is
        // one loader for the root.
        if (!fonts) fonts = std::make_unique<KavelinRemoteFontLoader>(fontOptions(clock));
        return *fonts;
    }

    // The clock first: every timer of the services below runs on it.
    Clock &clock;
    // A copy of what the host passed in; the plug-ins and messenger it points to stay the host's.
    EngineContext context;
    // Declared above the plug-in binding and the services, since the registry they are given may
    // be this one.
    PluginRegistry ownPlugins;
    LocalMethodMessenger ownMessenger;
    // Code that still reads the process clock reads this root's while it lives.
    struct ClockBinding {
        // The initialiser reads the shared clock before the body replaces it; the other way round,
        // the root would remember its own clock as the previous one.
        explicit ClockBinding(Clock &clock) : previous(&Clock::shared()) { Clock::setShared(&clock); }
        ~ClockBinding() { Clock::setShared(previous); }
        // A copy would put the previous clock back as soon as it ended, while the original still
        // has to keep this root's clock in place.
        ClockBinding(const ClockBinding &) = delete;
        ClockBinding &operator=(const ClockBinding &) = delete;
        Clock *previous;
    } clockBinding;
    // The registry, for code that is not handed a plug-in (`host_plugins`).
    CompositionSlot<PluginRegistry>::Binding pluginsBinding;
    // State that code keeps in one place (the media layer's caches and memos), made on first
    // use and ended after every service below.
    Owned<CompositionScope> scope;

    // The host's lifecycle and the text scale the toolkit reads.
    Owned<ForegroundState> foreground;
    Owned<TextScale> textScale;
    // The backend: its readiness, the client's home, the bootstrap that makes the client, the
    // signed-in user.
    Owned<SupabaseReadiness> readiness;
    Owned<supabase::SupabaseClientHome> backendClient;
    Owned<KavelinBootstrap> bootstrap;
    // The privacy controller below is given a raw pointer to this object, so the user source must
    // be made before it and end after it.
    OwnedShared<SessionUserSource> users;
    // The small process-wide services.
    Owned<ActorService> actor;
    Owned<PresenceService> presence;
    // The conversation popup registry is built from this object and has to stay below it.
    Owned<CurrentRouteService> routes;
    Owned<WebFreezeGuard> freezeGuard;
    Owned<AppSleepNetworkGate> sleepGate;
    Owned<SessionStateCoordinator> sessionState;
    Owned<KavelinNotificationNavigation> navigation;
    // Settings read from the backend.
    Owned<WebVisitorSessionService> webVisitorSession;
    Owned<WebVisitorChatRuntimeSettingsStore> webVisitorSettings;
    // The outbox and its send attempts take a pointer to this store; both are declared further
    // down and so end before it.
    Owned<KavelinChatRuntimeSettingsStore> chatRuntimeSettings;
    // Access (and where the selected workspace is kept), the sign-on's memory and signing out.
    Owned<KavelinWorkspaceStore> workspaceStore;
    Owned<KavelinAccessPreflight> accessPreflight;
    Owned<KavelinSsoSessionState> ssoState;
    Owned<KavelinShiftAccessReader> shiftAccess;
    Owned<KavelinLogoutService> logout;
    // Caches and channels of the screens.
    Owned<TeamInboxSenderProfileColorCache> senderProfileColors;
    Owned<KavelinConversationPopupRegistry> conversationPopups;
    Owned<ConversationLatestRequests> latestRequests;
    Owned<ConversationFeedback> conversationFeedback;
    // Media and voice.
    Owned<ChatMediaRequestGate> mediaRequests;
    OwnedShared<ChatClipboardImages> clipboard;
    Owned<ChatStorageClient> storageClient;
    Owned<VoicePlaybackSpeed> voiceSpeed;
    // Kept from Setup until the controller is first needed. Empty means the audio engine player is
    // used.
    std::function<std::unique_ptr<VoicePlaybackPlayer>()> voicePlayer;
    std::unique_ptr<VoicePlaybackController> voicePlayback;
    // Placed after the controller's pointer, so the slot is unbound before the controller ends and
    // no lookup can reach a destroyed one.
    CompositionSlot<VoicePlaybackController>::LazyBinding voicePlaybackBinding;
    Owned<VoiceDraftStore> voiceDrafts;
    // Privacy, then the typefaces (their loader made on first use).
    Owned<KavelinPrivacyMaskingController> privacyMasking;
    std::unique_ptr<KavelinRemoteFontLoader> fonts;
    CompositionSlot<KavelinRemoteFontLoader>::LazyBinding fontsBinding;
    // The chat outbox (made on first use), ended before the services it works with.
    std::unique_ptr<OutboxUnreadHoldService> unreadHolds;
    // Takes a raw pointer to unreadHolds, so it has to stay below it; outboxSend in turn takes a
    // reference to the outbox and stays below this.
    std::unique_ptr<ChatOutboxService> outbox;
    std::unique_ptr<ChatOutboxSendAttempts> outboxSend;
    std::unique_ptr<SupportOlderPendingPrompt> olderPending;
    // The host's method channels, for the self-update steps that cannot be handed them.
    std::optional<CompositionSlot<MethodMessenger>::Binding> messengerBinding;
    // Pages that send reach the outbox through its slot; made on the first one's use.
    CompositionSlot<ChatOutboxService>::LazyBinding outboxBinding{[this]() -> ChatOutboxService & { return chatOutbox(); }};
    // Screens whose sends a guard refuses lead the agent on through the outbox's prompt.
    CompositionSlot<SupportOlderPendingPrompt>::LazyBinding olderPendingBinding{[this]() -> SupportOlderPendingPrompt & {
        // Called for its effect alone: it makes the prompt together with the outbox, and until
        // then olderPending is null.
        chatOutbox();
        return *olderPending;
    }};
    // The root itself, bound once everything it owns exists.
    std::optional<CompositionSlot<KavelinServices>::Binding> rootBinding;
};

KavelinServices::KavelinServices(Setup setup) : _parts(std::make_unique<Parts>(std::move(setup))) {
    // messenger() goes through _parts, which is set only once Parts is complete, so this binding
    // cannot be made in the constructor of Parts.
    _parts->messengerBinding.emplace(messenger());
    _parts->rootBinding.emplace(*this);
}

// Defined here because deleting Parts through the unique_ptr needs its full definition, which only
// this file has.
KavelinServices::~KavelinServices() = default;

// The slot is filled at the very end of the constructor, so code that runs while the services are
// being built cannot reach the root this way.
KavelinServices &KavelinServices::current() { return CompositionSlot<KavelinServices>::get(); }

Clock &KavelinServices::clock() { return _parts->clock; }
PluginRegistry &KavelinServices::plugins() { return _parts->pluginRegistry(); }
MethodMessenger &KavelinServices::messenger() {
    // The host's messenger is used when there is one, else the root's own, so callers get a usable
    // reference either way.
    return _parts->context.messenger ? *_parts->context.messenger : _parts->ownMessenger;
}
// This and the accessors below return references into Parts, valid only as long as the root lives.
const QStringList &KavelinServices::arguments() const { return _parts->context.arguments; }
const QString &KavelinServices::dataDir() const { return _parts->context.dataDir; }

ForegroundState &KavelinServices::foreground() { return _parts->foreground.object; }
TextScale &KavelinServices::textScale() { return _parts->textScale.object; }
SupabaseReadiness &KavelinServices::readiness() { return _parts->readiness.object; }
KavelinBootstrap &KavelinServices::bootstrap() { return _parts->bootstrap.object; }
SessionUserSource &KavelinServices::users() { return *_parts->users.object; }
ActorService &KavelinServices::actor() { return _parts->actor.object; }
PresenceService &KavelinServices::presence() { return _parts->presence.object; }
CurrentRouteService &KavelinServices::routes() { return _parts->routes.object; }
KavelinNotificationNavigation &KavelinServices::navigation() { return _parts->navigation.object; }
WebVisitorChatRuntimeSettingsStore &KavelinServices::webVisitorSettings() { return _parts->webVisitorSettings.object; }
KavelinChatRuntimeSettingsStore &KavelinServices::chatRuntimeSettings() { return _parts->chatRuntimeSettings.object; }
KavelinAccessPreflight &KavelinServices::accessPreflight() { return _parts->accessPreflight.object; }
KavelinShiftAccessReader &KavelinServices::shiftAccess() { return _parts->shiftAccess.object; }
KavelinLogoutService &KavelinServices::logout() { return _parts->logout.object; }
TeamInboxSenderProfileColorCache &KavelinServices::senderProfileColors() { return _parts->senderProfileColors.object; }
KavelinConversationPopupRegistry &KavelinServices::conversationPopups() { return _parts->conversationPopups.object; }
ConversationFeedback &KavelinServices::conversationFeedback() { return _parts->conversationFeedback.object; }
ChatMediaRequestGate &KavelinServices::mediaRequests() { return _parts->mediaRequests.object; }
VoiceDraftStore &KavelinServices::voiceDrafts() { return _parts->voiceDrafts.object; }
KavelinPrivacyMaskingController &KavelinServices::privacyMasking() { return _parts->privacyMasking.object; }
// Makes the loader if it does not exist yet, where most accessors here only hand out an object
// that is already there.
KavelinRemoteFontLoader &KavelinServices::fonts() { return _parts->fontLoader(); }
// The first call builds the whole outbox group, including the prompt and the send attempts, and
// binds the unread holds to the inbox.
ChatOutboxService &KavelinServices::chatOutbox() { return _parts->chatOutbox(); }
SupportOlderPendingPrompt &KavelinServices::olderPendingPrompt() {
    // The prompt comes into being with the outbox, so without this call the pointer below could
    // still be null.
    _parts->chatOutbox();
    return *_parts->olderPending;
}

} // namespace kavelin::app
