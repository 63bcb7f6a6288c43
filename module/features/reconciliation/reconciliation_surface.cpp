#include "reconciliation/reconciliation_surface.h"

#include "app_widgets/chat_list_scroll_bar_style.h"
#include "widgets/qz_popup_surface.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace kavelin::reconciliation {

namespace surface_parts {

// The right padding less the scroll bar's room: the bar, when shown, takes that room, and the
// content keeps one width whether it scrolls or not.
constexpr int kBar = widgets::ChatListScrollBarStyle::extent;
constexpr QMargins kPadding(16, 14, 16 - kBar, 14);

// What the surface adds around the content: its padding, the bar's room and its shadow.
QMargins around() { return kPadding + QMargins(0, 0, kBar, 0) + widgets::QzPopupSurface::shadowMargins(); }

// Keeps the bar's room empty while the bar is hidden.
class BarRoomScrollArea final : public QScrollArea {
public:
    BarRoomScrollArea() {
        setViewportMargins(0, 0, kBar, 0);
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
                [this](int, int maximum) { setViewportMargins(0, 0, maximum > 0 ? 0 : kBar, 0); });
    }
};

} // namespace surface_parts

ReconciliationSurface::ReconciliationSurface(const QString &name, QWidget *parent) : QWidget(parent) {
    auto *surface = new widgets::QzPopupSurface(nullptr, this);
    _surface = surface;
    surface->setObjectName(name + QStringLiteral("-surface"));
    surface->setProperty("kavelin.popupSurface", true);
    surface->setPadding(surface_parts::kPadding);
    _scroll = new surface_parts::BarRoomScrollArea;
    _scroll->setObjectName(name + QStringLiteral("-scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    widgets::ChatListScrollBarStyle::install(_scroll->verticalScrollBar());
    _scroll->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    surface->setChild(_scroll);
}

void ReconciliationSurface::setContent(QWidget *content) {
    if (QWidget *previous = _scroll->takeWidget()) previous->deleteLater();
    _content = content;
    if (content) {
        _scroll->setWidget(content);
        content->setAutoFillBackground(false); // the scroll area turns it on: the surface paints the background
        content->installEventFilter(this);
    }
    updateGeometry();
}

QSize ReconciliationSurface::sizeHint() const {
    const QMargins around = surface_parts::around();
    const int width = (_content ? _content->sizeHint().width() : 0) + around.left() + around.right();
    return {width, heightForWidth(width)};
}

int ReconciliationSurface::heightForWidth(int width) const {
    const QMargins around = surface_parts::around();
    int content = 0;
    if (_content) {
        const int inner = std::max(0, width - around.left() - around.right());
        content = _content->hasHeightForWidth() ? _content->heightForWidth(inner) : _content->sizeHint().height();
    }
    return content + around.top() + around.bottom();
}

bool ReconciliationSurface::eventFilter(QObject *watched, QEvent *event) {
    // The content's layout changed (a line shown, a text grown): the panel holding it measures
    // it again.
    if (watched == _content && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void ReconciliationSurface::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _surface->setGeometry(rect());
}

} // namespace kavelin::reconciliation
