#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

// The gesture a composer asks leave for; every one is decided by the same rule, the intent
// only names the caller.
enum class KavelinMatureComposeIntent {
    textEdit,
    composerTap,
    quickReply,
    automationGesture,
    voiceNoteStart,
    mediaPick,
    paste,
    emoji,
    sendMessage,
    sendVoiceInline,
};

// Decides whether a gesture on the composer may go on: a conversation of another workspace
// refuses everything with its notice, a disposed composer refuses silently, a composer that
// may not answer refuses unless the composer itself is changing the text.
class KavelinMatureComposeGate final {
public:
    static inline const QString kForeignNotice = QStringLiteral("Cette conversation n’appartient pas au workspace actif.");
    static inline const QString kUnavailableNotice = QStringLiteral("Réponse indisponible : accès workspace non confirmé.");

    Task<bool> authorize(bool enabled, std::optional<QString> guardCode, std::function<void(QString)> showNotice);
    // Runs a text change of the composer's own with the internal-mutation flag on (cleared also
    // when the change throws); nothing once disposed.
    void runInternalMutation(const std::function<void()> &change);
    void dispose() { _disposed = true; }

    bool isDisposed() const { return _disposed; }
    bool inInternalMutation() const { return _internalMutation; }

private:
    bool _internalMutation = false;
    bool _disposed = false;
};

} // namespace kavelin::mature_workspace
