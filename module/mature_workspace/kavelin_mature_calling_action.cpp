/*
 * Offers a call button in a WhatsApp conversation's header, where a click shows a notice and
 * places no call. `build` first asks `shows`, then creates the button, which paints itself.
 */
#include "mature_workspace/kavelin_mature_calling_action.h"

#include "mature_workspace/kavelin_mature_notice_show.h"
#include "shell/kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>

namespace kavelin::mature_workspace {

using namespace kavelin::shell;
using namespace kavelin::theme;

bool KavelinMatureCallingAction::shows(const KavelinMatureCallingActionInputs &inputs) {
    // The channel is compared trimmed and in lowercase, so " WhatsApp " passes, while an id made
    // only of spaces counts as missing.
    return inputs.channel.trimmed().toLower() == QLatin1String("whatsapp") && !inputs.outOfScope &&
           !inputs.blockedOrBlacklisted && !inputs.privacyMasking && !inputs.workspaceId.trimmed().isEmpty() &&
           !inputs.conversationId.trimmed().isEmpty();
}

QAbstractButton *KavelinMatureCallingAction::build(const KavelinMatureCallingActionInputs &inputs, QWidget *parent) {
    // Callers must expect null here and leave the button out.
    if (!shows(inputs)) return nullptr;
    auto *button = new FakeWhatsAppCallingHeaderAction(inputs.conversationId, inputs.workspaceId, 20, parent);
    button->setObjectName(QStringLiteral("kavelin-calling-") + inputs.conversationId);
    return button;
}

FakeWhatsAppCallingHeaderAction::FakeWhatsAppCallingHeaderAction(QString conversationId, QString workspaceId,
                                                                 int iconSize, QWidget *parent)
    : QAbstractButton(parent), _conversationId(std::move(conversationId)), _workspaceId(std::move(workspaceId)),
      _iconSize(iconSize) {
    setToolTip(QStringLiteral("Appeler sur WhatsApp"));
    // Read back from the tooltip, so the tooltip must be set first; the button has no text of its
    // own to be announced.
    setAccessibleName(toolTip());
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this]() { showKavelinMatureNotice(this, kUnavailable); });
}

// Leaves 8 around the icon on each side: the icon size of 20 set by `build` gives 36 by 36.
QSize FakeWhatsAppCallingHeaderAction::sizeHint() const { return QSize(_iconSize + 16, _iconSize + 16); }

void FakeWhatsAppCallingHeaderAction::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(theme.scheme.primary, 0.12));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // The centre is taken from a QRectF because QRect's is rounded to whole pixels: at 36 by 36 it
    // is 18, not 17, so the icon starts at 8 and has equal margins.
    const QRectF box(QRectF(rect()).center().x() - _iconSize / 2.0, QRectF(rect()).center().y() - _iconSize / 2.0,
                     _iconSize, _iconSize);
    shell_icons::paint(p, KavelinShellIcon::phone, box, theme.scheme.onSurface);
}

} // namespace kavelin::mature_workspace
