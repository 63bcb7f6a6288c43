/*
 * Keeps unsent messages as one box record each, with copies of their files in a folder named after
 * the message id. Saving and removing work in opposite orders, so that a record never outlives its
 * files through a half-done step. Loading first sweeps folders that no readable record or claim
 * names, then filters by user and workspace. Changes to a stored message read its record, alter a
 * few fields and write it back whole. Claims live only in memory and are shared by all stores of
 * the process.
 */
#include "inbox_outbox/kavelin_mature_outbox_store.h"

#include "outbox/outbox_attachment_reader.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QHash>
#include <QSaveFile>
#include <algorithm>

namespace kavelin::mature_workspace {

namespace {

// An unset value is written as null, which kmosReadOptionalText reads back as unset; an empty
// string stays a set value.
Json kmosOptionalText(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }

std::optional<QString> kmosReadOptionalText(const Json &map, std::string_view key) {
    const Json &value = json::member(map, key);
    if (!value.is_string()) return std::nullopt;
    return json::string(value);
}

std::optional<qint64> kmosReadOptionalInteger(const Json &map, std::string_view key) {
    const Json &value = json::member(map, key);
    if (!json::isInteger(value)) return std::nullopt;
    return value.get<qint64>();
}

// A missing or non-boolean field reads as false, so save() need not write the failure flags and
// recordRetried() can simply erase them.
bool kmosReadFlag(const Json &map, std::string_view key) {
    const Json &value = json::member(map, key);
    return value.is_boolean() && value.get<bool>();
}

// A file name of ours for the copy: a voice note keeps its own name (its id lives in it), any
// other file its index and extension. Nothing outside a plain name ever becomes part of a path.
QString kmosCopyName(const QString &ownName, int index, bool keepName) {
    // The pattern allows no slash and no leading dot, so neither "../a" nor ".." can pass as a
    // name.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,120}$"));
    if (keepName && plain.match(ownName).hasMatch()) return ownName;
    QString extension = OutboxAttachmentReader::extensionOfName(ownName);
    // The "x" stands in for the first character, which the pattern wants to be a letter or digit.
    // An extension that fails is dropped and the copy is named by its index alone.
    if (!plain.match(QStringLiteral("x") + extension).hasMatch()) extension.clear();
    return QString::number(index) + extension;
}

// The file under `folder`, whole and flushed, or nothing (and nothing left) when it fails.
std::optional<QString> kmosCopy(const PendingAttachmentFile &file, const QString &folder, int index, bool keepName) {
    const QString target = QDir(folder).filePath(kmosCopyName(file.ownName(), index, keepName));
    if (file.kind == PendingAttachmentFile::Kind::other) {
        // Content held in memory must not be empty: an empty one fails the copy, and with it the
        // whole save.
        if (file.bytes.isEmpty()) return std::nullopt;
        // QSaveFile writes to a temporary file and renames it on commit(), so returning before the
        // commit leaves no partial target.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size()) return std::nullopt;
        if (!out.commit()) return std::nullopt;
        return target;
    }
    if (!OutboxAttachmentReader::copyDurably(file.path, target)) return std::nullopt;
    return target;
}

Json kmosFileMap(const QString &path) { return Json{{"path", path}}; }

// Files come back as disk files pointing at the store's copies, even those that were held in
// memory when saved.
PendingAttachmentFile kmosDiskFile(const QString &path) {
    PendingAttachmentFile file;
    file.kind = PendingAttachmentFile::Kind::disk;
    file.path = path;
    return file;
}

// Strict about what a send cannot do without (a UUID, workspace, conversation, author and file
// paths) and lenient about the rest, which falls back to defaults.
std::optional<KavelinMatureOutboxStore::Stored> kmosRead(const Json &map) {
    if (!map.is_object()) return std::nullopt;
    KavelinMatureOutboxStore::Stored stored;
    stored.clientMessageId = json::string(json::member(map, "client_message_id"));
    if (!uuid::isUuid(stored.clientMessageId)) return std::nullopt;
    KavelinMatureOutboxDraft &draft = stored.draft;
    draft.workspaceId = json::string(json::member(map, "workspace_id"));
    draft.conversationId = json::string(json::member(map, "conversation_id"));
    draft.channel = json::string(json::member(map, "channel"));
    draft.text = json::string(json::member(map, "text"));
    draft.type = json::string(json::member(map, "type"), QStringLiteral("text"));
    if (draft.workspaceId.isEmpty() || draft.conversationId.isEmpty()) return std::nullopt;
    const Json &media = json::member(map, "media");
    if (media.is_array())
        for (const Json &row : media)
            if (row.is_object()) draft.media.append(row);
    const Json &attachments = json::member(map, "attachments");
    if (attachments.is_array()) {
        for (const Json &row : attachments) {
            const QString path = json::string(json::member(row, "path"));
            // One attachment without a path rejects the whole record, so a message is never loaded
            // with part of its files.
            if (path.isEmpty()) return std::nullopt;
            draft.attachments.append(PendingAttachment(json::string(json::member(row, "id")), kmosDiskFile(path),
                                                       json::string(json::member(row, "name")),
                                                       json::string(json::member(row, "mime")),
                                                       kmosReadOptionalInteger(row, "size").value_or(0), std::nullopt,
                                                       json::member(row, "is_voice").is_boolean() &&
                                                           json::member(row, "is_voice").get<bool>()));
        }
    }
    const Json &voice = json::member(map, "voice");
    if (voice.is_object()) {
        const QString path = json::string(json::member(voice, "path"));
        if (path.isEmpty()) return std::nullopt;
        draft.voiceFile = kmosDiskFile(path);
        draft.voiceDurationMs = kmosReadOptionalInteger(voice, "duration_ms");
        draft.voiceMimeType = kmosReadOptionalText(voice, "mime");
    }
    draft.guardCode = kmosReadOptionalText(map, "guard_code");
    draft.quotedMessageId = kmosReadOptionalText(map, "quoted_message_id");
    stored.actor.userId = kmosReadOptionalText(map, "user_id");
    stored.actor.displayName = kmosReadOptionalText(map, "display_name");
    if (!stored.actor.userId) return std::nullopt;
    stored.queuedAt = Instant::fromMicros(kmosReadOptionalInteger(map, "queued_at_us").value_or(0));
    stored.sequence = kmosReadOptionalInteger(map, "sequence").value_or(0);
    // Clamped before narrowing to int: 5000 becomes 1000, -3 becomes 0, and a missing count is 0.
    stored.failedAttempts = int(std::clamp<qint64>(kmosReadOptionalInteger(map, "failed_attempts").value_or(0), 0, 1000));
    stored.failed = kmosReadFlag(map, "failed");
    // Only meaningful together with "failed"; on an unsent message the flag is ignored.
    stored.nothingLeft = stored.failed && kmosReadFlag(map, "nothing_left");
    return stored;
}

// Maps a lower-cased message id to its holder. The pointer is only compared, never followed.
// Nothing here locks the map, so callers must stay on one thread.
QHash<QString, const void *> &kmosClaims() {
    static QHash<QString, const void *> claims;
    return claims;
}

} // namespace

KavelinMatureOutboxStore::KavelinMatureOutboxStore(std::shared_ptr<BoxStore> store, QString filesFolder)
    : _store(std::move(store)), _filesFolder(std::move(filesFolder)) {
    // A set _box implies a set _store, which is why the other methods test only _box before
    // writing through _store.
    if (_store) _box = _store->open(QString::fromLatin1(boxName));
}

// Lower-cased like the ids compared in the sweep and in the claims, while the box key keeps the id
// as given.
QString KavelinMatureOutboxStore::folderOf(const QString &clientMessageId) const {
    return QDir(_filesFolder).filePath(clientMessageId.toLower());
}

bool KavelinMatureOutboxStore::contains(const QString &clientMessageId) const {
    return _box && _box->get(clientMessageId).has_value();
}

bool KavelinMatureOutboxStore::save(const KavelinMatureOutboxEntry &entry) {
    // The id names a folder of ours: only a UUID may.
    if (!_box || !uuid::isUuid(entry.clientMessageId) || !entry.actor.userId) return false;
    // Must come before any call to fail(): that removes the folder, which here would delete the
    // files of a message already stored.
    if (contains(entry.clientMessageId)) return true;
    const KavelinMatureOutboxDraft &draft = entry.draft;
    const QString folder = folderOf(entry.clientMessageId);
    // Each failure from here on ends in this cleanup. It may drop the whole folder because no
    // record points to it yet.
    const auto fail = [&folder]() {
        QDir(folder).removeRecursively();
        return false;
    };
    if (draft.hasMedia() && !QDir().mkpath(folder)) return fail();

    Json attachments = Json::array();
    for (qsizetype i = 0; i < draft.attachments.size(); ++i) {
        const PendingAttachment &attachment = draft.attachments.at(i);
        const std::optional<QString> copy = kmosCopy(attachment.file(), folder, int(i), false);
        if (!copy) return fail();
        attachments.push_back(Json{{"id", attachment.id()},
                                   {"path", *copy},
                                   {"name", attachment.name()},
                                   {"mime", attachment.mimeType()},
                                   {"size", attachment.sizeBytes()},
                                   {"is_voice", attachment.isVoice()}});
    }
    Json voice;
    if (draft.voiceFile) {
        // The attachment count is the fallback index: with two attachments named 0 and 1, a voice
        // note that cannot keep its name gets 2.
        const std::optional<QString> copy = kmosCopy(*draft.voiceFile, folder, int(draft.attachments.size()), true);
        if (!copy) return fail();
        voice = kmosFileMap(*copy);
        voice["duration_ms"] = draft.voiceDurationMs ? Json(*draft.voiceDurationMs) : Json();
        voice["mime"] = kmosOptionalText(draft.voiceMimeType);
    }
    Json media = Json::array();
    for (const Json &row : draft.media) media.push_back(row);
    qint64 sequence = 0;
    // The new number is one above the highest readable one: after 4 and 7 comes 8, and an empty
    // box starts at 1. Taking it from the box rather than a counter keeps the order across
    // restarts.
    for (const Stored &stored : all()) sequence = std::max(sequence, stored.sequence);

    const Json record{{"client_message_id", entry.clientMessageId},
                      {"user_id", *entry.actor.userId},
                      {"display_name", kmosOptionalText(entry.actor.displayName)},
                      {"workspace_id", draft.workspaceId},
                      {"conversation_id", draft.conversationId},
                      {"channel", draft.channel},
                      {"text", draft.text},
                      {"type", draft.type},
                      {"media", media},
                      {"attachments", attachments},
                      {"voice", voice},
                      {"guard_code", kmosOptionalText(draft.guardCode)},
                      {"quoted_message_id", kmosOptionalText(draft.quotedMessageId)},
                      {"queued_at_us", entry.queuedAt.micros()},
                      {"sequence", sequence + 1},
                      {"failed_attempts", entry.failedAttempts}};
    if (!_store->writeAll({BoxWrite{QString::fromLatin1(boxName), entry.clientMessageId, record}})) return fail();
    return true;
}

// Stores the total it is given and adds nothing itself, so the caller passes the full count.
bool KavelinMatureOutboxStore::recordFailedAttempts(const QString &clientMessageId, int failedAttempts) {
    if (!_box) return false;
    std::optional<Json> record = _box->get(clientMessageId);
    if (!record || !record->is_object()) return false;
    (*record)["failed_attempts"] = failedAttempts;
    return _store->writeAll({BoxWrite{QString::fromLatin1(boxName), clientMessageId, *record}});
}

bool KavelinMatureOutboxStore::recordFailed(const QString &clientMessageId, bool nothingLeft) {
    if (!_box) return false;
    std::optional<Json> record = _box->get(clientMessageId);
    if (!record || !record->is_object()) return false;
    (*record)["failed"] = true;
    (*record)["nothing_left"] = nothingLeft;
    return _store->writeAll({BoxWrite{QString::fromLatin1(boxName), clientMessageId, *record}});
}

// The message becomes unsent again under its old sequence, so it keeps its place in the order; its
// files are not touched.
bool KavelinMatureOutboxStore::recordRetried(const QString &clientMessageId) {
    if (!_box) return false;
    std::optional<Json> record = _box->get(clientMessageId);
    if (!record || !record->is_object()) return false;
    record->erase("failed");
    record->erase("nothing_left");
    (*record)["failed_attempts"] = 0;
    return _store->writeAll({BoxWrite{QString::fromLatin1(boxName), clientMessageId, *record}});
}

void KavelinMatureOutboxStore::remove(const QString &clientMessageId) {
    if (!_box) return;
    // When the record cannot be deleted its files stay too, since a later load would still return
    // the message and need them.
    if (!_store->writeAll({BoxWrite{QString::fromLatin1(boxName), clientMessageId, std::nullopt}})) {
        debuglog::write(QStringLiteral("[WorkspaceOutbox]"), QStringLiteral("remove failed"),
                        {{QStringLiteral("id"), clientMessageId}});
        return;
    }
    // Guards the recursive delete: an empty id would give the root folder itself, with the files
    // of every message.
    if (uuid::isUuid(clientMessageId)) QDir(folderOf(clientMessageId)).removeRecursively();
}

QList<KavelinMatureOutboxStore::Stored> KavelinMatureOutboxStore::all() const {
    QList<Stored> result;
    if (!_box) return result;
    for (const auto &[key, value] : _box->entries()) {
        std::optional<Stored> stored = kmosRead(value);
        // The id inside must equal the key, because later updates and removal look the record up
        // by that id. A mismatch is logged and skipped, and the record stays in the box.
        if (!stored || stored->clientMessageId != key) {
            debuglog::write(QStringLiteral("[WorkspaceOutbox]"), QStringLiteral("record unreadable"),
                            {{QStringLiteral("key"), key}});
            continue;
        }
        result.append(std::move(*stored));
    }
    // Records without a sequence read as 0 and so come before numbered ones, ordered by queue
    // time; full ties keep the box's order.
    std::stable_sort(result.begin(), result.end(), [](const Stored &a, const Stored &b) {
        if (a.sequence != b.sequence) return a.sequence < b.sequence;
        return a.queuedAt.micros() < b.queuedAt.micros();
    });
    return result;
}

QList<KavelinMatureOutboxStore::Stored> KavelinMatureOutboxStore::load(const QString &userId, const QString &workspaceId) {
    const QList<Stored> every = all();
    QSet<QString> ids;
    // Built from the messages of all users and workspaces, before the filter below. With the
    // filtered list, opening one workspace would delete the files of the others.
    for (const Stored &stored : every) ids.insert(stored.clientMessageId.toLower());
    removeUnreferencedFiles(ids);
    const QString workspace = workspaceId.trimmed().toLower();
    QList<Stored> result;
    for (const Stored &stored : every)
        if (stored.actor.userId == userId && stored.draft.workspaceId.trimmed().toLower() == workspace) result.append(stored);
    return result;
}

void KavelinMatureOutboxStore::removeUnreferencedFiles(const QSet<QString> &stored) const {
    // An empty path makes QDir mean the current working directory, whose subfolders the loop would
    // then delete.
    if (_filesFolder.isEmpty()) return;
    const QDir root(_filesFolder);
    // Goes by folder name alone, so nothing else may keep a subfolder here. Loose files are not
    // listed and stay.
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A folder being written by a send of this process is not a leftover.
        if (stored.contains(name.toLower()) || kmosClaims().contains(name.toLower())) continue;
        QDir(root.filePath(name)).removeRecursively();
    }
}

// Claim a message before saving it: until its record is written, only the claim keeps a load from
// sweeping its folder.
bool KavelinMatureOutboxStore::claim(const QString &clientMessageId, const void *owner) {
    const QString id = clientMessageId.toLower();
    const auto held = kmosClaims().constFind(id);
    // The holder may claim again and gets true, but claims are not counted: a single release()
    // frees the message.
    if (held != kmosClaims().cend()) return *held == owner;
    kmosClaims().insert(id, owner);
    return true;
}

void KavelinMatureOutboxStore::release(const QString &clientMessageId, const void *owner) {
    const QString id = clientMessageId.toLower();
    const auto held = kmosClaims().find(id);
    // Releasing an id that is free or held by another owner does nothing. An owner should release
    // before it is destroyed, since a new object at the same address would pass for the holder.
    if (held != kmosClaims().end() && *held == owner) kmosClaims().erase(held);
}

} // namespace kavelin::mature_workspace
