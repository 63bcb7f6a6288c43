/*
 * Keeps voice drafts in a box and deletes them some time after they are sent. Each public
 * operation first goes through openBox, which on the first successful open also sweeps drafts
 * already marked sent. Sent drafts are removed either by that sweep or by a one-shot timer held in
 * _removals, and saving a draft again in another stage calls the removal off. The free functions
 * at the end link the store to outbox messages, downloads and media files.
 */
#include "voice_playback/voice_draft_store.h"

#include "outbox_records/outbox_attachment.h"
#include "outbox_records/outbox_message.h"
#include "plugin_api/box_store.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

using namespace kavelin::services;

namespace voice_draft_store {
namespace {

// Part entries lie under "<scope>/<draft id>/part/<n>", with n counted from 0. Scans over all keys
// use this segment to tell them from main entries.
const QString kPartSegment = QStringLiteral("/part/");

void logSkipped(const QString &key, const char *why) {
    // The key carries the user and conversation ids: only the draft id is logged.
    debuglog::write(QStringLiteral("[VoiceDraft]"), QStringLiteral("skipped an unreadable draft"),
                    {{QStringLiteral("draft"), key.section(QLatin1Char('/'), -1)}, {QStringLiteral("why"), QLatin1String(why)}});
}

// The -1 for a missing or non-integer time sorts such a draft behind those with real times in
// latest, and makes a sent one overdue at once in the sweep.
qint64 updatedOf(const Json &map) {
    const Json &updated = json::member(map, "updated");
    return json::isInteger(updated) ? updated.get<qint64>() : -1;
}

qint64 partsOf(const Json &map) {
    const Json &parts = json::member(map, "parts");
    return json::isInteger(parts) ? parts.get<qint64>() : 0;
}

bool isSent(const Json &map) {
    const Json &stage = json::member(map, "stage");
    return stage.is_string() && stage.get<std::string>() == "sent";
}

} // namespace
} // namespace voice_draft_store

VoiceDraftStore &VoiceDraftStore::instance() { return CompositionSlot<VoiceDraftStore>::get(); }

VoiceDraftStore::VoiceDraftStore(std::function<std::shared_ptr<BoxStore>()> boxStore, Clock &clock)
    : _boxStore(std::move(boxStore)), _clock(&clock) {}

VoiceDraftStore::~VoiceDraftStore() = default;

