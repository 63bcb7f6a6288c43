/*
 * Runs a paged product search through a caller-supplied asynchronous function and shows its state
 * in a dialog. Keystrokes go through a timer, while the first page, the retry and the next page
 * call load directly. load takes a new generation number, awaits the search, and stores the answer
 * only if that number is still current. refreshView then rebuilds the widgets and list rows from
 * the members. A clicked row is turned back into a product by its index and emitted, which ends
 * the dialog when it was shown through open.
 */
#include "queue_delay/queue_delay_product_search_dialog.h"

#include "queue_delay/queue_delay_form_icons.h"
#include "queue_delay/queue_delay_glass_frame.h"
#include "queue_delay/queue_delay_product_dialog_head.h"
#include "queue_delay/queue_delay_product_row.h"

#include "popups/kavelin_popups.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::relance {

namespace product_search {

QPushButton *textButton(const QString &text, const char *name) {
    auto *button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace product_search

// A null clock falls back to the shared one. A clock passed in is kept as a bare pointer and used
// on later keystrokes, so it must outlive the dialog.
QueueDelayProductSearchDialog::QueueDelayProductSearchDialog(QueueDelayProductSearch search, QString selectedName, Clock *clock,
                                                             QWidget *parent)
    : QWidget(parent), _search(std::move(search)), _selectedName(std::move(selectedName)), _clock(clock ? clock : &Clock::shared()) {
    using namespace product_search;
    setObjectName(QStringLiteral("kavelin.queueDelayProductSearch"));
    // Frosted like the form it opens over: its content sits on a glass frame.
    QVBoxLayout *column = nullptr;
    // The call fills in column, the layout that the widgets below are added to, so it has to come
    // before them.
    _frame = frostQueueDelayDialog(this, 24, column);

    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    _head.emplace(column, QStringLiteral("Rechercher un produit"), ink, QStringLiteral("kavelin.queueDelayProductSearch.close"),
                  QStringLiteral("kavelin.queueDelayProductSearch.query"), QStringLiteral("Nom du produit"));
    _query = _head->field();
    QToolButton *close = _head->close();

    _progress = new QProgressBar;
    // An empty range from 0 to 0 turns the bar into a busy indicator, since a search has no
    // measurable progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _retry = textButton(QStringLiteral("Recherche indisponible — Réessayer"), "kavelin.queueDelayProductSearch.retry");
    column->addWidget(_retry, 0, Qt::AlignLeft);
    _empty = new QLabel(QStringLiteral("Aucun produit trouvé."));
    _empty->setObjectName(QStringLiteral("kavelin.queueDelayProductSearch.empty"));
    column->addWidget(_empty);

    _model = new QStandardItemModel(this);
    _list = makeQueueDelayProductList(_model, QStringLiteral("kavelin.queueDelayProductSearch.list"));
    column->addWidget(_list, 1);

    auto *footer = new QHBoxLayout;
    _more = textButton(QStringLiteral("Afficher la suite"), "kavelin.queueDelayProductSearch.more");
    footer->addWidget(_more);
    footer->addStretch();
    auto *cancel = textButton(QStringLiteral("Annuler"), "kavelin.queueDelayProductSearch.cancel");
    footer->addWidget(cancel);
    column->addLayout(footer);

    // textEdited fires for the user's typing but not for setText, so filling the field from code
    // starts no search.
    connect(_query, &QLineEdit::textEdited, this, [this]() { queryEdited(); });
    connect(_retry, &QPushButton::clicked, this, [this]() { retry(); });
    connect(_more, &QPushButton::clicked, this, [this]() { loadMore(); });
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) { pick(index.row()); });
    connect(close, &QToolButton::clicked, this, &QueueDelayProductSearchDialog::dismissed);
    connect(cancel, &QPushButton::clicked, this, &QueueDelayProductSearchDialog::dismissed);
    // The model keeps the same text whether or not masking is on, so a change of mode needs a
    // repaint of the rows and no rebuild.
    _privacy = privacy::KavelinPrivacyMaskingController::instance().onChanged([this](bool) {
        applyMasking();
        _list->viewport()->update();
    });
    applyMasking();
    refreshView();
    _query->setFocus();
    // The first page is requested at once with the field as it stands, without the typing delay.
    // The returned task is not awaited here: the outcome arrives through the members and
    // refreshView.
    load(false);
}

// Suspended loads and timer callbacks hold their own reference to this flag, so they can still
// read it after the dialog is gone and stop before touching a member.
QueueDelayProductSearchDialog::~QueueDelayProductSearchDialog() {
    *_alive = false;
    _debounce.cancel();
}


