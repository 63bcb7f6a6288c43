/*
 * Shows the forms awaiting payment as a paged, country-filtered dialog and answers with the
 * conversation picked from it. Page reads go through one coroutine that numbers each start, so an
 * answer overtaken by a newer read, a close or a user change is dropped before it touches the
 * page. Display state is derived from the current page, the offset and the busy, loading and error
 * flags, and one render step pushes it to the widgets. Choosing a card reads the page again before
 * the dialog closes with its id. The free functions at the end host the dialog in a popup, copy a
 * number and open a conversation.
 */
#include "queue_forms/pending_payment_dialog.h"

#include "queue_forms/pending_payment_country_filter.h"
#include "queue_forms/pending_payment_layout.h"
#include "queue_forms/pending_payment_refresh.h"
#include "queue_forms/pending_payment_repository.h"
#include "queue_forms/pending_payment_tile.h"
#include "app_widgets/app_flag.h"
#include "queue_forms/queue_form_navigation_scope.h"
#include "feedback/feedback_messenger.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar.h"
#include "popups/kavelin_popups.h"
#include "labels/queue_form_label_revision.h"
#include "plugin_api/clipboard_text.h"
#include "privacy/privacy_masking_builder.h"
#include "app_services/host_plugins.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QDateTime>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::queue_forms {

