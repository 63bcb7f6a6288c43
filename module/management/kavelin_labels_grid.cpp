/*
 * Shows labels as clickable cards and arranges them in a grid that sets its own height. Each card
 * works out its rules once, at construction, and they then decide its cursor, accessible
 * description, response to a tap and painted lines. The card has no layout of its own: a resize
 * places the row of actions, and painting reads that row's width to know where the text must stop.
 * The grid makes one card per label, in the order given, and places them again at each resize.
 * Edits, copies and deletions are left to the callbacks passed in.
 */
#include "management/kavelin_labels_grid.h"

#include "management/kavelin_labels_filter.h"
#include "management/kavelin_management_kit.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace kavelin::management {

using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

// The two rules exclude each other, since one needs a workspace-owned label and the other a label
// that is not. Both are false without `canLabel`, and also for a workspace label whose `canEdit`
// is false.
KavelinLabelCardRules KavelinLabelCardRules::of(const KavelinWorkspaceLabel &label, bool canLabel) {
    KavelinLabelCardRules rules;
    rules.editable = canLabel && label.isWorkspaceOwned() && label.canEdit;
    rules.copyable = canLabel && !label.isWorkspaceOwned();
    return rules;
}

namespace labels_grid {

// A lock that only says why the card is read-only.
class LockMark final : public QWidget {
public:
    LockMark() {
        setFixedSize(28, 28);
        setToolTip(QStringLiteral("Catalogue Kavelin en lecture seule"));
        setObjectName(QStringLiteral("kavelin-label-lock"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        paintManagementGlyph(p, ManagementGlyph::lock, QRectF(rect()).adjusted(4, 4, -4, -4), kavelinThemeOf(this).muted());
    }
};

// Draws `text` in at most `lines` lines of `width`, the last cut with an ellipsis.
double drawLines(QPainter &p, const QString &text, const QFont &font, QPointF at, double width, int lines) {
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    double y = at.y();
    int drawn = 0;
    // A line needs its width before its text length is known and before the next line can be
    // created. The last allowed line takes all the remaining text (length -1), not just its own
    // wrapped part, so the ellipsis shows that something was cut. With `lines` at 2, the first
    // line gets its wrapped words and the second the whole rest, elided to `width`.
    while (drawn < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const bool last = drawn == lines - 1;
        const QString part = text.mid(line.textStart(), last ? -1 : line.textLength());
        p.drawText(QPointF(at.x(), y + metrics.ascent()), last ? metrics.elidedText(part, Qt::ElideRight, width) : part);
        y += metrics.height();
        ++drawn;
    }
    layout.endLayout();
    // The top of the next free line, from which the caller goes on drawing.
    return y;
}

} // namespace labels_grid

// The rules are computed from `_label`, not from the parameter, which has been moved from by then;
// this relies on `_label` being declared before `_rules`. `onDelete` has no member: the delete
// button's connection keeps it.
KavelinLabelCard::KavelinLabelCard(KavelinWorkspaceLabel label, bool canLabel, KavelinLabelAction onEdit,
                                   KavelinLabelAction onCustomize, KavelinLabelAction onDelete, QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _rules(KavelinLabelCardRules::of(_label, canLabel)),
      _onEdit(std::move(onEdit)), _onCustomize(std::move(onCustomize)) {
    setObjectName(QStringLiteral("kavelin-label-card-") + _label.id);
    setFixedHeight(kHeight);
    setAccessibleName(_label.name + QStringLiteral(", catégorie ") + _label.groupName);
    if (_rules.editable) setAccessibleDescription(QStringLiteral("Appuyez pour modifier cette étiquette"));
    else if (_rules.copyable) setAccessibleDescription(QStringLiteral("Appuyez pour créer une copie dans ce workspace"));
    setCursor(_rules.editable || _rules.copyable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _actions = new QWidget(this);
    auto *row = new QHBoxLayout(_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const KavelinWorkspaceLabel copy = _label;
    // A workspace label gets both buttons even when it can't be edited; they are then disabled.
    // The lock is only for catalogue labels that the user may not copy.
    if (_label.isWorkspaceOwned()) {
        _edit = new KavelinManagementButton(QStringLiteral("Modifier"), KavelinManagementButton::Kind::text, ManagementGlyph::edit);
        _edit->setObjectName(QStringLiteral("kavelin-label-edit-button-") + _label.id);
        _edit->setToolTip(QStringLiteral("Modifier ") + _label.name);
        _edit->setEnabled(_rules.editable);
        connect(_edit, &QAbstractButton::clicked, this, [this, copy]() { if (_onEdit) _onEdit(copy); });
        _delete = new KavelinManagementButton(QStringLiteral("Supprimer"), KavelinManagementButton::Kind::icon, ManagementGlyph::trash);
        _delete->setObjectName(QStringLiteral("kavelin-label-delete-button-") + _label.id);
        _delete->setToolTip(QStringLiteral("Supprimer ") + _label.name);
        _delete->setEnabled(_rules.editable);
        connect(_delete, &QAbstractButton::clicked, this, [copy, onDelete]() { if (onDelete) onDelete(copy); });
        // The buttons are created without a parent; adding them to the layout makes them children
        // of `_actions`, which then owns them.
        row->addWidget(_edit);
        row->addWidget(_delete);
    } else if (canLabel) {
        _customize = new KavelinManagementButton(QStringLiteral("Copier"), KavelinManagementButton::Kind::icon, ManagementGlyph::copy);
        _customize->setObjectName(QStringLiteral("kavelin-label-customize-button-") + _label.id);
        _customize->setToolTip(QStringLiteral("Modifier ") + _label.name + QStringLiteral(" dans ce workspace"));
        connect(_customize, &QAbstractButton::clicked, this, [this, copy]() { if (_onCustomize) _onCustomize(copy); });
        row->addWidget(_customize);
    } else {
        _lock = new labels_grid::LockMark;
        row->addWidget(_lock);
    }
}

void KavelinLabelCard::resizeEvent(QResizeEvent *) {
    const QSize hint = _actions->sizeHint();
    // Keeps the actions 10 from the right edge and centred in height: in a card 300 wide, a 100 by
    // 28 row goes to x 190, y 25.
    _actions->setGeometry(width() - hint.width() - 10, (height() - hint.height()) / 2, hint.width(), hint.height());
}

void KavelinLabelCard::mouseReleaseEvent(QMouseEvent *event) {
    // The widget pressed also receives the release when the pointer has left it, so the position
    // check lets the user cancel a tap by dragging off the card.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (_rules.editable && _onEdit) _onEdit(_label);
    else if (_rules.copyable && _onCustomize) _onCustomize(_label);
}

void KavelinLabelCard::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor color = kavelinLabelColor(_label.color.isEmpty() ? std::nullopt : std::optional<QString>(_label.color));
    const QColor ink = kavelinLabelInk(theme.scheme, color);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-wide outline within the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor tint = color;
    tint.setAlphaF(theme.isDark() ? 0.16 : 0.10);
    // The opaque surface goes first because the tint drawn over it is translucent and would
    // otherwise mix with whatever lies behind the card.
    p.setBrush(theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(box, 14, 14);
    p.setBrush(tint);
    QColor outline = ink;
    outline.setAlphaF(0.55);
    p.setPen(QPen(outline, 1));
    p.drawRoundedRect(box, 14, 14);
    const QRectF swatch(14, height() / 2.0 - 12, 24, 24);
    p.setBrush(color);
    p.setPen(QPen(ink, 1.2));
    p.drawEllipse(swatch);
    const double left = 50;
    // The actions start 10 from the edge, so this leaves 8 between them and the text. With a card
    // 400 wide and actions 120 wide, the text runs from 50 to 262, or 212. The minimum of 40 holds
    // even where the actions leave less.
    const double right = width() - _actions->width() - 18;
    const double textWidth = std::max(40.0, right - left);
    const QFont nameFont = theme.font(KavelinTextRole::titleSmall, QFont::Bold);
    const QFont smallFont = theme.font(KavelinTextRole::bodySmall);
    const int maxLines = nameLines();
    const QFontMetricsF nameMetrics(nameFont), smallMetrics(smallFont);
    const int extraLines = _rules.copyable ? 2 : 1;
    const double budget = height() - 16 - extraLines * smallMetrics.height();
    const int lines = std::max(1, std::min(maxLines, int(budget / nameMetrics.height())));
    // An estimate from the unwrapped name, used only to centre the block: an advance of 250 in a
    // width of 212 counts as two lines. The lines below the name follow the position `drawLines`
    // returns, not this estimate.
    const double used = std::min<double>(lines, std::ceil(nameMetrics.horizontalAdvance(_label.name) / textWidth)) * nameMetrics.height();
    double y = (height() - used - extraLines * smallMetrics.height()) / 2;
    p.setPen(theme.scheme.onSurface);
    y = labels_grid::drawLines(p, _label.name, nameFont, QPointF(left, y), textWidth, lines);
    p.setFont(smallFont);
    p.setPen(theme.muted());
    const QString group = _label.groupName + QStringLiteral(" · ") + kavelinLabelSourceText(_label);
    p.drawText(QPointF(left, y + smallMetrics.ascent()), smallMetrics.elidedText(group, Qt::ElideRight, textWidth));
    y += smallMetrics.height();
    if (_rules.copyable) {
        p.setPen(ink);
        p.drawText(QPointF(left, y + smallMetrics.ascent()),
                   smallMetrics.elidedText(QStringLiteral("Modifier dans ce workspace"), Qt::ElideRight, textWidth));
    }
}

// ---- the grid

KavelinLabelsGrid::KavelinLabelsGrid(const QList<KavelinWorkspaceLabel> &labels, bool canLabel, KavelinLabelAction onEdit,
                                     KavelinLabelAction onCustomize, KavelinLabelAction onDelete, QWidget *parent)
    : QWidget(parent) {
    for (const KavelinWorkspaceLabel &label : labels)
        _cards.append(new KavelinLabelCard(label, canLabel, onEdit, onCustomize, onDelete, this));
    // Matches the initial `_columns` of 1 until the first resize sets the real count.
    setObjectName(QStringLiteral("kavelin-label-grid-1"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag a parent layout would not ask `heightForWidth`, and the grid's height
    // depends on its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int KavelinLabelsGrid::heightForWidth(int width) const {
    const int columns = kavelinLabelsGridColumns(width);
    // Rounds up so that a partly filled row counts: 7 cards in 3 columns take 3 rows, 3 * 78 + 2 *
    // 10 = 254 high. An empty grid is 0 high, since the formula would give -10.
    const int rows = (int(_cards.size()) + columns - 1) / columns;
    return rows == 0 ? 0 : rows * KavelinLabelCard::kHeight + (rows - 1) * kSpacing;
}

QSize KavelinLabelsGrid::sizeHint() const { return {600, heightForWidth(600)}; }

void KavelinLabelsGrid::resizeEvent(QResizeEvent *) {
    _columns = kavelinLabelsGridColumns(width());
    setObjectName(QStringLiteral("kavelin-label-grid-") + QString::number(_columns));
    // The cell width stays fractional and is cut only when a card is placed, so rounding doesn't
    // add up across a row. At 900 wide with 3 columns a cell is 293.33, and the cards start at 0,
    // 303 and 606, each 293 wide.
    const double cell = (width() - (_columns - 1) * kSpacing) / double(_columns);
    for (int i = 0; i < _cards.size(); ++i) {
        const int row = i / _columns, column = i % _columns;
        const int x = int(column * (cell + kSpacing));
        _cards[i]->setGeometry(x, row * (KavelinLabelCard::kHeight + kSpacing), int(cell), KavelinLabelCard::kHeight);
    }
    const int wanted = heightForWidth(width());
    // A new height brings another resize event. The wanted height depends only on the width and
    // the number of cards, so at an unchanged width this check ends the exchange there.
    if (height() != wanted) setFixedHeight(wanted);
}

} // namespace kavelin::management
