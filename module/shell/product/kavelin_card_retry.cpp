/*
 * Appends a retry button to a notice card's row; adding it to the card's layout also makes the
 * card its parent.
 */
#include "product/kavelin_card_retry.h"

#include "shell_kit/kavelin_shell_widgets.h"

#include <QHBoxLayout>

namespace kavelin::shell {

void addCardRetry(KavelinShellBox *card, const QString &name, QObject *context, std::function<void()> retry) {
    auto *again = new KavelinShellButton(QStringLiteral("Réessayer"), KavelinShellButton::Kind::text);
    again->setObjectName(name);
    QObject::connect(again, &QAbstractButton::clicked, context, std::move(retry));
    // The cast is unchecked: the card must already have its QHBoxLayout.
    static_cast<QHBoxLayout *>(card->layout())->addWidget(again, 0, Qt::AlignVCenter);
}

} // namespace kavelin::shell
