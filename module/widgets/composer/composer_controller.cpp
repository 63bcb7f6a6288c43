/*
 * Connects a chat input bar's configuration to its mutable state and keeps the two consistent
 * while the host changes them. The support object holds the configuration and the mounted flag,
 * and the controller turns its rebuild and focus requests into signals for the view. start()
 * attaches the text listener, restores a kept draft and then hands the actions to the host;
 * update() compares old and new configuration to decide what to resync; dispose() disconnects and
 * unmounts. Sending depends on two facts, the host's gate and a fingerprint lock, which are
 * combined in sendLocked.
 */
#include "composer/composer_controller.h"

#include "composer/composer_draft_keeper.h"

#include "cache/actor_cache_key.h"
#include "chat_models/quick_reply_rules.h"
#include "chat_rules/owner_checks.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/supabase_client.h"

#include <QRegularExpression>

namespace kavelin::message {

using namespace kavelin::cache;

namespace composer_controller {

// Makes drafts that differ only in case or spacing compare equal: " Hello   World " becomes "hello
// world". The Unicode option lets \s match non-ASCII spaces as well.
QString collapseForFingerprint(const QString &text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString result = text.trimmed();
    result.replace(spaces, QStringLiteral(" "));
    return result.toLower();
}

// The first key holding a string or a number wins; a number comes back as its JSON text, so 12
// gives "12". An empty string counts as found and ends the search, while null, objects and other
// types are passed over.
QString firstText(const Json &payload, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const Json &value = json::member(payload, key);
        if (value.is_string()) return json::string(value);
        if (value.is_number()) return QString::fromUtf8(json::dump(value));
    }
    return {};
}

// A payload without a usable duration gets "0", so it yields the same key as one whose duration is
// the number 0.
QString durationText(const Json &payload) {
    for (const char *key : {"durationMs", "duration_ms"}) {
        const Json &value = json::member(payload, key);
        if (value.is_number() || value.is_string()) return firstText(payload, {key});
    }
    return QStringLiteral("0");
}

// Joins type, mime, location and duration with "#". Type and mime are lowercased, but the location
// keeps its case: type "Image", mime "image/PNG", path "a/B.png" and no duration give
// "image#image/png#a/B.png#0".
QString mediaKey(const Json &payload) {
    return QStringList{firstText(payload, {"type", "media_type", "kind"}).trimmed().toLower(),
                       firstText(payload, {"mime", "media_type"}).trimmed().toLower(),
                       firstText(payload, {"path", "url", "name"}).trimmed(), durationText(payload)}
        .join(QLatin1Char('#'));
}

// The store seen only under a signed-in actor's scope: rows kept while nobody is signed in (or
// the backend client is not ready yet) would be shared by every such actor.
class SignedInOnlyQuickReplyStore final : public QuickRepliesCacheStore {
public:
    explicit SignedInOnlyQuickReplyStore(std::shared_ptr<QuickRepliesCacheStore> inner) : _inner(std::move(inner)) {}
    std::optional<QuickReplyRows> read(const QString &scope) const override {
        if (anonymous(scope)) return std::nullopt;
        return _inner->read(scope);
    }
    void write(const QString &scope, const QuickReplyRows &rows) override {
        if (!anonymous(scope)) _inner->write(scope, rows);
    }
    void clearAll() override { _inner->clearAll(); }

private:
    // A prefix test: an empty scope or one starting with "anon" makes reads miss and writes do
    // nothing.
    static bool anonymous(const QString &scope) { return scope.isEmpty() || scope.startsWith(QLatin1String("anon")); }
    std::shared_ptr<QuickRepliesCacheStore> _inner;
};

} // namespace composer_controller

// ---- Support ----

ComposerSupport::ComposerSupport() {
    // Must exist before the controller's constructor assigns the working cache into it, because
    // quickRepliesCache() dereferences the pointer without a check.
    _cache = std::make_unique<QuickRepliesCache>(nullptr, nullptr);
}

// The change runs before the rebuild request, so the view draws the new state.
void ComposerSupport::refresh(const std::function<void()> &change) {
    if (!_mounted) return;
    if (change) change();
    if (_rebuild) _rebuild();
}

void ComposerSupport::rebuild() const {
    if (_mounted && _rebuild) _rebuild();
}

void ComposerSupport::refocusInput() const {
    if (_mounted && _refocus) _refocus();
}

