/*
 * Draws a button that shows the chosen country and opens a searchable popup list for it. The
 * country table becomes a list of choices held by the button; on a click, copies of them and of
 * the selection go to a new panel. The panel narrows the list as the user types and reports a
 * picked value by signal, which closes the popup with that value. The waiting coroutine then
 * updates the button and calls the host's callback; closing without a pick changes nothing.
 */
#include "queue_forms/pending_payment_country_filter.h"

#include "queue_forms/pending_payment.h"
#include "app_widgets/app_flag.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "widgets/qz_popup_surface.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelin::queue_forms {

namespace country_filter_detail {

QPixmap flagPixmap(const QString &code, const QColor &ink) {
    QPixmap pixmap(widgets::kAppFlagSize);
    // A new QPixmap holds undefined content, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    widgets::drawAppFlag(painter, QPoint(0, 0), code, ink);
    return pixmap;
}

} // namespace country_filter_detail

// Each dial code is passed to the phone rules as a number consisting of the code alone, such as
// "+237". The entry with the empty code gets no flag.
QList<PendingChoice> pendingCountryChoices() {
    QList<PendingChoice> choices;
    for (const PendingCountry &country : pendingCountries())
        choices.append({country.code, country.label,
                        country.code.isEmpty() ? std::nullopt : pendingCountryIso(QStringLiteral("+") + country.code)});
    return choices;
}

// Labels carry the dial code, so both "cam" and "237" find "Cameroun +237". An empty search is
// contained in every label and returns the whole list, in its order.
QList<PendingChoice> filteredPendingChoices(const QList<PendingChoice> &choices, const QString &search) {
    const QString needle = search.toLower();
    QList<PendingChoice> out;
    for (const PendingChoice &choice : choices)
        if (choice.label.toLower().contains(needle)) out.append(choice);
    return out;
}

// Places the panel below the control and shifts it back when it would pass the right or lower
// edge. In a 1000 by 700 window without inset the panel is 360 by 510: a control with left 900 and
// bottom 147 gives left 628 and top 154; with bottom 347 the top is held at 178, so the panel ends
// at 688. Qt's bottom() is one less than the true edge, hence the +1. The inner max keeps the
// upper bounds at 12 or more, as std::clamp needs its bounds in order.
QRect pendingChoicePanelGeometry(const QSize &screen, int bottomInset, const QRect &control) {
    const int width = std::min(screen.width() - 24, 360);
    const int room = std::max(screen.height() - bottomInset - 24, 120);
    const int height = std::min(room, 510);
    const int left = std::clamp(control.left(), 12, std::max(12, screen.width() - width - 12));
    const int top = std::clamp(control.bottom() + 1 + 6, 12, std::max(12, room - height + 12));
    return {left, top, width, height};
}

PendingChoicePanel::PendingChoicePanel(QString title, QString selected, QList<PendingChoice> choices, bool narrow, QWidget *parent)
    : QWidget(parent), _selected(std::move(selected)), _choices(std::move(choices)), _rowHeight(narrow ? 40 : 34) {
    setObjectName(QStringLiteral("pending-choice-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *caption = new QLabel(title);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    head->addWidget(caption, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("pending-choice-close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Fermer la liste"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &PendingChoicePanel::dismissed);
    head->addWidget(close);
    column->addLayout(head);
    _search = new QLineEdit;
    _search->setPlaceholderText(QStringLiteral("Rechercher un pays"));
    _search->setAccessibleName(QStringLiteral("Rechercher un pays"));
    _search->setClearButtonEnabled(true);
    connect(_search, &QLineEdit::textChanged, this, [this]() { refill(); });
    column->addWidget(_search);
    _list = new QListWidget;
    _list->setObjectName(QStringLiteral("pending-choice-list"));
    _list->setUniformItemSizes(true);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setIconSize(widgets::kAppFlagSize);
    // List rows and `_shown` share their order, so the row number is enough to find the choice.
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { pick(_list->row(item)); });
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { pick(_list->row(item)); });
    column->addWidget(_list, 1);
    // Comes last because it reads the search field and fills the list.
    refill();
}

void PendingChoicePanel::setSearch(const QString &text) { _search->setText(text); }

QStringList PendingChoicePanel::shownLabels() const {
    QStringList labels;
    for (const PendingChoice &choice : _shown) labels << choice.label;
    return labels;
}

// QListWidget::row gives -1 for an item it does not hold, and the range test drops it. An empty
// value is a valid pick: it stands for all countries.
void PendingChoicePanel::pick(int row) {
    if (row >= 0 && row < _shown.size()) emit picked(_shown[row].value);
}

// Rebuilds `_shown` and the list together; changing one without the other would make pick report
// the wrong country.
void PendingChoicePanel::refill() {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    _shown = filteredPendingChoices(_choices, _search->text());
    _list->clear();
    for (const PendingChoice &choice : std::as_const(_shown)) {
        const bool selected = choice.value == _selected;
        auto *item = new QListWidgetItem(choice.label + (selected ? QStringLiteral("  ✓") : QString()));
        if (choice.flagCode) item->setIcon(country_filter_detail::flagPixmap(*choice.flagCode, look.scheme.onSurfaceVariant));
        item->setSizeHint(QSize(0, _rowHeight));
        if (selected) item->setBackground(theme::colors::withOpacity(look.scheme.primary, 0.15));
        // Lets a screen reader read the label without the tick added to the visible text.
        item->setData(Qt::AccessibleTextRole, choice.label);
        _list->addItem(item);
    }
}

