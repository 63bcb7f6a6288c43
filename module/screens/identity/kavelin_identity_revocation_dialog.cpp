/*
 * Asks for the reason of a revocation and hands it back to an awaiting coroutine. The widget ties
 * its confirm button to the trimmed text and reports its outcome by signal; the free function
 * builds it inside the shared dialog helper, turns either signal into one closing QVariant and
 * resumes on that value. The variant's type carries the decision: a string is a confirmed reason,
 * anything else means that there is none.
 */
#include "identity/kavelin_identity_revocation_dialog.h"

#include "identity/kavelin_identity_panel_kit.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "widgets/qz_glass_button.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;
using namespace kavelin::widgets;

KavelinIdentityRevocationDialog::KavelinIdentityRevocationDialog(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-identity-revocation-dialog"));
    setMinimumWidth(420);
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(8, 8, 8, 8);
    lines->setSpacing(10);
    lines->addWidget(new KavelinShellLabel(QStringLiteral("Révoquer cette invitation"), KavelinTextRole::titleLarge, 700));
    lines->addWidget(new KavelinShellLabel(QStringLiteral("Raison de la révocation"), KavelinTextRole::labelMedium, -1,
                                           KavelinShellLabel::Tone::muted));
    _reason = new QLineEdit;
    _reason->setObjectName(QStringLiteral("kavelin-identity-revocation-reason"));
    _reason->setAccessibleName(QStringLiteral("Raison de la révocation"));
    _reason->setMaxLength(300);
    _reason->setMinimumWidth(400);
    lines->addWidget(_reason);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    cancel->setObjectName(QStringLiteral("kavelin-identity-revocation-cancel"));
    auto *revoke = new QzGlassButton(QStringLiteral("Révoquer"), QzGlassButtonTone::primary);
    revoke->setObjectName(QStringLiteral("kavelin-identity-revocation-confirm"));
    revoke->setEnabled(false);
    _revoke = revoke;
    actions->addWidget(cancel);
    actions->addWidget(revoke);
    lines->addLayout(actions);
    // The trimmed text is counted, so "  ab " gives 2 and leaves the button disabled, while "abc"
    // gives 3 and enables it.
    connect(_reason, &QLineEdit::textChanged, this, [this]() { _revoke->setEnabled(reason().size() > 2); });
    connect(cancel, &QAbstractButton::clicked, this, &KavelinIdentityRevocationDialog::cancelled);
    // The length is tested again at the click, so the signal goes out only with a long enough
    // reason, whatever the button's state.
    connect(revoke, &QAbstractButton::clicked, this, [this]() {
        if (reason().size() > 2) emit revoked();
    });
}

void KavelinIdentityRevocationDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The first keys typed are the reason's: once the overlay that shows the dialog has given
    // the focus to its frame.
    QPointer<QLineEdit> reason = _reason;
    // Queued, so it runs after this event has been handled. A dialog destroyed before then takes
    // the pending call with it.
    QMetaObject::invokeMethod(
        this, [reason]() {
            if (reason) reason->setFocus(Qt::PopupFocusReason);
        },
        Qt::QueuedConnection);
}

QString KavelinIdentityRevocationDialog::reason() const {
    return _reason->text().trimmed();
}

Task<std::optional<QString>> identityRevocationReason(QWidget *context) {
    IdentityDialogBuilder build = [](std::function<void(QVariant)> close) -> QWidget * {
        auto *dialog = new KavelinIdentityRevocationDialog;
        // The dialog is also the connection's context, which ends the connection with the pointer
        // that the lambda holds. The reason is read before `close` is entered, while the field
        // still exists.
        QObject::connect(dialog, &KavelinIdentityRevocationDialog::revoked, dialog,
                         [dialog, close]() { close(dialog->reason()); });
        QObject::connect(dialog, &KavelinIdentityRevocationDialog::cancelled, dialog, [close]() { close(QVariant()); });
        return dialog;
    };
    Task<QVariant> showing = showIdentityDialog(context, build, 480);
    const QVariant result = co_await std::move(showing);
    std::optional<QString> reason;
    // An invalid variant would also convert to an empty string; testing the type keeps a
    // cancellation apart from a text.
    if (result.typeId() == QMetaType::QString) reason = result.toString();
    co_return reason;
}

} // namespace kavelin::identity
