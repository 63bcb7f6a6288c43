/*
 * Builds and paints a wrapping row of filter controls: label filter, assignment, status, reset and
 * sort order. Current values and callbacks go in at construction and pass down from the row to the
 * groups and from there to the single buttons. A click travels back only as a callback; nothing
 * here moves the mark to another choice, so a new selection shows once the controls are built
 * again from new values. Colours are read from the theme during painting, not stored.
 */
#include "ui/wrap_layout.h"
#include "chat_header/kavelin_chat_header_controls.h"

#include "chat_header/kavelin_compact_header_controls.h"
#include "chat_header/kavelin_header_icons.h"
#include "chat_header/kavelin_header_primitives.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <initializer_list>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

using namespace kavelin::theme;

namespace chat_header_controls {

// Starts the object name of each segment and of the label filter: "list.status.open" becomes
// "kavelin.control.v2|list.status.open". Changing it renames them all, so any lookup by object
// name has to change with it.
const QString kPrefix = QStringLiteral("kavelin.control.v2|");

// The rounded outline around a group of segments.
class SegmentGroup final : public QWidget {
public:
    explicit SegmentGroup(QWidget *parent) : QWidget(parent) {
        auto *row = new QHBoxLayout(this);
        // The one pixel margin keeps the segments off the outline painted at the group's edge, and
        // the zero spacing below lets them read as one joined control.
        row->setContentsMargins(1, 1, 1, 1);
        row->setSpacing(0);
    }
    void add(KavelinHeaderSegment *segment) { layout()->addWidget(segment); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinColorScheme s = kavelinThemeOf(this).scheme;
        paintHeaderControlBox(p, QRectF(rect()), 12, colors::withOpacity(s.surfaceContainerHighest, 0.45), QColor(),
                              colors::withOpacity(s.outlineVariant, 0.5));
    }
};

// The label icon of the filter, in the accent colour with a small dot while a filter is active.
class LabelFilterIcon final : public QAbstractButton {
public:
    LabelFilterIcon(bool active, const QString &tooltip, std::function<void()> onPressed, QWidget *parent)
        : QAbstractButton(parent), _active(active), _onPressed(std::move(onPressed)) {
        setObjectName(QStringLiteral("kavelin.label-filter.button"));
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        // A missing handler disables the button, which in paintEvent also fades the ink and drops
        // the hover tint.
        setEnabled(bool(_onPressed));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(30, 30);
        connect(this, &QAbstractButton::clicked, this, [this]() {
            if (_onPressed) _onPressed();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme &theme = kavelinThemeOf(this);
        QColor ink = _active ? theme.scheme.primary : theme.muted();
        // The fade applies to whichever ink was chosen above, so a disabled button with an active
        // filter keeps the accent hue, only paler.
        if (!isEnabled()) ink = colors::withOpacity(ink, 0.38);
        paintHeaderControlBox(p, QRectF(rect()), 12, colors::withOpacity(theme.scheme.surfaceContainerHighest, 0.45),
                              underMouse() && isEnabled() ? colors::withOpacity(ink, 0.08) : QColor(),
                              _active ? colors::withOpacity(theme.scheme.primary, 0.6)
                                      : colors::withOpacity(theme.scheme.outlineVariant, 0.35));
        KavelinHeaderIcons::paint(p, KavelinHeaderIcon::label, QRectF(6, 6, 18, 18), ink);
        // The dot comes after the icon because the two overlap: at a width of 30 it covers x 20 to
        // 26 and y 4 to 10, while the icon's box runs from 6 to 24 both ways.
        if (_active) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme.scheme.primary);
            p.drawEllipse(QRectF(width() - 10, 4, 6, 6));
        }
    }

private:
    bool _active;
    std::function<void()> _onPressed;
};

// The red round clear mark: a white cross on the theme's error red.
class ClearMark final : public QAbstractButton {
public:
    ClearMark(int size, std::function<void()> onClear, QWidget *parent)
        : QAbstractButton(parent), _onClear(std::move(onClear)) {
        setObjectName(QStringLiteral("kavelin.label-filter.clear"));
        setToolTip(QStringLiteral("Effacer le filtre d'étiquette"));
        setAccessibleName(QStringLiteral("Effacer le filtre d'étiquette"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(size, size);
        connect(this, &QAbstractButton::clicked, this, [this]() {
            if (_onClear) _onClear();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A theme without a valid error colour gets a fixed red, so the mark does not lose its
        // fill.
        const QColor red = kavelinThemeOf(this).scheme.error.isValid() ? kavelinThemeOf(this).scheme.error : QColor(0xE5, 0x39, 0x35);
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        // Half a pixel of inset keeps the smoothed edge of the circle inside the widget instead of
        // being clipped.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        // The stroke scales with the mark but has a floor of 1.2: a size of 18 gives 2, a size of
        // 14 about 1.56.
        p.setPen(QPen(Qt::white, std::max(1.2, width() / 9.0), Qt::SolidLine, Qt::RoundCap));
        // The cross stays clear of the rim by 32 % of the width on each side; at 18 its arms run
        // from 5.76 to 12.24.
        const qreal m = width() * 0.32;
        p.drawLine(QPointF(m, m), QPointF(width() - m, height() - m));
        p.drawLine(QPointF(width() - m, m), QPointF(m, height() - m));
    }

private:
    std::function<void()> _onClear;
};

// The chip of an active filter: label icon and the name, drawn selected.
class FilterChip final : public QAbstractButton {
public:
    FilterChip(const QString &name, std::function<void()> onPressed, QWidget *parent)
        : QAbstractButton(parent), _onPressed(std::move(onPressed)) {
        setObjectName(QStringLiteral("kavelin.label-filter.chip"));
        setText(name);
        setToolTip(name);
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        setEnabled(bool(_onPressed));
        connect(this, &QAbstractButton::clicked, this, [this]() {
            if (_onPressed) _onPressed();
        });
    }
    // sizeHint measures with this font and paintEvent draws with it. If they used different
    // weights, a name that was measured to fit could be elided or cut.
    QFont chipFont() const {
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        return f;
    }
    QSize sizeHint() const override {
        // Icon, gap, name, room for the close mark: at most 170 in all.
        const int natural = 8 + 16 + 6 + QFontMetrics(chipFont()).horizontalAdvance(text()) + 6 + 18 + 6;
        return {std::min(natural, HeaderLabelFilterButton::kChipMaxWidth), 30};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinColorScheme s = kavelinThemeOf(this).scheme;
        paintHeaderControlBox(p, QRectF(rect()), 15, colors::withOpacity(s.primary, underMouse() ? 0.22 : 0.16), QColor(),
                              colors::withOpacity(s.primary, 0.8));
        KavelinHeaderIcons::paint(p, KavelinHeaderIcon::label, QRectF(8, height() / 2.0 - 8, 16, 16), s.primary);
        p.setFont(chipFont());
        p.setPen(s.primary);
        // The left 30 is the icon with its gaps (8 + 16 + 6) and the right 30 the close mark with
        // its gaps (6 + 18 + 6), matching the sum in sizeHint. The lower bound of 0 stops a very
        // narrow chip from producing a negative text width.
        const QRectF textBox(30, 0, std::max(0, width() - 30 - 30), height());
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(chipFont()).elidedText(text(), Qt::ElideRight, int(textBox.width())));
    }

private:
    std::function<void()> _onPressed;
};

void tagControl(QWidget *widget, const QString &id, const QString &label) {
    widget->setObjectName(kPrefix + id);
    widget->setAccessibleName(label);
}

// The value and the id are read as Latin-1 and the label as UTF-8, so accents belong in the label
// only. The struct holds bare pointers and owns no text; string literals suit it because they
// outlive the call.
struct SegmentChoice {
    const char *value;
    const char *label;
    KavelinHeaderIcon icon;
    const char *id;
};

// One segment a choice, the current one marked; a segmented choice never leaves nothing selected,
// so pressing the current one does nothing.
void addSegments(SegmentGroup *group, std::initializer_list<SegmentChoice> choices, const QString &current,
                 const std::function<void(const QString &)> &onChanged) {
    for (const SegmentChoice &entry : choices) {
        const QString value = QString::fromLatin1(entry.value);
        // At most one segment is marked when the values differ from each other. A current value
        // that matches none of them leaves the group unmarked, and then each segment reports when
        // clicked.
        auto *segment = new KavelinHeaderSegment(QString::fromLatin1(entry.id), QString::fromUtf8(entry.label), entry.icon,
                                                 value == current, group);
        // The lambda holds its own copies, since the loop variable and the referenced arguments
        // may be gone by the time of a click. Its idea of the current value is therefore the one
        // from construction: clicking another choice twice reports it twice unless the controls
        // are rebuilt in between.
        QObject::connect(segment, &QAbstractButton::clicked, segment, [onChanged, value, current]() {
            if (value != current && onChanged) onChanged(value);
        });
        group->add(segment);
    }
}

} // namespace chat_header_controls

KavelinHeaderSegment::KavelinHeaderSegment(const QString &id, const QString &tooltip, KavelinHeaderIcon icon, bool selected,
                                           QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _selected(selected) {
    setObjectName(chat_header_controls::kPrefix + id);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCheckable(true);
    // This sets the button's own checked flag, while paintEvent goes by _selected. Both start from
    // the same argument.
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
}

void KavelinHeaderSegment::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinTheme &theme = kavelinThemeOf(this);
    // Segments touch within their group, so this inset leaves a gap of 3 pixels between the fills
    // of two neighbours.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Selection takes precedence over hover: a selected segment keeps the stronger 0.18 fill under
    // the mouse, and the others get 0.07 only while hovered.
    if (_selected || underMouse()) {
        QPainterPath path;
        path.addRoundedRect(box, 10, 10);
        p.fillPath(path, colors::withOpacity(theme.scheme.primary, _selected ? 0.18 : 0.07));
    }
    const QColor ink = _selected ? theme.scheme.primary : theme.muted();
    KavelinHeaderIcons::paint(p, _icon, QRectF(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18), ink);
}

// Chooses one of three forms, fixed for the widget's life. An active filter with a clear handler
// and a name that is not blank becomes a chip; with a clear handler but no name it becomes the
// icon with a red badge. Everything else is the plain icon, so an active filter without a clear
// handler is shown by the accent colour and dot alone.
HeaderLabelFilterButton::HeaderLabelFilterButton(bool active, std::function<void()> onPressed, std::function<void()> onClear,
                                                 std::optional<QString> activeLabelName, QWidget *parent)
    : QWidget(parent) {
    using namespace chat_header_controls;
    tagControl(this, QStringLiteral("list.label-filter"), QStringLiteral("Filtrer par étiquette"));
    const QString name = activeLabelName.value_or(QString()).trimmed();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (active && onClear && !name.isEmpty()) {
        _form = Form::chip;
        // The close mark sits over the chip's right end.
        auto *chip = new FilterChip(name, std::move(onPressed), this);
        row->addWidget(chip);
        // Being a child of the chip, the mark lies above it and takes the clicks on its own area,
        // so clearing the filter does not also trigger the chip's handler.
        auto *clear = new ClearMark(18, std::move(onClear), chip);
        // The layout has not run yet, so the mark is placed from the size hint. Fixing the widget
        // to that same hint keeps the position right: a chip of 120 × 30 puts the mark at x 96, y
        // 6.
        const QSize hint = chip->sizeHint();
        clear->move(hint.width() - 6 - 18, (hint.height() - 18) / 2);
        setFixedSize(hint);
        // Both handlers have been moved into the chip and its mark by now, so the code below must
        // not run with them.
        return;
    }
    const QString tooltip = active ? QStringLiteral("Filtrer par étiquette (actif)") : QStringLiteral("Filtrer par étiquette");
    auto *icon = new LabelFilterIcon(active, tooltip, std::move(onPressed), this);
    if (active && onClear) {
        _form = Form::badge;
        // A 34 × 34 box: the button, and the red badge at its upper right corner.
        auto *box = new QWidget(this);
        box->setFixedSize(34, 34);
        // The icon moves from this widget into the box so that it and the badge are siblings that
        // can overlap. At y 4 its 30 pixels reach the bottom of the box, while the badge takes x
        // 20 to 34 and y 0 to 14.
        icon->setParent(box);
        icon->move(0, 4);
        auto *badge = new ClearMark(14, std::move(onClear), box);
        badge->move(34 - 14, 0);
        badge->raise();
        row->addWidget(box);
        setFixedSize(34, 34);
        return;
    }
    _form = Form::button;
    row->addWidget(icon);
    setFixedSize(30, 30);
}

QString HeaderAssignees::shownKey(const QString &assignment) {
    // The comparison is exact and case-sensitive, so an empty text or "Assigned" falls through to
    // "all". The result is one of the five segment values, which means one segment is marked for
    // whatever text comes in.
    for (const char *key : {"all", "assigned_to_me", "not_assigned_to_me", "assigned", "unassigned"})
        if (assignment == QLatin1String(key)) return assignment;
    return QStringLiteral("all");
}

HeaderAssignees::HeaderAssignees(const QString &assignment, std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-header-assignees"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *group = new chat_header_controls::SegmentGroup(this);
    row->addWidget(group);
    // The values here have to match the keys listed in shownKey. A segment added only here could
    // be clicked and reported, but would not be marked, because its value would be turned into
    // "all" first.
    chat_header_controls::addSegments(
        group,
        {{"assigned_to_me", "À moi", KavelinHeaderIcon::personTick, "list.assignment.mine"},
         {"not_assigned_to_me", "Non assignées à moi", KavelinHeaderIcon::personMinus, "list.assignment.not-mine"},
         {"assigned", "Assignées", KavelinHeaderIcon::assignedPerson, "list.assignment.assigned"},
         {"unassigned", "Non assignées", KavelinHeaderIcon::personCrossed, "list.assignment.unassigned"},
         {"all", "Afficher toutes les conversations", KavelinHeaderIcon::allInbox, "list.assignment.all"}},
        shownKey(assignment), onChanged);
}

HeaderStatusToggle::HeaderStatusToggle(const QString &status, std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-header-status"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *group = new chat_header_controls::SegmentGroup(this);
    row->addWidget(group);
    // The status goes in as it is, without a fallback like that of shownKey, so a text other than
    // these three marks nothing.
    chat_header_controls::addSegments(group,
                                      {{"open", "Ouvertes", KavelinHeaderIcon::inbox, "list.status.open"},
                                       {"closed", "Archivées", KavelinHeaderIcon::archive, "list.status.archived"},
                                       {"blacklist", "Liste noire", KavelinHeaderIcon::shield, "list.status.blacklisted"}},
                                      status, onChanged);
}

HeaderSortToggle::HeaderSortToggle(bool oldestFirst, std::function<void(bool)> onChanged, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-header-sort"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *group = new chat_header_controls::SegmentGroup(this);
    row->addWidget(group);
    // The two segments get opposite flags, so exactly one is marked.
    auto *newest = new KavelinHeaderSegment(QStringLiteral("list.sort.newest"), QStringLiteral("Plus récents d'abord"),
                                            KavelinHeaderIcon::arrowDown, !oldestFirst, group);
    auto *oldest = new KavelinHeaderSegment(QStringLiteral("list.sort.oldest"), QStringLiteral("Plus anciens d'abord"),
                                            KavelinHeaderIcon::arrowUp, oldestFirst, group);
    // Unlike the segments from addSegments, these two also report a click on the order already in
    // force, so the handler must cope with an unchanged value.
    connect(newest, &QAbstractButton::clicked, newest, [onChanged]() {
        if (onChanged) onChanged(false);
    });
    connect(oldest, &QAbstractButton::clicked, oldest, [onChanged]() {
        if (onChanged) onChanged(true);
    });
    group->add(newest);
    group->add(oldest);
}

KavelinChatHeaderControls::KavelinChatHeaderControls(Options options, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-chat-header-controls"));
    // Wraps onto a second line in a narrow list rather than cutting a control.
    auto *row = new ::ui::WrapLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Only the label filter depends on its handler being present. The other controls are added in
    // any case, and a segment whose callback is empty ignores clicks.
    if (options.onLabelFilter)
        row->addWidget(new HeaderLabelFilterButton(options.labelFilterActive, options.onLabelFilter,
                                                   options.onClearLabelFilter, options.activeLabelName, this));
    row->addWidget(new HeaderAssignees(options.assignment, options.onAssignment, this));
    row->addWidget(new HeaderStatusToggle(options.status, options.onStatus, this));
    KavelinCompactHeaderActionButton::Options reset;
    reset.tooltip = QStringLiteral("Réinitialiser les filtres");
    reset.headerIcon = KavelinHeaderIcon::filterOff;
    // The button does not touch its sibling controls; resetting them is left to this handler.
    reset.onPressed = options.onReset;
    reset.controlId = QStringLiteral("list.reset");
    row->addWidget(new KavelinCompactHeaderActionButton(reset, this));
    row->addWidget(new HeaderSortToggle(options.sortOldestFirst, options.onSort, this));
}

} // namespace kavelin::message
