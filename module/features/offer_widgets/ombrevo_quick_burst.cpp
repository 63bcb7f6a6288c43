/*
 * Lays six plan pills around a point on the screen and gives the tapped plan to a waiting caller.
 * showOmbrevoQuickBurst() opens the widget as a dialog and suspends; resizeEvent() takes the
 * rectangles from place(), which works on numbers alone; choose() or dismiss() then closes the
 * popup with or without a value. The plan travels as the pill's index, cast to and from
 * OmbrevoTrancheMode, so labels, pills, rectangles and enum must keep the same order.
 */
#include "offer_widgets/ombrevo_quick_burst.h"

#include "popups/kavelin_popups.h"
#include "ui/text_scale.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::ombrevo {

namespace quick_burst_detail {
// Position i is cast to OmbrevoTrancheMode(i) in the constructor, so moving a label here would
// make its pill return another plan.
const QStringList kLabels{QStringLiteral("1T"), QStringLiteral("2T"), QStringLiteral("3T"),
                          QStringLiteral("4T"), QStringLiteral("5T"), QStringLiteral("ALL")};
} // namespace quick_burst_detail

QString OmbrevoQuickBurst::tooltipFor(OmbrevoTrancheMode mode) {
    if (mode == OmbrevoTrancheMode::all) return QStringLiteral("Envoyer tous les plans par défaut (1T, 3T, 5T)");
    return QStringLiteral("Envoyer en %1 tranche(s)").arg(OmbrevoTrancheModeX::trancheCount(mode));
}

// Everything hangs on one centre, which is the anchor shifted until the pills and the title fit.
// With W = 400, H = 800, k = 1 and no insets: P = 360, w = 108, h = 44, m = 62 and T = 63.2, so cx
// is held within 192 to 208 and cy within 273.5 to 788.
OmbrevoQuickBurst::Geometry OmbrevoQuickBurst::place(QSizeF screen, QPointF anchor, double k, double bottomInset, double topInset) {
    Geometry g;
    const double W = screen.width(), H = screen.height();
    const auto scaled = [k](double points) { return points * k; };
    // Both conditions must hold: a width of 360 gives two columns at a text factor of 1.5 but
    // keeps the arc at 1.0.
    g.compact = W < 380 && scaled(1) > 1.4;
    const double P = std::min(W - 24, 360.0);
    const double w = std::min(g.compact ? 140.0 : 108.0, (P - 16) / (g.compact ? 2 : 3));
    const double h = std::max(44.0, scaled(14) + 22);
    const double B = H - bottomInset - 12;
    // std::clamp needs a lower bound that is not above the upper one. Below a width of 384 both
    // come to W / 2, and the inner max absorbs any rounding between them.
    const double cx = std::clamp(anchor.x(), P / 2 + 12, std::max(P / 2 + 12, W - P / 2 - 12));
    const double m = h + 18;
    QList<QPointF> relative;
    if (!g.compact) {
        relative = {{-0.34 * P, -m}, {-0.34 * P, -2 * m}, {0, -2.65 * m}, {0.34 * P, -2 * m}, {0.34 * P, -m}, {0, -0.8 * m}};
    } else {
        // Pills go in pairs: i = 0 and 1 share r = 1, left and right, the right one 12 higher; i =
        // 4 and 5 end at r = 3.
        for (int i = 0; i < 6; ++i) {
            const int r = i / 2 + 1;
            relative << QPointF(i % 2 == 0 ? -0.26 * P : 0.26 * P, -r * m - (i % 2 == 1 ? 12 : 0));
        }
    }
    double top = 0;
    for (const QPointF &p : relative) top = std::min(top, p.y());
    const double T = 1.2 * scaled(14) + 2.4 * scaled(11) + 20;
    // The highest centre that leaves room for the title. In the example above, top is -164.3 and
    // cy = 273.5 puts the title at 273.5 - 164.3 - 22 - 63.2 - 12 = 12. On a screen too short for
    // this, v exceeds B and B is used, so clamp never gets crossed bounds.
    const double v = T - top + h / 2 + 24;
    const double cy = v > B ? B : std::clamp(anchor.y(), v, B);
    g.centre = QPointF(cx, cy);
    g.title = QRectF(cx - P / 2, std::max(topInset + 12, cy + top - h / 2 - T - 12), P, T);
    for (const QPointF &p : relative) g.pills << QRectF(cx + p.x() - w / 2, cy + p.y() - h / 2, w, h);
    return g;
}

