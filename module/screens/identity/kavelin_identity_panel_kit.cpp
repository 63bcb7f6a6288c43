/*
 * Provides the identity panels' shared building blocks: swapping the content of a layout, the
 * centred text, retry and progress views, and a dialog helper. Widgets are returned without an
 * owner for the caller to place. The dialog's lifetime follows its context widget, through weak
 * pointers on both sides.
 */
#include "identity/kavelin_identity_panel_kit.h"

#include "popups/kavelin_popups.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;

void identityReplaceContent(QVBoxLayout *layout, QPointer<QWidget> &current, QWidget *next) {
    // On the first call current is null and nothing is removed. The old widget stays in the layout
    // until its deferred deletion, but a hidden widget takes no room there.
    if (current) {
        current->hide();
        current->deleteLater();
    }
    current = next;
    layout->addWidget(next);
    next->show();
}

KavelinShellLabel *identityCentredText(const QString &text) {
    auto *label = new KavelinShellLabel(text, KavelinTextRole::bodyLarge);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    // A wrapped text in a centred column needs a width of its own, or it keeps its first line.
    label->setFixedWidth(520);
    return label;
}

QWidget *identityRetryView(const QString &text, const QString &button, const QString &objectName,
                           std::function<void()> onPressed) {
    auto *failed = new QWidget;
    auto *column = new QVBoxLayout(failed);
    column->setSpacing(12);
    column->addWidget(identityCentredText(text));
    auto *retry = new KavelinShellButton(button, KavelinShellButton::Kind::outlined);
    retry->setObjectName(objectName);
    // The button is also the connection's context, so the callback is dropped together with it.
    QObject::connect(retry, &QAbstractButton::clicked, retry, [onPressed]() {
        if (onPressed) onPressed();
    });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    return centred(failed);
}

QWidget *identityBusyView(const QWidget *themed) {
    return centred(new KavelinBusyRing(36, 3.5, theme::kavelinThemeOf(themed).scheme.primary));
}

Task<QVariant> showIdentityDialog(QWidget *context, IdentityDialogBuilder build, int maxWidth) {
    QVariant none;
    if (!context) co_return none;
    QPointer<QWidget> owner = context;
    message::KavelinPopupBuilder builder = [owner, build, maxWidth](QWidget *) -> QWidget * {
        auto *surface = new widgets::QzPopupSurface;
        QPointer<widgets::QzPopupSurface> held = surface;
        // The close function may be kept longer than the surface; once the surface is gone,
        // calling it does nothing.
        surface->setChild(build([held](QVariant value) {
            if (held) message::closeKavelinPopup(held, value);
        }));
        surface->setMaxWidth(maxWidth);
        // With surface as receiver, this connection disappears if the dialog closes first.
        if (owner) QObject::connect(owner.data(), &QObject::destroyed, surface, [surface]() { message::closeKavelinPopup(surface); });
        return surface;
    };
    message::KavelinDialogOptions options;
    options.useRootNavigator = false;
    Task<QVariant> showing = message::showKavelinDialog(context, builder, options);
    QVariant result = co_await std::move(showing);
    // A value chosen just before the context went away is discarded: the caller gets an invalid
    // QVariant, as for a null context.
    if (!owner) co_return none;
    co_return result;
}

} // namespace kavelin::identity