// The offer sheet's feedback scope is asked first; the bar's own notice is used only when route()
// returns false, so a message isn't shown twice.
void ComposerSupport::showNotice(const QString &message) const {
    if (_ombrevoFeedback.route(message)) return;
    if (_bar.onNotice) _bar.onNotice(ComposerNotice{message, std::nullopt, {}, std::nullopt});
}

// An explicit grant wins over ownership, and a non-owner without one is refused before the shared
// check. The message:: qualifier is needed to reach the free function, since the plain name would
// find this member.
bool ComposerSupport::hasKavelinAccess() const {
    if (_bar.kavelinAccessGranted) return true;
    if (!_bar.isOwner) return false;
    return message::hasKavelinAccess(_bar.isOwner);
}

// Attachments still being sent count even when the list is already empty, so a quick reply isn't
// dispatched in the middle of that send.
bool ComposerSupport::hasPendingAttachments() const {
    return !_bar.pendingAttachments.isEmpty() || _bar.attachmentsSending;
}

Clock &ComposerSupport::clock() const { return _bar.clock ? *_bar.clock : Clock::shared(); }

supabase::SupabaseClient *ComposerSupport::backend() const {
    return _bar.backend ? _bar.backend : supabase::SupabaseClient::shared();
}

QString ComposerSupport::stableActorKey() const {
    return _bar.stableActorKey ? _bar.stableActorKey() : ActorCacheKey::resolveStable();
}

