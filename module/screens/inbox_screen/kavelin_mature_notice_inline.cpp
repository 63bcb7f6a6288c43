/*
 * Builds and lays out the card that shows one notice, with its text, optional action and close
 * button. The constructor makes the widgets once; arrange() then only moves them in the grid
 * between a wide and a compact form, first from the text scale alone and later from the real width
 * in resizeEvent(). applyTheme() sets fonts and colours at construction and again at a palette
 * change. Both buttons go through the dismiss callback, which may delete the card.
 */
#include "inbox_screen/kavelin_mature_notice_inline.h"

#include "inbox_screen/kavelin_mature_notice_icon.h"
#include "inbox_screen/kavelin_mature_notice_palette.h"
#include "feedback/kavelin_notice_close_button.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "ui/text_scale.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace mature_inline {

constexpr int kRadius = 22;
constexpr QMargins kCardPadding{14, 8, 6, 8};
constexpr QMargins kOuterMargins{12, 4, 12, 14}; // room for the shadow below

// The rounded card itself.
class NoticeCard final : public QWidget {
public:
    explicit NoticeCard(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("kavelin-mature-inline-notice-card"));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinMatureNoticePalette palette = resolveKavelinMatureNoticePalette(kavelinTokens(this));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A 1 px pen is centred on its path, so the half pixel inset keeps the border inside the
        // widget: at 720 px wide the path runs from 0.5 to 719.5 and the stroke covers 0 to 720.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        // The surface is translucent: the panel's own colour shows through under it.
        painter.fillPath(path, palette.surface);
        painter.setPen(QPen(palette.border, 1));
        painter.drawPath(path);
    }
};

} // namespace mature_inline

