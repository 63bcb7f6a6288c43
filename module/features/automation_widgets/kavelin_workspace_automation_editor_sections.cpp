/*
 * Builds the trigger and step parts of an automation editing form: a titled header with an add
 * button above either wrapping painted chips or a list of draggable rows. Data flows one way: the
 * trigger chips keep the list they are constructed with, and the step list copies its drafts into
 * row texts through setDrafts. User actions leave only through the callbacks given at
 * construction; nothing here changes a trigger, a draft or their order. Painting and mouse
 * handling share the same geometry helpers, so a control is hit where it is drawn. The callback's
 * owner applies the change and supplies fresh data.
 */
#include "automation_widgets/kavelin_workspace_automation_editor_sections.h"

#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

namespace kavelin::workspace_automation {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace automation_sections {

// chipWidth, deleteRect and paintEvent all build on these sizes, so a chip's measured width
// matches what is painted. The icon itself is drawn with a literal 18 by 18 square; changing
// kChipIcon alone would move the text but not resize the icon.
constexpr int kChipPadding = 10;
constexpr int kChipIcon = 18;
constexpr int kChipDelete = 16;

QString scopeLabel(KavelinAutomationMatchScope scope) {
    return scope == KavelinAutomationMatchScope::buttonOnly ? QStringLiteral("Bouton uniquement")
                                                            : QStringLiteral("Bouton ou réponse texte");
}

// Replaces the colour's alpha rather than scaling it: a colour that is already half transparent
// comes out at exactly the given value, from 0 to 1.
QColor faded(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace automation_sections

KavelinAutomationSectionHeader::KavelinAutomationSectionHeader(const QString &title, std::function<void()> onAdd,
                                                               QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the title the spare width, which pushes the button to the right edge.
    row->addWidget(new KavelinShellLabel(title, KavelinTextRole::titleSmall, 700), 1);
    _add = new KavelinShellButton(QStringLiteral("Ajouter"), KavelinShellButton::Kind::icon, KavelinShellIcon::addCircle);
    _add->setObjectName(QStringLiteral("automation-section-add"));
    _add->setToolTip(QStringLiteral("Ajouter"));
    // An empty callback greys the button out.
    _add->setEnabled(bool(onAdd));
    connect(_add, &QAbstractButton::clicked, this, [onAdd]() {
        if (onAdd) onAdd();
    });
    row->addWidget(_add);
}

KavelinAutomationTriggerChips::KavelinAutomationTriggerChips(QList<KavelinWorkspaceAutomationTrigger> triggers,
                                                             std::function<void(int)> onEdit,
                                                             std::function<void(int)> onRemove, QWidget *parent)
    : QWidget(parent), _triggers(std::move(triggers)), _onEdit(std::move(onEdit)), _onRemove(std::move(onRemove)) {
    setObjectName(QStringLiteral("automation-trigger-chips"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The hand cursor promises that a click on a chip edits it, so it appears only when there is
    // an edit callback.
    if (_onEdit) setCursor(Qt::PointingHandCursor);
}

// Natural width before place() limits it to the row. A value 100 pixels wide needs 20 + 18 + 6 +
// 100 + 4 = 148, or 170 with the delete mark. The font must stay the one paintEvent uses, or
// values would be cut short or leave a gap.
int KavelinAutomationTriggerChips::chipWidth(int index) const {
    const QFontMetrics metrics(kavelinThemeOf(this).font(KavelinTextRole::labelLarge));
    // A few pixels beyond the text: the chip's outline takes one.
    int width = automation_sections::kChipPadding * 2 + automation_sections::kChipIcon + 6 +
                metrics.horizontalAdvance(_triggers[index].value) + 4;
    if (_onRemove) width += 6 + automation_sections::kChipDelete;
    return width;
}

// Lays the chips out from left to right and wraps greedily; painting, hit tests and height all use
// this result. With a width of 400 and chips of 150, 170 and 120, the first two start at x 0 and
// 158. The third would end at 336 + 120 = 456, so it moves to x 0, y 40.
QList<QRect> KavelinAutomationTriggerChips::place(int width) const {
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (int i = 0; i < _triggers.size(); ++i) {
        // A chip wider than the row is cut to the row's width and its text is elided when painted.
        // The lower bound of 1 keeps the rectangle non-empty when the widget has no width yet.
        const int w = std::min(chipWidth(i), std::max(width, 1));
        // The x > 0 test keeps the first chip of a row from wrapping, which would leave an empty
        // row above it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += kChipHeight + kGap;
        }
        rects.append(QRect(x, y, w, kChipHeight));
        x += w + kGap;
    }
    return rects;
}

int KavelinAutomationTriggerChips::heightForWidth(int width) const {
    const QList<QRect> rects = place(width);
    // QRect::bottom() is the last pixel inside, hence the + 1: two rows end at pixel 71 and need
    // 72. No triggers means no height.
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1;
}

QSize KavelinAutomationTriggerChips::sizeHint() const {
    // Before layout the widget's own width says little, so the hint assumes at least 400 pixels;
    // the layout then asks heightForWidth for the real width.
    const int width = std::max(this->width(), 400);
    return {width, heightForWidth(width)};
}

QRect KavelinAutomationTriggerChips::chipRect(int index) const {
    const QList<QRect> rects = place(width());
    // An index out of range gives a null rectangle, which deleteRect passes on as "no mark".
    return index >= 0 && index < rects.size() ? rects[index] : QRect();
}

QRect KavelinAutomationTriggerChips::deleteRect(int index) const {
    if (!_onRemove) return {};
    const QRect chip = chipRect(index);
    if (chip.isNull()) return {};
    const int size = automation_sections::kChipDelete;
    // QRect::right() is the last pixel inside, hence the + 1. For a chip 170 wide at x 0 the mark
    // covers 144 to 159 and leaves the 10 pixels of padding after it.
    return {chip.right() - automation_sections::kChipPadding - size + 1, chip.center().y() - size / 2, size, size};
}

QString KavelinAutomationTriggerChips::tooltipAt(const QPoint &point) const {
    const QList<QRect> rects = place(width());
    for (int i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point)) return automation_sections::scopeLabel(_triggers[i].matchScope);
    return {};
}

void KavelinAutomationTriggerChips::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<QRect> rects = place(width());
    const QFont font = theme.font(KavelinTextRole::labelLarge);
    p.setFont(font);
    for (int i = 0; i < rects.size(); ++i) {
        // Moving in by half a pixel centres the one-pixel outline on pixel centres, so it stays
        // sharp and is not clipped at the widget's edge.
        const QRectF chip = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(chip, 8, 8);
        // A theme without a secondary container colour gets a 12% tint of the primary colour
        // instead.
        p.fillPath(path, automation_sections::faded(theme.scheme.secondaryContainer.isValid() ? theme.scheme.secondaryContainer
                                                                                              : theme.scheme.primary,
                                                    theme.scheme.secondaryContainer.isValid() ? 1.0 : 0.12));
        p.setPen(QPen(automation_sections::faded(theme.scheme.outline, 0.5), 1));
        p.drawPath(path);
        const KavelinShellIcon icon = _triggers[i].matchScope == KavelinAutomationMatchScope::buttonOnly
                                          ? KavelinShellIcon::smartButton
                                          : KavelinShellIcon::chatBubble;
        const double x = chip.left() + automation_sections::kChipPadding;
        shell_icons::paint(p, icon, QRectF(x, chip.center().y() - 9, 18, 18), theme.scheme.onSecondaryContainer.isValid()
                                                                                 ? theme.scheme.onSecondaryContainer
                                                                                 : theme.scheme.onSurface);
        const double textLeft = x + automation_sections::kChipIcon + 6;
        double textRight = chip.right() - automation_sections::kChipPadding;
        if (_onRemove) {
            // The text stops 6 pixels before the delete mark. In a 170 pixel chip this leaves 169
            // - 34 - 32 = 103 pixels, enough for the 100 pixel value measured in chipWidth.
            textRight -= automation_sections::kChipDelete + 6;
            shell_icons::paint(p, KavelinShellIcon::close, deleteRect(i), theme.scheme.onSurfaceVariant);
        }
        p.setPen(theme.scheme.onSurface);
        const QFontMetrics metrics(font);
        p.drawText(QRectF(textLeft, chip.top(), textRight - textLeft, chip.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(_triggers[i].value, Qt::ElideRight, int(textRight - textLeft)));
    }
}

void KavelinAutomationTriggerChips::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const QList<QRect> rects = place(width());
    for (int i = 0; i < rects.size(); ++i) {
        if (!rects[i].contains(at)) continue;
        // The mark's target grows by 4 pixels on each side, from 16 to 24 pixels square. _onRemove
        // must be tested first: without it deleteRect is null, and growing a null rectangle yields
        // a small real one at the widget's origin.
        if (_onRemove && deleteRect(i).adjusted(-4, -4, 4, 4).contains(at)) {
            // The callback runs from a local copy because it may lead to this widget being
            // destroyed, and the member function object with it. For the same reason nothing
            // touches the widget after the call.
            const std::function<void(int)> remove = _onRemove;
            remove(i);
        } else if (_onEdit) {
            const std::function<void(int)> edit = _onEdit;
            edit(i);
        }
        return;
    }
}

bool KavelinAutomationTriggerChips::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = tooltipAt(help->pos());
        // An empty tip hides the previous one, so a chip's text does not linger once the pointer
        // is in a gap.
        if (tip.isEmpty()) QToolTip::hideText(); else QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

KavelinAutomationTriggers::KavelinAutomationTriggers(QList<KavelinWorkspaceAutomationTrigger> triggers,
                                                     std::function<void()> onAdd, std::function<void(int)> onEdit,
                                                     std::function<void(int)> onRemove, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("automation-triggers"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _header = new KavelinAutomationSectionHeader(QStringLiteral("Déclencheurs"), std::move(onAdd));
    column->addWidget(_header);
    // The chips take their triggers only here and have no setter, so a changed list needs a new
    // section.
    _chips = new KavelinAutomationTriggerChips(std::move(triggers), std::move(onEdit), std::move(onRemove));
    column->addWidget(_chips);
}

KavelinAutomationStepRowsModel::KavelinAutomationStepRowsModel(QObject *parent) : QAbstractListModel(parent) {}

// Takes a snapshot of the texts, so a draft edited later shows its new label only after another
// call. The pointers are dereferenced unchecked and must not be null. The reset calls around the
// change make attached views drop their old indexes.
void KavelinAutomationStepRowsModel::setDrafts(const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> &drafts) {
    beginResetModel();
    _rows.clear();
    _rows.reserve(drafts.size());
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        const KavelinWorkspaceAutomationStepDraft &draft = *drafts[i];
        // Positions are shown from 1, so the draft at index 0 reads "1. " and its type. The key is
        // the step's id when the draft holds a step, otherwise the draft's own id.
        _rows.append({draft.label(), QString::number(i + 1) + QStringLiteral(". ") + draft.typeLabel(),
                      draft.step() ? draft.step()->id : draft.draftId()});
    }
    endResetModel();
}

// A valid parent is a row, and rows of this flat list have no children.
int KavelinAutomationStepRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant KavelinAutomationStepRowsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row &row = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return row.label;
    case subtitleRole: return row.subtitle;
    case keyRole: return row.key;
    default: return {};
    }
}