QSize QueueDelayProductSearchDialog::sizeHint() const { return queueDelayProductDialogSize(this, 520); }

void QueueDelayProductSearchDialog::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // open builds the dialog without a parent, so the look found during construction may differ
    // from the one it gets once placed in a window.
    if (event->type() == QEvent::ParentChange) applyQueueDelayLookPalette(this);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _list->viewport()->update();
}

void QueueDelayProductSearchDialog::applyMasking() { _head->applyMasking(); }

void QueueDelayProductSearchDialog::queryEdited() {
    // Each keystroke restarts the wait: edits at 0, 100 and 200 ms lead to a single search at 500
    // ms.
    _debounce.cancel();
    ++_generation; // an answer already under way no longer counts
    const std::shared_ptr<bool> alive = _alive;
    _debounce = _clock->singleShot(kDebounceMicros, [this, alive]() {
        if (*alive) load(false);
    });
}

void QueueDelayProductSearchDialog::loadMore() {
    // Refusing while a load runs keeps a second click from requesting the page after the same last
    // product again.
    if (_loading || !_hasMore) return;
    load(true);
}

// Starts over from the first page, even when the load that failed was for a later one. The
// products on screen stay until the new answer replaces them.
void QueueDelayProductSearchDialog::retry() { load(false); }

void QueueDelayProductSearchDialog::pick(int row) {
    // Rows are appended in the order of _products, so the view's row number is directly an index
    // here. An invalid model index has row -1 and is ignored.
    if (row < 0 || row >= _products.size()) return;
    emit picked(_products.at(row));
}

// With append false the answer replaces the list, with append true it extends it. The flag and the
// generation are copied into locals before the await, because the dialog may be destroyed or a
// newer load started while this one is suspended.
Task<void> QueueDelayProductSearchDialog::load(bool append) {
    const std::shared_ptr<bool> alive = _alive;
    const int generation = ++_generation;
    _loading = true;
    _failed = false;
    refreshView();
    std::optional<QueueDelayProductOption> after;
    if (append && !_products.isEmpty()) after = _products.last();
    // The copy lives in the coroutine's own frame, so the function and whatever it captured
    // survive the wait even if the dialog and its _search do not.
    const QueueDelayProductSearch search = _search;
    try {
        const QueueDelayProductSearchPage page = co_await search(_query->text(), after);
        // The flag is tested first because _generation is itself a member of a dialog that may be
        // gone. If load 3 is waiting and a keystroke raises the generation to 4, the answer to 3
        // is dropped here.
        if (!*alive || generation != _generation) co_return;
        if (!append) _products.clear();
        _products.append(page.products);
        _hasMore = page.hasMore;
    } catch (...) {
        // A failure of an outdated load is dropped like an outdated answer, so it cannot show the
        // retry button over a newer search. A current failure leaves _products and _hasMore as
        // they were.
        if (!*alive || generation != _generation) co_return;
        _failed = true;
    }
    // Outdated loads have returned before this point, so they cannot clear the busy state that
    // belongs to a newer one.
    _loading = false;
    refreshView();
}

void QueueDelayProductSearchDialog::refreshView() {
    using namespace product_search;
    _progress->setVisible(_loading);
    _retry->setVisible(_failed);
    _empty->setVisible(!_loading && !_failed && _products.isEmpty());
    _more->setVisible(_hasMore);
    _more->setEnabled(!_loading);
    // The rows are rebuilt from scratch on each state change, which keeps row n equal to
    // _products[n] as pick requires.
    _model->clear();
    for (const QueueDelayProductOption &option : _products) {
        auto *item = new QStandardItem(option.name);
        item->setData(option.name, kQueueDelayProductName);
        item->setData(option.priceSummary(), kQueueDelayProductSummary);
        item->setData(option.shopName.value_or(QString()), kQueueDelayProductShop);
        item->setData(option.description, kQueueDelayProductDescription);
        item->setData(option.name == _selectedName, kQueueDelayProductSelected);
        _model->appendRow(item);
    }
}

Task<std::optional<QueueDelayProductOption>> QueueDelayProductSearchDialog::open(QWidget *context, QueueDelayProductSearch search,
                                                                                 QString selectedName, Clock *clock) {
    return showQueueDelayProductDialog<QueueDelayProductSearchDialog, QueueDelayProductOption>(
        context, [search, selectedName, clock]() { return new QueueDelayProductSearchDialog(search, selectedName, clock); });
}

} // namespace kavelin::relance
