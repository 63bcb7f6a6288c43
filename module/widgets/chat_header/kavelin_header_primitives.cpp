/*
 * Provides the building blocks of the header bars: a painted box, the date filter button, a row
 * that centres or scrolls its controls, and a wrapper that times its own tooltip. The date filter
 * is the one with a longer flow: a click builds a menu from the presets, a coroutine waits for the
 * choice, and the chosen key is turned back into a preset for the callback. The other widgets
 * react directly to Qt's layout, wheel and hover events.
 */
#include "chat_header/kavelin_header_primitives.h"

#include "chat_header/kavelin_compact_header_controls.h"
#include "chat_header/kavelin_header_icons.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

namespace kavelin::message {

using namespace kavelin::theme;

void paintHeaderControlBox(QPainter &painter, const QRectF &bounds, qreal radius, const QColor &fill, const QColor &hover,
                           const QColor &outline) {
    QPainterPath path;
    // The half-pixel inset centres the 1 px pen on whole pixels, so the straight edges stay sharp:
    // a 34 by 30 box at the origin gives a path from 0.5 to 33.5 across.
    path.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    if (hover.isValid()) painter.fillPath(path, hover);
    painter.setPen(QPen(outline, 1));
    // Without this, drawPath would fill the box again with whatever brush the painter came with.
    // The painter is not saved here, so the caller gets it back with no brush.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

TimeFilterDropdown::TimeFilterDropdown(Options options, QWidget *parent)
    : QAbstractButton(parent), _options(std::move(options)) {
    // The parameter has been moved from by now, so the body reads _options. The full preset label
    // goes to the accessible description, while the button paints the short one.
    const QString label = QStringLiteral("Filtrer par date et heure");
    setObjectName(QStringLiteral("kavelin.control.v2|") + _options.semanticId);
    setToolTip(label);
    setAccessibleName(label);
    setAccessibleDescription(_options.value.label);
    setEnabled(_options.enabled);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &TimeFilterDropdown::openMenu);
}

void TimeFilterDropdown::setExpanded(bool expanded) {
    // Returning on an unchanged value means expandedChanged is emitted only for real transitions.
    if (_expanded == expanded) return;
    _expanded = expanded;
    emit expandedChanged(expanded);
}

QWidget *TimeFilterDropdown::buildMenu() const {
    QList<KavelinHeaderPopupItem> items;
    for (const SupportInboxDateFilter &preset : SupportInboxDateFilter::all()) {
        KavelinHeaderPopupItem item;
        // The item carries the key, not the preset: openMenu() gets it back as a string and looks
        // the preset up again.
        item.value = preset.key;
        item.label = preset.label;
        // By key: another object with the same key is the same choice.
        item.selected = preset.key == _options.value.key;
        items.append(item);
    }
    // The icon size 0 gives text-only rows, and the selected one takes the accent colour. Each
    // call builds a new widget.
    return kavelinHeaderMenuContent(items, kRowHeight, 0, true, kMenuMinWidth, kMenuMaxWidth);
}

void TimeFilterDropdown::openMenu() {
    if (!_options.enabled || _expanded) return;
    QPointer<TimeFilterDropdown> self(this);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would live in `run`, which is gone once openMenu()
    // returns while the menu is still open.
    auto run = [](QPointer<TimeFilterDropdown> self, QWidget *menu,
                  std::function<void(const SupportInboxDateFilter &)> report) -> Task<void> {
        // Set before the wait, so that another openMenu() call meanwhile stops at the guard above.
        self->setExpanded(true);
        const QVariant chosen = co_await showKavelinHeaderMenu(self, menu);
        // The list may have rebuilt its tools meanwhile: the choice still counts.
        if (self) self->setExpanded(false);
        // A dismissed menu ends here, after the flag has been cleared, and reports nothing.
        if (!chosen.isValid()) co_return;
        const SupportInboxDateFilter preset = SupportInboxDateFilter::byKey(chosen.toString());
        if (report) report(preset);
    };
    Task<void> task = run(self, buildMenu(), _options.onSelected);
    Q_UNUSED(task);
}

QSize TimeFilterDropdown::sizeHint() const {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    const QFontMetrics m(f);
    // The label counts for at most 90 px. A 60 px label gives 10 + 16 + 6 + 60 + 4 + 14 + 8 = 118,
    // and the widest hint is 148. The weight must match the one used in paintEvent(), or the label
    // would be measured wrongly.
    const int text = std::min(m.horizontalAdvance(_options.value.shortLabel), 90);
    return {10 + 16 + 6 + text + 4 + 14 + 8, 30};
}

void TimeFilterDropdown::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(triggerOpacity());
    const KavelinTheme &theme = kavelinThemeOf(this);
    const QColor ink = theme.muted();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    p.fillPath(path, colors::withOpacity(theme.scheme.surfaceContainerHighest, 0.45));
    if (_expanded || (underMouse() && isEnabled())) p.fillPath(path, colors::withOpacity(theme.scheme.primary, 0.08));
    p.setPen(QPen(colors::withOpacity(theme.scheme.outlineVariant, 0.35), 1));
    p.drawPath(path);
    KavelinHeaderIcons::paint(p, KavelinHeaderIcon::clock, QRectF(10, height() / 2.0 - 8, 16, 16), ink);
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(theme.scheme.onSurface);
    // The label starts after the clock (10 + 16 + 6 = 32) and stops 22 px before the right edge,
    // where the arrow begins. The maximum keeps the width from going negative on a button narrower
    // than 54 px; longer text is elided.
    const QRectF text(32, 0, std::max(0, width() - 32 - 22), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(_options.value.shortLabel, Qt::ElideRight, int(text.width())));
    KavelinHeaderIcons::paint(p, KavelinHeaderIcon::expandMore, QRectF(width() - 22, height() / 2.0 - 7, 14, 14), ink);
}