// A callback from the host has the last word, even when it answers with no user; the backend
// session is read only without one. A session with an empty user id counts as signed out.
std::optional<QString> ComposerSupport::signedInUserId() const {
    if (_bar.signedInUserId) return _bar.signedInUserId();
    supabase::SupabaseClient *client = backend();
    if (!client) return std::nullopt;
    const auto session = client->auth().currentSession();
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

std::shared_ptr<QuickRepliesCacheStore> ComposerSupport::cacheStore() const {
    return _bar.quickReplyCacheStore ? _bar.quickReplyCacheStore : createQuickRepliesCacheStore();
}

// ---- Controller ----

ComposerController::ComposerController(ChatInputBarConfig bar, QObject *parent) : QObject(parent) {
    // The configuration goes in first: the cache store, the backend and the cache scope below are
    // all read from it.
    _support.setBar(std::move(bar));
    _support.setRebuild([this]() { emit rebuildRequested(); });
    _support.setRefocus([this]() { emit focusRequested(); });
    // The cache is read through the scope in force at each call: the actor signed in now and
    // this bar's workspace.
    auto store = _support.cacheStore();
    _support.quickRepliesCache() = QuickRepliesCache(std::make_shared<composer_controller::SignedInOnlyQuickReplyStore>(store), [this]() {
        return QuickRepliesCache::scopeFor(_support.stableActorKey(), _support.bar().workspaceId);
    });
    if (supabase::SupabaseClient *client = _support.backend()) {
        // Held weakly, so the auth listener doesn't prolong the store's life; the strong reference
        // went to the cache wrapper above.
        std::weak_ptr<QuickRepliesCacheStore> weak = store;
        QPointer<ComposerController> self = this;
        _authSubscription = client->auth().onAuthStateChange(
            [weak, self](supabase::AuthChangeEvent event, std::optional<supabase::Session> session) {
                // Events other than a sign-out only record whose text is being typed. The id is
                // remembered because the draft is filed under it at sign-out, when the session may
                // no longer supply it.
                if (event != supabase::AuthChangeEvent::signedOut) {
                    if (self && session) self->_draftUserId = session->userId();
                    return;
                }
                if (self) self->keepDraftForTheNextSession();
                // Clearing doesn't depend on the controller, only on the store still being alive.
                if (auto held = weak.lock()) held->clearAll();
            });
    }
}

// Files the text under user, workspace and conversation, the same three values restoreKeptDraft()
// takes it back with, so another user or conversation doesn't receive it. After dispose() no
// controller is listened to and nothing is held.
void ComposerController::keepDraftForTheNextSession() {
    if (!_listened) return;
    ComposerDraftKeeper::shared().hold({_draftUserId, bar().workspaceId, bar().conversationId}, _listened->text());
}

// Finding no user leaves the earlier id in place; overwriting it with an empty one would lose the
// owner of a draft about to be held.
void ComposerController::noteDraftUser() {
    std::optional<QString> user;
    if (bar().signedInUserId) {
        user = bar().signedInUserId();
    } else if (supabase::SupabaseClient *client = _support.backend()) {
        if (const auto session = client->auth().currentSession()) user = session->userId();
    }
    if (user && !user->isEmpty()) _draftUserId = *user;
}

void ComposerController::restoreKeptDraft() {
    noteDraftUser();
    // Checked before take(), so a field that already has text is left alone and the kept draft
    // isn't taken out of the keeper for nothing.
    if (!_listened || !_listened->text().isEmpty()) return;
    const auto kept = ComposerDraftKeeper::shared().take({_draftUserId, bar().workspaceId, bar().conversationId});
    if (!kept) return;
    // The text was accepted when it was typed: the host's guards are not asked again.
    _state.skipNextTextChange = true;
    _listened->setText(*kept);
    // Reset by hand, so the flag can't outlive this call and swallow the user's next edit.
    _state.skipNextTextChange = false;
}

ComposerController::~ComposerController() { dispose(); }

// The order matters: restoring a draft needs the listened controller, and the actions are handed
// over last, once selection and send gate are settled.
void ComposerController::start() {
    attachTextController(bar().controller);
    restoreKeptDraft();
    syncSelectedAttachment(bar().pendingAttachments);
    syncDispatchGate(bar().sendEnabled);
    _support.rebuild();
    handOverActions();
}

void ComposerController::update(ChatInputBarConfig next) {
    // A copy, not a reference: setBar() replaces the object bar() refers to, and the comparisons
    // below need the old values.
    const ChatInputBarConfig previous = bar();
    if (previous.controller != next.controller) attachTextController(next.controller);
    _support.setBar(std::move(next));
    const ChatInputBarConfig &current = bar();
    const bool countChanged = previous.pendingAttachments.size() != current.pendingAttachments.size();
    bool selectionGone = false;
    if (_state.selectedAttachmentId) {
        selectionGone = std::none_of(current.pendingAttachments.begin(), current.pendingAttachments.end(),
                                     [this](const PendingAttachment &a) { return a.id() == *_state.selectedAttachmentId; });
    }
    // The count alone isn't enough: replacing [a, b] with [a, c] while b is selected keeps two
    // items but loses the selection, which then moves to a.
    if (countChanged || selectionGone) syncSelectedAttachment(current.pendingAttachments);
    if (previous.sendEnabled != current.sendEnabled) syncDispatchGate(current.sendEnabled);
    // Another conversation: the picker and the countries of the previous one go.
    if (previous.conversationId != current.conversationId) {
        if (_state.showCountrySuggestions || _state.countriesLoading || !_state.countryOverlayEntry.isNull())
            dismissCountrySuggestions();
        _state.allCountries.clear();
        _state.preferredCountryIso.reset();
        // Runs after setBar(), so the draft is looked up under the new conversation.
        restoreKeptDraft();
    }
    if (countChanged || previous.attachmentsSending != current.attachmentsSending) _support.rebuild();
    handOverActions();
}

// Unmounting comes last, so the overlay teardown still sees a mounted composer; from then on
// refresh() and rebuild() do nothing.
void ComposerController::dispose() {
    disposeOverlayLifecycle();
    if (_textConnection) disconnect(_textConnection);
    _textConnection = {};
    _listened = nullptr;
    _support.setMounted(false);
}

// One controller is listened to at a time, so the old connection goes first. A null controller
// just leaves the composer detached.
void ComposerController::attachTextController(ComposerTextController *controller) {
    if (_textConnection) disconnect(_textConnection);
    _textConnection = {};
    _listened = controller;
    if (!controller) return;
    // Seeded before connecting, so the baseline for the first change is this controller's text and
    // not the previous one's.
    _state.lastTextValue = controller->value();
    _textConnection = connect(controller, &ComposerTextController::valueChanged, this, [this]() { onTextChanged(); });
}

// Callbacks have no equality here, so every update hands the actions over again: a host whose
// registrations changed gets the new ones, one whose registrations did not just stores the
// same action once more.
void ComposerController::handOverActions() {
    // The host may keep these actions longer than the controller lives. The guarded pointer then
    // turns them into no-ops, and the quick-reply action answers false.
    QPointer<ComposerController> self = this;
    const ChatInputBarConfig &b = bar();
    if (b.registerOpenPaymentCountries)
        b.registerOpenPaymentCountries([self]() {
            if (self) self->openPaymentCountrySuggestionsManually();
        });
    if (b.registerDispatchQuickReply)
        b.registerDispatchQuickReply([self](QString shortcut) -> Task<bool> {
            if (!self) co_return false;
            co_return co_await self->dispatchQuickReplyShortcutNow(shortcut);
        });
    if (_support.canUseOmbrevo()) {
        // Checked again when called: the host may keep an action after the offers were turned off.
        if (b.registerOpenOmbrevoQuick)
            b.registerOpenOmbrevoQuick([self](QPointF origin) {
                if (self) self->openOmbrevoQuickFromRegisteredHook(origin);
            });
        if (b.registerOpenOmbrevo)
            b.registerOpenOmbrevo([self]() {
                if (self) self->openOmbrevoFromRegisteredHook();
            });
    }
    if (b.registerOpenCountrySequence)
        b.registerOpenCountrySequence([self]() {
            if (self) self->openCountrySequenceFromRegisteredHook();
        });
    if (b.registerOpenPaymentOptions)
        b.registerOpenPaymentOptions([self]() {
            if (self) self->openPaymentOptionsFromRegisteredHook();
        });
}

// Two causes feed sendLocked: the host's gate and a send under way. Reopening the gate during a
// send leaves it true, because the fingerprint is still held.
void ComposerController::syncDispatchGate(bool enabled) {
    _state.sendBlocked = !enabled;
    _state.sendLocked = _state.sendBlocked || _state.sendLockFingerprint.has_value();
}

// A selected id that is still listed keeps the selection and only its index is corrected: with [a,
// b, c] and c selected, removing a moves the index from 2 to 1. Otherwise the first attachment is
// selected, or nothing when the list is empty.
void ComposerController::syncSelectedAttachment(const QList<PendingAttachment> &attachments) {
    if (attachments.isEmpty()) {
        _state.selectedAttachmentId.reset();
        _state.selectedAttachmentIndex = 0;
        return;
    }
    if (_state.selectedAttachmentId) {
        for (int i = 0; i < attachments.size(); ++i) {
            if (attachments[i].id() == *_state.selectedAttachmentId) {
                _state.selectedAttachmentIndex = i;
                return;
            }
        }
    }
    _state.selectedAttachmentId = attachments.first().id();
    _state.selectedAttachmentIndex = 0;
}

// Condenses a draft into one comparable string. Conversation "c1", channel "Web", text "Hi
// there", no media and attachment "a1" give "c1|web|hi there||a1". The order of media and
// attachments counts.
QString ComposerController::buildDraftFingerprint(const QList<Json> &mediaPayloads, const QString &text,
                                                  const QStringList &attachmentIds) const {
    QStringList mediaKeys;
    for (const Json &payload : mediaPayloads) mediaKeys.append(composer_controller::mediaKey(payload));
    return QStringList{bar().conversationId.trimmed(), bar().channel.trimmed().toLower(),
                       composer_controller::collapseForFingerprint(text), mediaKeys.join(QStringLiteral("||")),
                       attachmentIds.join(QStringLiteral("||"))}
        .join(QLatin1Char('|'));
}

// Refuses while the gate is closed or another send holds the lock, whatever its fingerprint. After
// a true result the caller must release with the same fingerprint, or the composer stays locked.
bool ComposerController::tryAcquireSendLock(const QString &fingerprint) {
    if (_state.sendBlocked || _state.sendLocked) return false;
    // Held whether or not the view can redraw: the lock is what keeps a second send out.
    _state.sendLocked = true;
    _state.sendLockFingerprint = fingerprint;
    _support.rebuild();
    return true;
}

void ComposerController::releaseSendLock(const QString &fingerprint) {
    // A late release from an earlier send must not open the lock another fingerprint now holds.
    if (_state.sendLockFingerprint && *_state.sendLockFingerprint != fingerprint) return;
    // Falls back to the gate, not to false: a gate the host closed during the send stays closed.
    _state.sendLocked = _state.sendBlocked;
    _state.sendLockFingerprint.reset();
    _support.rebuild();
}

void ComposerController::hideAllSuggestions() {
    dismissCountrySuggestions();
    _state.hideAllSuggestions();
    _support.rebuild();
}

// Both timers stop first, so a waiting search or tap can't act on a picker that is closing. With
// clearMode false, the slash mode and its start position survive the dismissal.
void ComposerController::dismissCountrySuggestions(bool clearMode, bool markDismissed) {
    _state.searchDebounce.cancel();
    _state.addButtonTapTimer.cancel();
    _state.addButtonTapTimer = Timer();
    if (markDismissed) _state.markCountryOverlayDismissed();
    removeCountryOverlay();
    // Written directly without a view: the state must stay consistent either way.
    const auto clear = [this, clearMode]() {
        _state.showCountrySuggestions = false;
        _state.countriesLoading = false;
        _state.countrySuggestions.clear();
        _state.countryIndex = 0;
        _state.manualCountryMode = false;
        if (clearMode) {
            _state.slashMode.reset();
            _state.slashStart.reset();
        }
    };
    if (mounted()) refresh(clear);
    else clear();
}

// Goes through refresh(), so an unmounted composer keeps its pending media.
void ComposerController::clearPendingMedia() {
    refresh([this]() { _state.pendingQuickReplyMedia.clear(); });
    refresh();
}

// A missing text controller counts as an empty draft. A lone "/" is accepted too, in line with
// isQuickReplyDispatchPlaceholder(), but "/a" is not.
bool ComposerController::isComposerIdleForQuickReplyDispatch() const {
    const QString draft = bar().controller ? bar().controller->text().trimmed() : QString();
    if (!draft.isEmpty() && draft != QLatin1String("/")) return false;
    if (_support.hasPendingAttachments()) return false;
    if (!_state.pendingQuickReplyMedia.isEmpty()) return false;
    return !_state.inlineVoiceOpen && !_state.voiceBusy;
}

std::optional<QString> ComposerController::preferredQuickReplyChannel() const {
    return normalizeQuickReplyChannelForSearch(bar().channel);
}

QStringList ComposerController::preferredQuickReplyChannels() const {
    const auto channel = preferredQuickReplyChannel();
    return channel ? QStringList{*channel} : QStringList{};
}

// A lower rank is closer to the bar's channel. With "visitors" preferred, a visitors reply gets 0,
// an "all" reply 1 and anything else, including an unrecognized channel, 2. Without a preference,
// "all" gets 0 and the rest 1.
int ComposerController::quickReplyChannelRank(const QuickReplySuggestion &suggestion) const {
    const QString channel = normalizeQuickReplyChannelForSearch(suggestion.channel()).value_or(QString());
    const QStringList preferred = preferredQuickReplyChannels();
    const int position = int(preferred.indexOf(channel));
    if (!channel.isEmpty() && position >= 0) return position;
    if (channel == QLatin1String("all")) return int(preferred.size());
    return int(preferred.size()) + 1;
}

// Replies for "all" are included whatever the audience: "members" searches members and all, while
// a missing or unrecognized channel searches all three.
QStringList ComposerController::mergedSearchChannels(const std::optional<QString> &channel) {
    const auto audience = channel ? normalizeQuickReplyChannelForSearch(*channel) : std::nullopt;
    if (!audience) return {QStringLiteral("visitors"), QStringLiteral("members"), QStringLiteral("all")};
    if (*audience == QLatin1String("all")) return {QStringLiteral("all")};
    return {*audience, QStringLiteral("all")};
}

void ComposerController::logQuickSendDispatch(const QString &message) {
    // Throttled: the same line repeated within a second is written once.
    const qint64 now = _support.clock().monotonicMicros();
    // Only the last written line is compared, so A, B, A within a second writes all three. A
    // suppressed line doesn't move the timestamp, so steady repetition still writes about once a
    // second; -1 means nothing was written yet.
    if (message == _lastDispatchLog && _lastDispatchLogMicros >= 0 && now - _lastDispatchLogMicros < seconds(1)) return;
    _lastDispatchLog = message;
    _lastDispatchLogMicros = now;
    debuglog::writeLine(QStringLiteral("[QuickSendDispatch] ") + message);
}

bool isQuickReplyDispatchPlaceholder(const QString &text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("/");
}

// The comparison is exact: "" before and "/" now fails, although each is a placeholder by itself.
bool quickReplyDraftUnchanged(const QString &draftBefore, const QString &draftNow, bool composerIdle) {
    return composerIdle && draftBefore == draftNow && isQuickReplyDispatchPlaceholder(draftNow);
}

} // namespace kavelin::message
