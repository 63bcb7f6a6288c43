/*
 * Builds one bar from a SnackBar: text or custom content in a scroll area, with an optional action
 * and close icon to its right. The owner may cap the content height, asks heightForWidthHint() for
 * the height at a width, and sizes the view; layoutParts() then divides that rectangle. Both use
 * the same padding and side widths, so they must change together. Timer, close icon and action all
 * end in dismiss(), which emits a signal and leaves removal to the listener.
 */
#include "feedback/snack_bar_view.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include "feedback/kavelin_notice_close_button.h"
#include "theme/kavelin_theme_scope.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace {
constexpr int actionGap = 8;
}

SnackBarView::SnackBarView(const SnackBar &bar, int defaultRadius, QWidget *parent)
    : QWidget(parent), _bar(bar), _radius(bar.radius.value_or(defaultRadius)) {
    setObjectName(QStringLiteral("kavelin.snackbar"));
    setAttribute(Qt::WA_TranslucentBackground);
    const KavelinTheme theme = kavelinThemeOf(parent ? parent : this);
    const auto &tokens = theme.tokenSet();
    if (bar.content) {
        _content = bar.content();
    } else {
        auto *label = new QLabel(bar.text);
        label->setWordWrap(true);
        label->setFont(theme.font(KavelinTextRole::bodyMedium));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, tokens.noticeText);
        label->setPalette(palette);
        _content = label;
    }
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChatListScrollBarStyle::install(_scroll->verticalScrollBar());
    // The area, its viewport and the content only: a rule reaching the scroll bar would replace
    // the look's bar by a style-sheet one.
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, #qt_scrollarea_viewport, #qt_scrollarea_viewport QWidget "
                                          "{ background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    // The scroll area takes ownership here, also of a widget that came from bar.content().
    _scroll->setWidget(_content);
    if (!bar.actionLabel.isEmpty()) {
        auto *action = new QPushButton(bar.actionLabel, this);
        action->setFlat(true);
        action->setCursor(Qt::PointingHandCursor);
        action->setFont(theme.font(KavelinTextRole::labelLarge, 700));
        QPalette palette = action->palette();
        palette.setColor(QPalette::ButtonText, tokens.noticeText);
        action->setPalette(palette);
        QPointer self = this;
        connect(action, &QPushButton::clicked, this, [self]() {
            if (!self) return;
            // Copied first and run after dismiss(), so the bar is already leaving when the action
            // starts, and the copy outlives the view if a listener deletes it.
            auto onAction = self->_bar.onAction;
            self->dismiss();
            if (onAction) onAction();
        });
        _action = action;
    }
    if (bar.showCloseIcon) {
        auto *close = new KavelinNoticeCloseButton(bar.closeIconColor.value_or(tokens.noticeText), this);
        connect(close, &QAbstractButton::clicked, this, &SnackBarView::dismiss);
        _close = close;
    }
}

int SnackBarView::heightForWidthHint(int width) const {
    const QMargins pad = _bar.padding.value_or(QMargins(16, 14, 8, 14));
    int side = 0;
    if (_action) side += _action->sizeHint().width() + actionGap;
    if (_close) side += 48;
    // With the default padding and a close icon but no action, a width of 400 leaves 400 - 16 - 8
    // - 48 = 328 for the content.
    const int contentWidth = std::max(40, width - pad.left() - pad.right() - side);
    int h = _content->hasHeightForWidth() ? _content->heightForWidth(contentWidth) : _content->sizeHint().height();
    h = std::min(h, _maxContentHeight);
    // Applied after the cap, so a cap of 36 still gives 48 when there is a close icon. Content
    // taller than the cap scrolls.
    h = std::max(h, _close ? 48 : 0);
    return h + pad.top() + pad.bottom();
}

void SnackBarView::layoutParts() {
    const QMargins pad = _bar.padding.value_or(QMargins(16, 14, 8, 14));
    QRect area = rect().marginsRemoved(pad);
    if (_close) {
        // QRect::right() is the last pixel inside, hence 47 for a button 48 wide. In a bar 400
        // wide with the default padding it covers x 344 to 391, and the area left over ends at
        // 343. The close icon is placed before the action, which keeps it outermost.
        _close->setGeometry(area.right() - 47, rect().center().y() - 24, 48, 48);
        area.setRight(area.right() - 48);
    }
    if (_action) {
        const QSize hint = _action->sizeHint();
        _action->setGeometry(area.right() - hint.width() + 1, rect().center().y() - hint.height() / 2, hint.width(),
                             hint.height());
        // Takes the gap off as well: an action 80 wide covers x 264 to 343, and the content then
        // ends at 255, with 8 px free between them.
        area.setRight(area.right() - hint.width() - actionGap);
    }
    _scroll->setGeometry(area);
}

void SnackBarView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void SnackBarView::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor background = _bar.backgroundColor.value_or(theme.snackBarBackground());
    // With a fully transparent background only the child widgets show.
    if (background.alpha() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    p.fillPath(path, background);
}

void SnackBarView::startTimer() {
    // A duration of zero or less acts like persist: no timer runs, and the bar stays until
    // something calls dismiss().
    if (_bar.persist || _bar.durationMicros <= 0) return;
    QPointer self = this;
    Clock &clock = _bar.clock ? *_bar.clock : Clock::shared();
    _timer = clock.singleShot(_bar.durationMicros, [self]() {
        if (self) self->dismiss();
    });
}

void SnackBarView::dismiss() {
    // The timer, a click and a replacing bar can each get here. The flag is set before the signal
    // goes out, so a listener that calls back in returns at once and the signal is emitted a
    // single time.
    if (_dismissed) return;
    _dismissed = true;
    _timer.cancel();
    emit dismissed();
}

} // namespace kavelin::message
