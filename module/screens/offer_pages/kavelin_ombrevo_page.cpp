/*
 * Shows one of three views in a single slot: a busy ring during the access check, a text when it
 * failed, or the composer card with the owner panels and history. `start` loads the owner
 * settings, then creates the controller and bootstraps it; `recheck` repeats the load behind an
 * open view and closes it on failure. `_generation` advances with each start and on destruction,
 * so a wait that ends late can tell it was overtaken. The open view's widgets hold the controller
 * by address and must be deleted before it.
 */
#include "offer_pages/kavelin_ombrevo_page.h"

#include "offer_widgets/ombrevo_snapshot_history.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_repository.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "offer_pages/ombrevo_owner_panels.h"
#include "runtime/clock/clock.h"
#include "app_services/supabase_ready.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "supabase/auth_client.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"

#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kavelin::ombrevo {

using namespace kavelin::shell;

namespace kavelin_ombrevo_page_detail {

// An empty user id counts as signed out. The auth listener applies the same rule, so
// `sessionChanged` compares like with like.
std::optional<QString> sessionUser(supabase::SupabaseClient *client) {
    if (!client) return std::nullopt;
    const auto session = client->auth().currentSession();
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

// 42501 is PostgreSQL's code for insufficient privilege. Any other failure, such as a lost
// connection, gives false and leads to the general loading message.
bool refusedToNonOwner(const std::exception_ptr &failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const supabase::PostgrestException &e) {
        return e.code == QLatin1String("42501");
    } catch (...) {
    }
    return false;
}

// `fill`: the child takes the whole width (a wrapped text measures its height for it).
QWidget *centred(QWidget *child, bool fill = false) {
    // Created without a parent; the layout it is added to takes ownership.
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(48, 24, 48, 24);
    column->addStretch(1);
    if (fill)
        column->addWidget(child);
    else
        column->addWidget(child, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

} // namespace kavelin_ombrevo_page_detail

KavelinOmbrevoPage::KavelinOmbrevoPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies)), _clock(_dependencies.clock ? *_dependencies.clock : Clock::shared()) {
    namespace d = kavelin_ombrevo_page_detail;
    setObjectName(QStringLiteral("kavelin-ombrevo-page"));
    if (!_dependencies.client) _dependencies.client = services::SupabaseReady::clientOrNull();
    auto *bar = new KavelinTopBar(QStringLiteral("Ombrevo"));
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::icon, KavelinShellIcon::arrowBack);
    back->setObjectName(QStringLiteral("ombrevo-page-back"));
    connect(back, &QAbstractButton::clicked, this, [this]() {
        // Looked up at the press, since the page may not be inside a navigator yet while it is
        // being constructed.
        ui::Navigator *navigator = ui::Navigator::of(this);
        if (navigator && navigator->canPop()) navigator->pop();
    });
    bar->setLeading(back);
    auto *refresh =
        new KavelinShellButton(QStringLiteral("Actualiser les accès et les paramètres"), KavelinShellButton::Kind::icon, KavelinShellIcon::refresh);
    refresh->setObjectName(QStringLiteral("ombrevo-page-refresh"));
    refresh->setToolTip(QStringLiteral("Actualiser les accès et les paramètres"));
    connect(refresh, &QAbstractButton::clicked, this, [this] { reload(); });
    bar->addAction(refresh);
    auto *body = new QWidget;
    _slot = new QVBoxLayout(body);
    _slot->setContentsMargins(0, 0, 0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinShellPage(bar, body));

    _repository = std::make_shared<OmbrevoRepository>(_dependencies.client, _clock);
    // Recorded before the listener is added, so an event for the user already signed in is not
    // taken for a change of account.
    _userId = d::sessionUser(_dependencies.client);
    // Comes after `_slot` and `_repository` are set: `start` puts a view into the one and loads
    // through the other.
    start();
    if (_dependencies.client) {
        QPointer<KavelinOmbrevoPage> self = this;
        _auth = _dependencies.client->auth().onAuthStateChange([self](supabase::AuthChangeEvent, std::optional<supabase::Session> session) {
            if (!self) return;
            std::optional<QString> user;
            if (session && !session->userId().isEmpty()) user = session->userId();
            self->sessionChanged(user);
        });
    }
}