namespace pending_dialog_detail {

QLabel *wrapped(const QString &text, const QString &name) {
    auto *label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QToolButton *headerButton(const QString &glyph, const QString &tip) {
    auto *button = new QToolButton;
    button->setText(glyph);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setMinimumSize(32, 32);
    return button;
}

// The feedback root of the context is tried first, then the general messenger lookup; with
// neither, the text is dropped silently.
void showSnack(QWidget *context, const QString &text) {
    message::FeedbackMessenger *messenger = message::KavelinFeedbackRoot::of(context);
    if (!messenger) messenger = message::feedback::messengerOf(context);
    if (!messenger) return;
    message::SnackBar bar;
    bar.text = text;
    bar.durationMicros = seconds(4);
    bar.showCloseIcon = true;
    messenger->showSnackBar(bar);
}

// Rows whose phone gives no country are skipped and repeated countries stay repeated, so the list
// can be shorter than the page but follows its order.
QStringList flagCodesOf(const PendingPaymentPage &page) {
    QStringList codes;
    for (const PendingPayment &row : page.rows)
        if (const std::optional<QString> iso = pendingCountryIso(row.phone)) codes << *iso;
    return codes;
}

} // namespace pending_dialog_detail

// `_clock` is bound from `_deps`, not from the moved-from parameter, which relies on `_deps` being
// declared before `_clock` in the class. The clock is held by reference, so one passed in must
// outlive the dialog.
PendingPaymentDialog::PendingPaymentDialog(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies)), _clock(_deps.clock ? *_deps.clock : Clock::shared()) {
    namespace d = pending_dialog_detail;
    setObjectName(QStringLiteral("pending-panel"));
    // The user is captured once, at opening. Each page read is later compared with this value, and
    // without a user the first successful read closes the dialog instead of showing rows.
    _actor = _deps.actor ? _deps.actor() : std::nullopt;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    auto *head = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(20, 20));
    head->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Queue Form — Formulaires en attente"));
    QFont bold = title->font();
    bold.setPointSizeF(QFontInfo(bold).pointSizeF() + 2);
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title, 1);
    _reload = d::headerButton(QStringLiteral("⟳"), QStringLiteral("Actualiser"));
    _reload->setObjectName(QStringLiteral("pending-refresh"));
    connect(_reload, &QToolButton::clicked, this, [this]() { reloadForeground(); });
    head->addWidget(_reload);
    auto *close = d::headerButton(QStringLiteral("✕"), QStringLiteral("Fermer"));
    close->setObjectName(QStringLiteral("pending-close"));
    connect(close, &QToolButton::clicked, this, [this]() { finish(QVariant()); });
    head->addWidget(close);
    column->addLayout(head);
    auto *rule = new QLabel(QStringLiteral(
        "Étiquette Form obligatoire · Identité à vérifier ou PDF non retrouvé. Les inscriptions Quarnel cohérentes sont exclues."));
    rule->setWordWrap(true);
    column->addWidget(rule);
    auto *filters = new QHBoxLayout;
    _countryFilter = new PendingPaymentChoice(pendingCountryChoices(), _country, [this](QString code) { selectCountry(code); });
    filters->addWidget(_countryFilter);
    filters->addStretch(1);
    column->addLayout(filters);
    _status = new QLabel;
    _status->setObjectName(QStringLiteral("pending-status"));
    column->addWidget(_status);

    // The stack's pages are added in the order of the `Body` values (loading, error, empty,
    // cards), because `render` uses the enum value as the page index. Reordering one without the
    // other shows the wrong page.
    _bodies = new QStackedWidget;
    auto *loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *progress = new QProgressBar;
    // An equal minimum and maximum of 0 makes Qt draw a moving busy indicator instead of a
    // percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(220);
    loadingColumn->addStretch();
    loadingColumn->addWidget(progress, 0, Qt::AlignCenter);
    loadingColumn->addStretch();
    _bodies->addWidget(loading);
    auto *error = new QWidget;
    auto *errorColumn = new QVBoxLayout(error);
    errorColumn->addStretch();
    errorColumn->addWidget(d::wrapped(kLoadFailed, QStringLiteral("pending-error")));
    auto *retry = new QPushButton(QStringLiteral("Réessayer"));
    retry->setObjectName(QStringLiteral("pending-retry"));
    connect(retry, &QPushButton::clicked, this, [this]() { reloadForeground(); });
    errorColumn->addWidget(retry, 0, Qt::AlignCenter);
    errorColumn->addStretch();
    _bodies->addWidget(error);
    _bodies->addWidget(d::wrapped(kEmpty, QStringLiteral("pending-empty")));
    _model = new PendingPaymentListModel(this);
    _delegate = new PendingPaymentTileDelegate(this);
    // The time source is looked up at each call, and an injected `now` wins over the clock.
    _delegate->setNow([this]() { return _deps.now ? _deps.now() : _clock.now(); });
    _mosaic = new QListView;
    _mosaic->setObjectName(QStringLiteral("pending-mosaic-scroll"));
    _mosaic->viewport()->setObjectName(QStringLiteral("pending-mosaic"));
    setUpPendingPaymentMosaic(*_mosaic, *_model, *_delegate);
    _bodies->addWidget(_mosaic);
    column->addWidget(_bodies, 1);
    connect(_delegate, &PendingPaymentTileDelegate::copyRequested, this, [this](const QString &number) { copyNumber(number); });
    connect(_delegate, &PendingPaymentTileDelegate::openRequested, this, [this](const QString &id) { openCard(id); });

    _pager = new QWidget;
    auto *pager = new QHBoxLayout(_pager);
    pager->setContentsMargins(0, 0, 0, 0);
    pager->addStretch(1);
    _pagerText = new QLabel;
    _pagerText->setObjectName(QStringLiteral("pending-pager"));
    pager->addWidget(_pagerText);
    _back = new QPushButton(QStringLiteral("Précédent"));
    _on = new QPushButton(QStringLiteral("Suivant"));
    connect(_back, &QPushButton::clicked, this, [this]() { previousPage(); });
    connect(_on, &QPushButton::clicked, this, [this]() { nextPage(); });
    pager->addWidget(_back);
    pager->addWidget(_on);
    column->addWidget(_pager);

    // The callback writes to `_model`, so it is registered after the model exists.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool masked) { _model->setMasked(masked); });
    _revision = connect(&message::QFormLabelRevision::instance(), &message::QFormLabelRevision::changedTo, this,
                        [this]() { labelsSaved(); });
    // Created before the first load because a load can end in `finish`, which disposes of this
    // object. It receives the background form of the load, which keeps the cards on screen, and a
    // way to ask whether a read is already running.
    _refresh = new PendingPaymentRefresh(_clock, [this]() { load(false); }, [this]() { return _busy; }, this);
    load(true);
    _refresh->start();
}

