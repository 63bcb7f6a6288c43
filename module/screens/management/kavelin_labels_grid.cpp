/*
 * Draws the label cards and tells the grid which parts of a card can be pressed. The model keeps
 * the filtered labels together with the page's right to label, and a card's rules are worked out
 * from the two on demand. zones() turns those rules into button rectangles, and paintCard() calls
 * zones() for its own layout, so painted and pressable buttons share one geometry. paint() and
 * cardTexts() both go through paintCard(), which is how the reported texts match the painted ones.
 */
#include "management/kavelin_labels_grid.h"

#include <QImage>

#include "management/kavelin_labels_filter.h"
#include "management/kavelin_management_kit.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>

namespace kavelin::management {

using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

KavelinLabelCardRules KavelinLabelCardRules::of(const KavelinWorkspaceLabel &label, bool canLabel) {
    // The two flags exclude each other, since one needs a workspace label and the other a
    // catalogue one. Both stay false without the right to label, and for a workspace label whose
    // canEdit is false.
    KavelinLabelCardRules rules;
    rules.editable = canLabel && label.isWorkspaceOwned() && label.canEdit;
    rules.copyable = canLabel && !label.isWorkspaceOwned();
    return rules;
}

// This is an upper bound: paintCard() lowers it to what the card's height leaves.
int kavelinLabelNameLines(const KavelinLabelCardRules &rules) { return rules.copyable ? 2 : 4; }

namespace labels_grid {

// Draws `text` in at most `lines` lines of `width`, the last cut with an ellipsis.
double drawLines(QPainter &p, const QString &text, const QFont &font, QPointF at, double width, int lines,
                 QStringList *shownLines = nullptr) {
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    double y = at.y();
    int drawn = 0;
    while (drawn < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just what the layout put on it,
        // so that eliding has something to cut. With two lines allowed and a text that needs
        // three, the first is drawn as laid out and the second gets the rest, ending in an
        // ellipsis.
        const bool last = drawn == lines - 1;
        const QString part = text.mid(line.textStart(), last ? -1 : line.textLength());
        const QString shown = last ? metrics.elidedText(part, Qt::ElideRight, width) : part;
        p.drawText(QPointF(at.x(), y + metrics.ascent()), shown);
        if (shownLines) shownLines->append(shown.trimmed());
        y += metrics.height();
        ++drawn;
    }
    layout.endLayout();
    return y;
}

KavelinManagementButtonLook look(KavelinLabelCardAction action, bool enabled, bool compact = false) {
    KavelinManagementButtonLook look;
    look.enabled = enabled;
    // Only the full edit button carries text. Any action that is neither edit nor remove falls to
    // the copy glyph, which serves customize; paintCard() draws the lock itself.
    if (action == KavelinLabelCardAction::edit && !compact) {
        look.text = QStringLiteral("Modifier");
        look.glyph = ManagementGlyph::edit;
    } else {
        look.kind = KavelinManagementButton::Kind::icon;
        look.glyph = action == KavelinLabelCardAction::edit     ? ManagementGlyph::edit
                     : action == KavelinLabelCardAction::remove ? ManagementGlyph::trash
                                                                : ManagementGlyph::copy;
    }
    return look;
}

// Where a card's texts begin, and the room they leave to its buttons.
constexpr int textLeft = 50;
constexpr int textGap = 8;
constexpr QSize iconButton{36, 36};

// A narrow card shows "Modifier" as its icon alone (its tooltip still says it) when the text
// button would leave too little room to read the category whole on two lines.
bool compactEdit(const KavelinTheme &theme, const KavelinWorkspaceLabel &label, const QRect &card) {
    const int editRight = card.right() - 10 - iconButton.width() - 4;
    const int editLeft = editRight - managementButtonSize(theme, look(KavelinLabelCardAction::edit, true)).width() + 1;
    const double textWidth = editLeft - textGap - (card.left() + textLeft);
    const QFontMetricsF small(theme.font(KavelinTextRole::bodySmall));
    // The category needs the smaller of two widths: the whole line, or its wider half when it
    // breaks after the separator. If the line measures 150 and its halves 80 and 65, then 80 is
    // enough; with only 75 left, the button shrinks to its icon.
    const double needed = std::min(small.horizontalAdvance(label.groupName + QStringLiteral(" · ") + kavelinLabelSourceText(label)),
                                   std::max(small.horizontalAdvance(label.groupName + QStringLiteral(" ·")),
                                            small.horizontalAdvance(kavelinLabelSourceText(label))));
    return textWidth < needed;
}

} // namespace labels_grid

void KavelinLabelsModel::setLabels(QList<KavelinWorkspaceLabel> labels, bool canLabel) {
    // Labels and right change inside one reset, because a card's rules depend on both and a view
    // must not see one without the other.
    beginResetModel();
    _labels = std::move(labels);
    _canLabel = canLabel;
    endResetModel();
}

// Names are compared exactly, case included, and the first match wins.
int KavelinLabelsModel::rowOf(const QString &name) const {
    for (int i = 0; i < _labels.size(); ++i)
        if (_labels[i].name == name) return i;
    return -1;
}

int KavelinLabelsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_labels.size()); }

