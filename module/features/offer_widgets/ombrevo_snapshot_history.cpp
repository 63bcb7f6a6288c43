/*
 * Shows saved offers as rows that fold and unfold in place, and passes copy and restore requests
 * on to the controller. refresh() pulls the controller's snapshots into the model, and the
 * delegate paints the folded rows from the model's roles. A click reaches toggle(), which flips
 * ExpandedRole and then opens or closes a persistent editor, the entry widget built by
 * createEditor(). The entry's buttons answer through the delegate's callbacks, which the history
 * sets in its constructor. Open state, entries and callbacks are all keyed by row number, so they
 * hold only until setSnapshots() replaces the list.
 */
#include "offer_widgets/ombrevo_snapshot_history.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_values.h"
#include "offer_widgets/ombrevo_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::ombrevo {

namespace snapshot_history_detail {

// Height that sizeHint() reserves for the button row of an open entry.
constexpr int kEntryButtons = 48;
// Added on top for an entry that carries the extra line about missing restore parameters.
constexpr int kLegacyLine = 24;

// Whole numbers lose their decimals: 10.0 gives "10", while 12.5 falls through to the general
// format and gives "12.5". The finite test keeps infinity, which equals its own rounding, away
// from the integer conversion.
QString plain(double value) {
    if (std::isfinite(value) && value == std::round(value)) return QString::number(qint64(std::llround(value)));
    return QString::number(value, 'g', 15);
}

// Measures wrapped text in a rectangle tall enough not to limit it. The width is held at 40 px or
// more, so a list that has not been laid out yet does not yield a zero or negative wrap width.
int textHeight(const QFont &font, const QString &text, int width) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(40, width), 100000), Qt::TextWordWrap, text).height();
}

} // namespace snapshot_history_detail

OmbrevoSnapshotModel::OmbrevoSnapshotModel(QObject *parent) : QAbstractListModel(parent) {}

QString OmbrevoSnapshotModel::titleFor(const OmbrevoSnapshot &snapshot) {
    return snapshot_history_detail::plain(snapshot.discountPercent) + QStringLiteral("% · ") + QString::number(snapshot.trancheCount) +
           QLatin1Char('T');
}

QString OmbrevoSnapshotModel::subtitleFor(const OmbrevoSnapshot &snapshot) {
    return snapshot.createdAt ? snapshot.createdAt->toString(Qt::ISODateWithMs) : QStringLiteral("Date indisponible");
}

bool OmbrevoSnapshotModel::restorable(const OmbrevoSnapshot &snapshot) {
    return !ombrevoAsMap(json::member(snapshot.pricingPayload, "input_payload")).empty();
}

// Keeps the first kShown snapshots and folds every row. The reset makes the view drop its open
// editors, so the expanded rows have to be cleared with it, or a row would count as open without
// an entry to show.
void OmbrevoSnapshotModel::setSnapshots(const QList<OmbrevoSnapshot> &snapshots) {
    beginResetModel();
    _snapshots = snapshots.mid(0, kShown);
    _expanded.clear();
    endResetModel();
}

// Records the state only and ignores a row out of range. The caller must also open or close the
// row's editor, as toggle() does, because paint() leaves an expanded row blank.
void OmbrevoSnapshotModel::setExpanded(int row, bool expanded) {
    if (row < 0 || row >= _snapshots.size()) return;
    if (expanded) {
        _expanded.insert(row);
    } else {
        _expanded.remove(row);
    }
    emit dataChanged(index(row), index(row), {ExpandedRole});
}

// A flat list: rows have no children, hence 0 under any valid parent.
int OmbrevoSnapshotModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_snapshots.size()); }

QVariant OmbrevoSnapshotModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _snapshots.size()) return {};
    const OmbrevoSnapshot &s = _snapshots.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return titleFor(s);
    case SubtitleRole: return subtitleFor(s);
    case TextRole: return s.messageText;
    case RestorableRole: return restorable(s);
    case ExpandedRole: return _expanded.contains(index.row());
    case Qt::AccessibleTextRole: return titleFor(s) + QStringLiteral(", ") + subtitleFor(s);
    default: return {};
    }
}

void OmbrevoSnapshotDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (index.data(OmbrevoSnapshotModel::ExpandedRole).toBool()) return; // its entry shows it
    painter->save();
    // Leaves the lowest pixel row out, so the separator drawn at the end lies just inside the
    // item.
    const QRect r = option.rect.adjusted(0, 0, 0, -1);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.color(QPalette::Highlight);
        hover.setAlphaF(0.10);
        painter->fillRect(r, hover);
    }
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(option.palette.color(QPalette::Text));
    // Title and date each take 20 px, from 6 to 26 and from 26 to 46, inside the 52 px head. The
    // text starts at 28 px, which leaves room for the arrow, and ends 12 px before the right edge.
    painter->drawText(QRect(r.left() + 28, r.top() + 6, r.width() - 40, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(OmbrevoSnapshotModel::TitleRole).toString());
    painter->drawText(QRect(r.left() + 6, r.top(), 18, kHeadHeight), Qt::AlignCenter, QStringLiteral("▸"));
    // Replaces the painter's font and pen, so the bold title and the arrow must be drawn before
    // it.
    takeOmbrevoRowDetailText(painter, option);
    painter->drawText(QRect(r.left() + 28, r.top() + 26, r.width() - 40, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(OmbrevoSnapshotModel::SubtitleRole).toString());
    QColor rule = option.palette.color(QPalette::Text);
    rule.setAlphaF(0.12);
    painter->setPen(rule);
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->restore();
}

// Has to agree with what createEditor() builds, since the entry is given exactly this rectangle. A
// text 60 px high gives 52 + 60 + 12 + 48 = 172 px, or 196 px when the offer is not restorable.
QSize OmbrevoSnapshotDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace d = snapshot_history_detail;
    if (!index.data(OmbrevoSnapshotModel::ExpandedRole).toBool()) return {option.rect.width(), kHeadHeight};
    // The entry's margins and the message's indent take 6 + 22 + 6 = 34 px. Subtracting 40 wraps
    // the measured text slightly narrower than the label, so the estimate leans towards too tall
    // rather than cut off.
    const int width = option.widget ? option.widget->width() - 40 : option.rect.width() - 40;
    int height = kHeadHeight + d::textHeight(option.font, index.data(OmbrevoSnapshotModel::TextRole).toString(), width) + 12 + d::kEntryButtons;
    if (!index.data(OmbrevoSnapshotModel::RestorableRole).toBool()) height += d::kLegacyLine;
    return {option.rect.width(), height};
}

// Builds the widget that stands in for an open row. The view owns it as a persistent editor, and
// its content is read from the model once, here; later only the restore button's enabled state is
// renewed, by refresh().
QWidget *OmbrevoSnapshotDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const {
    const int row = index.row();
    auto *entry = new QWidget(parent);
    entry->setObjectName(QStringLiteral("ombrevo-snapshot-") + QString::number(row));
    entry->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(entry);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(4);
    auto *head = new QPushButton(entry);
    head->setObjectName(QStringLiteral("ombrevo-snapshot-head"));
    head->setFlat(true);
    head->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 2px; border: none; }"));
    head->setText(QStringLiteral("▾  ") + index.data(OmbrevoSnapshotModel::TitleRole).toString() + QStringLiteral("  ·  ") +
                  index.data(OmbrevoSnapshotModel::SubtitleRole).toString());
    head->setAccessibleName(index.data(OmbrevoSnapshotModel::TitleRole).toString());
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    head->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With the 4 px top margin and the 4 px spacing below, 44 px adds up to kHeadHeight, so the
    // message starts where the folded row would have ended.
    head->setFixedHeight(kHeadHeight - 8);
    // The lambdas capture copies of the callbacks and of the row number, so they need neither the
    // delegate nor the model index, which is not meant to be kept.
    const auto toggle = onToggle, copy = onCopy, restore = onRestore;
    QObject::connect(head, &QPushButton::clicked, entry, [toggle, row]() { if (toggle) toggle(row); });
    column->addWidget(head);
    const QString text = index.data(OmbrevoSnapshotModel::TextRole).toString();
    auto *message = new QLabel(text, entry);
    message->setObjectName(QStringLiteral("ombrevo-snapshot-text"));
    message->setWordWrap(true);
    // The saved text is shown literally; without this the label could take markup in it for rich
    // text.
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message->setContentsMargins(22, 0, 0, 0);
    column->addWidget(message);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(22, 0, 0, 0);
    auto *copyButton = new QPushButton(QStringLiteral("📋 Copier le texte sauvegardé"), entry);
    copyButton->setObjectName(QStringLiteral("ombrevo-snapshot-copy"));
    copyButton->setEnabled(!text.isEmpty());
    QObject::connect(copyButton, &QPushButton::clicked, entry, [copy, row]() { if (copy) copy(row); });
    buttons->addWidget(copyButton);
    const bool restorable = index.data(OmbrevoSnapshotModel::RestorableRole).toBool();
    if (restorable) {
        auto *again = new QPushButton(QStringLiteral("↺ Reprendre et recalculer"), entry);
        again->setObjectName(QStringLiteral("ombrevo-snapshot-restore"));
        // Evaluated when the entry is built; without a canRestore callback the button stays
        // enabled.
        again->setEnabled(!canRestore || canRestore());
        QObject::connect(again, &QPushButton::clicked, entry, [restore, row]() { if (restore) restore(row); });
        buttons->addWidget(again);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    if (!restorable) {
        auto *legacy = new QLabel(QStringLiteral("Ancienne proposition : paramètres de reprise indisponibles."), entry);
        legacy->setContentsMargins(22, 0, 0, 0);
        column->addWidget(legacy);
    }
    return entry;
}