KavelinCenteredHeaderScrollRow::KavelinCenteredHeaderScrollRow(QList<QWidget *> children, QWidget *parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("kavelin-centered-header-scroll"));
    setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still hold the scroll position, which wheelEvent() changes.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    // The box is at least as wide as the view: stretches on both sides centre a narrower row.
    auto *box = new QWidget;
    box->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(box);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    _row = new QWidget(box);
    _row->setObjectName(QStringLiteral("kavelin-centered-header-row"));
    auto *line = new QHBoxLayout(_row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // Adding a child to the layout makes it a child of _row, which then owns it.
    for (QWidget *child : children) line->addWidget(child);
    // The fixed policy holds the row at its hint. A narrower view therefore scrolls instead of
    // squeezing the controls.
    _row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    centre->addStretch(1);
    centre->addWidget(_row);
    centre->addStretch(1);
    // Called last because a scroll area needs the widget's layout in place beforehand; it also
    // takes ownership of the box.
    setWidget(box);
}

QSize KavelinCenteredHeaderScrollRow::sizeHint() const {
    return {_row->sizeHint().width(), _row->sizeHint().height()};
}

// The zero width lets a parent shrink the area below the row's width, which is when scrolling
// starts; the height never goes below the row's.
QSize KavelinCenteredHeaderScrollRow::minimumSizeHint() const { return {0, _row->sizeHint().height()}; }

void KavelinCenteredHeaderScrollRow::wheelEvent(QWheelEvent *event) {
    // A vertical wheel moves the row sideways.
    const int delta = event->angleDelta().x() != 0 ? event->angleDelta().x() : event->angleDelta().y();
    // A usual wheel notch of 120 moves the row by 60 px, and turning away from the user goes
    // towards its start. The scroll bar clamps the value at both ends.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta / 2);
    // Accepted even at the ends, so the wheel does not go on to scroll a parent.
    event->accept();
}

KavelinNameTooltip::KavelinNameTooltip(const QString &name, QWidget *child, QWidget *parent)
    : QWidget(parent), _name(name.trimmed()), _child(child) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setToolTip(_name);
    _rest.setSingleShot(true);
    _rest.setInterval(kRestMs);
    connect(&_rest, &QTimer::timeout, this, [this]() {
        // The pointer and the name are checked again when the timer fires, since showText() acts
        // at once wherever the cursor is.
        if (!_name.isEmpty() && underMouse()) QToolTip::showText(QCursor::pos(), _name, this);
    });
    setAttribute(Qt::WA_Hover);
    child->setAttribute(Qt::WA_Hover);
}

bool KavelinNameTooltip::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::ToolTip:
        return true; // shown after its own rest, not the platform's
    case QEvent::Enter:
        // The delay runs from the moment of entry. Moving on to the child inside does not count as
        // leaving, so it does not cancel the timer.
        if (!_name.isEmpty()) _rest.start();
        break;
    case QEvent::Leave:
        _rest.stop();
        QToolTip::hideText();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace kavelin::message
