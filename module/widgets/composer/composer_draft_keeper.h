#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace kavelin::message {

// Where an unsent text waits when the session it was typed in ends (the service refused it, or
// the agent signed out): in memory, per user, workspace and conversation, until that user opens
// that conversation again. Nothing of it reaches a disk.
class ComposerDraftKeeper final {
public:
    struct Key {
        QString userId;
        QString workspaceId;
        QString conversationId;

        bool isComplete() const { return !userId.isEmpty() && !conversationId.isEmpty(); }
        QString text() const { return userId + QLatin1Char('|') + workspaceId + QLatin1Char('|') + conversationId; }
    };

    // The composition root's keeper: a new root (a restart, a test's own) starts empty.
    static ComposerDraftKeeper &shared();

    // A blank text holds nothing (and drops what the key held).
    void hold(const Key &key, const QString &text);
    // The text held under `key`, handed over once.
    std::optional<QString> take(const Key &key);
    int size() const { return int(_drafts.size()); }

private:
    QHash<QString, QString> _drafts;
};

} // namespace kavelin::message
