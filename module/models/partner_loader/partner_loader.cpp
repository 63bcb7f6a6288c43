/*
 * Shows a partner in two passes: the initial one at once, then the one PartnerResolver fetches in
 * the background. Both go through present, which ties the member to the presence service, and end
 * in rebuild, which swaps the built view and emits partnerShown. A generation counter, raised by
 * each resolve and by the destructor, lets a finished fetch tell whether it is still wanted. The
 * presence callback reads _kept or else _initial, so those fields must be up to date before
 * present is called.
 */
#include "partner_loader/partner_loader.h"

#include "partner_loader/partner_resolver.h"
#include "app_services/presence_service.h"

#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::services;

PartnerLoader::PartnerLoader(QString conversationId, PartnerData initial, Builder builder, Dependencies dependencies,
                             QWidget *parent)
    : QWidget(parent), _conversationId(std::move(conversationId)), _initial(std::move(initial)),
      _builder(std::move(builder)), _deps(std::move(dependencies)) {
    // The default must be in place before present runs, because present uses the service as soon
    // as the partner has a member id.
    if (!_deps.presence) _deps.presence = &PresenceService::instance();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _resolver = std::make_shared<PartnerResolver>(_deps.client, _deps.today);
    present(_initial);
    resolve();
}

PartnerLoader::~PartnerLoader() {
    // Raising the generation makes a fetch that ends during destruction fail its check, even while
    // its guarded pointer is still set.
    ++_generation;
    delete _watcher.data(); // nothing is rebuilt while the loader goes
    if (!_conversationId.isEmpty()) _deps.presence->unwatchConversation(_conversationId);
}

void PartnerLoader::setInputs(QString conversationId, PartnerData initial) {
    if (conversationId == _conversationId) {
        if (initial != _initial && !_kept) {
            _initial = std::move(initial);
            if (!_resolved) present(_initial);
        }
        return;
    }
    // The old conversation is released while its id is still held; the next line overwrites it.
    _deps.presence->unwatchConversation(_conversationId);
    _conversationId = std::move(conversationId);
    _initial = std::move(initial);
    _kept.reset();
    _resolved = false;
    present(_initial);
    resolve();
}

void PartnerLoader::resolve() {
    const int generation = ++_generation;
    const QString id = _conversationId;
    const std::shared_ptr<PartnerResolver> resolver = _resolver;
    QPointer<PartnerLoader> self(this);
    // The lambda captures nothing and takes everything as parameters, which are copied into the
    // coroutine's frame. Captures would vanish with the lambda at the end of this statement, while
    // the fetch is still suspended. The shared resolver likewise outlives the loader if needed.
    [](std::shared_ptr<PartnerResolver> resolver, QString id, int generation, QPointer<PartnerLoader> self) -> Task<void> {
        std::optional<PartnerData> partner;
        try {
            partner = co_await resolver->fetch(id);
        } catch (...) {
            // The kept partner stays on screen.
        }
        if (!self || self->_generation != generation || self->_conversationId != id || !partner) co_return;
        self->_kept = partner;
        self->_resolved = true;
        self->present(*partner);
    }(resolver, id, generation, self);
}

// The presence bridge: a partner with a member id is linked to its conversation and shown with
// the member's presence once the service knows it.
void PartnerLoader::present(const PartnerData &partner) {
    const QString member = partner.memberId.value_or(QString()).trimmed();
    if (member != _presenceMember || !_watcher) {
        if (_watcher) _watcher->deleteLater();
        _watcher = nullptr;
        _presenceMember = member;
    }
    if (member.isEmpty()) {
        rebuild(partner);
        return;
    }
    _deps.presence->watchConversation(_conversationId, member);
    if (_watcher) {
        // An existing watcher reports only the next change, so the current state is looked up
        // here.
        const auto state = _deps.presence->states().constFind(member);
        PartnerData shown = partner;
        if (state != _deps.presence->states().constEnd()) shown.online = state->online;
        rebuild(shown);
        return;
    }
    // The watcher calls back at once, then on every change, with the partner it was made for.
    QPointer<PartnerLoader> self(this);
    _watcher = new PresenceWatcher(
        member,
        [self](const std::optional<PresenceState> &state) {
            if (!self) return;
            PartnerData shown = self->_kept ? *self->_kept : self->_initial;
            shown.online = state ? std::optional<bool>(state->online) : std::nullopt;
            // Every presence change of any member reaches every watcher: only a change of this
            // partner's rebuilds.
            if (shown == self->_shown && self->_view) return;
            self->rebuild(shown);
        },
        *_deps.presence, this);
    Q_UNUSED(partner);
}

// Reuses the partner on screen without fetching, and skips the equality check that the presence
// callback makes.
void PartnerLoader::refresh() {
    rebuild(_shown);
}

void PartnerLoader::rebuild(const PartnerData &partner) {
    _shown = partner;
    if (_builder) {
        QWidget *next = _builder(partner);
        // The old view leaves the layout now but is deleted later, so an event it is still
        // handling can finish.
        if (_view) {
            layout()->removeWidget(_view);
            _view->deleteLater();
        }
        _view = next;
        if (next) layout()->addWidget(next);
    }
    emit partnerShown(partner);
}

} // namespace kavelin::message
