/*
 * Asks the user to pick a country in a dialog and hands the answer back to a coroutine.
 * chooseMissingPaymentCountry builds the content inside a popup surface, shows it and suspends; a
 * button makes the content emit answered, the surface's handler closes the popup with that bool,
 * and the awaited QVariant becomes the returned value. The content knows nothing of the popup
 * around it, so whoever hosts it must connect answered and do the closing.
 */
#include "composer/payment_country_prompt.h"

#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::message {

namespace payment_country_prompt {

// A line globe: the outline, the equator, two parallels and the central meridian's ellipse.
class GlobeIcon final : public QWidget {
public:
    explicit GlobeIcon(int size, QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = theme::kavelinThemeOf(this).scheme.primary;
        const qreal w = width();
        // The stroke grows with the icon but stays at least 1.4 px: a 26 px globe gets 26 / 14,
        // about 1.86.
        QPen pen(color, qMax<qreal>(1.4, w / 14.0));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF box = QRectF(rect()).adjusted(w * 0.1, w * 0.1, -w * 0.1, -w * 0.1);
        p.drawEllipse(box);
        p.drawEllipse(QRectF(box.center().x() - box.width() * 0.22, box.top(), box.width() * 0.44, box.height()));
        p.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
        // Each parallel lies 23 % of the box away from its centre, where the circle itself is
        // about 5.6 % in from the sides; a 7 % inset therefore ends the lines just inside the
        // outline.
        const qreal inset = box.width() * 0.07;
        p.drawLine(QPointF(box.left() + inset, box.top() + box.height() * 0.27),
                   QPointF(box.right() - inset, box.top() + box.height() * 0.27));
        p.drawLine(QPointF(box.left() + inset, box.top() + box.height() * 0.73),
                   QPointF(box.right() - inset, box.top() + box.height() * 0.73));
    }
};

} // namespace payment_country_prompt

PaymentCountryPromptContent::PaymentCountryPromptContent(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("payment_country_prompt"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);
    layout->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    // Created without a parent: this widget and the title become children of the content when
    // addLayout attaches the row.
    head->addWidget(new payment_country_prompt::GlobeIcon(26));
    _title = new QLabel(QStringLiteral("Pays non détecté"));
    _title->setObjectName(QStringLiteral("payment_country_prompt.title"));
    QFont font = theme::kavelinGrownFont(_title->font(), 3);
    font.setBold(true);
    _title->setFont(font);
    head->addWidget(_title, 1);
    layout->addLayout(head);
    auto *content = new QLabel(QStringLiteral("Le pays n’a pas été détecté. Veuillez choisir un pays."));
    content->setWordWrap(true);
    layout->addWidget(content);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    _cancel->setObjectName(QStringLiteral("payment_country_prompt.cancel"));
    _choose = new QzGlassButton(QStringLiteral("Choisir un pays"), QzGlassButtonTone::primary);
    _choose->setObjectName(QStringLiteral("payment_country_prompt.choose"));
    actions->addWidget(_cancel);
    actions->addWidget(_choose);
    layout->addSpacing(4);
    layout->addLayout(actions);
    connect(_cancel, &QAbstractButton::clicked, this, [this] { emit answered(false); });
    connect(_choose, &QAbstractButton::clicked, this, [this] { emit answered(true); });
}

Task<bool> chooseMissingPaymentCountry(QWidget *context) {
    if (!context) co_return false;
    KavelinPopupBuilder builder = [](QWidget *) -> QWidget * {
        auto *content = new PaymentCountryPromptContent;
        auto *surface = new QzPopupSurface(content);
        surface->setMaxWidth(400);
        // The surface is the connection's context, so the handler ends with it and cannot use a
        // dead pointer. The bool passed here is what the awaiting coroutine receives.
        QObject::connect(content, &PaymentCountryPromptContent::answered, surface,
                         [surface](bool choose) { closeKavelinPopup(surface, choose); });
        return surface;
    };
    KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 66); // black at 26 %
    const QVariant result = co_await showKavelinDialog(context, builder, options);
    // A result that carries no answer is an invalid QVariant and counts as false, like the cancel
    // button.
    co_return result.isValid() && result.toBool();
}

} // namespace kavelin::message
