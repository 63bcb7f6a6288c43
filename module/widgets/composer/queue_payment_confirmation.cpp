/*
 * Looks for a payment-methods block in a text and, when there is one, runs the host's selection
 * step and reports a failure with a retry. The controller method supplies the callbacks: a test
 * that conversation and signed-in user are unchanged, the selection itself, and the notice. The
 * free coroutine asks that test before it starts and again after the wait, so a failure that comes
 * once the user has moved on stays silent.
 */
#include "composer/queue_payment_confirmation.h"

#include "composer/composer_controller.h"

#include <QRegularExpression>

namespace kavelin::message {

// Multiline mode lets the heading start on a later line, and the `\s*` after the line break runs
// over blank lines: "💳 Moyens de paiement :", an empty line, then "Espèces" matches, while a
// heading with nothing below it does not.
bool containsQueuePaymentBlock(const QString &text) {
    static const QRegularExpression block(
        QStringLiteral("^\\s*[*_~💰💳💵$ ]*moyens? de paiement[\\s*_~💰💳💵$:]*\\r?\\n\\s*\\S"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption |
            QRegularExpression::UseUnicodePropertiesOption);
    return block.match(text).hasMatch();
}

Task<void> confirmQueuePaymentForText(std::function<bool()> isCurrent,
                                      std::function<Task<std::optional<QString>>()> select,
                                      std::function<void(QString message, std::function<void()> retry)> onFailure,
                                      QString text) {
    if (!containsQueuePaymentBlock(text) || !isCurrent || !isCurrent() || !select) co_return;
    bool failed = false;
    try {
        Task<std::optional<QString>> selecting = select();
        const std::optional<QString> error = co_await std::move(selecting);
        failed = error.has_value();
    } catch (...) {
        failed = true;
    }
    // An error text and an exception count alike here; the error text itself is not passed on.
    if (!failed || !isCurrent() || !onFailure) co_return;
    // Captured by copy, as the retry may be called after this coroutine has ended.
    const auto retry = [isCurrent, select, onFailure, text]() {
        confirmQueuePaymentForText(isCurrent, select, onFailure, text);
    };
    onFailure(QStringLiteral("Ajout de Queue Payment non confirmé. Réessayez l’étiquetage."), retry);
}

Task<void> ComposerController::confirmPaymentText(QString text, QString cacheKey, QString conversationId, int revision,
                                                  std::optional<QString> userId) {
    QPointer<ComposerController> self = this;
    const auto current = [self, cacheKey, conversationId, userId]() {
        return self && self->mounted() && self->bar().conversationId == conversationId && userId.has_value() &&
               self->support().signedInUserId() == userId && self->support().stableActorKey() == cacheKey &&
               self->support().canUseOmbrevo();
    };
    const std::function<Task<std::optional<QString>>(std::function<bool()>)> selected = bar().queuePaymentSelected;
    // The revision is compared only here and is not part of `current`, so a later change of it
    // does not silence a failure or block a retry.
    if (!current() || queuePaymentRevision() != revision) co_return;
    // A composer whose host placed no selection scope cannot label: its sender still learns it.
    const std::function<Task<std::optional<QString>>()> select =
        selected ? std::function<Task<std::optional<QString>>()>([selected, current]() { return selected(current); })
                 : std::function<Task<std::optional<QString>>()>([]() -> Task<std::optional<QString>> {
                       co_return QStringLiteral("QUEUE_PAYMENT_SCOPE_REQUIRED");
                   });
    const auto onFailure = [self](QString message, std::function<void()> retry) {
        if (!self || !self->bar().onNotice) return;
        self->bar().onNotice(ComposerNotice{message, QStringLiteral("Réessayer"), std::move(retry), 20'000});
    };
    const std::function<bool()> isCurrent = current;
    const std::function<void(QString, std::function<void()>)> failure = onFailure;
    Task<void> confirming = confirmQueuePaymentForText(isCurrent, select, failure, text);
    co_await std::move(confirming);
}

} // namespace kavelin::message
