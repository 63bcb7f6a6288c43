/*
 * Provides a button that opens a workspace in Tovardine, with its icon painted by hand. A click
 * runs press(), which disables the button, awaits either an injected opener or the default
 * handoff, then enables it again and shows a snack bar if the opening was refused. Size and
 * painting use the same font and icon constants, so the label fits the width that sizeHint() asks
 * for.
 */
#include "sso/kavelin_direct_product_link.h"

#include "feedback/feedback_messenger.h"
#include "feedback/snack_bar.h"
#include "sso/kavelin_tovardine_handoff.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace kavelin::sso {

using namespace kavelin::theme;

namespace {

constexpr int labelledIconSize = 20;
constexpr int barIconSize = 22;

// Shared by sizeHint() and paintEvent(); a different font in one of them could cut the label off.
QFont linkFont(const QWidget *widget) {
    return kavelinThemeOf(widget).font(KavelinTextRole::labelLarge, 600);
}

} // namespace

void paintTovardineIcon(QPainter &p, const QRectF &box) {
    // The shorter side sets the scale, so the icon stays square and centred in any box. Later
    // measures are fractions of s.
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const QRectF square(c.x() - s / 2, c.y() - s / 2, s, s);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x03, 0x18, 0x27));
    p.drawRoundedRect(square, 0.22 * s, 0.22 * s);
    // The ring: two arcs of 165.6°, angles clockwise on screen from the rightward axis. Qt's arcs
    // run counter-clockwise, hence the negated angles.
    const double stroke = 0.105 * s;
    // The pen is centred on its path, so half the stroke, 0.0525, is taken off to put the ring's
    // outer edge at 0.42 of the side.
    const double radius = 0.42 * s - 0.0525 * s;
    const QRectF ring(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    const auto arc = [&](double start, double sweep, QColor color) {
        p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree: 7.2° becomes -115 after truncation.
        p.drawArc(ring, int(-start * 16), int(-sweep * 16));
    };
    // Covers 187.2° to 352.8°, the upper half on screen; the next arc covers 7.2° to 172.8°, the
    // lower half. That leaves 14.4° between their ends at left and right, partly filled by the
    // round caps.
    arc(187.2, 165.6, QColor(0x2D, 0xBB, 0xE7));
    arc(7.2, 165.6, QColor(0x43, 0xDD, 0x72));
    // Corners are offsets from the centre in fractions of the side, y pointing down: with s = 20,
    // (0.21, -0.31) lies 4.2 right of and 6.2 above the centre.
    const auto triangle = [&](QPointF a, QPointF b, QPointF d, QColor color) {
        QPainterPath path;
        path.moveTo(c + a * s);
        path.lineTo(c + b * s);
        path.lineTo(c + d * s);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    };
    triangle({0.21, -0.31}, {0.34, -0.18}, {0.27, -0.05}, QColor(0x90, 0x47, 0xF3));
    triangle({-0.28, 0.13}, {-0.17, 0.34}, {-0.35, 0.27}, QColor(0xFF, 0x24, 0x5F));
    QFont font = p.font();
    font.setItalic(true);
    font.setWeight(QFont::Black);
    // QFont needs a pixel size above zero, which a very small box would otherwise miss. At s = 20
    // the size is 7.
    font.setPixelSize(std::max(1, int(0.39 * s)));
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.05 * s);
    p.setFont(font);
    p.setPen(QColor(0x18, 0xD9, 0xEF));
    p.drawText(square, Qt::AlignCenter, QStringLiteral("QZ"));
    // Gives the caller back its pen, brush and font. An opacity set beforehand, as for a disabled
    // link, applies to the whole icon.
    p.restore();
}

KavelinDirectProductLink::KavelinDirectProductLink(QString workspaceId, bool labelled, QWidget *parent)
    : QAbstractButton(parent), _workspaceId(std::move(workspaceId)), _labelled(labelled) {
    setObjectName(QStringLiteral("kavelin_direct_product_link"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setText(QStringLiteral("Ouvrir Tovardine"));
    setAccessibleName(QStringLiteral("Ouvrir Tovardine"));
    // The version without a label needs the tooltip, as its text is not painted.
    if (!labelled) setToolTip(QStringLiteral("Ouvrir Tovardine"));
    connect(this, &QAbstractButton::clicked, this, [this]() { press(); });
}

QString KavelinDirectProductLink::refusalText() {
    return QStringLiteral("Accès Tovardine indisponible pour ce workspace. Vérifiez votre accès et autorisez les nouveaux "
                          "onglets.");
}

Task<void> KavelinDirectProductLink::press() {
    // A blank id is refused silently. Trimming serves only this test; the opener receives the id
    // as it was given.
    if (_busy || _workspaceId.trimmed().isEmpty()) co_return;
    QPointer<KavelinDirectProductLink> self = this;
    _busy = true;
    setEnabled(false);
    update();
    // A local copy lives in the coroutine, so the function being awaited survives even if the link
    // is deleted meanwhile.
    const Opener opener = _opener;
    bool opened = false;
    if (opener) {
        Task<bool> running = opener(_workspaceId);
        opened = co_await std::move(running);
    } else {
        Task<bool> running = openTovardineWorkspace(_workspaceId);
        opened = co_await std::move(running);
    }
    // The link may have been deleted while the opener ran, so no member may be touched before this
    // test.
    if (!self) co_return;
    _busy = false;
    setEnabled(true);
    update();
    if (!opened) {
        // With no messenger found for this widget, the refusal stays silent and the link is simply
        // usable again.
        if (message::FeedbackMessenger *messenger = message::feedback::messengerOf(this)) {
            message::SnackBar bar;
            bar.key = QStringLiteral("tovardine-unavailable");
            bar.text = refusalText();
            bar.durationMicros = seconds(4);
            messenger->showSnackBar(bar);
        }
    }
}

QSize KavelinDirectProductLink::sizeHint() const {
    if (!_labelled) return {40, 40};
    const QFontMetrics metrics(linkFont(this));
    // Left padding, icon, gap, text and right padding: a text 110 wide gives 12 + 20 + 8 + 110 +
    // 12 = 162.
    return {12 + labelledIconSize + 8 + metrics.horizontalAdvance(text()) + 12, 40};
}

void KavelinDirectProductLink::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinTheme theme = kavelinThemeOf(this);
    if (underMouse() && isEnabled()) {
        QColor hover = theme.scheme.onSurface;
        hover.setAlphaF(0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        if (_labelled)
            p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        else
            p.drawEllipse(rect());
    }
    // Set after the hover block and before any drawing below, so it dims the icon and label
    // together while an opening runs.
    if (!isEnabled()) p.setOpacity(0.5);
    if (!_labelled) {
        // At the 40 by 40 size hint, the 22 wide icon starts at (40 - 22) / 2 = 9 on both axes.
        const QRectF box((width() - barIconSize) / 2.0, (height() - barIconSize) / 2.0, barIconSize, barIconSize);
        paintTovardineIcon(p, box);
        return;
    }
    const QRectF box(12, (height() - labelledIconSize) / 2.0, labelledIconSize, labelledIconSize);
    paintTovardineIcon(p, box);
    p.setFont(linkFont(this));
    p.setPen(theme.scheme.primary);
    // The icon ends at 12 + 20 = 32 and the text starts 8 further, at 40, matching the sum in
    // sizeHint().
    p.drawText(QRectF(box.right() + 8, 0, width() - box.right() - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace kavelin::sso
