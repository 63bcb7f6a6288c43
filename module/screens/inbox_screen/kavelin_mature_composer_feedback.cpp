/*
 * Passes each composer notice first to the recorder's callback and then, while mounted, to the
 * screen's notice surface.
 */
#include "inbox_screen/kavelin_mature_composer_feedback.h"

namespace kavelin::mature_workspace {

KavelinMatureComposerFeedback KavelinMatureComposerFeedback::fromText(std::function<void(QString)> showText) {
    Inputs inputs;
    // The action label, callback and duration are dropped here, since a plain text receiver has no
    // place for them.
    inputs.showNotice = [showText = std::move(showText)](const KavelinMatureComposerNotice &notice) {
        if (showText) showText(notice.message);
    };
    return KavelinMatureComposerFeedback(std::move(inputs));
}

QString KavelinMatureComposerFeedback::unsupportedMediaText() {
    return QStringLiteral("Les médias ne sont pas disponibles pour ce canal.");
}

void KavelinMatureComposerFeedback::show(const QString &message, std::optional<QString> actionLabel,
                                         std::function<void()> onAction, std::optional<qint64> durationMicros) const {
    // Comes before the mounted test, so the recorder still hears a notice that the screen will no
    // longer show.
    if (_inputs.reportToRecorder) _inputs.reportToRecorder(message);
    if (_inputs.isMounted && !_inputs.isMounted()) return;
    if (_inputs.showNotice)
        _inputs.showNotice(KavelinMatureComposerNotice{message, std::move(actionLabel), std::move(onAction), durationMicros});
}

void KavelinMatureComposerFeedback::unsupportedMedia() const {
    show(unsupportedMediaText());
}

std::function<void(QString)> KavelinMatureComposerFeedback::asNotice() const {
    // The callback owns a copy, so it stays usable after this object is destroyed.
    const KavelinMatureComposerFeedback copy = *this;
    return [copy](QString message) { copy.show(message); };
}

} // namespace kavelin::mature_workspace
