/*
 * Finds out which customers newly allowed calls and announces them in a snack bar. Timer,
 * foreground and unmasking events start tickOf, which passes its gates, claims the user in two
 * tables shared by the observers, asks the watch and removes requests already told. The bar is
 * shown first and the request ids are stored after it, so a request that could not be shown is not
 * marked as told. For a single customer the bar's action leads to openFor, which checks the
 * situation afresh.
 */
#include "chat_header_actions/whatsapp_permission_notifications.h"

#include "feedback/feedback_messenger.h"
#include "chat_header_actions/whatsapp_call_glass_dialog.h"
#include "chat_header_actions/whatsapp_calling_dialog.h"
#include "plugin_api/plugin_registry.h"
#include "plugin_api/preferences_store.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/json/json_document.h"
#include "runtime/composition/composition_slot.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "ui/foreground_state.h"
#include "ui/overlay_host.h"

#include <QCryptographicHash>
#include <QHash>
#include <QTimer>

namespace kavelin::message {

namespace permission_notices {

// One visible observer speaks for a user; a tick per user at a time.
QHash<QString, QPointer<WhatsAppPermissionNotifications>> &visibleOwners() {
    static QHash<QString, QPointer<WhatsAppPermissionNotifications>> owners;
    return owners;
}

// The observer whose tick runs for each user; a tick of an observer that is gone runs no more.
QHash<QString, QPointer<WhatsAppPermissionNotifications>> &activeActors() {
    static QHash<QString, QPointer<WhatsAppPermissionNotifications>> actors;
    return actors;
}

// Null when no plugin registry is in place; tickOf then ends before it asks the watch, since it
// could not tell old requests from new ones.
std::shared_ptr<PreferencesStore> preferences() {
    if (PluginRegistry *registry = CompositionSlot<PluginRegistry>::getOrNull()) return registry->get<PreferencesStore>();
    return nullptr;
}

// A missing key is read as empty text, and list entries that are not strings are skipped. The
// stored order is kept, because tickOf trims from the front.
QStringList storedIds(const PreferencesStore &store, const QString &key) {
    QStringList ids;
    const std::optional<QString> text = store.getString(key);
    const json::DocumentResult list = json::readDocument(text ? text->toUtf8() : QByteArray());
    for (const json::View id : list.root().items())
        if (id.isString()) ids.append(id.string());
    return ids;
}

} // namespace permission_notices

WhatsAppPermissionNotifications::WhatsAppPermissionNotifications(QWidget *owner, Options options)
    : QObject(owner), _owner(owner), _options(std::move(options)), _clock(_options.clock ? *_options.clock : Clock::shared()) {
    QPointer<WhatsAppPermissionNotifications> self(this);
    // Shared by the triggers below, which may fire close together; tickOf itself turns away a tick
    // that comes too early.
    const auto run = [self]() {
        if (!self) return;
        auto task = self->tick();
        (void)task;
    };
    QTimer::singleShot(0, this, run);
    _timer = _clock.periodic(kTickMicros, run);
    connect(&ui::ForegroundState::shared(), &ui::ForegroundState::foregroundChanged, this, [run](bool foreground) {
        if (foreground) run();
    });
    // Reacts when masking is switched off, as active() is false while it is on and requests may
    // have been held back meanwhile.
    _privacySubscription = privacy::KavelinPrivacyMaskingController::instance().onChanged([run](bool enabled) {
        if (!enabled) run();
    });
}

WhatsAppPermissionNotifications::~WhatsAppPermissionNotifications() { _timer.cancel(); }

// The hash keeps the user id out of the key in plain form and gives a fixed length of 64 hex
// digits after the prefix. A change to either part would leave the lists stored so far unread.
QString WhatsAppPermissionNotifications::storageKey(const QString &userId) {
    return QStringLiteral("kavelin.call_permission.seen.") +
           QString::fromLatin1(QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The number counts the whole list while at most three names are given: five items read as "5
// contacts" followed by the first three names. tickOf calls this with at least one item.
QString WhatsAppPermissionNotifications::announcement(const QList<WhatsAppPermissionWatchItem> &items) {
    if (items.size() == 1)
        return items.first().name + QStringLiteral(" a autorisé les appels WhatsApp. Vous pouvez vérifier et lancer l’appel.");
    QStringList names;
    for (int i = 0; i < items.size() && i < 3; ++i) names.append(items.at(i).name);
    return QString::number(items.size()) + QStringLiteral(" contacts ont autorisé les appels WhatsApp : ") +
           names.join(QStringLiteral(", ")) + QLatin1Char('.');
}

bool WhatsAppPermissionNotifications::active() const {
    if (!_owner || !_owner->isVisible()) return false;
    if (privacy::KavelinPrivacyMaskingController::instance().enabled()) return false;
    if (!ui::ForegroundState::shared().isForeground()) return false;
    return !callScreenCovered(_owner);
}

Task<void> WhatsAppPermissionNotifications::tick() { return tickOf(QPointer(this)); }

Task<void> WhatsAppPermissionNotifications::tickOf(QPointer<WhatsAppPermissionNotifications> self) {
    using namespace permission_notices;
    if (!self) co_return;
    const QPointer<supabase::SupabaseClient> client =
        self->_options.client ? self->_options.client() : services::SupabaseReady::clientOrNull();
    if (!client) co_return;
    Clock *clock = &self->_clock;
    WhatsAppPermissionWatchRepository watch(client, clock);
    const std::optional<QString> user = watch.userId();
    // Checked before the tables are touched, so an observer that is hidden, masked or already
    // checking does not claim the user.
    if (!user || !self->active() || self->_feedback.busy()) co_return;
    const QPointer<WhatsAppPermissionNotifications> speaker = visibleOwners().value(*user);
    // Another observer keeps the role as long as it is active; once it is hidden, covered or
    // destroyed, this one takes over.
    if (speaker && speaker != self && speaker->active()) co_return;
    visibleOwners().insert(*user, self);
    if (activeActors().value(*user)) co_return;
    activeActors().insert(*user, self);
    const QString userId = *user;
    // Frees the user's entry on every way out, including the early returns and an exception.
    // Without it a tick that ended early would block later ticks for this user while its observer
    // lives.
    struct Release {
        QString user;
        ~Release() { activeActors().remove(user); }
    } release{userId};
    try {
        const std::shared_ptr<PreferencesStore> store = preferences();
        if (!store) co_return;
        const QString key = storageKey(userId);
        // The ids seen in memory belong to one user and must not hide requests from the next one
        // who signs in.
        if (self->_lastUserId != user) {
            self->_feedback.seenRequestIds().clear();
            self->_lastUserId = user;
        }
        const QStringList stored = storedIds(*store, key);
        const auto stillWanted = [self]() { return self && self->active(); };
        const QList<WhatsAppPermissionWatchItem> items =
            co_await self->_feedback.check(watch, clock->now(), stillWanted);
        // The wait may have outlasted the screen or the session, and an answer fetched for one
        // user must not be told to another.
        if (!self || !self->active() || watch.userId() != user) co_return;
        // With a and b stored and b and c returned, only c is announced, and a, b, c are stored
        // afterwards.
        QList<WhatsAppPermissionWatchItem> fresh;
        for (const WhatsAppPermissionWatchItem &item : items)
            if (!stored.contains(item.requestId)) fresh.append(item);
        if (fresh.isEmpty()) co_return;
        FeedbackMessenger *messenger = feedback::messengerOf(self->_owner);
        if (!messenger) co_return; // told only once it was shown
        SnackBar bar;
        bar.text = announcement(fresh);
        bar.showCloseIcon = true;
        bar.durationMicros = seconds(10);
        bar.persist = true; // the agent may be away: it stays until closed or its action runs
        bar.clock = clock;
        bar.actionLabel = fresh.size() == 1 ? QStringLiteral("Vérifier l’appel") : QStringLiteral("Compris");
        if (fresh.size() == 1) {
            // Copied into the action, which can run long after this coroutine and its list are
            // gone.
            const WhatsAppPermissionWatchItem item = fresh.first();
            bar.onAction = [self, item, client, userId]() {
                if (self) self->openFor(item, client, userId);
            };
        }
        messenger->showSnackBar(bar);
        // New ids go to the end and the surplus leaves from the front: 99 stored and 3 new make
        // 102, so the two oldest are dropped to stay at kStoredIds.
        QStringList updated = stored;
        for (const WhatsAppPermissionWatchItem &item : fresh) {
            self->_feedback.seenRequestIds().insert(item.requestId);
            updated.append(item.requestId);
        }
        while (updated.size() > kStoredIds) updated.removeFirst();
        Json list = Json::array();
        for (const QString &id : std::as_const(updated)) list.push_back(id.toStdString());
        store->setString(key, QString::fromUtf8(json::dump(list)));
    } catch (...) {
        // A failed tick (preferences, watch) ends silently; the next one tries again.
    }
}

// Runs when the agent presses the bar's action, perhaps much later, so the client, the screen and
// the signed-in user are checked again; if one no longer fits, the press does nothing. The
// repository is built for the item's workspace, which need not be that of the chat on screen, and
// the dialog starts without a known permission.
void WhatsAppPermissionNotifications::openFor(const WhatsAppPermissionWatchItem &item,
                                              QPointer<supabase::SupabaseClient> client, QString userId) {
    if (!client || !active() || WhatsAppPermissionWatchRepository(client).userId() != userId) return;
    auto repository = std::make_shared<const WhatsAppCallingRepository>(client, item.workspaceId, &_clock);
    auto task = WhatsAppCallingDialog::show(_owner, item.conversationId, std::move(repository), std::nullopt, &_clock);
    (void)task;
}

} // namespace kavelin::message