KavelinOmbrevoPage::KavelinOmbrevoPage(QWidget *parent) : KavelinOmbrevoPage(Dependencies{}, parent) {}

// The generation moves on first, so a `start` or `recheck` still waiting no longer matches. The
// controller is dropped explicitly because child widgets are otherwise deleted by the base class,
// after the members, and the open view would outlive the controller it points to.
KavelinOmbrevoPage::~KavelinOmbrevoPage() {
    ++_generation;
    _auth.reset();
    dropController();
}

OmbrevoComposerSheet *KavelinOmbrevoPage::sheet() const { return _sheet.data(); }
OmbrevoOwnerPanels *KavelinOmbrevoPage::panels() const { return _panels.data(); }

// A height of 800 gives 624; 500 gives 390, raised to 460; 1200 gives 936, lowered to 880.
int KavelinOmbrevoPage::cardHeightFor(int screenHeight) { return std::clamp(int(std::lround(0.78 * screenHeight)), 460, 880); }

void KavelinOmbrevoPage::reload() {
    // Must precede `start`: the open view is deleted at once only while `_view` still says open,
    // whereas `showView` merely schedules the deletion.
    dropController();
    _accessError = nullptr;
    start();
}

Task<void> KavelinOmbrevoPage::start() {
    const int g = ++_generation;
    QPointer<KavelinOmbrevoPage> self = this;
    // Held locally because `sessionChanged` may replace `_repository` while this load is waiting.
    const std::shared_ptr<OmbrevoRepository> repository = _repository;
    Clock &clock = _clock;
    showView(View::starting);
    QPointer<OmbrevoController> made;
    try {
        // The access check: only an active owner gets the settings.
        co_await repository->loadOwnerSettings();
        // Repeated after each wait, with `self` tested first: the page may have been deleted, or a
        // newer start may own the view and the controller by now.
        if (!self || self->_generation != g) co_return;
        _controller = std::make_unique<OmbrevoController>(true, repository, clock);
        made = _controller.get();
        co_await made->bootstrap(true, std::nullopt);
        if (!self || self->_generation != g || !made) co_return;
        showView(View::open);
    } catch (...) {
        // The failure of an overtaken start must not replace what the newer one shows.
        if (!self || self->_generation != g) co_return;
        _accessError = std::current_exception();
        // If the access check itself failed, `made` is still null and there is nothing to drop; if
        // the bootstrap failed, its controller goes before the closed view appears.
        if (made && _controller.get() == made) dropController();
        showView(View::closed);
    }
}

// Leaves the generation alone and shows no busy ring, so a successful check passes unnoticed. A
// failure of any kind closes the page, not just a refusal.
Task<void> KavelinOmbrevoPage::recheck() {
    const int g = _generation;
    QPointer<KavelinOmbrevoPage> self = this;
    QPointer<OmbrevoController> controller = _controller.get();
    const std::shared_ptr<OmbrevoRepository> repository = _repository;
    std::exception_ptr failure;
    try {
        co_await repository->loadOwnerSettings();
    } catch (...) {
        failure = std::current_exception();
    }
    // The result counts only for the run and the controller it was started for; a reload in the
    // meantime has begun a check of its own.
    if (!failure || !self || self->_generation != g || self->_controller.get() != controller.data()) co_return;
    dropController();
    _accessError = failure;
    showView(View::closed);
}

void KavelinOmbrevoPage::sessionChanged(const std::optional<QString> &userId) {
    if (userId != _userId) {
        _userId = userId;
        // Replaced before `reload`, since `start` takes its copy of the repository at once. A load
        // still running keeps the old one alive through its own copy.
        _repository = std::make_shared<OmbrevoRepository>(_dependencies.client, _clock);
        reload();
        return;
    }
    // A token refresh of the same user: the owner settings are read again.
    if (_controller) recheck();
}

void KavelinOmbrevoPage::dropController() {
    // The screens over the controller go first: they hold it by address.
    if (_current && _view == View::open) {
        // Deleted directly, as `deleteLater` would run only after the controller below is gone.
        delete _current;
        _current = nullptr;
    }
    if (!_controller) return;
    _controller->dispose();
    _controller.reset();
}