QVariant KavelinLabelsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _labels.size()) return {};
    const KavelinWorkspaceLabel &label = _labels[index.row()];
    if (role == Qt::DisplayRole) return label.name;
    if (role == Qt::AccessibleTextRole) return label.name + QStringLiteral(", catégorie ") + label.groupName;
    if (role == Qt::AccessibleDescriptionRole) {
        // A card that offers neither editing nor copying gets no description, so assistive tools
        // announce no action for it.
        const KavelinLabelCardRules rules = this->rules(index.row());
        if (rules.editable) return QStringLiteral("Appuyez pour modifier cette étiquette");
        if (rules.copyable) return QStringLiteral("Appuyez pour créer une copie dans ce workspace");
    }
    return {};
}

QList<KavelinCardZone> KavelinLabelCardDelegate::zones(const QModelIndex &index, const QRect &rect) const {
    using Action = KavelinLabelCardAction;
    const KavelinWorkspaceLabel &label = _model->label(index.row());
    const KavelinLabelCardRules rules = _model->rules(index.row());
    QList<KavelinCardZone> zones;
    // Buttons are placed from the right edge leftwards. For a 300 by 78 card at 0,0, the delete
    // icon covers x 254 to 289 and y 20 to 55, and the edit button then ends at x 250.
    const int middle = rect.center().y();
    int right = rect.right() - 10;
    const auto place = [&](Action action, QSize size, bool enabled, QString tooltip) {
        const QRect box(right - size.width() + 1, middle - size.height() / 2, size.width(), size.height());
        zones.append({int(action), box, enabled, std::move(tooltip)});
        right = box.left() - 4;
    };
    const KavelinTheme theme = kavelinThemeOf(qobject_cast<const QWidget *>(parent()));
    if (label.isWorkspaceOwned()) {
        // A workspace label keeps both buttons when it is not editable; they are disabled, so the
        // layout stays the same whatever the rights.
        place(Action::remove, labels_grid::iconButton, rules.editable, QStringLiteral("Supprimer ") + label.name);
        const bool compact = labels_grid::compactEdit(theme, label, rect);
        place(Action::edit, managementButtonSize(theme, labels_grid::look(Action::edit, true, compact)), rules.editable,
              QStringLiteral("Modifier ") + label.name);
    } else if (_model->canLabel()) {
        place(Action::customize, {36, 36}, true, QStringLiteral("Modifier ") + label.name + QStringLiteral(" dans ce workspace"));
    } else {
        place(Action::lock, {28, 28}, false, QStringLiteral("Catalogue Kavelin en lecture seule"));
    }
    // This zone overlaps the buttons and comes last in the list. It is enabled only when a tap has
    // something to do.
    zones.append({int(Action::tap), rect, rules.editable || rules.copyable, QString()});
    return zones;
}

void KavelinLabelCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    paintCard(painter, option, index, nullptr);
}

