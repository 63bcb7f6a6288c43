/*
 * Draws a clickable price chip and builds the dialog that details the price. The chip's text, tag,
 * tooltip and click handling query the privacy masking state each time they run, but the chip does
 * not watch for changes, so its owner must refresh it when masking toggles. A click merely emits a
 * signal, and the owner is expected to start the details coroutine. That coroutine turns the
 * snapshot into text, shows it in a dialog body and closes the popup when the body asks for it.
 */
#include "queue_delay/queue_delay_price_chip.h"

#include "queue_delay/queue_delay_price_text.h"
#include "queue_delay_values/relance_values.h"
#include "popups/kavelin_popups.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace kavelin::relance {

namespace price_chip {

constexpr int kPadX = 12;
constexpr int kTagGap = 6;

QFont labelFont(const QWidget *widget) { return theme::kavelinThemeOf(widget).font(theme::KavelinTextRole::bodySmall, QFont::Bold); }
QFont tagFont(const QWidget *widget) { return theme::kavelinThemeOf(widget).font(theme::KavelinTextRole::labelSmall, QFont::Black); }

} // namespace price_chip

QueueDelayPriceChip::QueueDelayPriceChip(QueueDelayPriceSnapshot snapshot, QString label, QWidget *parent)
    : QWidget(parent), _snapshot(std::move(snapshot)), _label(std::move(label)) {
    setCursor(Qt::PointingHandCursor);
    // Maximum makes the size hint the widest the chip gets; a tight layout may still shrink it,
    // and the text is then elided.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Prix"));
}

QString QueueDelayPriceChip::shownText() const {
    // The label is free text from the caller, so while masked it is replaced by a price formatted
    // from the snapshot alone.
    return privacy::tutorialMaskingActive() ? formatFcfa(_snapshot.priceFcfa) : _label;
}

QString QueueDelayPriceChip::sourceTag() const {
    if (privacy::tutorialMaskingActive() || !queueDelaySnapshotIsAgreed(_snapshot)) return {};
    return queueDelayPriceSourceTag(queueDelayPriceSourceFromValue(Json(_snapshot.priceSource)));
}

QString QueueDelayPriceChip::tooltipHtml() const {
    if (privacy::tutorialMaskingActive()) return {};
    QString html = QStringLiteral("<span style=\"font-weight:900;\">Cliquer pour ouvrir</span><br>");
    if (queueDelaySnapshotIsAgreed(_snapshot)) html += QStringLiteral("Prix accorde<br>");
    return html + queueDelayPriceTextHtml(queueDelayPriceDetailsText(_snapshot), theme::kavelinThemeOf(this));
}

QSize QueueDelayPriceChip::sizeHint() const {
    const QFontMetrics label(price_chip::labelFont(this));
    int width = price_chip::kPadX * 2 + label.horizontalAdvance(shownText());
    if (const QString tag = sourceTag(); !tag.isEmpty())
        width += price_chip::kTagGap + QFontMetrics(price_chip::tagFont(this)).horizontalAdvance(tag);
    // The extra pixel leaves slack so the text is not elided at its own hinted width. A 60-pixel
    // text without a tag needs 24 + 60 + 1 = 85 and is raised to 92; with a 40-pixel tag it needs
    // 131.
    return {std::max(kMinWidth, width + 1), label.height() + 14};
}

bool QueueDelayPriceChip::event(QEvent *event) {
    // The tooltip is built at hover time, so it follows the current masking state. Returning true
    // keeps QWidget from handling the event with its own tooltip.
    if (event->type() == QEvent::ToolTip) {
        const QString html = tooltipHtml();
        if (html.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), html, this);
        return true;
    }
    return QWidget::event(event);
}

void QueueDelayPriceChip::mouseReleaseEvent(QMouseEvent *event) {
    // Requiring the release to fall inside the chip lets the user cancel by dragging off it. The
    // signal goes out before the base call, so a directly connected receiver must not delete the
    // chip on the spot.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !privacy::tutorialMaskingActive())
        emit detailsRequested();
    QWidget::mouseReleaseEvent(event);
}