// Suspended coroutines hold their own copy of the `_alive` pointer. Setting it to false tells
// them, when they resume, to return without touching the destroyed dialog.
PendingPaymentDialog::~PendingPaymentDialog() {
    *_alive = false;
    disconnect(_revision);
}

// The order of the tests decides what wins: loading hides an earlier error, and an error hides a
// page that is still held after a failed background read.
PendingPaymentDialog::Body PendingPaymentDialog::body() const {
    if (_loading) return Body::loading;
    if (_error) return Body::error;
    if (!_page || _page->rows.isEmpty()) return Body::empty;
    return Body::cards;
}

// The check time is in microseconds while Qt expects milliseconds, hence the division: 1,500,000
// becomes 1,500. A page without a check time shows a dash.
QString PendingPaymentDialog::statusText() const {
    if (!_page) return QStringLiteral("Vérification en cours…");
    const QString checked = _page->checkedAt ? QDateTime::fromMSecsSinceEpoch(_page->checkedAt->micros() / 1000)
                                                   .toLocalTime()
                                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                             : QStringLiteral("—");
    return QString::number(_page->total) + QStringLiteral(" conversation(s) · Vérifié à ") + checked +
           (_busy ? QStringLiteral(" · Actualisation…") : QString());
}

// Past the first page the pager stays visible even if the total has shrunk to a single page, so
// there is still a way back. At offset 0 it appears only when the total exceeds one page.
bool PendingPaymentDialog::pagerShown() const { return _page && (_offset > 0 || _page->total > PendingPaymentRepository::kPageSize); }

// The first number is one-based unless the page is empty. With offset 100, 37 rows and a total of
// 137 it reads "101–137 / 137"; with no rows at offset 100 and a total of 80, "100–100 / 80".
QString PendingPaymentDialog::pagerText() const {
    if (!_page) return {};
    const int rows = int(_page->rows.size());
    const int first = rows == 0 ? _offset : _offset + 1;
    return QStringLiteral("%1–%2 / %3").arg(first).arg(_offset + rows).arg(_page->total);
}

bool PendingPaymentDialog::canGoBack() const { return !_busy && _offset != 0; }

// Compares the end of the rows really received with the total: offset 100 with 37 rows of 137
// gives 137 < 137, so there is no next page.
bool PendingPaymentDialog::canGoOn() const { return !_busy && _page && _offset + int(_page->rows.size()) < _page->total; }

// A new country restarts at the first page, since the old offset belongs to another result set.
// Raising `_openGeneration` also abandons a card check still under way for the previous country.
void PendingPaymentDialog::selectCountry(const QString &code) {
    if (_closed || code == _country) return;
    _country = code;
    _offset = 0;
    ++_openGeneration;
    _countryFilter->setSelected(code);
    load(true);
}

void PendingPaymentDialog::previousPage() {
    if (!canGoBack()) return;
    _offset = std::max(0, _offset - PendingPaymentRepository::kPageSize);
    load(true);
}

void PendingPaymentDialog::nextPage() {
    if (!canGoOn()) return;
    _offset += PendingPaymentRepository::kPageSize;
    load(true);
}

Task<void> PendingPaymentDialog::reloadForeground() { return load(true); }

