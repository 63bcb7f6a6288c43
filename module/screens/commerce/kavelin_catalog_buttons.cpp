/*
 * Draws round icon buttons with vector glyphs and opens a sales dialog when one is clicked. The
 * shared base class holds the dialog factory and paints the disc first, then the glyph, using the
 * box and ink that the disc painter returns. The waitlist and commerce buttons add their ids; a
 * click starts their open() coroutine, which gives a builder to showKavelinDialog and waits for
 * its result. Without a dialog factory, open() ends at once.
 */
#include "commerce/kavelin_catalog_buttons.h"

#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace kavelin::commerce {

using namespace kavelin::theme;

namespace catalog_buttons {

// An hourglass in `box`: two glass bulbs between a top and a bottom plate, sand below.
void paintHourglass(QPainter &p, const QRectF &box, const QColor &ink) {
    // Coordinates lie on an 18 by 18 grid scaled by the width alone, so the box should be square.
    // In an 18 pixel box one unit is one pixel.
    const double u = box.width() / 18;
    const QPointF o = box.topLeft();
    const auto at = [&](double x, double y) { return o + QPointF(x * u, y * u); };
    p.save();
    p.setPen(QPen(ink, 1.7 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(at(3.5, 1.5), at(14.5, 1.5));
    p.drawLine(at(3.5, 16.5), at(14.5, 16.5));
    QPainterPath glass;
    glass.moveTo(at(5, 1.5));
    glass.cubicTo(at(5, 6), at(8, 7.5), at(8, 9));
    glass.cubicTo(at(8, 10.5), at(5, 12), at(5, 16.5));
    // A second moveTo starts a separate curve: the sides mirror each other around x = 9 and leave
    // a neck from 8 to 10 at mid-height.
    glass.moveTo(at(13, 1.5));
    glass.cubicTo(at(13, 6), at(10, 7.5), at(10, 9));
    glass.cubicTo(at(10, 10.5), at(13, 12), at(13, 16.5));
    // Clears a brush the caller may have set, which drawPath would use to fill the open curves.
    p.setBrush(Qt::NoBrush);
    p.drawPath(glass);
    QPainterPath sand;
    sand.moveTo(at(9, 12));
    sand.lineTo(at(12, 15.6));
    sand.lineTo(at(6, 15.6));
    sand.closeSubpath();
    p.fillPath(sand, ink);
    p.restore();
}

// A storefront in `box`: the striped awning over the shop's front with its door.
void paintStorefront(QPainter &p, const QRectF &box, const QColor &ink) {
    const double u = box.width() / 18;
    const QPointF o = box.topLeft();
    const auto at = [&](double x, double y) { return o + QPointF(x * u, y * u); };
    p.save();
    QPainterPath awning;
    awning.moveTo(at(3, 2));
    awning.lineTo(at(15, 2));
    awning.lineTo(at(16.5, 6.5));
    // Five scallops of 3 units run from right to left, because the path already stands at (16.5,
    // 6.5). The first goes from 16.5 to 13.5 and the last ends at 1.5, where closing the path
    // draws the left slope. With the control point at 9.5 a scallop hangs down to y = 8, so the
    // walls starting at 9.5 stay clear of it.
    for (int i = 4; i >= 0; --i) {
        const double right = 1.5 + (i + 1) * 3;
        const double left = 1.5 + i * 3;
        awning.quadTo(at((left + right) / 2, 9.5), at(left, 6.5));
    }
    awning.closeSubpath();
    p.fillPath(awning, ink);
    p.setPen(QPen(ink, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(at(3, 9.5), at(3, 16.5));
    p.drawLine(at(15, 9.5), at(15, 16.5));
    p.drawLine(at(2.5, 16.5), at(15.5, 16.5));
    p.drawRect(QRectF(at(9.5, 11), at(12.5, 16.5)));
    p.restore();
}

} // namespace catalog_buttons

KavelinCatalogIconButton::KavelinCatalogIconButton(Icon icon, const QString &tooltip,
                                                   std::shared_ptr<KavelinSalesCatalogDialogs> dialogs, QWidget *parent)
    : QAbstractButton(parent), _dialogs(dialogs ? std::move(dialogs) : installedKavelinSalesCatalogDialogs()), _icon(icon) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by keyboard and not by a click, so the focus tint does not linger after a mouse
    // press.
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse() test in the
    // painting needs.
    setAttribute(Qt::WA_Hover);
}

// Antialiasing stays on after the return, and the glyph drawn next benefits from it. The returned
// box is 18 by 18 and centred on the disc, whatever the button's size.
KavelinDiscIconInk paintKavelinDiscIconButton(QPainter &p, const QAbstractButton &button) {
    p.setRenderHint(QPainter::Antialiasing);
    const auto theme = kavelinThemeOf(&button); // the tokens live in the theme: keep it for the whole paint
    const KavelinThemeTokens &tokens = theme.tokenSet();
    const QRectF round = QRectF(button.rect()).adjusted(2, 2, -2, -2);
    QColor fill = colors::withOpacity(tokens.raised, 0.64);
    // Keyboard focus gets the same tint as hovering, and a disabled button gets neither.
    if ((button.underMouse() || button.hasFocus()) && button.isEnabled())
        fill = colors::blend(colors::withOpacity(tokens.text, 0.08), fill);
    QPainterPath disc;
    disc.addEllipse(round);
    p.fillPath(disc, fill);
    return {QRectF(round.center() - QPointF(9, 9), QSizeF(18, 18)),
            button.isEnabled() ? tokens.text : colors::withOpacity(tokens.text, 0.38)};
}

void KavelinCatalogIconButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const auto [box, ink] = paintKavelinDiscIconButton(p, *this);
    if (_icon == Icon::hourglass) catalog_buttons::paintHourglass(p, box, ink);
    else catalog_buttons::paintStorefront(p, box, ink);
}

QString KavelinWaitlistButton::tooltipFor(bool withConversation) {
    return withConversation ? QStringLiteral("Liste d’attente : gérer l’attente de cette conversation")
                            : QStringLiteral("Liste d’attente : consulter les attentes du workspace");
}

KavelinWaitlistButton::KavelinWaitlistButton(QString workspaceId, std::optional<QString> conversationId, QWidget *parent,
                                             std::shared_ptr<KavelinSalesCatalogDialogs> dialogs)
    : KavelinCatalogIconButton(Icon::hourglass, tooltipFor(conversationId.has_value()), std::move(dialogs), parent),
      _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId)) {
    // Reads the member because the parameter has been moved from by now.
    setObjectName(_conversationId ? QStringLiteral("kavelin-conversation-waitlist") : QStringLiteral("kavelin-workspace-waitlist"));
    connect(this, &QAbstractButton::clicked, this, [this]() {
        Task<void> opening = open();
        Q_UNUSED(opening);
    });
}