void KavelinOmbrevoPage::showView(View view) {
    namespace d = kavelin_ombrevo_page_detail;
    if (_current) {
        // Hidden at once because the deletion waits for the event loop, and until then both views
        // would share the slot.
        _current->hide();
        _current->deleteLater();
        _current = nullptr;
    }
    _view = view;
    // These point into the view being removed. `refreshOpen` and `fitCard` test them, so a resize
    // during another view does not touch deleted widgets.
    _errorLine = nullptr;
    _noticeLine = nullptr;
    _card = nullptr;
    QWidget *next = nullptr;
    if (view == View::starting) {
        auto *ring = new KavelinBusyRing(36, 3, theme::kavelinThemeOf(this).scheme.primary);
        ring->setObjectName(QStringLiteral("ombrevo-page-progress"));
        next = d::centred(ring);
    } else if (view == View::closed) {
        auto *text = new KavelinShellLabel(d::refusedToNonOwner(_accessError) ? kOwnersOnly : kLoadFailed, KavelinTextRole::bodyLarge);
        text->setObjectName(QStringLiteral("ombrevo-page-closed"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        next = d::centred(text, true);
    } else {
        // The open view is built on `_controller` and dereferences it, so it may be requested only
        // while one exists; `start` does so after a bootstrap that left its controller in place.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto *error = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
        error->setObjectName(QStringLiteral("ombrevo-page-error"));
        error->setWordWrap(true);
        column->addWidget(error);
        auto *notice = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium);
        notice->setObjectName(QStringLiteral("ombrevo-page-notice"));
        notice->setWordWrap(true);
        column->addWidget(notice);
        auto *card = new KavelinShellBox(12);
        card->setObjectName(QStringLiteral("ombrevo-page-card"));
        auto *cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(0, 0, 0, 0);
        OmbrevoComposerSheet::Config config;
        config.controller = _controller.get();
        config.ownerMode = true;
        config.embedded = true;
        config.allowSend = false;
        config.client = _dependencies.client;
        config.clock = &_clock;
        config.foreground = _dependencies.foreground;
        config.clipboard = _dependencies.clipboard;
        _sheet = new OmbrevoComposerSheet(std::move(config));
        cardColumn->addWidget(_sheet);
        column->addWidget(card);
        _panels = new OmbrevoOwnerPanels(*_controller);
        column->addWidget(_panels);
        _history = new OmbrevoSnapshotHistory(_controller.get(), _dependencies.clipboard);
        column->addWidget(_history);
        column->addStretch(1);
        _errorLine = error;
        _noticeLine = notice;
        _card = card;
        next = centeredScroll(content, 1280, 20, false);
        next->setObjectName(QStringLiteral("ombrevo-page-open"));
        // With `next` as the context the connection ends with this view, so a rebuilt view does
        // not add a second refresh to an old one.
        connect(_controller.get(), &OmbrevoControllerState::changed, next, [this] { refreshOpen(); });
    }
    _current = next;
    _slot->addWidget(next);
    next->show();
    // Done once the view is in the slot. Changes signalled during the bootstrap came before the
    // connection above, so the first state has to be read here.
    if (view == View::open) {
        fitCard();
        refreshOpen();
    }
}

void KavelinOmbrevoPage::refreshOpen() {
    if (_view != View::open || !_controller || !_errorLine) return;
    // A missing error and an empty one are treated alike: the line is hidden and takes no room in
    // the column. The notice follows the same rule.
    const QString error = _controller->previewError.value_or(QString());
    _errorLine->setText(error);
    _errorLine->setVisible(!error.isEmpty());
    const QString notice = _controller->notice.value_or(QString());
    _noticeLine->setText(notice);
    _noticeLine->setVisible(!notice.isEmpty());
    if (_panels) _panels->sync();
    if (_history) _history->refresh();
}

void KavelinOmbrevoPage::fitCard() {
    // Measured on the top-level window, not on the page, whose content scrolls.
    if (_card) _card->setFixedHeight(cardHeightFor(window()->height()));
}

void KavelinOmbrevoPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitCard();
}

} // namespace kavelin::ombrevo
