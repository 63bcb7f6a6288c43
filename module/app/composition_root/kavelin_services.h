#pragma once

#include "engine/engine_context.h"

#include <functional>
#include <memory>

class Clock;

namespace kavelin::access {
class KavelinAccessPreflight;
class WebVisitorChatRuntimeSettingsStore;
}

namespace kavelin::identity {
class KavelinLogoutService;
}

namespace kavelin::message {
class ChatClipboardImages;
class ChatMediaRequestGate;
class ConversationFeedback;
class KavelinChatRuntimeSettingsStore;
class KavelinConversationPopupRegistry;
class TeamInboxSenderProfileColorCache;
class ChatOutboxService;
class SupportOlderPendingPrompt;
class VoiceDraftStore;
class VoicePlaybackPlayer;
}

namespace kavelin::navigation {
class KavelinNotificationNavigation;
}

namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::services {
class ActorService;
class CurrentRouteService;
class PresenceService;
class SessionUserSource;
class SupabaseReadiness;
}

namespace kavelin::shift_access {
class KavelinShiftAccessReader;
}

namespace kavelin::startup {
class KavelinBootstrap;
struct KavelinBootstrapOptions;
}

namespace kavelin::ui {
class ForegroundState;
class TextScale;
}

namespace kavelin::widgets {
class KavelinRemoteFontLoader;
}

namespace kavelin::app {

using namespace kavelin::access;
using namespace kavelin::identity;
using namespace kavelin::message;
using namespace kavelin::navigation;
using namespace kavelin::privacy;
using namespace kavelin::services;
using namespace kavelin::shift_access;
using namespace kavelin::startup;
using namespace kavelin::ui;
using namespace kavelin::widgets;

// The module's composition root. The module's entry makes one when the host starts it; it makes
// every process-wide service in dependency order (the clock, what the host handed over, the
// backend's readiness and bootstrap, the session and actor sources, access, caches, media, voice,
// privacy, fonts), hands each the others it needs by reference, owns them and ends them in
// reverse order. The services' own accessors (`X::instance()`) reach the current root's object;
// a root made while another exists (a test's) stands in for it until it ends.
class KavelinServices final {
public:
    struct Setup {
        EngineContext context;    // what the host handed over; no registry: an empty one of the root
        Clock *clock = nullptr;   // nullptr: the system clock
        // The signed-in user; none: the backend client's session.
        std::shared_ptr<SessionUserSource> users;
        // The image side of the clipboard; none: the application clipboard.
        std::shared_ptr<ChatClipboardImages> clipboard;
        // The voice player, made on first use; none: the application's audio player.
        std::function<std::unique_ptr<VoicePlaybackPlayer>()> voicePlayer;
        // The bootstrap's settings (its clock is the root's); none: the build settings and the
        // registered secure storage.
        std::function<void(KavelinBootstrapOptions &)> adjustBootstrap;
    };

    explicit KavelinServices(Setup setup);
    ~KavelinServices();
    KavelinServices(const KavelinServices &) = delete;
    KavelinServices &operator=(const KavelinServices &) = delete;

    // The root in charge; stops the process when there is none.
    static KavelinServices &current();

    Clock &clock();
    PluginRegistry &plugins();
    MethodMessenger &messenger();
    const QStringList &arguments() const;
    const QString &dataDir() const;

    ForegroundState &foreground();
    TextScale &textScale();
    SupabaseReadiness &readiness();
    KavelinBootstrap &bootstrap();
    SessionUserSource &users();
    ActorService &actor();
    PresenceService &presence();
    CurrentRouteService &routes();
    KavelinNotificationNavigation &navigation();
    WebVisitorChatRuntimeSettingsStore &webVisitorSettings();
    KavelinChatRuntimeSettingsStore &chatRuntimeSettings();
    KavelinAccessPreflight &accessPreflight();
    KavelinShiftAccessReader &shiftAccess();
    KavelinLogoutService &logout();
    TeamInboxSenderProfileColorCache &senderProfileColors();
    KavelinConversationPopupRegistry &conversationPopups();
    ConversationFeedback &conversationFeedback();
    ChatMediaRequestGate &mediaRequests();
    VoiceDraftStore &voiceDrafts();
    // The chat outbox of the process with its send attempts, made on first use; it starts once
    // the backend is ready and something awaits it.
    ChatOutboxService &chatOutbox();
    // The oldest-pending dialog and the chat page's navigation lock (its page slot filled by the
    // chat page); made with the outbox.
    SupportOlderPendingPrompt &olderPendingPrompt();
    KavelinPrivacyMaskingController &privacyMasking();
    KavelinRemoteFontLoader &fonts();

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

} // namespace kavelin::app
