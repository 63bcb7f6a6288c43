/*
 * Decides where a message about a conversation appears. Routine success texts and blank messages
 * are dropped first, whichever route would follow. A presenter registered under the conversation's
 * id then takes the message; without one it becomes a snack bar on the messenger nearest to the
 * context widget. Ids are trimmed on registering, removing and looking up, so surrounding spaces
 * do not break the match.
 */
#include "feedback/conversation_feedback.h"

#include "feedback/feedback_messenger.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/chat_inline_notice.h"
#include "runtime/composition/composition_slot.h"
#include "theme/kavelin_theme_scope.h"

#include <QRegularExpression>
#include <QSet>

namespace kavelin::message {

using namespace kavelin::theme;

bool isSilentConversationSuccess(const QString &text) {
    static const QRegularExpression trailingMarks(QStringLiteral("[.!…]+$"));
    static const QSet<QString> silent{
        QStringLiteral("conversation terminée"), QStringLiteral("conversation terminee"),
        QStringLiteral("conversation marquée comme terminée"), QStringLiteral("commande terminée"),
        QStringLiteral("commande terminee"), QStringLiteral("conversation completed"),
        QStringLiteral("order completed"), QStringLiteral("étiquettes mises à jour"),
        QStringLiteral("etiquettes mises a jour"), QStringLiteral("étiquettes retirées")};
    QString normalized = text.trimmed().toLower();
    // "Commande terminée." is lowercased and loses its full stop, which matches the set. The whole
    // text is compared, so a longer sentence that merely contains such a phrase is still shown.
    normalized.remove(trailingMarks);
    return silent.contains(normalized);
}

ConversationFeedback &ConversationFeedback::instance() { return CompositionSlot<ConversationFeedback>::get(); }

void ConversationFeedback::registerPresenter(const QString &conversationId, Presenter presenter) {
    const QString id = conversationId.trimmed();
    // An empty id is refused because showNotice() looks up an empty id when the caller names no
    // conversation; a presenter stored there would catch all those notices.
    if (id.isEmpty() || !presenter) return;
    // A second registration for the same id replaces the first.
    _presenters.insert(id, std::move(presenter));
}

void ConversationFeedback::unregisterPresenter(const QString &conversationId) {
    _presenters.remove(conversationId.trimmed());
}

bool ConversationFeedback::showNotice(const QWidget *context, const QString &message, const QString &conversationId) {
    if (isSilentConversationSuccess(message)) return false;
    const QString text = message.trimmed();
    if (text.isEmpty()) return false;
    const auto presenter = _presenters.constFind(conversationId.trimmed());
    if (presenter != _presenters.constEnd()) {
        const Presenter call = *presenter; // the presenter may unregister itself
        call(text, std::nullopt, {}, std::nullopt);
        return true;
    }
    FeedbackMessenger *messenger = feedback::messengerOf(context);
    // Nothing can display the message here, and false tells the caller so.
    if (!messenger) return false;
    messenger->hideCurrentSnackBar();
    const KavelinTheme theme = kavelinThemeOf(context);
    SnackBar bar;
    bar.text = text;
    // The time serves as the notice's id and so becomes part of its identity, which sets apart two
    // notices with equal text sent at different moments.
    const ChatInlineNoticeData data{_clock.now().micros(), text};
    // Captures the data by value because the bar may build its content after this function has
    // returned. The card gets no close button since the bar supplies its own icon.
    bar.content = [data]() -> QWidget * { return new ChatUiInlineNotice(data, false); };
    // With a transparent background and no padding, the card's own surface is what the user sees.
    bar.backgroundColor = QColor(Qt::transparent);
    bar.padding = QMargins(0, 0, 0, 0);
    bar.showCloseIcon = true;
    bar.closeIconColor = theme.scheme.onSurface;
    bar.durationMicros = seconds(4);
    // The desktop has no on-screen keyboard and no bottom padding: the inset is 0.
    bar.margin = QMargins(12, 0, 12, 12);
    messenger->showSnackBar(bar);
    return true;
}

} // namespace kavelin::message
