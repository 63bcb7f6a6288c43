/*
 * Turns the customer's call permission into the look of a phone button and opens the calling
 * dialog when it is pressed. Timers, the return to the foreground and the end of the dialog lead
 * to refreshOf, which reads the permission and then has repaintButton draw it. When a status cache
 * exists, the cache holds the permission and _permission is a copy taken at repaint. The
 * coroutines are static and take a QPointer, because the widget can be destroyed while they wait.
 */
#include "chat_header_actions/whatsapp_calling_header_action.h"

#include "feedback/feedback_messenger.h"
#include "calls/whatsapp_call_status_cache.h"
#include "chat_header_actions/whatsapp_call_glass_dialog.h"
#include "chat_header_actions/whatsapp_calling_dialog.h"
#include "chat_header_actions/whatsapp_permission_notifications.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/foreground_state.h"
#include "ui/overlay_host.h"

#include <QHBoxLayout>
#include <QTimer>

namespace kavelin::message {

using namespace kavelin::services;
using namespace kavelin::theme;

// _options must stay declared before _clock in the class, since the clock is picked from the
// options that were just moved in. A clock passed in is held by reference and has to outlive the
// widget.
WhatsAppCallingHeaderAction::WhatsAppCallingHeaderAction(QString conversationId, std::optional<QString> workspaceId,
                                                         QWidget *parent, Options options)
    : QWidget(parent), _conversationId(std::move(conversationId)), _workspaceId(std::move(workspaceId)),
      _options(std::move(options)), _clock(_options.clock ? *_options.clock : Clock::shared()) {
    setObjectName(QStringLiteral("whatsapp-calling-action"));
    _button = new KavelinCompactHeaderActionButton({}, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_button);
    // Sets _statusCache, which the first repaint peeks into, so a permission already cached is
    // drawn without waiting for a read.
    resolveStore();
    repaintButton();
    // While the button shows, the agent hears of customers who have just allowed calls.
    _notifications = new WhatsAppPermissionNotifications(this, {_options.clock, _options.client});
    QPointer<WhatsAppCallingHeaderAction> self(this);
    // After the first frame, then every 30 s; the refresh itself skips a covered header.
    QTimer::singleShot(0, this, [self]() {
        if (!self) return;
        auto task = self->refresh();
        (void)task;
    });
    _timer = _clock.periodic(kRefreshMicros, [self]() {
        if (!self) return;
        auto task = self->refresh();
        (void)task;
    });
    connect(&ui::ForegroundState::shared(), &ui::ForegroundState::foregroundChanged, this, [self](bool foreground) {
        if (!self || !foreground) return;
        auto task = self->refresh();
        (void)task;
    });
}

WhatsAppCallingHeaderAction::~WhatsAppCallingHeaderAction() { _timer.cancel(); }

// Looks the client up on every call, because it can appear or be replaced while the header lives.
// A different client drops the repository built on the old one; with the same client the
// repository is reused.
std::shared_ptr<const WhatsAppCallingRepository> WhatsAppCallingHeaderAction::resolveStore() {
    supabase::SupabaseClient *client = _options.client ? _options.client() : SupabaseReady::clientOrNull();
    if (client != _client.data()) {
        _client = client;
        _repository.reset();
    }
    _statusCache = WhatsAppCallStatusCache::forClient(client);
    if (!_repository && client)
        _repository = std::make_shared<const WhatsAppCallingRepository>(client, _workspaceId, &_clock);
    return _repository;
}

void WhatsAppCallingHeaderAction::setConversation(const QString &conversationId, const std::optional<QString> &workspaceId) {
    if (conversationId == _conversationId && workspaceId == _workspaceId) return;
    _conversationId = conversationId;
    _workspaceId = workspaceId;
    // A read still waiting holds the old number and drops its answer when it resumes: started at
    // 3, it finds 4 and stops before it can touch the new conversation's state.
    ++_generation;
    _repository.reset();
    _permission.reset();
    // The flag may belong to the abandoned read. Left set, it would make the refresh below return
    // at once.
    _refreshing = false;
    resolveStore();
    repaintButton();
    auto task = refresh();
    (void)task;
}

bool WhatsAppCallingHeaderAction::covered() const {
    return !isVisible() || callScreenCovered(const_cast<WhatsAppCallingHeaderAction *>(this));
}

WhatsAppCallButtonPresentation WhatsAppCallingHeaderAction::presentation() const {
    return presentWhatsAppCallPermission(_permission, _clock.now());
}

// Draws from the cache when there is one, even if its entry is empty, so _permission can also go
// back to unknown here.
void WhatsAppCallingHeaderAction::repaintButton() {
    // A permission another screen read shows at once.
    if (_statusCache) _permission = _statusCache->peek(_workspaceId, _conversationId);
    // One instant serves both the presentation and the paused test, so a permission that runs out
    // between two clock reads cannot give a colour and an icon that disagree.
    const Instant now = _clock.now();
    const WhatsAppCallButtonPresentation shown = presentWhatsAppCallPermission(_permission, now);
    // Paused means the customer has agreed but the provider does not let a call start at present.
    const bool paused = whatsappPermissionGranted(_permission, now) && !_permission->providerAllowsStart;
    KavelinCompactHeaderActionButton::Options options;
    options.icon = paused ? ConversationTileIcon::phonePaused : ConversationTileIcon::phone;
    options.tooltip = shown.tooltip;
    options.iconColor = shown.color(kavelinThemeOf(this));
    options.controlId = QStringLiteral("whatsapp-calling-action");
    QPointer<WhatsAppCallingHeaderAction> self(this);
    options.onPressed = [self]() {
        if (!self) return;
        auto task = self->open();
        (void)task;
    };
    _button->setOptions(options);
}

Task<void> WhatsAppCallingHeaderAction::refresh() { return refreshOf(QPointer(this)); }

Task<void> WhatsAppCallingHeaderAction::refreshOf(QPointer<WhatsAppCallingHeaderAction> self) {
    if (!self) co_return;
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->resolveStore();
    // Several triggers can arrive together; the flag lets one read run at a time for the current
    // conversation. A skipped refresh is not queued, the next trigger tries again.
    if (self->_refreshing || !ui::ForegroundState::shared().isForeground() || !repository || self->covered()) co_return;
    self->_refreshing = true;
    const quint64 generation = self->_generation;
    // Copied before the wait, since setConversation can change the members while the read is under
    // way.
    const QString conversationId = self->_conversationId;
    std::optional<WhatsAppCallPermission> permission;
    const QPointer<WhatsAppCallStatusCache> cache = self->_statusCache;
    const std::optional<QString> workspaceId = self->_workspaceId;
    try {
        if (cache) permission = co_await cache->refresh(repository, workspaceId, conversationId);
        else permission = co_await repository->permission(conversationId);
    } catch (...) {
        // A failed read leaves the previous permission on screen and says nothing.
    }
    // On a changed generation _refreshing is left alone, as it now belongs to the read of the new
    // conversation.
    if (!self || self->_generation != generation) co_return;
    // With a cache the result is not stored here: repaintButton fetches it from there.
    if (permission && !self->_statusCache) self->_permission = std::move(permission);
    self->repaintButton();
    self->_refreshing = false;
}

Task<void> WhatsAppCallingHeaderAction::open() { return openOf(QPointer(this)); }

Task<void> WhatsAppCallingHeaderAction::openOf(QPointer<WhatsAppCallingHeaderAction> self) {
    if (!self) co_return;
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->resolveStore();
    if (!repository) {
        if (FeedbackMessenger *messenger = feedback::messengerOf(self)) {
            SnackBar bar;
            bar.text = QStringLiteral("Le serveur des appels est indisponible actuellement.");
            bar.showCloseIcon = true;
            bar.durationMicros = seconds(4);
            messenger->showSnackBar(bar);
        }
        co_return;
    }
    co_await WhatsAppCallingDialog::show(self, self->_conversationId, repository, self->_permission, &self->_clock);
    if (!self) co_return;
    // The permission may have changed while the dialog was open, so it is read again rather than
    // left until the next timer tick.
    co_await refreshOf(self);
}

} // namespace kavelin::message
