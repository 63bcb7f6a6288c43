#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

// One notice of the composer: its text, an optional action and how long it stays (none: the
// notice surface's default).
struct KavelinMatureComposerNotice {
    QString message;
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    std::optional<qint64> durationMicros;
};

// Where the composer's notices go: the voice recorder's send attempt hears every one first
// (so a voice send remembers its last notice), then, while the composer is mounted, the
// screen's notice surface shows it.
class KavelinMatureComposerFeedback final {
public:
    struct Inputs {
        std::function<void(const KavelinMatureComposerNotice &)> showNotice; // the screen's notices
        std::function<void(const QString &)> reportToRecorder;              // optional
        std::function<bool()> isMounted;                                    // none: mounted
    };

    KavelinMatureComposerFeedback() = default;
    explicit KavelinMatureComposerFeedback(Inputs inputs) : _inputs(std::move(inputs)) {}
    // Only the notice text reaches `showText`.
    static KavelinMatureComposerFeedback fromText(std::function<void(QString)> showText);

    void show(const QString &message, std::optional<QString> actionLabel = std::nullopt,
              std::function<void()> onAction = {}, std::optional<qint64> durationMicros = std::nullopt) const;
    void unsupportedMedia() const;
    // As a plain text callback, for the submission.
    std::function<void(QString)> asNotice() const;

    static QString unsupportedMediaText();

private:
    Inputs _inputs;
};

} // namespace kavelin::mature_workspace