// The pattern is anchored at the start and needs a dot right after the UUID, but whatever follows
// the dot is not checked. The id is lowered because it becomes part of a box key, where letter
// case counts.
std::optional<QString> VoiceDraftStore::idFromName(const QString &name) {
    static const QRegularExpression pattern(
        QStringLiteral("^voice_([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\."),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toLower();
}

std::shared_ptr<Box> VoiceDraftStore::openBox() {
    if (_box) return _box;
    const std::shared_ptr<BoxStore> store = _boxStore ? _boxStore() : nullptr;
    std::shared_ptr<Box> box = store ? store->open(QString::fromLatin1(kBoxName)) : nullptr;
    if (!box) throw std::runtime_error("voice draft box unavailable");
    // Remembered before the sweep, since the timers the sweep sets reach the box through _box and
    // do nothing while it is null.
    _box = box;
    sweepSentDrafts(box);
    return box;
}

// Removes the main entry first, so latest no longer finds the draft while its parts are being
// deleted. The prefix holds the full main key and the part segment, so parts of other drafts do
// not match.
void VoiceDraftStore::removeNow(const std::shared_ptr<Box> &box, const QString &mainKey, bool fromTimer) {
    // A timer's handle is not dropped from inside its own callback; a spent one is harmless.
    if (!fromTimer) _removals.erase(mainKey);
    box->remove(mainKey);
    const QString partPrefix = mainKey + voice_draft_store::kPartSegment;
    for (const QString &key : box->keys())
        if (key.startsWith(partPrefix)) box->remove(key);
}

// Makes the grace period hold across restarts, as timers live only in memory. The due time is
// worked out in milliseconds and the timer delay in microseconds. With updated at 1,000,000 ms,
// ten minutes of grace make it due at 1,600,000; at 1,540,000 the remaining 60,000 ms become a
// delay of 60,000,000.
void VoiceDraftStore::sweepSentDrafts(const std::shared_ptr<Box> &box) {
    const qint64 nowMs = _clock->now().millis();
    for (const QString &key : box->keys()) {
        if (key.contains(voice_draft_store::kPartSegment)) continue;
        const std::optional<Json> value = box->get(key);
        if (!value || !voice_draft_store::isSent(*value)) continue;
        const qint64 due = voice_draft_store::updatedOf(*value) + kSentGraceMicros / 1000;
        if (due <= nowMs) removeNow(box, key);
        else scheduleRemoval(key, (due - nowMs) * 1000);
    }
}

// Holds one timer per main key, so a new one replaces the earlier. The stage is read again when
// the timer fires, because the draft may have changed since. If the main entry is already gone,
// removeNow still runs and clears any parts left behind.
void VoiceDraftStore::scheduleRemoval(const QString &mainKey, qint64 delayMicros) {
    _removals[mainKey] = _clock->singleShot(delayMicros, [this, mainKey]() {
        if (!_box) return;
        const std::optional<Json> value = _box->get(mainKey);
        // Saved again meanwhile (a retry re-queued it): keep it.
        if (value && !voice_draft_store::isSent(*value)) return;
        removeNow(_box, mainKey, true);
    });
}

Task<void> VoiceDraftStore::save(QString scope, VoiceDraft draft) {
    if (scope.isEmpty() || draft.bytes().isEmpty()) throw std::invalid_argument("EMPTY_VOICE_DRAFT");
    const std::shared_ptr<Box> box = openBox();
    const QString key = scope + QLatin1Char('/') + draft.id();
    if (!box->put(key, draft.toMap())) throw std::runtime_error("voice draft not written");
    // Dropped only after the write succeeded: a failed save leaves the entry sent, and its removal
    // must stay scheduled.
    if (draft.stage() != QLatin1String("sent")) _removals.erase(key);
    co_return;
}

// Works in two passes: first collect the unsent main entries of the scope, then try them from
// newest to oldest until one can be read. A damaged newest draft therefore falls back to the next
// one, and nothing is returned only when none is usable.
Task<std::optional<VoiceDraft>> VoiceDraftStore::latest(QString scope) {
    const std::shared_ptr<Box> box = openBox();
    const QString prefix = scope + QLatin1Char('/');
    struct Candidate {
        QString key;
        Json value;
        qint64 updated;
    };
    std::vector<Candidate> candidates;
    for (const QString &key : box->keys()) {
        if (!key.startsWith(prefix) || key.contains(voice_draft_store::kPartSegment)) continue;
        std::optional<Json> value = box->get(key);
        if (!value || !value->is_object()) {
            voice_draft_store::logSkipped(key, "not a map");
            continue;
        }
        if (voice_draft_store::isSent(*value)) continue;
        // Read before the value is moved into the candidate on the next line.
        const qint64 updated = voice_draft_store::updatedOf(*value);
        candidates.push_back({key, std::move(*value), updated});
    }
    // Newest first: times 300, -1 and 500 are tried as 500, 300, -1. Equal times keep the order in
    // which the box listed the keys.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.updated > b.updated; });
    for (Candidate &candidate : candidates) {
        const qint64 parts = voice_draft_store::partsOf(candidate.value);
        // A draft split into parts has its audio joined in number order and put back as Base64
        // text, so that fromMap can read it like a single entry.
        if (parts > 0) {
            QByteArray joined;
            for (qint64 n = 0; n < parts; ++n) {
                const std::optional<Json> part = box->get(candidate.key + voice_draft_store::kPartSegment + QString::number(n));
                if (!part) continue;
                if (const std::optional<QByteArray> bytes = VoiceDraft::bytesFromList(json::member(*part, "bytes"))) joined += *bytes;
            }
            candidate.value["bytes"] = joined.toBase64().toStdString();
        }
        std::optional<VoiceDraft> draft = VoiceDraft::fromMap(candidate.value);
        if (!draft) {
            voice_draft_store::logSkipped(candidate.key, "bad shape");
            continue;
        }
        if (draft->bytes().isEmpty()) {
            voice_draft_store::logSkipped(candidate.key, "no bytes");
            continue;
        }
        co_return draft;
    }
    co_return std::nullopt;
}

Task<std::optional<VoiceDraft>> VoiceDraftStore::read(QString scope, QString id) {
    const std::shared_ptr<Box> box = openBox();
    const std::optional<Json> value = box->get(scope + QLatin1Char('/') + id);
    // A missing or non-integer count reads as 0, so such an entry still counts as a single one.
    if (!value || voice_draft_store::partsOf(*value) != 0) co_return std::nullopt;
    std::optional<VoiceDraft> draft = VoiceDraft::fromMap(*value);
    co_return draft;
}

Task<void> VoiceDraftStore::markSent(QString scope, QString id) {
    const std::shared_ptr<Box> box = openBox();
    const QString key = scope + QLatin1Char('/') + id;
    std::optional<Json> value = box->get(key);
    // Marking an unknown draft is not an error, as a sent attachment need not have a draft here.
    if (!value || !value->is_object()) co_return;
    (*value)["stage"] = "sent";
    (*value)["updated"] = _clock->now().millis(); // the grace period runs from here, across restarts too
    // The raw map is changed and written back rather than rebuilt through VoiceDraft, whose toMap
    // would reset "parts" to 0. The timer is set only once the write has succeeded.
    if (!box->put(key, *value)) throw std::runtime_error("voice draft not written");
    scheduleRemoval(key, kSentGraceMicros);
}

Task<void> VoiceDraftStore::remove(QString scope, QString id) {
    const std::shared_ptr<Box> box = openBox();
    removeNow(box, scope + QLatin1Char('/') + id);
    co_return;
}

// The arguments are taken by value because a coroutine can outlive the caller's variables. Without
// a client or a signed-in user there is no scope to build, so it ends quietly.
Task<void> markVoiceSourcesSent(QString chatContext, QString conversationId, QStringList attachmentFileNames,
                                VoiceDraftStore *store) {
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) co_return;
    const std::optional<supabase::Session> session = client->auth().currentSession();
    const QString userId = session ? session->userId() : QString();
    if (userId.isEmpty()) co_return;
    VoiceDraftStore &drafts = store ? *store : VoiceDraftStore::instance();
    // Must have the same form as the scope used when saving, or markSent finds no entry and does
    // nothing.
    const QString scope = userId + QLatin1Char('/') + chatContext + QLatin1Char('/') + conversationId;
    for (const QString &name : attachmentFileNames) {
        const std::optional<QString> id = VoiceDraftStore::idFromName(name);
        // Attachments that are not voice notes are passed over here.
        if (!id) continue;
        try {
            co_await drafts.markSent(scope, *id);
        } catch (...) {
            // One draft that cannot be marked does not keep the others from it.
        }
    }
}

Task<void> markVoiceSourcesSent(OutboxMessage message, QList<OutboxAttachment> attachments, VoiceDraftStore *store) {
    QStringList names;
    for (const OutboxAttachment &attachment : attachments) names << attachment.fileName;
    co_await markVoiceSourcesSent(message.chatContext, message.conversationId, names, store);
}

// Hands the audio over as a data URI, so the saving code needs no file on disk to read from.
Task<ChatMediaDownloadSavedFile> downloadVoiceDraft(VoiceDraft draft) {
    const QString uri = QStringLiteral("data:") + draft.mime() + QStringLiteral(";base64,") +
                        QString::fromLatin1(draft.bytes().toBase64());
    co_return co_await saveChatMediaDownloadTarget(uri, draft.fileName(), draft.mime());
}

ChatMediaFile voiceDraftFile(const VoiceDraft &draft) {
    return ChatMediaFile::inMemory(draft.bytes(), draft.fileName(), draft.mime());
}

} // namespace kavelin::message
