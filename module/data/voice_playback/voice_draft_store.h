#pragma once

#include "chat_media/chat_media_download_target.h"
#include "chat_media/chat_media_file.h"
#include "voice_playback/voice_draft.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <map>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Box;
class BoxStore;

namespace kavelin::message {

// The voice drafts of this machine in the box "kavelin_voice_recovery_v1", under
// "<scope>/<draft id>" where the scope is "<user id>/<chat context>/<conversation id>". A draft
// stays until it is known to be sent; a sent one is deleted after a short grace period (at once
// on the next start when the period is over). One unreadable entry never hides the others.
class VoiceDraftStore final {
public:
    static constexpr const char *kBoxName = "kavelin_voice_recovery_v1";
    static constexpr qint64 kSentGraceMicros = seconds(10 * 60);

    // The composition root's store over the registered box store.
    static VoiceDraftStore &instance();

    VoiceDraftStore(std::function<std::shared_ptr<BoxStore>()> boxStore, Clock &clock);
    ~VoiceDraftStore();
    VoiceDraftStore(const VoiceDraftStore &) = delete;
    VoiceDraftStore &operator=(const VoiceDraftStore &) = delete;

    // Fails with std::invalid_argument "EMPTY_VOICE_DRAFT" on an empty scope or recording, before
    // anything is written; passes on failures of the box store.
    Task<void> save(QString scope, VoiceDraft draft);
    // The newest draft of the scope that is not sent; unreadable entries are skipped (logged).
    Task<std::optional<VoiceDraft>> latest(QString scope);
    // The draft under that key when it is a single entry ("parts" 0), sent or not.
    Task<std::optional<VoiceDraft>> read(QString scope, QString id);
    // Marks the draft sent and deletes it once the grace period is over.
    Task<void> markSent(QString scope, QString id);
    // Deletes the draft and its part entries.
    Task<void> remove(QString scope, QString id);

    // The lower-case UUID of a "voice_<uuid>.<ext>" name, any letter case.
    static std::optional<QString> idFromName(const QString &name);

private:
    std::shared_ptr<Box> openBox();
    void removeNow(const std::shared_ptr<Box> &box, const QString &mainKey, bool fromTimer = false);
    void sweepSentDrafts(const std::shared_ptr<Box> &box);
    void scheduleRemoval(const QString &mainKey, qint64 delayMicros);

    std::function<std::shared_ptr<BoxStore>()> _boxStore;
    Clock *_clock;
    std::shared_ptr<Box> _box; // remembered once open; a failed open is tried again next time
    std::map<QString, Timer> _removals;
};

// The outbox's hook once a message is committed as sent: marks the voice drafts named by its
// attachments' file names ("voice_<uuid>.…") sent in the signed-in user's scope. Never fails.
Task<void> markVoiceSourcesSent(QString chatContext, QString conversationId, QStringList attachmentFileNames,
                                VoiceDraftStore *store = nullptr);

struct OutboxMessage;
struct OutboxAttachment;
// The same for a committed outbox message and its attachments.
Task<void> markVoiceSourcesSent(OutboxMessage message, QList<OutboxAttachment> attachments, VoiceDraftStore *store = nullptr);

// Saves the draft in the Downloads folder as "voice_<id>.<extension>".
Task<ChatMediaDownloadSavedFile> downloadVoiceDraft(VoiceDraft draft);

// A file object over a draft's bytes that carries its own display name.
ChatMediaFile voiceDraftFile(const VoiceDraft &draft);

} // namespace kavelin::message