QStringList KavelinLabelCardDelegate::cardTexts(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The card is painted at its own coordinates, so the image must reach from the origin past the
    // card's far corner: 301 by 79 for a 300 by 78 card at 0,0.
    QImage scratch(option.rect.right() + 2, option.rect.bottom() + 2, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    QStringList texts;
    paintCard(&painter, option, index, &texts);
    return texts;
}

void KavelinLabelCardDelegate::paintCard(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                                         QStringList *texts) const {
    using Action = KavelinLabelCardAction;
    const KavelinWorkspaceLabel &label = _model->label(index.row());
    const KavelinLabelCardRules rules = _model->rules(index.row());
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    const QColor color = kavelinLabelColor(label.color.isEmpty() ? std::nullopt : std::optional<QString>(label.color));
    const QColor ink = kavelinLabelInk(theme.scheme, color);
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect;
    const QRectF box = QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor tint = color;
    tint.setAlphaF(theme.isDark() ? 0.16 : 0.10);
    // The surface goes down first because the label's colour is laid over it at 10 or 16 percent
    // and would otherwise mix with whatever lies behind the card.
    p.setBrush(theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(box, 14, 14);
    p.setBrush(tint);
    QColor outline = ink;
    outline.setAlphaF(0.55);
    p.setPen(QPen(outline, 1));
    p.drawRoundedRect(box, 14, 14);
    const QRectF swatch(card.left() + 14, card.center().y() - 11.5, 24, 24);
    p.setBrush(color);
    p.setPen(QPen(ink, 1.2));
    p.drawEllipse(swatch);

    int actionsLeft = card.right();
    for (const KavelinCardZone &zone : zones(index, card)) {
        const auto action = Action(zone.action);
        // The tap zone covers the whole card; counted here, it would pull actionsLeft to the
        // card's left edge and leave the texts no room.
        if (action == Action::tap) continue;
        actionsLeft = std::min(actionsLeft, zone.rect.left());
        if (action == Action::lock) {
            paintManagementGlyph(p, ManagementGlyph::lock, QRectF(zone.rect).adjusted(4, 4, -4, -4), theme.muted());
            continue;
        }
        // The compact test is repeated on the same rectangle as in zones(), so the look fits the
        // width reserved there, provided option.widget and the delegate's parent give the same
        // theme.
        KavelinManagementButtonLook look =
            labels_grid::look(action, zone.enabled, action == Action::edit && labels_grid::compactEdit(theme, label, card));
        paintManagementButton(p, QRectF(zone.rect), theme, look);
    }

    const double left = card.left() + labels_grid::textLeft;
    // The floor of 40 also keeps the division by textWidth below away from zero and negative
    // widths.
    const double textWidth = std::max(40.0, actionsLeft - double(labels_grid::textGap) - left);
    const QFont nameFont = theme.font(KavelinTextRole::titleSmall, QFont::Bold);
    const QFont smallFont = theme.font(KavelinTextRole::bodySmall);
    const QFontMetricsF nameMetrics(nameFont), smallMetrics(smallFont);
    const QString group = label.groupName + QStringLiteral(" · ") + kavelinLabelSourceText(label);
    // The category line wraps once rather than being cut while the card has the height for it.
    const int groupLines = smallMetrics.horizontalAdvance(group) > textWidth &&
                                   card.height() - 16 - (rules.copyable ? 3 : 2) * smallMetrics.height() >= nameMetrics.height()
                               ? 2
                               : 1;
    const int extraLines = groupLines + (rules.copyable ? 1 : 0);
    const double budget = card.height() - 16 - extraLines * smallMetrics.height();
    const int lines = std::max(1, std::min(kavelinLabelNameLines(rules), int(budget / nameMetrics.height())));
    // The name's line count is estimated from its unwrapped width, just to centre the block. The
    // texts then follow the y that drawLines() returns, so a wrong estimate shifts the block
    // without making its lines overlap.
    const double used = std::min<double>(lines, std::ceil(nameMetrics.horizontalAdvance(label.name) / textWidth)) * nameMetrics.height();
    double y = card.top() + (card.height() - used - extraLines * smallMetrics.height()) / 2;
    p.setPen(theme.scheme.onSurface);
    y = labels_grid::drawLines(p, label.name, nameFont, QPointF(left, y), textWidth, lines, texts);
    p.setFont(smallFont);
    p.setPen(theme.muted());
    const QString groupHead = label.groupName + QStringLiteral(" ·");
    if (groupLines == 2 && smallMetrics.horizontalAdvance(groupHead) <= textWidth &&
        smallMetrics.horizontalAdvance(kavelinLabelSourceText(label)) <= textWidth) {
        // Wrapped after the separator, not before it: the source ("Workspace", "Kavelin") gets the
        // whole second line instead of being cut behind a "·".
        y = labels_grid::drawLines(p, groupHead, smallFont, QPointF(left, y), textWidth, 1, texts);
        y = labels_grid::drawLines(p, kavelinLabelSourceText(label), smallFont, QPointF(left, y), textWidth, 1, texts);
    } else {
        y = labels_grid::drawLines(p, group, smallFont, QPointF(left, y), textWidth, groupLines, texts);
    }
    if (rules.copyable) {
        p.setPen(ink);
        const QString copy = smallMetrics.elidedText(QStringLiteral("Modifier dans ce workspace"), Qt::ElideRight, textWidth);
        p.drawText(QPointF(left, y + smallMetrics.ascent()), copy);
        if (texts) texts->append(copy);
    }
    p.restore();
}

KavelinCardGrid *kavelinLabelsGrid(KavelinLabelsModel *model, QWidget *parent) {
    auto *grid = new KavelinCardGrid(&kavelinLabelsGridColumns, 10, QStringLiteral("kavelin-label-grid-"), parent);
    grid->setModel(model);
    // The grid, as parent, owns the delegate and gives zones() its theme. The delegate keeps the
    // model as a plain pointer, so the model must stay alive while the grid paints.
    grid->setItemDelegate(new KavelinLabelCardDelegate(model, grid));
    return grid;
}

} // namespace kavelin::management