PendingPaymentChoice::PendingPaymentChoice(QList<PendingChoice> choices, QString selected, std::function<void(QString)> onSelected,
                                           QWidget *parent)
    : QAbstractButton(parent), _choices(std::move(choices)), _selected(std::move(selected)), _onSelected(std::move(onSelected)) {
    setObjectName(QStringLiteral("pending-country-filter"));
    setMaximumWidth(245);
    setMinimumHeight(48);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(kTitle);
    connect(this, &QAbstractButton::clicked, this, [this]() { openPanel(); });
}

// Does not call `_onSelected`, so a caller can set the value without being called back.
void PendingPaymentChoice::setSelected(const QString &value) {
    _selected = value;
    update();
}

QString PendingPaymentChoice::shownLabel() const {
    for (const PendingChoice &choice : _choices)
        if (choice.value == _selected) return choice.label;
    return kTitle;
}

QSize PendingPaymentChoice::sizeHint() const { return {245, 48}; }

void PendingPaymentChoice::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Half a pixel inward centres the 1 px pen on whole pixels, which keeps the outline sharp and
    // inside the widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.setPen(QPen(underMouse() ? look.scheme.primary : look.scheme.outline, 1));
    painter.drawPath(outline);
    QFont caption = font();
    // QFontInfo gives a point size even for a font set in pixels, where QFont itself reports -1.
    caption.setPointSizeF(QFontInfo(font()).pointSizeF() * 0.75);
    painter.setFont(caption);
    painter.setPen(look.scheme.onSurfaceVariant);
    painter.drawText(QRect(12, 5, width() - 24, 14), Qt::AlignLeft | Qt::AlignVCenter, kTitle);
    int x = 12;
    const int line = 22;
    for (const PendingChoice &choice : _choices)
        if (choice.value == _selected && choice.flagCode) {
            widgets::drawAppFlag(painter, QPoint(x, line + 2), *choice.flagCode, look.scheme.onSurfaceVariant);
            x += widgets::kAppFlagSize.width() + 6;
        }
    painter.setFont(font());
    painter.setPen(look.scheme.onSurface);
    // Leaves 30 px on the right for the arrow: at width 245 without a flag the text gets 245 - 12
    // - 30 = 203 px before it is elided.
    const int room = width() - x - 30;
    painter.drawText(QRect(x, line, room, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(shownLabel(), Qt::ElideRight, room));
    painter.setPen(QPen(look.scheme.onSurfaceVariant, 1.6));
    const QPointF c(width() - 18, line + 10);
    painter.drawPolyline(QPolygonF{c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)});
}

Task<void> PendingPaymentChoice::openPanel() {
    QStringList codes;
    for (const PendingChoice &choice : _choices)
        if (choice.flagCode) codes << *choice.flagCode;
    widgets::precacheAppFlags(codes);
    // The button may be destroyed while the popup is open; this pointer then turns null and is
    // tested before a member is used again.
    QPointer<PendingPaymentChoice> self(this);
    QWidget *top = window();
    const QRect control(mapTo(top, QPoint(0, 0)), size());
    const QRect place = pendingChoicePanelGeometry(top->size(), 0, control);
    const QString selected = _selected;
    const QList<PendingChoice> choices = _choices;
    const bool narrow = top->width() < 600;
    message::KavelinPopupBuilder builder = [selected, choices, narrow, place](QWidget *) -> QWidget * {
        auto *panel = new PendingChoicePanel(kTitle, selected, choices, narrow);
        panel->setPreferredSize(place.size());
        panel->setMinimumSize(240, 200);
        auto *surface = new widgets::QzPopupSurface(panel);
        surface->setMaxWidth(place.width());
        QObject::connect(panel, &PendingChoicePanel::picked, panel,
                         [panel](const QString &value) { message::closeKavelinPopup(panel, value); });
        // Closes with no value, which the type test after the wait treats as a cancel.
        QObject::connect(panel, &PendingChoicePanel::dismissed, panel, [panel]() { message::closeKavelinPopup(panel); });
        return surface;
    };
    message::KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 31);
    options.useSafeArea = false;
    // Beside the control that opened it: the surface's box (inside its shadow) is the panel's place.
    options.placement = [place](const QRect &, const QSize &) {
        return place.marginsAdded(widgets::QzPopupSurface::shadowMargins());
    };
    const QVariant result = co_await message::showKavelinDialog(this, builder, options);
    // Tests the type and not the text, because "Tous les pays" returns an empty string that is a
    // real choice.
    if (!self || result.typeId() != QMetaType::QString) co_return;
    // Done before the callback, so the host already finds the new selection on the button.
    self->setSelected(result.toString());
    if (self->_onSelected) self->_onSelected(result.toString());
}

} // namespace kavelin::queue_forms