KavelinMatureInlineNotice::KavelinMatureInlineNotice(KavelinMatureNoticeData notice, std::function<void()> onDismiss,
                                                     QWidget *parent)
    : QWidget(parent), _notice(std::move(notice)), _onDismiss(std::move(onDismiss)) {
    setObjectName(QStringLiteral("kavelin-mature-inline-notice"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Maximum keeps a vertical layout from stretching the notice beyond the height its text needs.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    _card = new mature_inline::NoticeCard(nullptr);
    _card->setMaximumWidth(kMaxWidth);
    _grid = new QGridLayout(_card);
    _grid->setContentsMargins(mature_inline::kCardPadding);
    _grid->setHorizontalSpacing(8);
    _grid->setVerticalSpacing(4);

    _icon = new KavelinMatureNoticeIcon(std::nullopt, _card);
    _message = new QLabel(_notice.message, _card);
    _message->setObjectName(QStringLiteral("kavelin-mature-notice-message"));
    _message->setWordWrap(true);
    _message->setTextInteractionFlags(Qt::NoTextInteraction);

    _actions = new QWidget(_card);
    auto *actions = new QHBoxLayout(_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    QPointer self = this;
    if (_notice.hasAction()) {
        _action = new QPushButton(_notice.actionLabel->trimmed(), _actions);
        _action->setObjectName(QStringLiteral("kavelin-mature-notice-action"));
        _action->setFlat(true);
        _action->setCursor(Qt::PointingHandCursor);
        const std::function<void()> run = _notice.action;
        connect(_action, &QPushButton::clicked, this, [self, run]() {
            // Copied to a local first, because deleting the card during the call would destroy the
            // member being run. The action is captured by value for the same reason.
            const std::function<void()> dismiss = self ? self->_onDismiss : nullptr;
            if (dismiss) dismiss(); // may delete this card
            // Run after the dismissal, so that the dismissal cannot clear a notice the action
            // itself shows.
            if (run) run();
        });
        actions->addWidget(_action);
    }
    auto *close = new KavelinNoticeCloseButton(std::nullopt, _actions);
    close->setObjectName(QStringLiteral("kavelin-mature-notice-dismiss"));
    close->setAccessibleName(QStringLiteral("Fermer"));
    connect(close, &QAbstractButton::clicked, this, [self]() {
        const std::function<void()> dismiss = self ? self->_onDismiss : nullptr;
        if (dismiss) dismiss();
    });
    _dismiss = close;
    actions->addWidget(close);

    auto *shadow = new QGraphicsDropShadowEffect(_card);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setOffset(0, 8);
    shadow->setBlurRadius(18);
    _card->setGraphicsEffect(shadow);

    auto *sensitive = new KavelinTutorialSensitive(_card, QStringLiteral("Notification masquée"));
    sensitive->setMaximumWidth(kMaxWidth);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(mature_inline::kOuterMargins);
    // Centred between two stretches rather than by alignment: an aligned card took its text's
    // preferred width, narrower than the width its height was measured at, and a notice of several
    // lines was cut.
    outer->addStretch(1);
    // The large stretch gives the card nearly all the width until its maximum stops it. At 1000
    // px, 976 remain inside the margins: the card takes 720 and each side 128.
    outer->addWidget(sensitive, 1000);
    outer->addStretch(1);
    sensitive->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    accessibility::setControl(this, QStringLiteral("kavelin-mature-inline-notice"), _notice.message);
    accessibility::announce(this, _notice.message);
    // No real width is known yet, so the widest card is assumed and only the text scale can make
    // it compact here.
    arrange(compactFor(kMaxWidth, TextScale::instance().factor()));
    applyTheme();
}

// With 14 px text the scale limit is 1.25, as 14 × 1.25 is 17.5; from there on even a wide card is
// compact.
bool KavelinMatureInlineNotice::compactFor(int innerWidth, double textScale) {
    return innerWidth < kCompactInnerWidth || 14.0 * textScale >= 17.5;
}

void KavelinMatureInlineNotice::arrange(bool compact) {
    // _compact starts as false, so without _arranged the first wide arrangement would be taken for
    // done and the grid would stay empty.
    if (_arranged && compact == _compact) return;
    _arranged = true;
    _compact = compact;
    _grid->removeWidget(_icon);
    _grid->removeWidget(_message);
    _grid->removeWidget(_actions);
    for (int c = 0; c < 3; ++c) _grid->setColumnStretch(c, 0);
    _grid->addWidget(_icon, 0, 0, compact ? Qt::AlignTop : Qt::AlignVCenter);
    _grid->addWidget(_message, 0, 1, compact ? Qt::AlignTop : Qt::AlignVCenter);
    _grid->setColumnStretch(1, 1);
    // Compact puts the actions in a second row across columns 0 and 1, which leaves the message
    // the full width beside the icon.
    if (compact)
        _grid->addWidget(_actions, 1, 0, 1, 2, Qt::AlignRight);
    else
        _grid->addWidget(_actions, 0, 2, Qt::AlignVCenter);
}

// Colours are set on the label and the button, not on this widget, so a call from changeEvent()
// does not set off another palette change here.
void KavelinMatureInlineNotice::applyTheme() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const KavelinMatureNoticePalette palette = resolveKavelinMatureNoticePalette(kavelinTokens(this));
    QFont font = theme.font(KavelinTextRole::bodyMedium, 500);
    _message->setFont(font);
    QPalette text = _message->palette();
    text.setColor(QPalette::WindowText, palette.foreground);
    _message->setPalette(text);
    if (_action) {
        _action->setFont(theme.font(KavelinTextRole::labelLarge, 700));
        QPalette button = _action->palette();
        button.setColor(QPalette::ButtonText, palette.foreground);
        _action->setPalette(button);
    }
}

int KavelinMatureInlineNotice::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

QSize KavelinMatureInlineNotice::sizeHint() const {
    const QSize hint = layout()->sizeHint();
    return {std::min(hint.width(), kMaxWidth), hint.height()};
}

void KavelinMatureInlineNotice::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int cardWidth = std::min(width() - mature_inline::kOuterMargins.left() -
                                       mature_inline::kOuterMargins.right(),
                                   kMaxWidth);
    // The margins take 24 px and the padding 20, so the form changes at an outer width of 564:
    // that gives 520 inside and stays wide, 563 gives 519 and is compact.
    const int inner = cardWidth - mature_inline::kCardPadding.left() - mature_inline::kCardPadding.right();
    const bool compact = compactFor(inner, TextScale::instance().factor());
    if (compact != _compact) {
        arrange(compact);
        // The other form needs another height, so the parent layout must ask again. This is done
        // only on a change, as plain resizes would otherwise each ask for a new layout.
        updateGeometry();
    }
}

void KavelinMatureInlineNotice::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange) applyTheme();
    QWidget::changeEvent(event);
}

} // namespace kavelin::mature_workspace