// Fills the whole item, head included, because paint() draws nothing for an open row.
void OmbrevoSnapshotDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const {
    editor->setGeometry(option.rect);
}

OmbrevoSnapshotHistory::OmbrevoSnapshotHistory(OmbrevoController *controller, OmbrevoClipboardWrite clipboard, QWidget *parent)
    : QWidget(parent), _controller(controller), _clipboard(std::move(clipboard)) {
    setObjectName(QStringLiteral("ombrevo-snapshot-history"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _header = new QToolButton(this);
    _header->setObjectName(QStringLiteral("ombrevo-snapshot-history-header"));
    _header->setCheckable(true);
    _header->setAutoRaise(true);
    _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _header->setText(QStringLiteral("Historique des propositions\nUne proposition sauvegardée ne prouve aucun paiement."));
    _header->setAccessibleName(QStringLiteral("Historique des propositions"));
    // A checkable button has already flipped when clicked arrives, so setExpanded() receives the
    // new state. Its own setChecked() call does not emit clicked, so this cannot loop.
    connect(_header, &QToolButton::clicked, this, &OmbrevoSnapshotHistory::setExpanded);
    column->addWidget(_header);
    _content = new QWidget(this);
    auto *content = new QVBoxLayout(_content);
    content->setContentsMargins(12, 0, 0, 0);
    _reload = new QPushButton(QStringLiteral("🕘 Recharger l’historique"), _content);
    _reload->setObjectName(QStringLiteral("ombrevo-snapshot-reload"));
    // The callbacks below hold guarded pointers, since the controller may be destroyed before this
    // widget; a disposed controller is treated like a missing one.
    const QPointer<OmbrevoController> guard = controller;
    connect(_reload, &QPushButton::clicked, this, [guard]() {
        if (guard && !guard->disposed) guard->loadSnapshots(guard->conversationId.value_or(QString()));
    });
    content->addWidget(_reload, 0, Qt::AlignLeft);
    _empty = new QLabel(QStringLiteral("Aucune proposition chargée."), _content);
    content->addWidget(_empty);
    _model = new OmbrevoSnapshotModel(this);
    _delegate = new OmbrevoSnapshotDelegate(this);
    QPointer<OmbrevoSnapshotHistory> self = this;
    _delegate->onToggle = [self](int row) { if (self) self->toggle(row); };
    _delegate->onCopy = [self](int row) { if (self) self->copy(row); };
    _delegate->onRestore = [self](int row) { if (self) self->restore(row); };
    // Restoring waits until the controller is idle: no preview loading, no operation running and
    // no input pending.
    _delegate->canRestore = [guard]() {
        return guard && !guard->disposed && !guard->previewLoading && guard->operationCount == 0 && guard->pendingInputs.isEmpty();
    };
    _list = new QListView(_content);
    _list->setObjectName(QStringLiteral("ombrevo-snapshot-list"));
    _list->setModel(_model);
    _list->setItemDelegate(_delegate);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setMouseTracking(true);
    // Rows open only through toggle(), never through the view's own edit triggers such as a double
    // click.
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // fitList() makes the list as tall as its rows, so it does not need to scroll by itself.
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This serves the folded rows; an open row is covered by its entry, whose head button calls
    // toggle() instead.
    connect(_list, &QListView::clicked, this, [self](const QModelIndex &index) {
        if (self) self->toggle(index.row());
    });
    content->addWidget(_list);
    column->addWidget(_content);
    // Both calls use the widgets, model and delegate created above, so they come last.
    setExpanded(false);
    refresh();
}

bool OmbrevoSnapshotHistory::expanded() const { return _header->isChecked(); }

void OmbrevoSnapshotHistory::setExpanded(bool expanded) {
    _header->setChecked(expanded);
    _header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    _content->setVisible(expanded);
}

// Null for a folded row, as the view then has no editor at that index.
QWidget *OmbrevoSnapshotHistory::entry(int row) const {
    return _list->indexWidget(_model->index(row));
}

void OmbrevoSnapshotHistory::toggle(int row) {
    if (row < 0 || row >= _model->rowCount()) return;
    const QModelIndex index = _model->index(row);
    const bool open = !index.data(OmbrevoSnapshotModel::ExpandedRole).toBool();
    // Must come before the editor opens: paint() and sizeHint() read this role, and the new layout
    // below needs the new height.
    _model->setExpanded(row, open);
    // The open row is its entry widget, with selectable text and buttons.
    if (open) _list->openPersistentEditor(index);
    else _list->closePersistentEditor(index);
    // Places the rows again with the changed height, which also moves the entries of other open
    // rows; fitList() then adjusts the list itself.
    _list->doItemsLayout();
    fitList();
}

// Uses the writer given to the constructor, or writeOmbrevoClipboard when there is none. Success
// is silent; a failed write is reported through the controller's previewError, and its listeners
// are notified so that it can be shown.
void OmbrevoSnapshotHistory::copy(int row) {
    if (!_controller || _controller->disposed || row < 0 || row >= _model->rowCount()) return;
    const QString text = _model->snapshotAt(row).messageText;
    if (text.isEmpty()) return;
    const OmbrevoClipboardWrite write = _clipboard ? _clipboard : writeOmbrevoClipboard;
    if (write(text)) return;
    _controller->previewError = kCopyFailed;
    _controller->notifyListeners();
}

void OmbrevoSnapshotHistory::restore(int row) {
    // Asks canRestore() again, because the button's state dates from the last refresh and the
    // controller may have become busy since.
    if (!_controller || _controller->disposed || row < 0 || row >= _model->rowCount() || !_delegate->canRestore()) return;
    _controller->restoreSnapshot(_model->snapshotAt(row));
}

void OmbrevoSnapshotHistory::fitList() {
    int height = 0;
    // initFrom() supplies the list's rectangle but leaves option.widget null, so sizeHint() takes
    // its width from option.rect here.
    QStyleOptionViewItem option;
    option.initFrom(_list);
    for (int row = 0; row < _model->rowCount(); ++row) height += _delegate->sizeHint(option, _model->index(row)).height();
    _list->setFixedHeight(std::max(0, height) + 2);
}

// Expects to be called after controller changes. Replacing the snapshots folds all rows, so the
// shown part is first compared row by row, by creation time and text, and the model is left alone
// when nothing differs.
void OmbrevoSnapshotHistory::refresh() {
    if (!_controller || _controller->disposed) return;
    const OmbrevoController &c = *_controller;
    _reload->setEnabled(!c.previewLoading && c.operationCount == 0);
    const QList<OmbrevoSnapshot> shown = c.snapshots.mid(0, OmbrevoSnapshotModel::kShown);
    bool same = shown.size() == _model->rowCount();
    for (int row = 0; same && row < shown.size(); ++row)
        same = shown.at(row).createdAt == _model->snapshotAt(row).createdAt && shown.at(row).messageText == _model->snapshotAt(row).messageText;
    // The open rows stay open while the list is the same.
    if (!same) _model->setSnapshots(c.snapshots);
    // Entries that stayed open still carry the enabled state they were built with, so their
    // restore buttons are brought up to date. Folded rows have no entry, and unrestorable ones
    // have no such button.
    for (int row = 0; row < _model->rowCount(); ++row)
        if (QWidget *open = entry(row))
            if (auto *again = open->findChild<QPushButton *>(QStringLiteral("ombrevo-snapshot-restore"))) again->setEnabled(_delegate->canRestore());
    _empty->setVisible(c.snapshots.isEmpty());
    _list->setVisible(!c.snapshots.isEmpty());
    // Runs even when the list is unchanged, since the width, and with it the wrapped height of
    // open rows, may have changed.
    fitList();
}

} // namespace kavelin::ombrevo