// Both rectangles serve painting and hit testing alike. In a row 600 wide at x 0 the handle covers
// 8 to 31 and the delete button 559 to 590; the texts keep to 44 to 547, clear of both.
QRect KavelinAutomationStepRowDelegate::handleRect(const QRect &row) { return {row.left() + 8, row.center().y() - 12, 24, 24}; }
QRect KavelinAutomationStepRowDelegate::deleteRect(const QRect &row) { return {row.right() - 40, row.center().y() - 16, 32, 32}; }

QSize KavelinAutomationStepRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    // Must stay constant: setDrafts sets the list's height and gapAt finds gaps by multiplying and
    // dividing with kRowHeight.
    return {option.rect.width(), kRowHeight};
}

void KavelinAutomationStepRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const {
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    QPainter &p = *painter;
    // The view uses one painter for its rows, so pen, font and hints are restored at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool dragged = index.row() == _dragRow;
    if (dragged || (option.state & QStyle::State_MouseOver))
        p.fillRect(row, automation_sections::faded(theme.scheme.primary, dragged ? 0.12 : 0.05));
    p.fillRect(QRect(row.left() + 8, row.bottom(), row.width() - 16, 1), theme.divider);
    const QColor muted = theme.scheme.onSurfaceVariant;
    shell_icons::paint(p, KavelinShellIcon::dragHandle, handleRect(row),
                       _reorder ? muted : automation_sections::faded(muted, 0.38));
    const QRect texts(row.left() + 44, row.top() + 6, row.width() - 44 - 52, row.height() - 12);
    const QFont title = theme.font(KavelinTextRole::bodyMedium, QFont::DemiBold);
    const QFont subtitle = theme.font(KavelinTextRole::bodySmall);
    const QFontMetrics titleMetrics(title);
    // The label on at most two lines, the second cut with an ellipsis.
    QString label = index.data(Qt::DisplayRole).toString();
    // Line breaks become spaces, so the label is measured and wrapped as a single run of text.
    label.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int lineHeight = titleMetrics.height();
    QStringList lines;
    {
        QString rest = label;
        // A label that fits stays on one line. Otherwise the first line is cut to the width and
        // back to its last space, and the rest is elided on the second. If 20 characters of
        // "Envoyer le message de bienvenue" fit, the cut falls after "Envoyer le message" and "de
        // bienvenue" follows.
        for (int line = 0; line < 2 && !rest.isEmpty(); ++line) {
            if (line == 1 || titleMetrics.horizontalAdvance(rest) <= texts.width()) {
                lines << titleMetrics.elidedText(rest, Qt::ElideRight, texts.width());
                break;
            }
            // At least one character is taken even in a very narrow row, so the remainder always
            // shrinks.
            int cut = int(rest.size());
            while (cut > 1 && titleMetrics.horizontalAdvance(rest.left(cut)) > texts.width()) --cut;
            const qsizetype space = rest.left(cut).lastIndexOf(QLatin1Char(' '));
            // A word longer than the line has no space to break at and is cut in the middle; a
            // space at position 0 does not count, as it would give an empty line.
            if (space > 0) cut = int(space);
            lines << rest.left(cut);
            rest = rest.mid(cut).trimmed();
        }
    }
    const int subtitleHeight = QFontMetrics(subtitle).height();
    // Centres label and subtitle as one block. With line heights of 17 and 14 in the 48 pixels
    // available, a one-line label starts 8 pixels down and a two-line label at the top.
    int y = texts.top() + (texts.height() - int(lines.size()) * lineHeight - subtitleHeight) / 2;
    p.setFont(title);
    p.setPen(theme.scheme.onSurface);
    for (const QString &line : lines) {
        p.drawText(QRect(texts.left(), y, texts.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    p.setFont(subtitle);
    p.setPen(muted);
    p.drawText(QRect(texts.left(), y, texts.width(), subtitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               index.data(KavelinAutomationStepRowsModel::subtitleRole).toString());
    const QRect trash = deleteRect(row);
    // The icon is drawn 18 pixels wide inside a button of 32; the whole button reacts to clicks.
    shell_icons::paint(p, KavelinShellIcon::trash, QRectF(trash).adjusted(7, 7, -7, -7),
                       _remove ? muted : automation_sections::faded(muted, 0.38));
    if (_dropGap >= 0) {
        // A gap lies above the row of the same number and below the one before, and both
        // neighbours draw the marker. The lower edge matters for the last gap: with 3 rows, gap 3
        // has no row beneath it and only row 2 can show it.
        const int lineY = index.row() == _dropGap ? row.top() : (index.row() + 1 == _dropGap ? row.bottom() : -1);
        if (lineY >= 0) p.fillRect(QRect(row.left() + 8, lineY - 1, row.width() - 16, 3), theme.scheme.primary);
    }
    p.restore();
}

KavelinAutomationStepList::KavelinAutomationStepList(std::function<void(int)> onEdit, std::function<void(int)> onRemove,
                                                     std::function<void(int, int)> onReorder, QWidget *parent)
    : QListView(parent), _model(new KavelinAutomationStepRowsModel(this)), _delegate(new KavelinAutomationStepRowDelegate(this)),
      _onEdit(std::move(onEdit)), _onRemove(std::move(onRemove)), _onReorder(std::move(onReorder)) {
    setObjectName(QStringLiteral("automation-step-list"));
    setModel(_model);
    setItemDelegate(_delegate);
    // The delegate only fades the controls; the mouse handlers test the callbacks themselves.
    _delegate->setEnabled(bool(_onReorder), bool(_onRemove));
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    // setDrafts makes the list as tall as its rows, so it has nothing to scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void KavelinAutomationStepList::setDrafts(const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> &drafts) {
    _model->setDrafts(drafts);
    // Four steps give 240 pixels; an empty list collapses to nothing.
    setFixedHeight(int(drafts.size()) * KavelinAutomationStepRowDelegate::kRowHeight);
}

int KavelinAutomationStepList::gapAt(const QPoint &point) const {
    const int rows = _model->rowCount();
    // Adding half a row rounds to the nearest row boundary: y 70 gives gap 1 and y 95 gives gap 2.
    // The point is taken as unscrolled, which holds because the list is as tall as its rows. The
    // clamp covers a drag that leaves the list above or below.
    const int gap = (point.y() + KavelinAutomationStepRowDelegate::kRowHeight / 2) / KavelinAutomationStepRowDelegate::kRowHeight;
    return std::clamp(gap, 0, rows);
}

// Records what a release or drag will refer to. QListView's own handler is left out on purpose of
// this override, so its selection and built-in dragging do not start.
void KavelinAutomationStepList::mousePressEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    _pressedRow = index.isValid() ? index.row() : -1;
    // A drag needs a reorder callback and a press on the handle; a press elsewhere in the row can
    // only become a click.
    _dragging = _pressedRow >= 0 && _onReorder && KavelinAutomationStepRowDelegate::handleRect(visualRect(index)).contains(at);
    _gap = -1;
    event->accept();
}

void KavelinAutomationStepList::mouseMoveEvent(QMouseEvent *event) {
    if (!_dragging) {
        QListView::mouseMoveEvent(event);
        return;
    }
    _gap = gapAt(event->position().toPoint());
    _delegate->setDrag(_pressedRow, _gap);
    // The marker's old and new places may be in different rows, so the whole viewport is
    // repainted.
    viewport()->update();
}

// Finishes a drag or a click. Press and drag state is cleared before any callback runs, since a
// callback may replace the rows or this list; callbacks are also called from local copies.
void KavelinAutomationStepList::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const int pressed = std::exchange(_pressedRow, -1);
    const bool dragging = std::exchange(_dragging, false);
    _delegate->setDrag(-1, -1);
    viewport()->update();
    event->accept();
    if (pressed < 0) return;
    if (dragging) {
        const int gap = gapAt(at);
        const std::function<void(int, int)> reorder = _onReorder;
        // The gaps on either side of the dragged row leave it where it is, so they are not
        // reported. For row 2 these are gaps 2 and 3; gap 4 is reported and, in
        // kavelinAutomationReorder, puts the row at index 3.
        if (reorder && gap != pressed && gap != pressed + 1) reorder(pressed, gap);
        return;
    }
    const QModelIndex index = indexAt(at);
    // Sliding to another row before releasing cancels the click.
    if (!index.isValid() || index.row() != pressed) return;
    if (KavelinAutomationStepRowDelegate::deleteRect(visualRect(index)).contains(at)) {
        const std::function<void(int)> remove = _onRemove;
        if (remove) remove(pressed);
        // Returns even without a remove callback, so a click on the faded button does not open the
        // step for editing.
        return;
    }
    const std::function<void(int)> edit = _onEdit;
    if (edit) edit(pressed);
}

// A scroll area receives its viewport's events here, with positions in the same coordinates as
// visualRect. Returning true for tooltips keeps QListView from asking the delegate for one.
bool KavelinAutomationStepList::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && KavelinAutomationStepRowDelegate::deleteRect(visualRect(index)).contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Retirer"), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}

KavelinAutomationSteps::KavelinAutomationSteps(const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> &drafts,
                                               std::function<void()> onAdd, std::function<void(int)> onEdit,
                                               std::function<void(int)> onRemove, std::function<void(int, int)> onReorder,
                                               QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("automation-steps"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _header = new KavelinAutomationSectionHeader(QStringLiteral("Étapes ordonnées"), std::move(onAdd));
    column->addWidget(_header);
    // This line only informs the user; nothing in this section counts steps or sizes.
    auto *limits = new KavelinShellLabel(QStringLiteral("30 images • 2 vidéos • 2 audios • 2 textes • 2 PDF • 80 Mio total"),
                                         KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    limits->setWordWrap(true);
    column->addWidget(limits);
    _list = new KavelinAutomationStepList(std::move(onEdit), std::move(onRemove), std::move(onReorder));
    // Also fixes the list's height, so it is needed even when there are no drafts.
    _list->setDrafts(drafts);
    column->addWidget(_list);
}

} // namespace kavelin::workspace_automation
