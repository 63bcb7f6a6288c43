/*
 * Draws a drop-down field and runs the popup list that opens under it. The field holds the
 * entries, or a source that makes them on first use, and hands the popup a copy when it opens.
 * Field and rows are painted by the same function, the rows through a delegate that looks entries
 * up by row number, so the popup's model and its entry list must keep the same order. A choice
 * travels back as a row number: the popup emits it, the field closes the popup, looks up the value
 * and emits that.
 */
#include "queue_delay/queue_delay_glass_dropdown.h"

#include "queue_delay/queue_delay_form_icons.h"
#include "queue_delay/queue_delay_glass_frame.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <utility>

namespace kavelin::relance {

namespace glass_dropdown {

constexpr int kRowPadX = 10;
constexpr int kRowPadY = 6;
constexpr int kCheckSide = 18;
constexpr int kPanelRadius = 20;
constexpr int kPanelInset = 6;
constexpr int kFieldHeight = 42;

QFont entryFont(const QWidget *widget, int weight) {
    return theme::kavelinThemeOf(widget).font(theme::KavelinTextRole::bodyMedium, weight);
}

// Measured with the selected weight whether or not the row is chosen, so choosing it doesn't
// change its height. A 24 px mark beside a 20 px font gives 24 + 12 = 36; an unset mark size has
// height -1 and drops out of the maximum.
int rowHeight(const QueueDelayGlassDropdownEntry &entry, const QWidget *widget) {
    const QFontMetrics metrics(entryFont(widget, entry.selectedWeight));
    return std::max({entry.markSize.height(), metrics.height(), kCheckSide}) + 2 * kRowPadY;
}

// The tick's offsets are laid out for an 18 px circle and scaled by `s`, which is 1 at that size.
// Pen and brush are left changed, so the caller saves and restores the painter.
void paintCheck(QPainter &p, const QRectF &box, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(box);
    QPainterPath tick;
    const QPointF c = box.center();
    const double s = box.width() / 18.0;
    tick.moveTo(c + QPointF(-4.5 * s, 0));
    tick.lineTo(c + QPointF(-1.5 * s, 3 * s));
    tick.lineTo(c + QPointF(4.5 * s, -3.5 * s));
    p.setPen(QPen(Qt::white, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

// One row per entry, the chosen one tinted, a thin divider between rows.
class EntryDelegate final : public QStyledItemDelegate {
public:
    // Keeps a pointer to the caller's list, not a copy: the list must stay in place for as long as
    // the delegate paints.
    EntryDelegate(const QList<QueueDelayGlassDropdownEntry> *entries, QObject *parent) : QStyledItemDelegate(parent), _entries(entries) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        if (index.row() >= _entries->size()) return {1, 1};
        // The extra pixel is the divider's; the popup adds the same one per row when it sums its
        // height.
        return {1, rowHeight(_entries->at(index.row()), option.widget) + 1};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        if (index.row() >= _entries->size()) return;
        const QueueDelayGlassDropdownEntry &entry = _entries->at(index.row());
        const theme::KavelinTheme look = theme::kavelinThemeOf(option.widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(0, 0, 0, -1);
        if (entry.selected || (option.state & QStyle::State_MouseOver)) {
            QColor tint = look.scheme.primary;
            // The chosen row keeps its stronger tint under the mouse, as `selected` is tested
            // before hover.
            tint.setAlphaF(entry.selected ? (look.isDark() ? 0.30 : 0.16) : (look.isDark() ? 0.14 : 0.07));
            painter->setPen(Qt::NoPen);
            painter->setBrush(tint);
            painter->drawRoundedRect(QRectF(row).adjusted(2, 1, -2, -1), 14, 14);
        }
        paintQueueDelayGlassEntry(*painter, entry, row.adjusted(kRowPadX, kRowPadY, -kRowPadX, -kRowPadY), option.widget, true);
        if (index.row() + 1 < _entries->size()) {
            QColor line = look.scheme.outlineVariant.isValid() ? look.scheme.outlineVariant : look.divider;
            line.setAlphaF(0.6);
            painter->setPen(QPen(line, 1));
            // `bottom()` is the row's last pixel, the one left out of `row` above; adding 0.5
            // centres the 1 px line on it so that antialiasing doesn't smear it over two.
            painter->drawLine(QPointF(option.rect.left() + kRowPadX, option.rect.bottom() + 0.5),
                              QPointF(option.rect.right() - kRowPadX, option.rect.bottom() + 0.5));
        }
        painter->restore();
    }

private:
    const QList<QueueDelayGlassDropdownEntry> *_entries;
};

} // namespace glass_dropdown

// Lays the entry out from the left: mark, gap, then text cut to what remains before the check
// mark. The closed field passes `withCheck` as false and so gets neither the check nor the
// selected weight.
void paintQueueDelayGlassEntry(QPainter &painter, const QueueDelayGlassDropdownEntry &entry, const QRect &box, const QWidget *widget,
                               bool withCheck) {
    namespace g = glass_dropdown;
    const theme::KavelinTheme look = theme::kavelinThemeOf(widget);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    int x = box.left();
    if (entry.mark && entry.markSize.isValid()) {
        // `QRect::center()` rounds down, hence the + 1: in a box 30 px high from 0 it gives 14,
        // and 15 is the true middle, so a 20 px mark starts at 5 with 5 px free below.
        const QRectF markBox(x, box.center().y() + 1 - entry.markSize.height() / 2.0, entry.markSize.width(), entry.markSize.height());
        entry.mark(painter, markBox);
        x += entry.markSize.width() + entry.markGap;
    }
    const bool check = withCheck && entry.selected;
    const int right = box.right() - (check ? g::kCheckSide + 8 : 0);
    const QFont font = g::entryFont(widget, entry.selected && withCheck ? entry.selectedWeight : entry.weight);
    painter.setFont(font);
    painter.setPen(look.scheme.onSurface);
    // Masking comes before the ellipsis, so the cut is measured on the words really drawn.
    const QString text = entry.masked && privacy::tutorialMaskingActive() ? utils::tutorialMaskWords(entry.text) : entry.text;
    const QRect textBox(x, box.top(), std::max(0, right - x), box.height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(text, Qt::ElideRight, textBox.width()));
    if (check) {
        const QColor color = entry.checkColor.isValid() ? entry.checkColor : look.scheme.primary;
        g::paintCheck(painter, QRectF(box.right() - g::kCheckSide + 1, box.center().y() + 1 - g::kCheckSide / 2.0, g::kCheckSide, g::kCheckSide),
                      color);
    }
    painter.restore();
}

QueueDelayGlassDropdown::QueueDelayGlassDropdown(QString tooltip, int menuWidth, QWidget *parent)
    : QAbstractButton(parent), _menuWidth(menuWidth) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &QueueDelayGlassDropdown::openPopup);
}

// The popup is a child widget, which the base destructor would delete only after this class's
// members are gone. Deleting it here comes first; with no popup open it does nothing.
QueueDelayGlassDropdown::~QueueDelayGlassDropdown() { delete _popup.data(); }

// Drops any pending source too, or the next `entries()` call would replace this list with the
// source's.
void QueueDelayGlassDropdown::setEntries(QList<QueueDelayGlassDropdownEntry> entries) {
    _source = {};
    _entries = std::move(entries);
}

void QueueDelayGlassDropdown::setEntrySource(EntrySource source) {
    _entries.clear();
    _source = std::move(source);
}

const QList<QueueDelayGlassDropdownEntry> &QueueDelayGlassDropdown::entries() const {
    // The source is emptied before it is called, so it runs once and its list is kept, even an
    // empty one. The members are mutable because this happens in a const getter.
    if (_source) _entries = std::exchange(_source, {})();
    return _entries;
}

void QueueDelayGlassDropdown::setCurrent(QueueDelayGlassDropdownEntry current) {
    current.selected = false;
    _current = std::move(current);
    setAccessibleDescription(_current.text);
    update();
}

QSize QueueDelayGlassDropdown::sizeHint() const { return {220, glass_dropdown::kFieldHeight}; }
QSize QueueDelayGlassDropdown::minimumSizeHint() const { return {120, glass_dropdown::kFieldHeight}; }

void QueueDelayGlassDropdown::paintEvent(QPaintEvent *) {
    // Drawn like the form's inputs: a filled rounded box, a focus line, a down arrow at its end.
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = look.scheme.surfaceContainerHigh.isValid() ? look.scheme.surfaceContainerHigh : look.scheme.surface;
    if (underMouse() && isEnabled()) fill = fill.lighter(look.isDark() ? 115 : 103);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor outline = look.scheme.outlineVariant.isValid() ? look.scheme.outlineVariant : look.scheme.outline;
    // An open popup takes the keyboard focus away, so it counts as focus here and the field keeps
    // its highlighted outline.
    const bool focused = hasFocus() || _popup;
    p.setPen(focused ? QPen(look.scheme.primary, look.fieldFocusBorderWidth + 0.2) : QPen(outline, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, look.fieldRadius, look.fieldRadius);
    const int arrow = 18;
    paintQueueDelayGlassEntry(p, _current, rect().adjusted(12, 0, -12 - arrow - 6, 0), this, false);
    paintQueueDelayFormIcon(p, QueueDelayFormIcon::expandMore, QRectF(width() - 12 - arrow, (height() - arrow) / 2.0, arrow, arrow),
                            isEnabled() ? look.muted() : look.scheme.outline);
}

void QueueDelayGlassDropdown::openPopup() {
    // This call to `entries()` also runs a pending source; the code below reads `_entries`
    // directly and relies on it having been filled here.
    if (_popup || entries().isEmpty()) return;
    const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect area = shown ? shown->availableGeometry() : QRect(0, 0, 1280, 800);
    const QPoint below = mapToGlobal(QPoint(0, height() + kOffset));
    // The popup follows the field's width within its limits: with a menu width of 360, a 300 px
    // field gives 300 and a 500 px one 360. The inner maximum keeps the upper bound from falling
    // under 240, which `std::clamp` requires.
    const int width = std::clamp(this->width(), kMinimumMenuWidth, std::max(kMinimumMenuWidth, _menuWidth));
    const int room = std::max(200, area.bottom() - below.y() - 12);
    auto *popup = new QueueDelayGlassPopup(_entries, width, room, this);
    _popup = popup;
    popup->move(below);
    QPointer<QueueDelayGlassDropdown> self(this);
    connect(popup, &QueueDelayGlassPopup::chosen, this, [self, popup](int row) {
        popup->close();
        if (!self || row < 0 || row >= self->_entries.size()) return;
        // The value is copied before the signal, since a receiver may replace the entries while
        // handling it. The popup is already closed by then, so the receiver can open another.
        const QVariant value = self->_entries.at(row).value;
        emit self->selected(value);
    });
    // Closed by a row, Escape or a tap outside: the field can open a new one at once.
    connect(popup, &QueueDelayGlassPopup::closed, this, [this, popup]() {
        // Deletion on close is deferred, so the pointer would stay set for a while and
        // `openPopup()` would refuse to open. The comparison keeps an old popup from clearing a
        // newer one.
        if (_popup == popup) _popup.clear();
        update();
    });
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->show();
    popup->list()->setFocus();
    update();
}

// Works on its own copy of the entries, so later changes to the field's list don't reach an open
// popup. The model carries just text and key; the look of a row comes from the copy.
QueueDelayGlassPopup::QueueDelayGlassPopup(const QList<QueueDelayGlassDropdownEntry> &entries, int width, int maxHeight, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), _entries(entries) {
    namespace g = glass_dropdown;
    setObjectName(QStringLiteral("queue_delay_glass_popup"));
    setAttribute(Qt::WA_TranslucentBackground);
    // A window of its own: its frame blurs the window it opens over.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new QueueDelayGlassFrame;
    _frame->setRadius(g::kPanelRadius);
    _frame->setSurfaceOpacity(0.75);
    if (parent) _frame->setBackdropWindow(parent->window());
    outer->addWidget(_frame);
    auto *column = new QVBoxLayout(_frame);
    column->setContentsMargins(g::kPanelInset, g::kPanelInset, g::kPanelInset, g::kPanelInset);
    _model = new QStandardItemModel(this);
    for (const QueueDelayGlassDropdownEntry &entry : _entries) {
        auto *item = new QStandardItem(entry.text);
        item->setData(entry.key, Qt::UserRole + 1);
        item->setEditable(false);
        _model->appendRow(item);
    }
    _list = new QListView;
    _list->setObjectName(QStringLiteral("queue_delay_glass_popup_list"));
    _list->setModel(_model);
    _list->setItemDelegate(new g::EntryDelegate(&_entries, _list));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setMouseTracking(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Neither the viewport nor the list fills its background, so the frosted panel shows through
    // behind the rows.
    _list->viewport()->setAutoFillBackground(false);
    _list->setAutoFillBackground(false);
    column->addWidget(_list);
    int content = 0;
    for (const QueueDelayGlassDropdownEntry &entry : _entries) content += g::rowHeight(entry, parent) + 1;
    // Three rows of 36 px with their dividers make 111, plus 12 for the insets and 2 spare: 125.
    // Past `maxHeight` the popup stops growing and the list scrolls.
    setFixedSize(width, std::min(maxHeight, content + 2 * g::kPanelInset + 2));
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) { choose(index.row()); });
    connect(_list, &QListView::activated, this, [this](const QModelIndex &index) { choose(index.row()); });
}

int QueueDelayGlassPopup::rowCount() const { return _model->rowCount(); }
// A row out of range gives an invalid index and so an empty string.
QString QueueDelayGlassPopup::rowKey(int row) const { return _model->index(row, 0).data(Qt::UserRole + 1).toString(); }
bool QueueDelayGlassPopup::rowSelected(int row) const { return row >= 0 && row < _entries.size() && _entries[row].selected; }

// Only announces the row, ignoring one out of range; closing the popup is left to the field that
// listens.
void QueueDelayGlassPopup::choose(int row) {
    if (row < 0 || row >= _entries.size()) return;
    emit chosen(row);
}

void QueueDelayGlassPopup::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Each way of closing, by a row, Escape or a click outside, hides the window, so `closed` is
// emitted from this one place.
void QueueDelayGlassPopup::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    emit closed();
}


} // namespace kavelin::relance