// A foreground load drops the page and shows the loading body; a background one leaves the cards
// in place and only marks the status as refreshing. A failed read of either kind ends in the error
// body. With no `load` dependency, or once closed, it does nothing.
Task<void> PendingPaymentDialog::load(bool foreground) {
    if (_closed || !_deps.load) co_return;
    // Each start takes a new number. If the country changes while read 3 is running, read 4
    // starts, and read 3 then finds 4 in `_loadGeneration` and leaves. It leaves `_busy` alone as
    // well, since that now belongs to read 4.
    const quint64 generation = ++_loadGeneration;
    _busy = true;
    _loading = foreground;
    _error = false;
    if (foreground) _page.reset();
    render();
    // Copied into the coroutine's own frame so that it can still be read after the await if the
    // dialog is gone by then.
    const std::shared_ptr<bool> alive = _alive;
    std::optional<PendingPaymentPage> fresh;
    try {
        Task<PendingPaymentPage> reading = _deps.load(_country, 0, _offset, QStringLiteral("date_asc"));
        fresh = co_await std::move(reading);
    } catch (...) {
    }
    // `*alive` must be tested first: the two other conditions read members, which no longer exist
    // once the dialog is destroyed.
    if (!*alive || _closed || generation != _loadGeneration) co_return;
    if (fresh) {
        widgets::precacheAppFlags(pending_dialog_detail::flagCodesOf(*fresh));
        // The signed-in user may have changed during the read. Rows fetched around such a change
        // are not shown; the dialog closes without a value.
        if (!_actor || !_deps.actor || _deps.actor() != _actor) {
            finish(QVariant());
            co_return;
        }
        _page = std::move(fresh);
        showPage();
    } else {
        _error = true;
    }
    _busy = false;
    _loading = false;
    render();
    // A label save that arrived during this read may not be reflected in its rows, so one more
    // background read follows. The flag is cleared first, otherwise that read would schedule
    // another at its own end.
    if (_reloadPending) {
        _reloadPending = false;
        load(false);
    }
}

// Saves during a read are only flagged, so several of them lead to a single extra read when the
// running one ends.
void PendingPaymentDialog::labelsSaved() {
    if (_closed) return;
    if (_busy) _reloadPending = true;
    else load(false);
}

// Reads the page again with the same country, offset and sort as the list, then either closes with
// the id or shows the fresh rows. It leaves `_busy` and the load number alone, so it does not
// supersede a running load.
Task<void> PendingPaymentDialog::openCard(QString conversationId) {
    if (_closed || !_deps.load) co_return;
    const quint64 generation = ++_openGeneration;
    const int offset = _offset;
    const QString country = _country;
    const std::optional<QString> actor = _actor;
    const std::shared_ptr<bool> alive = _alive;
    // Tells whether the answer still matters: dialog alive and open, same user, no later card
    // press, same page and country. The offset is compared by itself because turning a page does
    // not raise `_openGeneration`. `*alive` comes first, as the rest reads members.
    const auto current = [this, alive, generation, offset, country, actor]() {
        return *alive && !_closed && actor && _deps.actor && _deps.actor() == actor && _openGeneration == generation &&
               _offset == offset && _country == country;
    };
    std::optional<PendingPaymentPage> fresh;
    try {
        Task<PendingPaymentPage> reading = _deps.load(country, 0, offset, QStringLiteral("date_asc"));
        fresh = co_await std::move(reading);
    } catch (...) {
        if (current()) notify(kRecheckFailed);
        co_return;
    }
    if (!current()) co_return;
    // `fresh` holds a value here, since a failed read has already returned. The id alone is not
    // enough: the row must also still carry the form label.
    for (const PendingPayment &row : fresh->rows)
        if (row.conversationId == conversationId && row.hasFormLabel) {
            finish(conversationId);
            co_return;
        }
    widgets::precacheAppFlags(pending_dialog_detail::flagCodesOf(*fresh));
    _page = std::move(fresh);
    showPage();
    render();
    notify(kChanged);
}

