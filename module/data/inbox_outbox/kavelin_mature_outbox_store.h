#pragma once

#include "inbox_outbox/kavelin_mature_outbox_entry.h"
#include "plugin_api/box_store.h"

#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

// The inbox screen's unsent messages on disk, so that none is lost to a closed window or a
// crash: one box of the chat outbox's own durable store (never a store of its own), and the
// files each message sends copied under a folder of the outbox's support folder.
// A message is written in units: its files, one by one and each flushed, then its record in one
// write. The record is the commit marker: files without a record are never loaded and are
// removed at the next load, and a message is only ever found whole. A message refused for good
// keeps its record, marked failed, until its conversation is revoked or the agent sends it again.
class KavelinMatureOutboxStore final {
public:
    static constexpr const char *boxName = "workspace_outbox_sends_v1";

    // One stored message: the draft as the composer gave it (without its transport, pre-flight
    // and take step, which belong to the screen that sends it again), and who wrote it.
    struct Stored {
        QString clientMessageId;
        KavelinMatureOutboxDraft draft;
        KavelinOutboxActorSnapshot actor;
        Instant queuedAt;
        qint64 sequence = 0; // the order of writing, across every screen and start
        int failedAttempts = 0;
        // Refused for good: shown with its failure box, never sent again by a later screen.
        bool failed = false;
        bool nothingLeft = false; // of a failed message: its send certainly reached no provider
    };

    // Nothing when `store` is none or the box does not open (`isOpen` then says no).
    KavelinMatureOutboxStore(std::shared_ptr<BoxStore> store, QString filesFolder);

    bool isOpen() const { return _box != nullptr; }
    const QString &filesFolder() const { return _filesFolder; }

    // Writes the entry's files, then its record. False, with no record written, when a copy or
    // the write fails (the copies made are removed again). An entry already stored is left.
    bool save(const KavelinMatureOutboxEntry &entry);
    // The message's tries that failed for a passing reason so far, so that a restart goes on with
    // the retry limit where it was. False when it is not stored or the write fails.
    bool recordFailedAttempts(const QString &clientMessageId, int failedAttempts);
    // The send was refused for good: the record stays, marked, so that a later screen shows the
    // message failed again (and sends nothing). False when it is not stored or the write fails.
    bool recordFailed(const QString &clientMessageId, bool nothingLeft);
    // The agent sends a failed message again: it is unsent once more, with no try spent.
    bool recordRetried(const QString &clientMessageId);
    // The record first (from then on the message is gone), then its files.
    void remove(const QString &clientMessageId);
    bool contains(const QString &clientMessageId) const;

    // The messages `userId` wrote in the workspace (compared trimmed, ignoring case), in the
    // order they were written, the failed ones among them. Files left by a write that never reached its record are removed
    // first; a record that does not read is left out.
    QList<Stored> load(const QString &userId, const QString &workspaceId);
    // Every stored message, in the order of writing.
    QList<Stored> all() const;

    // One send at a time per message in this process, whichever screen holds it: a screen that
    // opens while an earlier one still sends a message leaves it to that one. `owner` names
    // the holder; only the holder lets a claim go.
    static bool claim(const QString &clientMessageId, const void *owner);
    static void release(const QString &clientMessageId, const void *owner);

private:
    QString folderOf(const QString &clientMessageId) const;
    void removeUnreferencedFiles(const QSet<QString> &stored) const;

    std::shared_ptr<BoxStore> _store;
    std::shared_ptr<Box> _box;
    QString _filesFolder;
};

} // namespace kavelin::mature_workspace
