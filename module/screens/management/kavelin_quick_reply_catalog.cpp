/*
 * Draws quick replies as wrapping chips, outlined or filled according to which one is selected.
 * The catalogue hands the list and the selected id to a model, a delegate measures and paints each
 * chip from that model, and a click comes back as replyTapped with the whole reply. Text is masked
 * at the moment it is measured or painted, so the model keeps the real shortcuts. The list view
 * never scrolls: after changes of content, size, font or masking, fit() sets its height to that of
 * its chips.
 */
#include "management/kavelin_quick_reply_catalog.h"

#include "management/kavelin_management_kit.h"

#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::management {

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace quick_reply_catalog {

// Used for both measuring and painting; with two different fonts the computed widths would no
// longer fit the text.
QFont chipFont(const KavelinTheme &theme) { return theme.font(KavelinTextRole::labelLarge, QFont::DemiBold); }

QString shownText(const KavelinQuickReply &reply) {
    return utils::maskSensitiveFreeText(KavelinQuickReplyChipsModel::chipText(reply), privacy::tutorialMaskingActive());
}

} // namespace quick_reply_catalog

// Removes every leading slash, so "/merci" and "//merci" both give "merci"; slashes further on are
// kept.
QString KavelinQuickReplyChipsModel::chipText(const KavelinQuickReply &reply) {
    QString text = reply.shortcut;
    while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
    return text;
}

// List and selection change inside one reset, so the view never sees a new list with the old
// selected id. A missing id means no chip is selected.
void KavelinQuickReplyChipsModel::setReplies(QList<KavelinQuickReply> replies, std::optional<QString> selectedId) {
    beginResetModel();
    _replies = std::move(replies);
    _selectedId = std::move(selectedId);
    endResetModel();
}

int KavelinQuickReplyChipsModel::rowOf(const QString &replyId) const {
    for (int i = 0; i < _replies.size(); ++i)
        if (_replies[i].id == replyId) return i;
    return -1;
}

// The list is flat: a valid parent is itself a chip and has no children.
int KavelinQuickReplyChipsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_replies.size()); }

QVariant KavelinQuickReplyChipsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _replies.size()) return {};
    // The accessible text is masked like the visible one, so a screen reader does not speak what
    // the chip hides.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return quick_reply_catalog::shownText(_replies[index.row()]);
    if (role == Qt::UserRole) return _replies[index.row()].id;
    return {};
}

QSize KavelinQuickReplyChipDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The fractional advance rounded up, and 2 of slack: an integer advance can fall short of the
    // text and get it elided.
    const QFontMetricsF metrics(quick_reply_catalog::chipFont(kavelinThemeOf(option.widget)));
    // The 30 is the 14 of padding on each side that paint() removes, plus the 2 of slack. An
    // advance of 71.3 rounds up to 72 and gives a width of 102, which leaves 74 for the text.
    const int width = int(std::ceil(metrics.horizontalAdvance(quick_reply_catalog::shownText(_model->reply(index.row()))))) + 30;
    // At the cap of 320 the text has 292 left after padding, and anything longer is elided by
    // paint().
    return {std::min(width, 320), 34};
}

void KavelinQuickReplyChipDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    const bool selected = _model->isSelected(index.row());
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path; moving in by half a pixel keeps the outline inside the
    // chip's rectangle and on whole pixels.
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // Theme colours that are not set come back invalid, so the outline, the fill and the text each
    // have a fallback.
    const QColor outline = theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.scheme.outline;
    p.setPen(QPen(selected ? theme.scheme.primary : outline, 1));
    p.setBrush(selected ? (theme.scheme.secondaryContainer.isValid() ? theme.scheme.secondaryContainer : theme.scheme.primary.lighter(160))
                        : QColor(Qt::transparent));
    p.drawRoundedRect(box, 8, 8);
    const QFont font = quick_reply_catalog::chipFont(theme);
    p.setFont(font);
    p.setPen(selected && theme.scheme.onSecondaryContainer.isValid() ? theme.scheme.onSecondaryContainer : theme.scheme.onSurface);
    const QRect text = option.rect.adjusted(14, 0, -14, 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(quick_reply_catalog::shownText(_model->reply(index.row())), Qt::ElideRight, text.width()));
    p.restore();
}

KavelinQuickReplyCatalog::KavelinQuickReplyCatalog(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("quick_reply_chip_catalog"));
    _model = new KavelinQuickReplyChipsModel(this);
    _view = new QListView;
    _view->setObjectName(QStringLiteral("quick_reply_chips"));
    _view->setViewMode(QListView::IconMode);
    _view->setFlow(QListView::LeftToRight);
    _view->setWrapping(true);
    _view->setResizeMode(QListView::Adjust);
    _view->setMovement(QListView::Static);
    _view->setSpacing(0);
    _view->setUniformItemSizes(false);
    // The view's own selection is unused. The chosen chip follows the id kept in the model, so it
    // changes only when the page calls setReplies().
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->viewport()->setAutoFillBackground(false);
    _view->setModel(_model);
    _view->setItemDelegate(new KavelinQuickReplyChipDelegate(_model, _view));
    // An empty grid size lets each chip keep the width from sizeHint() instead of sitting in equal
    // cells.
    _view->setGridSize(QSize());
    _view->setSpacing(2); // with the margins of each side, 5 between chips
    _empty = new QLabel(QStringLiteral("Aucune réponse rapide pour cette recherche."));
    _empty->setObjectName(QStringLiteral("quick_reply_catalog_empty"));
    _empty->setWordWrap(true);
    setWorkspaceLabelInk(_empty, WorkspaceLabelInk::muted);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(_empty);
    column->addWidget(_view);
    connect(_view, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid()) emit replyTapped(_model->reply(index.row()));
    });
    // Masking changes the text and with it the chip widths, so the rows must be wrapped and the
    // height computed again.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool) {
        _view->doItemsLayout();
        fit();
    });
    _empty->hide();
}

void KavelinQuickReplyCatalog::setReplies(QList<KavelinQuickReply> replies, std::optional<QString> selectedId) {
    _model->setReplies(std::move(replies), std::move(selectedId));
    _empty->setVisible(_model->rowCount() == 0);
    _view->setVisible(_model->rowCount() > 0);
    fit();
}

// Gives an empty rectangle for an id that is not in the list, for instance one the search has
// filtered out.
QRect KavelinQuickReplyCatalog::chipRect(const QString &replyId) const {
    const int row = _model->rowOf(replyId);
    return row < 0 ? QRect() : _view->visualRect(_model->index(row));
}

// The layout is forced first because visualRect() reads positions from the last layout, and after
// a reset or resize those would be out of date.
void KavelinQuickReplyCatalog::fit() {
    // The view takes the height its wrapped chips need; the page scrolls.
    _view->doItemsLayout();
    int bottom = 0;
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the 1. A lowest chip
    // from y 2 to 35 gives 36, and the view is then made 40 high.
    for (int i = 0; i < _model->rowCount(); ++i) bottom = std::max(bottom, _view->visualRect(_model->index(i)).bottom() + 1);
    _view->setFixedHeight(std::max(0, bottom + 4));
}

void KavelinQuickReplyCatalog::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fit();
}

// The chips are measured in the theme's font: measured again once shown or restyled.
void KavelinQuickReplyCatalog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    fit();
}

void KavelinQuickReplyCatalog::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) fit();
}

// The same call, with the same 14, as the side panel's box, so both halves of the page get the
// same frame.
void KavelinQuickReplyCatalog::paintEvent(QPaintEvent *) {
    paintManagementPanel(this, 14);
}

} // namespace kavelin::management
