/*
 * Builds a sideways-scrolling strip of conversation shortcuts that shows only in a narrow window.
 * The constructor lays out the fixed items, fills the filter bar and adds the catalogue buttons;
 * later, signals from the controller and its filters run those last two steps again, so both must
 * cope with what is already in the row. Visibility follows a separate path: a change of parent
 * moves an event filter to the new holder, whose resize and show events compare the wanted state
 * with the present one.
 */
#include "inbox_screen/kavelin_mature_mobile_action_bar.h"

#include "commerce/kavelin_catalog_buttons.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_list_controls.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QtMath>

namespace kavelin::mature_workspace {

using namespace kavelin::theme;

namespace mobile_action_bar {

// A five-pointed star's outline in `box`.
QPainterPath star(const QRectF &box) {
    QPainterPath path;
    const QPointF c = box.center();
    // Ten points, 36 degrees apart, alternate between the outer and inner radius, starting
    // straight up because y grows downwards. In a box 20 wide, point 0 lies 10 above the centre
    // and point 1 lies 4.5 from it, at -54 degrees.
    const double outer = box.width() / 2, inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

void paintPin(QPainter &p, const QRectF &box, const QColor &ink) {
    // A push pin leaning right: the head, the collar and the needle.
    p.save();
    // The origin moves to the centre before the turn, so the pin rotates about the middle of its
    // box and the coordinates below are relative to that point.
    p.translate(box.center());
    p.rotate(35);
    // The shape is drawn on an 18-unit grid: in a box 18 wide u is 1, and before the turn the pin
    // runs from -8 at the head to 9 at the needle's tip.
    const double u = box.width() / 18;
    QPainterPath head;
    head.addRoundedRect(QRectF(-4 * u, -8 * u, 8 * u, 3 * u), u, u);
    head.addRect(QRectF(-2.5 * u, -5 * u, 5 * u, 5 * u));
    head.addRoundedRect(QRectF(-5.5 * u, 0, 11 * u, 2.5 * u), u, u);
    p.fillPath(head.simplified(), ink);
    p.setPen(QPen(ink, 1.6 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, 2.5 * u), QPointF(0, 9 * u));
    p.restore();
}

} // namespace mobile_action_bar

KavelinMatureStripIconButton::KavelinMatureStripIconButton(const QString &label, Icon icon, std::function<void()> action,
                                                           QWidget *parent)
    : QAbstractButton(parent), _icon(icon) {
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key only; a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // Without an action the button stays visible but disabled, and nothing is connected, since
    // calling an empty std::function throws.
    setEnabled(bool(action));
    if (action) connect(this, &QAbstractButton::clicked, this, [action]() { action(); });
}

void KavelinMatureStripIconButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const auto [box, ink] = commerce::paintKavelinDiscIconButton(p, *this);
    if (_icon == Icon::starOutline) {
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The 1.6 px stroke is centred on the outline, so 0.8 px falls outside it; the 1 px inset
        // keeps the star within its box.
        p.drawPath(mobile_action_bar::star(box.adjusted(1, 1, -1, -1)));
    } else {
        mobile_action_bar::paintPin(p, box, ink);
    }
}

KavelinMatureMobileActionBar::KavelinMatureMobileActionBar(KavelinWorkspaceInboxItem row,
                                                           KavelinMatureWorkspaceController *controller,
                                                           KavelinMatureActionCoordinator *coordinator,
                                                           std::function<void()> importantMessages,
                                                           std::function<void()> pinnedMessages, QWidget *parent)
    : QWidget(parent), _item(std::move(row)), _controller(controller), _coordinator(coordinator) {
    setObjectName(QStringLiteral("kavelin-mobile-conversation-actions"));
    setFixedHeight(kHeight);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("kavelin-mobile-conversation-actions-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    _row = new QHBoxLayout(content);
    _row->setContentsMargins(8, 4, 8, 4);
    _row->setSpacing(6);
    _filterBar = new QWidget;
    auto *filterRow = new QHBoxLayout(_filterBar);
    filterRow->setContentsMargins(0, 0, 0, 0);
    _row->addWidget(_filterBar);
    _row->addWidget(new KavelinMatureStripIconButton(QStringLiteral("Messages importants"),
                                                     KavelinMatureStripIconButton::Icon::starOutline, std::move(importantMessages)));
    _row->addWidget(new KavelinMatureStripIconButton(QStringLiteral("Messages épinglés"),
                                                     KavelinMatureStripIconButton::Icon::pushPin, std::move(pinnedMessages)));
    // The stretch stays last and keeps the items to the left; the catalogue buttons are inserted
    // before it.
    _row->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Both calls need the row as laid out above: the first fills the layout of the filter bar, the
    // second inserts at an index that counts the three widgets already added.
    rebuildFilterBar();
    placeCatalogButtons();
    if (_controller) {
        connect(&_controller->filters(), &KavelinMatureFilterState::changed, this, &KavelinMatureMobileActionBar::rebuildFilterBar);
        // The capabilities arrive after the first build, and the row follows the list's polls.
        connect(_controller, &KavelinMatureWorkspaceController::changed, this, &KavelinMatureMobileActionBar::followController);
    }
    // Hidden explicitly, so that showing the parent does not show the strip too; eventFilter
    // decides when it appears.
    setVisible(false);
}

bool KavelinMatureMobileActionBar::showsCommerce(const KavelinWorkspaceInboxItem &row) {
    return !row.conversation.isConfidential();
}

bool KavelinMatureMobileActionBar::showsWaitlist(const KavelinWorkspaceInboxItem &row,
                                                 const KavelinActionCapabilities &capabilities) {
    // The channel is required in every case: on WhatsApp either capability is enough, on another
    // channel neither helps.
    return (capabilities.canReply || capabilities.canLabel) && row.conversation->channel == QStringLiteral("whatsapp");
}

void KavelinMatureMobileActionBar::followController() {
    if (!_controller) return;
    const std::optional<KavelinWorkspaceInboxItem> selected = _controller->selectedItem();
    // The selection may be empty or have moved to another conversation while this strip still
    // stands for its own, so only a row with the same id replaces the stored one. This comes
    // before placeCatalogButtons, which reads it.
    if (selected && selected->conversation->id == _item.conversation->id) _item = *selected;
    // Compared with the value used at the last build, so that a controller change which leaves
    // this capability alone keeps the filter widgets.
    if (_controller->capabilities.canLabel != _filterBarLabels) rebuildFilterBar();
    placeCatalogButtons();
}

// Items 4 and 5, after the two saved-message buttons; each made or dropped only when its
// condition changes, so a poll does not rebuild them.
void KavelinMatureMobileActionBar::placeCatalogButtons() {
    const QString workspace = _controller ? _controller->workspaceId() : QString();
    const QString conversation = _item.conversation->id;
    // Both open the sales catalogue: none shows until there is one.
    const bool catalog = bool(commerce::installedKavelinSalesCatalogDialogs());
    const bool commerce = catalog && showsCommerce(_item);
    const bool waitlist =
        catalog && showsWaitlist(_item, _controller ? _controller->capabilities : KavelinActionCapabilities{});
    constexpr int kAfterSaved = 3; // the filter bar, "Messages importants", "Messages épinglés"
    const auto drop = [this](QPointer<QWidget> &button) {
        _row->removeWidget(button);
        button->hide();
        button->setParent(nullptr); // out of the strip at once; deleted once its events ran
        button->deleteLater();
        // Cleared now because the deletion comes later: until then the pointer would still count
        // as a button in place, and a condition that turned true again would add none.
        button = nullptr;
    };
    if (commerce != bool(_commerce)) {
        if (_commerce) {
            drop(_commerce);
        } else {
            _commerce = new commerce::KavelinCommerceButton(workspace, conversation);
            _row->insertWidget(kAfterSaved, _commerce);
        }
    }
    if (waitlist != bool(_waitlist)) {
        if (_waitlist) {
            drop(_waitlist);
        } else {
            _waitlist = new commerce::KavelinWaitlistButton(workspace, conversation);
            // The commerce button is already settled here, so the waitlist button goes to index 4
            // beside it or to 3 without it. A commerce button added later at 3 pushes it to 4,
            // keeping the order.
            _row->insertWidget(kAfterSaved + (_commerce ? 1 : 0), _waitlist);
        }
    }
}

void KavelinMatureMobileActionBar::rebuildFilterBar() {
    QLayout *row = _filterBar->layout();
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the strip at once; deleted once its events ran.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the layout item alone; deleting it does not delete its widget, which
        // is why the widget is dealt with separately above.
        delete item;
    }
    if (!_controller) return;
    KavelinMatureFilterState &filters = _controller->filters();
    _filterBarLabels = _controller->capabilities.canLabel;
    // The coordinator is passed only when labelling is allowed; a null one stands for a bar
    // without the label filter.
    row->addWidget(buildKavelinMatureConversationFilterBar(filters, _controller->capabilities.canLabel ? _coordinator : nullptr,
                                                           _controller->labels, this, _filterBar));
    // Filters are disabled while a search is typed in; a search of spaces only trims to nothing
    // and leaves them enabled.
    _filterBar->setEnabled(filters.search().trimmed().isEmpty());
}

bool KavelinMatureMobileActionBar::wanted() const {
    const QWidget *window = this->window();
    // The bound is exclusive: 819 px wants the strip, 820 does not. Without a parent, window() is
    // the strip itself, so its own width is measured.
    return window && window->width() < kNarrowBelow;
}

// The panel holding the strip is resized whenever its window is: its resizes tell when the
// window crosses 820 px.
void KavelinMatureMobileActionBar::followParent() {
    QWidget *holder = parentWidget();
    if (holder == _holder) return;
    // The old holder is released first, otherwise its resizes would go on reaching eventFilter
    // after the strip has moved.
    if (_holder) _holder->removeEventFilter(this);
    _holder = holder;
    if (_holder) _holder->installEventFilter(this);
}

bool KavelinMatureMobileActionBar::event(QEvent *event) {
    // Qt sends ParentChange once the new parent is set, so parentWidget() already gives the new
    // holder.
    if (event->type() == QEvent::ParentChange) followParent();
    return QWidget::event(event);
}

bool KavelinMatureMobileActionBar::eventFilter(QObject *watched, QEvent *event) {
    // isVisibleTo ignores whether the holder itself is on screen, so the strip can be set right
    // while the holder is still hidden. setVisible runs only on a difference, not at each resize
    // step.
    if (watched == _holder && (event->type() == QEvent::Resize || event->type() == QEvent::Show) && wanted() != isVisibleTo(_holder))
        setVisible(wanted());
    return QWidget::eventFilter(watched, event);
}

} // namespace kavelin::mature_workspace