// An injected `copy` replaces the host clipboard entirely, so its refusal is reported without
// trying the clipboard.
void PendingPaymentDialog::copyNumber(const QString &number) {
    bool copied = false;
    if (_deps.copy) {
        copied = _deps.copy(number);
    } else if (const std::shared_ptr<ClipboardText> clipboard = services::host_plugins::get<ClipboardText>()) {
        clipboard->setText(number);
        copied = true;
    }
    notify(copied ? QStringLiteral("Numéro copié.") : QStringLiteral("Copie indisponible."));
}

// An event for the same user, or a second sign-out, changes nothing. Otherwise both generations
// are raised, so that reads in flight are ignored when they return, and the loading body covers
// the cards before the dialog closes.
void PendingPaymentDialog::actorChanged(std::optional<QString> userId) {
    if (_closed || userId == _actor) return;
    ++_loadGeneration;
    ++_openGeneration;
    _page.reset();
    _loading = true;
    render();
    // The country panel, when open, goes first.
    if (QWidget *top = window())
        for (PendingChoicePanel *panel : top->findChildren<PendingChoicePanel *>()) message::closeKavelinPopup(panel);
    finish(QVariant());
}

// Only the first call has an effect, so `finished` is emitted at most once. `_closed` is set
// before anything else to stop re-entry, and the signal goes last because its listener closes the
// popup holding this dialog.
void PendingPaymentDialog::finish(const QVariant &result) {
    if (_closed) return;
    _closed = true;
    ++_loadGeneration;
    disconnect(_revision);
    _refresh->dispose();
    emit finished(result);
}

void PendingPaymentDialog::notify(const QString &text) {
    if (_deps.notify) _deps.notify(text);
    else pending_dialog_detail::showSnack(this, text);
}

// The layout depends on the number of rows, so it is recomputed after each change of the model.
// The status, pager and visible body are left to `render`.
void PendingPaymentDialog::showPage() {
    _model->setRows(_page ? _page->rows : QList<PendingPayment>());
    relayout();
}

// Sets every state-dependent view from the current fields, so code that changes the page, the
// offset or a flag must call it afterwards.
void PendingPaymentDialog::render() {
    _bodies->setCurrentIndex(int(body()));
    _status->setText(statusText());
    _reload->setEnabled(!_busy);
    _pager->setVisible(pagerShown());
    _pagerText->setText(pagerText());
    _back->setEnabled(canGoBack());
    _on->setEnabled(canGoOn());
}

void PendingPaymentDialog::relayout() {
    layOutPendingPaymentMosaic(*_mosaic, *_delegate, _page ? int(_page->rows.size()) : 0);
}

void PendingPaymentDialog::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

// `showPendingPayments` builds the dialog without a parent, so the theme is looked up when it is
// shown rather than in the constructor.
void PendingPaymentDialog::showEvent(QShowEvent *event) {
    setPalette(theme::kavelinThemeOf(this).palette());
    QWidget::showEvent(event);
    relayout();
}