OmbrevoQuickBurst::OmbrevoQuickBurst(QPointF anchor, QWidget *parent) : QWidget(parent), _anchor(anchor) {
    setObjectName(QStringLiteral("ombrevo_quick_burst"));
    setFocusPolicy(Qt::StrongFocus);
    _title = new QWidget(this);
    _title->setObjectName(QStringLiteral("ombrevo_quick_title"));
    // Presses pass through the title to the widget, so a tap on it dismisses just like a tap
    // beside it.
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    _title->setStyleSheet(QStringLiteral("#ombrevo_quick_title { background: palette(window); border: 1px solid palette(highlight); "
                                         "border-radius: 14px; }"));
    auto *column = new QVBoxLayout(_title);
    column->setContentsMargins(10, 10, 10, 10);
    auto *heading = new QLabel(QStringLiteral("Ombrevo rapide"), _title);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    auto *detail = new QLabel(QStringLiteral("Valeurs par défaut · moyens de paiement inclus"), _title);
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(detail);
    for (int i = 0; i < quick_burst_detail::kLabels.size(); ++i) {
        const QString &label = quick_burst_detail::kLabels[i];
        auto *pill = new QPushButton(QStringLiteral("➤ ") + label, this);
        pill->setObjectName(QStringLiteral("ombrevo_quick_") + label);
        pill->setToolTip(tooltipFor(OmbrevoTrancheMode(i)));
        pill->setAccessibleName(label);
        pill->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(highlight); border-radius: 22px; "
                                           "background: palette(button); font-weight: 600; }"));
        connect(pill, &QPushButton::clicked, this, [this, i]() { choose(OmbrevoTrancheMode(i)); });
        _pills << pill;
    }
}

void OmbrevoQuickBurst::choose(OmbrevoTrancheMode mode) {
    if (_closed) return;
    // Set before the close call, so a second tap or Escape while the popup goes away stops at the
    // test above.
    _closed = true;
    for (QPushButton *pill : _pills) pill->setEnabled(false);
    message::closeKavelinPopup(this, QVariant::fromValue(int(mode)));
}

void OmbrevoQuickBurst::dismiss() {
    if (_closed) return;
    _closed = true;
    message::closeKavelinPopup(this);
}

void OmbrevoQuickBurst::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The anchor is stored in global coordinates and mapped again on each resize, because the
    // widget's own origin may differ by then.
    const QPointF local = mapFromGlobal(_anchor.toPoint());
    const Geometry g = place(size(), local, ui::TextScale::instance().factor(), 0, 0);
    _title->setGeometry(g.title.toRect());
    for (int i = 0; i < _pills.size(); ++i) _pills[i]->setGeometry(g.pills[i].toRect());
}

void OmbrevoQuickBurst::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The enabled pills take their own presses, so this one fell outside them.
void OmbrevoQuickBurst::mousePressEvent(QMouseEvent *) { dismiss(); }

void OmbrevoQuickBurst::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // With the focus here, Escape reaches keyPressEvent() without a click first.
    setFocus(Qt::PopupFocusReason);
}

Task<std::optional<OmbrevoTrancheMode>> showOmbrevoQuickBurst(QWidget *context, QPointF globalAnchor) {
    message::KavelinGeneralDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, int(0.42 * 255));
    options.barrierLabel = QStringLiteral("Fermer les tranches rapides");
    options.transitionDurationMs = 300;
    options.groupSurfaces = true;
    const message::KavelinPopupBuilder builder = [globalAnchor](QWidget *) -> QWidget * { return new OmbrevoQuickBurst(globalAnchor); };
    Task<QVariant> showing = message::showKavelinGeneralDialog(context, builder, options);
    const QVariant result = co_await std::move(showing);
    bool ok = false;
    const int index = result.toInt(&ok);
    // 0 is a real answer, the first pill, so an absent value is recognised by isValid() and ok and
    // not by the number.
    if (!result.isValid() || !ok || index < 0 || index > 5) co_return std::nullopt;
    co_return OmbrevoTrancheMode(index);
}

} // namespace kavelin::ombrevo