Task<void> KavelinWaitlistButton::open() {
    // The ids and the factory are copied into the coroutine before it waits, so that nothing after
    // the wait touches the button, which may be destroyed while the dialog is open. The shared
    // pointer also keeps the factory alive meanwhile.
    const std::shared_ptr<KavelinSalesCatalogDialogs> dialogs = _dialogs;
    if (!dialogs) co_return;
    const QString workspace = _workspaceId;
    const std::optional<QString> conversation = _conversationId;
    // Captures by value, so the builder does not depend on the button's members. An absent
    // conversation is passed on as such and asks for the dialog of the whole workspace.
    const message::KavelinPopupBuilder builder = [dialogs, workspace, conversation](QWidget *) {
        return dialogs->buildWaitlistDialog(workspace, conversation);
    };
    Task<QVariant> shown = message::showKavelinDialog(this, builder);
    const QVariant closed = co_await std::move(shown);
    Q_UNUSED(closed);
}

KavelinCommerceButton::KavelinCommerceButton(QString workspaceId, QString conversationId, QWidget *parent,
                                             std::shared_ptr<KavelinSalesCatalogDialogs> dialogs)
    : KavelinCatalogIconButton(Icon::storefront, tooltip(), std::move(dialogs), parent),
      _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId)) {
    setObjectName(QStringLiteral("kavelin-conversation-commerce"));
    connect(this, &QAbstractButton::clicked, this, [this]() {
        Task<void> opening = open();
        Q_UNUSED(opening);
    });
}

Task<void> KavelinCommerceButton::open() {
    // Local copies serve the same purpose as in the waitlist button: the code after the wait must
    // not read members. Here the conversation is required, so it is a plain string.
    const std::shared_ptr<KavelinSalesCatalogDialogs> dialogs = _dialogs;
    if (!dialogs) co_return;
    const QString workspace = _workspaceId;
    const QString conversation = _conversationId;
    const message::KavelinPopupBuilder builder = [dialogs, workspace, conversation](QWidget *) {
        return dialogs->buildCommerceDialog(workspace, conversation);
    };
    Task<QVariant> shown = message::showKavelinDialog(this, builder);
    // The dialog's result is awaited and then dropped; the button does not react to what was done
    // in it.
    const QVariant closed = co_await std::move(shown);
    Q_UNUSED(closed);
}

} // namespace kavelin::commerce
