#pragma once

#include "inbox_screen/kavelin_mature_composer.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureComposerSurface;
class KavelinMatureNoticeController;

// What the composer section of an open conversation is built with.
struct KavelinConfidentialComposerSectionInputs {
    KavelinWorkspaceInboxItem row;
    QString workspaceId;
    KavelinMatureNoticeController *notices = nullptr; // the screen's; none: the section shows no inline notice
    bool mayReplyHere = false; // the conversation's reply capability
    std::function<bool()> canAssign; // the workspace capabilities allow assigning (composing does not ask it)
    std::function<QString()> sessionKey; // the inbox transport's: the signed-in user's id, or "session"
    // The submission into the screen's outbox.
    KavelinMatureComposerSubmit submit;
    // The outbox's ownership check for the conversation and workspace; none: nothing to check.
    std::function<Task<bool>(QString conversationId, QString workspaceId)> ensureCurrentActor;
    // The WhatsApp 24-hour window gate around the composer; none: the composer as it is.
    std::function<QWidget *(QWidget *composer, bool canCompose)> windowGate;
    // Told when the agent's right to compose changes under a built gate (a take, a release), so
    // that what the gate offers ("Terminer") follows it; none: the gate keeps what it was built with.
    std::function<void(QWidget *gated, bool canCompose)> windowGateCanCompose;
    std::function<void()> openAutomation;
    std::function<void()> onTyping;
    std::function<void()> onTypingCleared;
    KavelinMatureComposerInputExtras extras;
};

// Answers yes only while the signed-in user is still the one the composer was built for and
// the outbox's ownership check agrees: a change of user between writing and sending stops it.
Task<bool> runKavelinMatureActorBoundPreflight(std::function<QString()> sessionKey, QString capturedSessionKey,
                                               std::function<Task<bool>()> ensureCurrentActor);

// The bottom of the chat panel: whether the agent may compose, the notice of a conversation of
// another workspace, and the composer under the screen's inline notice.
class KavelinConfidentialComposerSection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kGuardCode = QStringLiteral("KAVELIN_CONFIDENTIAL_WORKSPACE_SCOPE_MISMATCH");

    explicit KavelinConfidentialComposerSection(KavelinConfidentialComposerSectionInputs inputs,
                                                QWidget *parent = nullptr);

    // The conversation belongs to another workspace than the active one.
    static bool isForeign(const KavelinWorkspaceInboxItem &row);
    static bool canCompose(const KavelinWorkspaceInboxItem &row, bool mayReplyHere);

    bool canCompose() const;
    QWidget *foreignNotice() const { return _foreign; }
    KavelinMatureComposer *composer() const { return _composer; }
    KavelinMatureComposerSurface *surface() const { return _surface; }

    // New capabilities or a new version of the row (same conversation).
    void updateInputs(KavelinWorkspaceInboxItem row, bool mayReplyHere);

private:
    KavelinMatureComposerInputs composerInputs() const;
    void showNotice(const QString &message);

    KavelinConfidentialComposerSectionInputs _inputs;
    QString _capturedSessionKey;
    QWidget *_foreign = nullptr;
    KavelinMatureComposer *_composer = nullptr;
    KavelinMatureComposerSurface *_surface = nullptr;
    QPointer<QWidget> _gated; // what windowGate built around the surface, when it built one
};

} // namespace kavelin::mature_workspace