void QueueDelayPriceChip::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool masked = privacy::tutorialMaskingActive();
    // While masked no box is drawn at all, so its colour cannot reveal whether the price is an
    // agreed one.
    if (!masked) {
        // The scheme has no tertiary role: an agreed price takes the secondary one.
        const bool agreed = queueDelaySnapshotIsAgreed(_snapshot);
        const QColor accent = agreed ? look.scheme.secondary : look.scheme.primary;
        painter.setPen(QPen(accent, 1));
        painter.setBrush(agreed ? look.scheme.secondaryContainer : theme::colors::withOpacity(look.scheme.primary, 0.16));
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, 12, 12);
    }
    const QFont label = price_chip::labelFont(this);
    const QString tag = sourceTag();
    const QFontMetrics tagMetrics(price_chip::tagFont(this));
    // The gap is counted in the tag's width, so text and tag are elided and centred as one group.
    // In a chip 200 wide the area is 176; with a 40-pixel tag (46 with the gap) and a 60-pixel
    // text, left is 12 + 35 = 47 and the tag starts at 113.
    const int tagWidth = tag.isEmpty() ? 0 : price_chip::kTagGap + tagMetrics.horizontalAdvance(tag);
    const QRect area = rect().adjusted(price_chip::kPadX, 0, -price_chip::kPadX, 0);
    // Only the label is shortened when space runs out; room for the tag is set aside first.
    const QString text = QFontMetrics(label).elidedText(shownText(), Qt::ElideRight, std::max(0, area.width() - tagWidth));
    const int textWidth = QFontMetrics(label).horizontalAdvance(text);
    const int left = area.left() + std::max(0, (area.width() - textWidth - tagWidth) / 2);
    painter.setFont(label);
    painter.setPen(look.scheme.onSurface);
    painter.drawText(QRect(left, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    if (!tag.isEmpty()) {
        painter.setFont(price_chip::tagFont(this));
        painter.setPen(look.scheme.secondary);
        painter.drawText(QRect(left + textWidth + price_chip::kTagGap, 0, tagWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, tag);
    }
}

QueueDelayPriceDialogBody::QueueDelayPriceDialogBody(QString details, QWidget *parent) : QWidget(parent) {
    // The look is read once, so the spark and the highlighted amounts keep these colours for as
    // long as the dialog is open.
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    setObjectName(QStringLiteral("kavelin.queueDelayPriceDetails"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *spark = new QLabel(QStringLiteral("✦"));
    QPalette sparkPalette = spark->palette();
    sparkPalette.setColor(QPalette::WindowText, look.scheme.primary);
    spark->setPalette(sparkPalette);
    header->addWidget(spark);
    auto *title = new QLabel(QStringLiteral("Prix Queue Delay"));
    title->setFont(look.font(theme::KavelinTextRole::titleMedium, QFont::ExtraBold));
    header->addWidget(title, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("kavelin.queueDelayPriceDetails.close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setAutoRaise(true);
    header->addWidget(close);
    column->addLayout(header);

    auto *text = new QLabel(queueDelayPriceTextHtml(details, look));
    text->setObjectName(QStringLiteral("kavelin.queueDelayPriceDetails.text"));
    text->setTextFormat(Qt::RichText);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *scroll = new QScrollArea;
    // Lets the label follow the viewport's width, so long details wrap and scroll vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(text);
    column->addWidget(scroll, 1);

    auto *done = new QPushButton(QStringLiteral("Fermer"));
    done->setObjectName(QStringLiteral("kavelin.queueDelayPriceDetails.done"));
    column->addWidget(done, 0, Qt::AlignRight);
    // Both buttons just emit closeRequested; the body does not close itself and relies on whoever
    // created it to connect the signal.
    connect(close, &QToolButton::clicked, this, &QueueDelayPriceDialogBody::closeRequested);
    connect(done, &QPushButton::clicked, this, &QueueDelayPriceDialogBody::closeRequested);
}

Task<void> showQueueDelayPriceDetails(QWidget *context, QueueDelayPriceSnapshot snapshot) {
    // The text is fixed before the dialog opens, and the builder captures this copy instead of the
    // snapshot.
    const QString details = queueDelayPriceDetailsText(snapshot);
    const message::KavelinPopupBuilder builder = [details](QWidget *) -> QWidget * {
        auto *body = new QueueDelayPriceDialogBody(details);
        body->setMaximumWidth(560);
        // With the body as context object, the connection ends when the body is destroyed, so the
        // captured pointer is not used after that.
        QObject::connect(body, &QueueDelayPriceDialogBody::closeRequested, body, [body]() { message::closeKavelinPopup(body); });
        return body;
    };
    message::KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, int(0.42 * 255));
    co_await message::showKavelinDialog(context, builder, options);
    co_return;
}

} // namespace kavelin::relance