// Answers none when the context is gone, when no client is available, or when the dialog closes
// without a conversation id.
Task<std::optional<QString>> showPendingPayments(QWidget *context, QString workspaceId, supabase::SupabaseClient *client,
                                                 Clock *clock) {
    QPointer<QWidget> where(context);
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!where || !backend) co_return std::nullopt;
    auto repository = std::make_shared<PendingPaymentRepository>(workspaceId, backend, clock);
    // The builder and the dialog's `load` share ownership of the repository, so it lives as long
    // as either can still use it.
    message::KavelinPopupBuilder builder = [repository, backend, clock](QWidget *host) -> QWidget * {
        PendingPaymentDialog::Dependencies deps;
        deps.load = [repository](QString country, int hours, int offset, QString sort) {
            return repository->load(std::move(country), hours, offset, std::move(sort));
        };
        deps.actor = [backend]() -> std::optional<QString> {
            const auto session = backend->auth().currentSession();
            if (!session || session->userId().isEmpty()) return std::nullopt;
            return session->userId();
        };
        deps.clock = clock;
        auto *dialog = new PendingPaymentDialog(std::move(deps));
        // Falls back to 1280 × 800 when the host has no window. A width of 1280 gives the layout
        // 1264 to work with, and a height of 800 gives the dialog 704; at a height of 400 the
        // result, 304, is raised to 360.
        const QSize window = host && host->window() ? host->window()->size() : QSize(1280, 800);
        const PendingPaymentLayout layout = PendingPaymentLayout::forViewport(7, 1.0, window.width() - 16);
        auto *surface = new widgets::QzPopupSurface(dialog);
        surface->setMaxWidth(int(layout.width));
        // The popup frame's margins (8, 36, 8, 8) and the surface's own padding come off the window.
        dialog->setPreferredSize(QSize(int(layout.width) - 40, std::max(360, window.height() - 96)));
        dialog->setMinimumSize(360, 320);
        // The dialog follows the sign-ins of the backend client while it is open.
        auto subscription = std::make_shared<Subscription>(backend->auth().onAuthStateChange(
            [dialog = QPointer<PendingPaymentDialog>(dialog)](supabase::AuthChangeEvent, std::optional<supabase::Session> session) {
                // The guarded pointer turns an event arriving after the dialog's destruction into
                // nothing. An absent session is passed on as no user, which closes a dialog opened
                // by a signed-in one.
                if (dialog) dialog->actorChanged(session ? std::optional<QString>(session->userId()) : std::nullopt);
            }));
        // The subscription is dropped before the popup closes, so no later sign-in event reaches a
        // dialog on its way out.
        QObject::connect(dialog, &PendingPaymentDialog::finished, surface, [surface, subscription](const QVariant &result) {
            subscription->reset();
            message::closeKavelinPopup(surface, result);
        });
        // Covers a surface destroyed without `finished` having been emitted. The subscription is
        // shared because both handlers need to release it.
        QObject::connect(surface, &QObject::destroyed, [subscription]() { subscription->reset(); });
        return surface;
    };
    message::KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 64);
    const QVariant result = co_await message::showKavelinDialog(where.data(), builder, options);
    // Closing without a choice yields an invalid variant, whose type is not a string; the type is
    // tested so that only a real id is returned.
    if (result.typeId() != QMetaType::QString || result.toString().isEmpty()) co_return std::nullopt;
    co_return result.toString();
}

// The copy does not depend on the context: without one the number is still copied, but no message
// is shown.
void copyPendingPaymentNumber(QWidget *context, const QString &number) {
    const std::shared_ptr<ClipboardText> clipboard = services::host_plugins::get<ClipboardText>();
    if (clipboard) clipboard->setText(number);
    if (context) pending_dialog_detail::showSnack(context, clipboard ? QStringLiteral("Numéro copié.") : QStringLiteral("Copie indisponible."));
}

// Returns silently when nobody is signed in or the id is blank after trimming.
Task<void> openPendingPaymentConversation(QPointer<QWidget> context, QString conversationId, supabase::SupabaseClient *client) {
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    const auto userOf = [backend]() -> QString {
        const auto session = backend ? backend->auth().currentSession() : std::nullopt;
        return session ? session->userId() : QString();
    };
    const QString user = userOf();
    const QString id = conversationId.trimmed();
    if (user.isEmpty() || id.isEmpty()) co_return;
    // Without a navigation host the opening is not attempted and counts as a failure, so it gets
    // the same message as an exception.
    bool failed = !QueueFormNavigationScope::available(context.data());
    if (!failed) {
        try {
            Task<void> opening = QueueFormNavigationScope::open(context, id, QString());
            co_await std::move(opening);
        } catch (...) {
            failed = true;
        }
    }
    // Both are checked again after the await: the widget may have been destroyed, and a failure
    // that belongs to the previous user is not shown to the next one.
    if (failed && context && userOf() == user)
        pending_dialog_detail::showSnack(context.data(), QStringLiteral("Impossible de charger cette conversation. Réessayez."));
}

} // namespace kavelin::queue_forms
