/*
 * Serves the automation sequences of a workspace and their media from in-memory tables and an
 * object store. A medium passes through three calls: reserve records it and gives the path for its
 * source, prepare copies the stored source to a ready file, and an upsert may then name that file
 * in a step. Calls check the caller's role against the agents table before they read or write
 * workspace rows. The installer declares and seeds the tables once, then registers each handler
 * inside a wrapper that consults a script shared with the test, so answers can be replaced,
 * rewritten or delayed.
 */
#include "standin/rpc/workspace_automation_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/rich_media_seed.h"
#include "standin/seed_media.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "standin/storage_service.h"

#include "runtime/ids/uuid.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

namespace standin {
namespace workspace_automation_rpcs {

// Tables and RPCs here are registered under this schema, so it goes with every table read or
// write.
const QString kChat = QStringLiteral("chat");
const QString kSettings = QStringLiteral("kavelin_workspace_automation_settings");
const QString kSequences = QStringLiteral("kavelin_workspace_automation_sequences");
const QString kMedia = QStringLiteral("kavelin_workspace_media");
// The bucket and the function below have the same text but separate uses: one addresses stored
// objects, the other registers the prepare handler and keys its script entries.
const QString kBucket = QStringLiteral("kavelin-workspace-media");
const QString kFunctionName = QStringLiteral("kavelin-workspace-media");
// Workspace whose record and owner agent are seeded only when the installer is given a user id for
// that owner.
const QString kBafoussam = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0003");
const QString kBafoussamOwnerAgent = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000030");
const QString kDoualaChannel = QStringLiteral("3c1f7a20-5b6e-4d7a-9e21-0a0000000001");
// 25 MiB (25 * 1024 * 1024), inclusive: a reservation of exactly 26214400 bytes is accepted, one
// more byte is refused.
constexpr qint64 kMediumMaxBytes = 26214400;

// Reads a field as text: strings as they are, integers in decimal, so 42 gives "42". Null,
// booleans, fractions, arrays and objects give an empty string, which callers treat as absent.
QString text(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// Accepts the hyphenated form in either case, with a version digit from 1 to 5 and a variant digit
// of 8, 9, a or b. The all-zero UUID therefore fails, as does one in braces.
bool isUuid(const QString &value) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$"));
    return pattern.match(value).hasMatch();
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// Uses PostgreSQL's own code and wording for a malformed uuid, so a client sees what a real uuid
// parameter would produce.
Response badUuid(const QString &value) {
    return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(value));
}

// The caller's role in `workspace` (lower case), or nothing when the bearer is not an active
// agent of it.
std::optional<QString> callerRole(StandinServer &server, const Request &request, const QString &workspace) {
    Json claims;
    // A token that fails verification and a user who is no agent both end as nothing, so callers
    // cannot tell them apart and answer 403 for either.
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    const QString user = text(claims, "sub");
    for (const Json &agent : server.tables().view(kChat, QStringLiteral("agents"))) {
        // The empty check matters: a token without a subject would otherwise equal an agent row
        // that has no user_id, since both read as empty text.
        if (text(agent, "user_id").compare(user, Qt::CaseInsensitive) != 0 || user.isEmpty()) continue;
        if (text(agent, "workspace_id").compare(workspace, Qt::CaseInsensitive) != 0) continue;
        // Only an explicit false makes an agent inactive; a row without the field counts as
        // active. A non-empty archived_at excludes the agent whatever the flag says.
        if (json::member(agent, "active") == Json(false) || !text(agent, "archived_at").isEmpty()) continue;
        const QString role = text(agent, "role").toLower();
        // The first matching row decides. An agent without a role gets the least privileged name,
        // which passes read checks but not write checks.
        return role.isEmpty() ? QStringLiteral("agent") : role;
    }
    return std::nullopt;
}

// The caller may act in the workspace at all (`write`: as its owner or admin); else the refusal.
std::optional<Response> refusal(StandinServer &server, const Request &request, const QString &workspace, bool write) {
    // The shape is tested before membership, so a malformed id gives 400 even to a caller with no
    // valid token, and a well-formed unknown workspace gives 403.
    if (!isUuid(workspace)) return badUuid(workspace);
    const std::optional<QString> role = callerRole(server, request, workspace);
    if (!role) return refuse(403, "42501", QStringLiteral("not a member of this workspace"));
    // Roles arrive in lower case from callerRole, so plain comparison is enough here. Other roles
    // may still read.
    if (write && *role != QLatin1String("owner") && *role != QLatin1String("admin"))
        return refuse(403, "42501", QStringLiteral("automation requires an owner or admin"));
    return std::nullopt;
}

// An unreadable or non-object body becomes an empty object. Each field then reads as absent and
// the handler's own validation refuses the call, so no handler needs a separate path for a bad
// body.
Json params(const Request &request) {
    const std::optional<Json> body = request.json();
    return body && body->is_object() ? *body : Json::object();
}

// Returns the stored row or a row of defaults, without inserting anything. The default must keep
// workspace_id and the column names, because enabledSet inserts it as it stands when the workspace
// has no row yet.
Json settingsOf(StandinServer &server, const QString &workspace) {
    for (const Json &row : server.tables().view(kChat, kSettings))
        if (text(row, "workspace_id") == workspace) return row;
    return Json{{"workspace_id", workspace}, {"enabled", false}, {"dispatcher_ready", false},
                {"studio_ready", false}, {"legacy_profile_count", 0}};
}

// The workspace's active, configured WhatsApp numbers.
Json channelsOf(StandinServer &server, const QString &workspace) {
    Json channels = Json::array();
    // The connections table is not declared by declareTables, so a server set up without it simply
    // offers no channels; upserts and reservations are then refused.
    if (!server.tables().has(kChat, QStringLiteral("connections"))) return channels;
    for (const Json &row : server.tables().view(kChat, QStringLiteral("connections"))) {
        // Both flags must be exactly true. Unlike the agents' active flag, a missing value here
        // excludes the row.
        if (text(row, "workspace_id") != workspace || json::member(row, "is_active") != Json(true) ||
            json::member(row, "connection_configured") != Json(true))
            continue;
        QString label = text(row, "label");
        if (label.isEmpty()) label = text(row, "display_name");
        channels.push_back(Json{{"id", text(row, "id")}, {"label", label}});
    }
    return channels;
}

// Asks channelsOf instead of the table, so an inactive or unconfigured connection is refused in
// the same way as one from another workspace.
bool isChannelOf(StandinServer &server, const QString &workspace, const QString &connection) {
    for (const Json &channel : channelsOf(server, workspace))
        if (text(channel, "id") == connection) return true;
    return false;
}

// Matches the workspace as well as the id, so a sequence of another workspace reads as not found.
// The row is returned as a copy, and changes to it do not reach the table.
std::optional<Json> sequenceRow(StandinServer &server, const QString &workspace, const QString &id) {
    for (const Json &row : server.tables().view(kChat, kSequences))
        if (text(row, "workspace_id") == workspace && text(row, "id").compare(id, Qt::CaseInsensitive) == 0) return row;
    return std::nullopt;
}

// As with sequences, both workspace and id must match, which keeps a step or a status call from
// reaching another workspace's medium.
std::optional<Json> mediaRow(StandinServer &server, const QString &workspace, const QString &id) {
    for (const Json &row : server.tables().view(kChat, kMedia))
        if (text(row, "workspace_id") == workspace && text(row, "id").compare(id, Qt::CaseInsensitive) == 0) return row;
    return std::nullopt;
}

// A stored step as the snapshot gives it: the channel its medium was prepared for.
Json snapshotStep(StandinServer &server, const QString &workspace, const QString &connection, Json step) {
    // The sequence's own connection stands for text steps and for steps whose medium is no longer
    // found.
    QString prepared = connection;
    // A medium keeps the connection it was reserved for. If the sequence has since moved to
    // another connection, the two ids differ in the snapshot and the client can see it.
    if (const auto media = mediaRow(server, workspace, text(step, "media_id"))) prepared = text(*media, "connection_id");
    step["channel"] = Json{{"connection_id", prepared}};
    return step;
}

// Builds the whole view the client needs in one answer: settings, usable channels and all
// sequences of the workspace, archived ones included and recognisable by archived_at.
Json snapshot(StandinServer &server, const QString &workspace) {
    const Json settings = settingsOf(server, workspace);
    Json sequences = Json::array();
    for (const Json &row : server.tables().view(kChat, kSequences)) {
        if (text(row, "workspace_id") != workspace) continue;
        Json steps = Json::array();
        const Json &stored = json::member(row, "steps");
        // A row whose steps are not an array is still listed, with an empty list of steps.
        if (stored.is_array())
            for (const Json &step : stored) steps.push_back(snapshotStep(server, workspace, text(row, "connection_id"), step));
        // The two flags default in opposite directions: is_active is true only when stored as
        // true, while stop_cancels_pending is true unless stored as false. This agrees with the
        // column defaults and with how upsert reads its payload.
        sequences.push_back(Json{{"id", text(row, "id")},
                                 {"workspace_id", workspace},
                                 {"name", text(row, "name")},
                                 {"is_active", json::member(row, "is_active") == Json(true)},
                                 {"archived_at", json::member(row, "archived_at")},
                                 {"stop_cancels_pending", json::member(row, "stop_cancels_pending") != Json(false)},
                                 {"connection_id", text(row, "connection_id")},
                                 {"triggers", json::member(row, "triggers").is_array() ? json::member(row, "triggers")
                                                                                      : Json::array()},
                                 {"steps", steps}});
    }
    return Json{{"contract_version", 2},
                {"workspace_id", workspace},
                {"enabled", json::member(settings, "enabled") == Json(true)},
                {"dispatcher_ready", json::member(settings, "dispatcher_ready") == Json(true)},
                {"studio_ready", json::member(settings, "studio_ready") == Json(true)},
                {"legacy_profile_count", json::member(settings, "legacy_profile_count")},
                {"channels", channelsOf(server, workspace)},
                {"sequences", sequences}};
}

// Writes return only this, not the changed row, so a client has to fetch a snapshot to see the
// result.
Json acknowledgement(const QString &workspace) { return Json{{"ok", true}, {"workspace_id", workspace}}; }

// Also serves as the list of accepted types, since reserve refuses a type with no extension. The
// match is exact: "audio/ogg; codecs=opus" gives an empty string and is refused.
QString extensionOf(const QString &mime) {
    if (mime == QLatin1String("image/jpeg")) return QStringLiteral("jpg");
    if (mime == QLatin1String("image/png")) return QStringLiteral("png");
    if (mime == QLatin1String("image/webp")) return QStringLiteral("webp");
    if (mime == QLatin1String("video/mp4")) return QStringLiteral("mp4");
    if (mime == QLatin1String("audio/mpeg")) return QStringLiteral("mp3");
    if (mime == QLatin1String("audio/ogg")) return QStringLiteral("ogg");
    if (mime == QLatin1String("application/pdf")) return QStringLiteral("pdf");
    return {};
}

// The duration the preparation measures: an MP4's movie header, an Ogg stream's last granule
// (48 kHz), an MP3 at 128 kbit/s.
std::optional<qint64> durationMsOf(const QString &mime, const QByteArray &bytes) {
    if (mime == QLatin1String("video/mp4")) {
        // The position is that of the box's type field, so the version byte lies 4 bytes further
        // on. Version 0 needs 24 bytes from here: 4 for the type, then 20 up to the end of the
        // 32-bit duration.
        const qsizetype at = bytes.indexOf("mvhd");
        if (at < 0 || at + 24 > bytes.size()) return std::nullopt;
        const uchar *box = reinterpret_cast<const uchar *>(bytes.constData()) + at + 4;
        // Version 1 stores its two timestamps and the duration in 64 bits. That moves the time
        // scale from offset 12 to 20 and the duration from 16 to 24, and needs 36 bytes in all.
        const bool wide = box[0] == 1;
        if (wide && at + 36 > bytes.size()) return std::nullopt;
        const quint32 scale = qFromBigEndian<quint32>(box + (wide ? 20 : 12));
        // Both branches yield a 64-bit value, so multiplying a 32-bit length by 1000 cannot
        // overflow.
        const quint64 length = wide ? qFromBigEndian<quint64>(box + 24) : qFromBigEndian<quint32>(box + 16);
        // Units times 1000 over units per second: a length of 180000 at a scale of 90000 gives
        // 2000 ms. A zero scale gives no duration instead of a division by zero.
        return scale ? std::optional<qint64>(qint64(length * 1000 / scale)) : std::nullopt;
    }
    if (mime == QLatin1String("audio/ogg")) {
        // The last page is wanted because its granule position counts the samples up to the end of
        // the stream. The position sits at offset 6 of the page header and takes 8 bytes, hence
        // the 14 needed.
        const qsizetype at = bytes.lastIndexOf("OggS");
        if (at < 0 || at + 14 > bytes.size()) return std::nullopt;
        const qint64 granule = qFromLittleEndian<qint64>(reinterpret_cast<const uchar *>(bytes.constData()) + at + 6);
        // With 48000 samples per second, a granule of 96000 gives 2000 ms. Zero and negative
        // values, such as the -1 of a page on which no packet ends, count as unknown.
        return granule > 0 ? std::optional<qint64>(granule * 1000 / 48000) : std::nullopt;
    }
    // 128 kbit/s is 128 bits per millisecond, so 160000 bytes give 1280000 / 128 = 10000 ms. No
    // frame is read; the size alone decides.
    if (mime == QLatin1String("audio/mpeg")) return qint64(bytes.size()) * 8 / 128;
    return std::nullopt;
}

// Gives 64 lower-case hex digits, the same form reserve demands of a client's digest, so seeded
// and reserved media compare alike.
QString digestOf(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A record as the client reads it.
Json recordJson(const Json &row) {
    Json record = Json::object();
    for (const char *key : {"id", "workspace_id", "connection_id", "kind", "audio_mode", "status", "source_path",
                            "storage_path", "bucket", "mime", "byte_size", "duration_ms", "file_name", "sha256"})
        record[key] = json::member(row, key);
    return record;
}

// Prepares a stored source: the ready file beside it, named by its digest.
std::optional<Json> prepareRecord(StandinServer &server, const Json &row) {
    // Nothing is written until the source has been read, so a medium whose upload has not arrived
    // keeps its status and can be prepared later.
    const std::optional<QByteArray> source = server.storage().objectBytes(kBucket, text(row, "source_path"));
    if (!source) return std::nullopt;
    const QString workspace = text(row, "workspace_id");
    const QString id = text(row, "id");
    const QString mime = text(row, "mime");
    // The digest is taken from the stored bytes, so the path changes with the content. It has the
    // form workspace/id/ready.digest.extension, next to the source.
    const QString path = workspace + QLatin1Char('/') + id + QStringLiteral("/ready.") + digestOf(*source) +
                         QLatin1Char('.') + extensionOf(mime);
    // The ready file holds the same bytes as the source; there is no conversion. It is stored
    // before the row turns ready, so a ready row already has its file.
    server.putObject(kBucket, path, *source, mime.toUtf8());
    // Sets the fields that a step is checked against later: storedSteps accepts a medium only when
    // its status is ready and its storage_path equals the step's. The size becomes that of the
    // stored bytes.
    Json patch = Json{{"status", "ready"}, {"storage_path", path}, {"bucket", kBucket}, {"byte_size", qint64(source->size())}};
    const QString kind = text(row, "kind");
    // Images and PDFs keep their duration untouched.
    if (kind == QLatin1String("audio") || kind == QLatin1String("video")) {
        const std::optional<qint64> duration = durationMsOf(mime, *source);
        // An unreadable duration is stored as null and does not stop the medium from becoming
        // ready.
        patch["duration_ms"] = duration ? Json(*duration) : Json();
    }
    const Json updated = server.updateRows(kMedia, [id](const Json &r) { return text(r, "id") == id; }, patch, kChat);
    // If no row was updated the result is empty, just as for a missing source, so callers have a
    // single failure to handle.
    return updated.empty() ? std::nullopt : std::optional<Json>(updated.front());
}

// Finds or creates the record for a file before its bytes are uploaded. Repeating the call with
// the same file is harmless and returns the same record, which lets a client resume an interrupted
// upload.
Response reserve(StandinServer &server, const Request &request) {
    const Json p = params(request);
    const QString workspace = text(p, "p_workspace_id");
    if (auto refused = refusal(server, request, workspace, true)) return *refused;
    const QString connection = text(p, "p_connection_id");
    if (!isUuid(connection)) return badUuid(connection);
    if (!isChannelOf(server, workspace, connection))
        return refuse(400, "P0001", QStringLiteral("connection not available for this workspace"));
    // Capitals are refused, since digests are compared as plain text below and two spellings of
    // one digest would create two records.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    const QString sha = text(p, "p_sha256");
    const QString kind = text(p, "p_kind");
    const QString mode = text(p, "p_audio_mode");
    const QString mime = text(p, "p_mime");
    const Json &bytes = json::member(p, "p_bytes");
    const bool kindOk = kind == QLatin1String("image") || kind == QLatin1String("video") ||
                        kind == QLatin1String("audio") || kind == QLatin1String("pdf");
    // Audio must say whether it is a voice note or an audio file; other kinds must say "none"
    // explicitly, as an omitted mode reads as empty and is refused.
    const bool modeOk = kind == QLatin1String("audio")
                            ? (mode == QLatin1String("voice") || mode == QLatin1String("audio"))
                            : mode == QLatin1String("none");
    // The integer test comes before the range test because the number is only read once its type
    // is known. Sizes from 1 to kMediumMaxBytes pass.
    if (!digest.match(sha).hasMatch() || !kindOk || !modeOk || extensionOf(mime).isEmpty() ||
        !bytes.is_number_integer() || bytes.get<qint64>() < 1 || bytes.get<qint64>() > kMediumMaxBytes)
        return refuse(400, "22023", QStringLiteral("invalid media reservation"));
    // Compares the same five fields that the table declares unique. File name, type and size are
    // not part of the match, so a file sent again under a new name returns the earlier record with
    // its earlier name.
    for (const Json &row : server.tables().view(kChat, kMedia)) {
        if (text(row, "workspace_id") != workspace || text(row, "connection_id") != connection ||
            text(row, "sha256") != sha || text(row, "kind") != kind || text(row, "audio_mode") != mode)
            continue;
        Json known = row;
        // A source already stored is being prepared.
        if (text(known, "status") == QLatin1String("reserved") &&
            server.storage().objectBytes(kBucket, text(known, "source_path"))) {
            // Only a reserved record moves on to processing; one already processing or ready is
            // returned unchanged. The ready status is left to prepare, so this answer tells the
            // client that its upload has arrived.
            const QString id = text(known, "id");
            const Json updated = server.updateRows(kMedia, [id](const Json &r) { return text(r, "id") == id; },
                                                   Json{{"status", "processing"}}, kChat);
            if (!updated.empty()) known = updated.front();
        }
        return Response::json(recordJson(known));
    }
    // The id is chosen here and not left to the column default, because source_path contains it
    // and must be part of the same insert.
    const QString id = uuid::v4();
    const Json row = Json{{"id", id},
                          {"workspace_id", workspace},
                          {"connection_id", connection},
                          {"sha256", sha},
                          {"kind", kind},
                          {"audio_mode", mode},
                          {"file_name", text(p, "p_file_name")},
                          {"mime", mime},
                          {"status", "reserved"},
                          {"source_path", workspace + QLatin1Char('/') + id + QStringLiteral("/source.") + extensionOf(mime)},
                          {"bucket", kBucket},
                          {"byte_size", bytes.get<qint64>()}};
    QString error;
    const std::optional<Json> stored = server.insertRow(kMedia, row, kChat, &error);
    // A refused insert is reported as a unique violation with the table's own message.
    if (!stored) return refuse(409, "23505", error);
    return Response::json(recordJson(*stored));
}

// Any active agent may ask, not only owners and admins, and asking changes nothing. A medium of
// another workspace gives the same 404 as an unknown one.
Response status(StandinServer &server, const Request &request) {
    const Json p = params(request);
    const QString workspace = text(p, "p_workspace_id");
    if (auto refused = refusal(server, request, workspace, false)) return *refused;
    const QString id = text(p, "p_media_id");
    if (!isUuid(id)) return badUuid(id);
    const std::optional<Json> row = mediaRow(server, workspace, id);
    if (!row) return refuse(404, "P0002", QStringLiteral("media not found"));
    return Response::json(recordJson(*row));
}

// Runs as a function and not as an RPC, so it differs from the handlers above: field names have no
// p_ prefix, errors are {ok:false, error} bodies, and it checks id and role itself instead of
// calling refusal.
Response prepare(StandinServer &server, const Request &request) {
    if (request.method != "POST") return Response::json(Json{{"error", "method_not_allowed"}}, 405);
    const Json p = params(request);
    const QString workspace = text(p, "workspace_id");
    if (!isUuid(workspace)) return Response::json(Json{{"ok", false}, {"error", "invalid_workspace"}}, 400);
    const std::optional<QString> role = callerRole(server, request, workspace);
    if (!role || (*role != QLatin1String("owner") && *role != QLatin1String("admin")))
        return Response::json(Json{{"ok", false}, {"error", "forbidden"}}, 403);
    const QString id = text(p, "media_id");
    // A malformed id is not looked up and ends in the same 404 as an unknown one.
    const std::optional<Json> row = isUuid(id) ? mediaRow(server, workspace, id) : std::nullopt;
    if (!row) return Response::json(Json{{"ok", false}, {"error", "media_not_found"}}, 404);
    // Makes repeated calls cheap: a ready medium is returned without touching storage. Any other
    // status, reserved included, goes on to preparation.
    if (text(*row, "status") == QLatin1String("ready")) return Response::json(Json{{"ok", true}, {"media", recordJson(*row)}});
    const std::optional<Json> ready = prepareRecord(server, *row);
    // 409 and not 404, because the record exists and the same call can succeed once the source is
    // stored.
    if (!ready) return Response::json(Json{{"ok", false}, {"error", "source_missing"}}, 409);
    return Response::json(Json{{"ok", true}, {"media", recordJson(*ready)}});
}

// The steps of an upsert: media steps must point at ready media of the workspace.
std::optional<Json> storedSteps(StandinServer &server, const QString &workspace, const Json &steps) {
    // A sequence needs at least one step, and a single bad step refuses the whole list, so no
    // partial list is stored.
    if (!steps.is_array() || steps.empty()) return std::nullopt;
    Json stored = Json::array();
    for (const Json &step : steps) {
        if (!step.is_object()) return std::nullopt;
        Json copy = step;
        // The channel is worked out again by snapshotStep at each read. A client that sends back a
        // step from a snapshot would otherwise have an old value stored.
        copy.erase("channel");
        // Only "text" is exempt, so a step with a missing or unknown type must also point at a
        // ready medium.
        if (text(step, "type") != QLatin1String("text")) {
            // The path has to agree with the record as well as the id, so a step cannot name one
            // medium and another one's file.
            const std::optional<Json> media = mediaRow(server, workspace, text(step, "media_id"));
            if (!media || text(*media, "status") != QLatin1String("ready") ||
                text(*media, "storage_path") != text(step, "storage_path"))
                return std::nullopt;
        }
        stored.push_back(copy);
    }
    return stored;
}

// Creates or replaces a sequence under an id that the client chooses, so sending the same request
// twice leaves one sequence and not two.
Response upsert(StandinServer &server, const Request &request) {
    const Json p = params(request);
    const QString workspace = text(p, "p_workspace_id");
    if (auto refused = refusal(server, request, workspace, true)) return *refused;
    const QString id = text(p, "p_sequence_id");
    const QString connection = text(p, "p_connection_id");
    if (!isUuid(id)) return badUuid(id);
    if (!isUuid(connection)) return badUuid(connection);
    if (!isChannelOf(server, workspace, connection))
        return refuse(400, "P0001", QStringLiteral("connection not available for this workspace"));
    const Json &payload = json::member(p, "p_payload");
    const QString name = text(payload, "name").trimmed();
    // Steps are checked against the media table before anything is written, so a refused payload
    // leaves the stored sequence as it was.
    const std::optional<Json> steps = storedSteps(server, workspace, json::member(payload, "steps"));
    if (!payload.is_object() || name.isEmpty() || !steps || !json::member(payload, "triggers").is_array())
        return refuse(400, "22023", QStringLiteral("invalid sequence payload"));
    // Triggers and steps are replaced as a whole, not merged. The field archived_at is absent on
    // purpose of the update: editing an archived sequence leaves it archived.
    const Json fields = Json{{"workspace_id", workspace},
                             {"connection_id", connection},
                             {"name", name},
                             {"is_active", json::member(payload, "is_active") == Json(true)},
                             {"stop_cancels_pending", json::member(payload, "stop_cancels_pending") != Json(false)},
                             {"triggers", json::member(payload, "triggers")},
                             {"steps", *steps}};
    if (sequenceRow(server, workspace, id)) {
        // The predicate tests the id alone; the workspace has already been settled by the lookup
        // just before it.
        server.updateRows(kSequences, [id](const Json &r) { return text(r, "id").compare(id, Qt::CaseInsensitive) == 0; },
                          fields, kChat);
    } else {
        Json row = fields;
        // Stored in lower case, while lookups ignore case, so a later call may spell the id either
        // way.
        row["id"] = id.toLower();
        QString error;
        if (!server.insertRow(kSequences, row, kChat, &error)) return refuse(409, "23505", error);
    }
    return Response::json(acknowledgement(workspace));
}

Response archive(StandinServer &server, const Request &request) {
    const Json p = params(request);
    const QString workspace = text(p, "p_workspace_id");
    if (auto refused = refusal(server, request, workspace, true)) return *refused;
    const QString id = text(p, "p_sequence_id");
    if (!isUuid(id)) return badUuid(id);
    const Json &archived = json::member(p, "p_archived");
    // A missing value is refused too, so a call without the flag neither archives nor restores.
    if (!archived.is_boolean()) return refuse(400, "22023", QStringLiteral("p_archived must be a boolean"));
    if (!sequenceRow(server, workspace, id)) return refuse(404, "P0002", QStringLiteral("sequence not found"));
    // Archiving also switches the sequence off. Restoring clears only the date, so the sequence
    // comes back inactive and needs an upsert to run again. Archiving twice moves the date to the
    // later call.
    const Json patch = archived.get<bool>()
                           ? Json{{"archived_at", server.clock().now().toIsoUtc()}, {"is_active", false}}
                           : Json{{"archived_at", nullptr}};
    server.updateRows(kSequences, [id](const Json &r) { return text(r, "id").compare(id, Qt::CaseInsensitive) == 0; },
                      patch, kChat);
    return Response::json(acknowledgement(workspace));
}

Response duplicate(StandinServer &server, const Request &request) {
    const Json p = params(request);
    const QString workspace = text(p, "p_workspace_id");
    if (auto refused = refusal(server, request, workspace, true)) return *refused;
    const QString id = text(p, "p_sequence_id");
    if (!isUuid(id)) return badUuid(id);
    const std::optional<Json> original = sequenceRow(server, workspace, id);
    if (!original) return refuse(404, "P0002", QStringLiteral("sequence not found"));
    // Starts from the whole stored row, so what is not overwritten below, such as connection and
    // triggers, carries over.
    Json copy = *original;
    copy["id"] = uuid::v4();
    // The suffix has 8 characters and the cut comes after it: a name of 112 keeps it whole, one of
    // 115 ends in " (cop", and one of 120 is unchanged.
    copy["name"] = (text(*original, "name") + QStringLiteral(" (copie)")).left(120);
    // The copy starts switched off and unarchived whatever the original's state, so two sequences
    // with the same triggers do not both become live.
    copy["is_active"] = false;
    copy["archived_at"] = nullptr;
    Json steps = Json::array();
    const Json &stored = json::member(*original, "steps");
    if (stored.is_array())
        for (Json step : stored) {
            // The loop works on a copy of each step, so the original keeps its ids. The media_id
            // is left alone: both sequences share the same prepared files.
            step["id"] = uuid::v4();
            steps.push_back(step);
        }
    copy["steps"] = steps;
    QString error;
    if (!server.insertRow(kSequences, copy, kChat, &error)) return refuse(409, "23505", error);
    return Response::json(acknowledgement(workspace));
}

Response enabledSet(StandinServer &server, const Request &request) {
    const Json p = params(request);
    const QString workspace = text(p, "p_workspace_id");
    if (auto refused = refusal(server, request, workspace, true)) return *refused;
    const Json &enabled = json::member(p, "p_enabled");
    if (!enabled.is_boolean()) return refuse(400, "22023", QStringLiteral("p_enabled must be a boolean"));
    const Json settings = settingsOf(server, workspace);
    // Only switching on depends on the dispatcher; switching off is possible at any time.
    if (enabled.get<bool>() && json::member(settings, "dispatcher_ready") != Json(true))
        return refuse(409, "P0001", QStringLiteral("automation_dispatcher_not_ready"));
    const Json updated = server.updateRows(
        kSettings, [workspace](const Json &r) { return text(r, "workspace_id") == workspace; },
        Json{{"enabled", enabled.get<bool>()}}, kChat);
    // Reached when the workspace has no settings row. The defaults say the dispatcher is not
    // ready, so switching on was already refused above and the row created here records the
    // switched-off state.
    if (updated.empty()) {
        Json row = settings;
        row["enabled"] = enabled.get<bool>();
        server.insertRow(kSettings, row, kChat);
    }
    return Response::json(acknowledgement(workspace));
}

void declareTables(StandinServer &server) {
    TableSpec settings;
    // Keyed by workspace, so each has at most one settings row.
    settings.primaryKey = {QStringLiteral("workspace_id")};
    settings.columns = {ColumnSpec::plain(QStringLiteral("workspace_id")),
                        ColumnSpec::withDefault(QStringLiteral("enabled"), false),
                        ColumnSpec::withDefault(QStringLiteral("dispatcher_ready"), false),
                        ColumnSpec::withDefault(QStringLiteral("studio_ready"), false),
                        ColumnSpec::withDefault(QStringLiteral("legacy_profile_count"), 0),
                        ColumnSpec::now(QStringLiteral("updated_at"))};
    server.declareTable(kSettings, settings, kChat);
    TableSpec sequences;
    // The defaults matter to inserts that leave fields out: a new sequence is inactive, unarchived
    // and cancels pending sends when stopped.
    sequences.columns = {ColumnSpec::uuid(QStringLiteral("id")),
                         ColumnSpec::plain(QStringLiteral("workspace_id")),
                         ColumnSpec::plain(QStringLiteral("connection_id")),
                         ColumnSpec::plain(QStringLiteral("name")),
                         ColumnSpec::withDefault(QStringLiteral("is_active"), false),
                         ColumnSpec::withDefault(QStringLiteral("stop_cancels_pending"), true),
                         ColumnSpec::plain(QStringLiteral("archived_at")),
                         ColumnSpec::withDefault(QStringLiteral("triggers"), Json::array()),
                         ColumnSpec::withDefault(QStringLiteral("steps"), Json::array()),
                         ColumnSpec::now(QStringLiteral("created_at")),
                         ColumnSpec::now(QStringLiteral("updated_at"))};
    server.declareTable(kSequences, sequences, kChat);
    TableSpec media;
    media.columns = {ColumnSpec::uuid(QStringLiteral("id")),
                     ColumnSpec::plain(QStringLiteral("workspace_id")),
                     ColumnSpec::plain(QStringLiteral("connection_id")),
                     ColumnSpec::plain(QStringLiteral("sha256")),
                     ColumnSpec::plain(QStringLiteral("kind")),
                     ColumnSpec::withDefault(QStringLiteral("audio_mode"), "none"),
                     ColumnSpec::plain(QStringLiteral("file_name")),
                     ColumnSpec::plain(QStringLiteral("mime")),
                     ColumnSpec::withDefault(QStringLiteral("status"), "reserved"),
                     ColumnSpec::plain(QStringLiteral("source_path")),
                     ColumnSpec::plain(QStringLiteral("storage_path")),
                     ColumnSpec::withDefault(QStringLiteral("bucket"), kBucket),
                     ColumnSpec::plain(QStringLiteral("byte_size")),
                     ColumnSpec::plain(QStringLiteral("duration_ms")),
                     ColumnSpec::now(QStringLiteral("created_at"))};
    // One record per file, channel and use. The same bytes reserved for another connection, or as
    // audio instead of a voice note, get a record of their own. Keep this in step with the
    // comparison in reserve.
    media.unique = {{QStringLiteral("workspace_id"), QStringLiteral("connection_id"), QStringLiteral("sha256"),
                     QStringLiteral("kind"), QStringLiteral("audio_mode")}};
    server.declareTable(kMedia, media, kChat);
}

// A medium of the seed, stored and prepared as an import would leave it.
Json seededMedia(StandinServer &server, const QString &workspace, const QString &connection, const char *kind,
                 const QString &mime, const QString &fileName, const QByteArray &bytes,
                 const char *audioMode = "none") {
    // Derived from the workspace and file name, so the id is the same at each start. Two seeded
    // files of one workspace therefore need different names.
    const QString id = uuid::v5(workspace, QStringLiteral("automation-media:") + fileName);
    const QString source = workspace + QLatin1Char('/') + id + QStringLiteral("/source.") + extensionOf(mime);
    // The source has to be stored first, because prepareRecord reads it back from the bucket.
    server.putObject(kBucket, source, bytes, mime.toUtf8());
    server.insertRow(kMedia,
                     Json{{"id", id}, {"workspace_id", workspace}, {"connection_id", connection},
                          {"sha256", digestOf(bytes)}, {"kind", kind}, {"audio_mode", audioMode}, {"file_name", fileName},
                          {"mime", mime}, {"status", "processing"}, {"source_path", source}, {"byte_size", qint64(bytes.size())}},
                     kChat);
    // Reads the row back from the table, so that preparation works on the stored form with its
    // column defaults.
    Json row;
    for (const Json &r : server.tables().view(kChat, kMedia))
        if (text(r, "id") == id) row = r;
    // A failed preparation gives a null value, which the seeding code tests for and leaves out
    // instead of stopping.
    return prepareRecord(server, row).value_or(Json());
}

// Copies the file's facts from the prepared record, so the step's storage_path equals the record's
// and the step passes the check in storedSteps if a client sends it back.
Json mediaStep(const QString &id, int position, const char *type, const Json &media) {
    Json step{{"id", id},
                {"type", type},
                {"position", position},
                {"storage_path", json::member(media, "storage_path")},
                {"file_name", json::member(media, "file_name")},
                {"mime", json::member(media, "mime")},
                {"byte_size", json::member(media, "byte_size")},
                {"duration_ms", json::member(media, "duration_ms")},
                {"media_id", json::member(media, "id")},
                {"bucket", kBucket}};
    // The conversion makes this a comparison of text and not of pointers. Steps of other types
    // carry no audio_mode at all.
    if (QByteArray(type) == "audio") step["audio_mode"] = json::member(media, "audio_mode");
    return step;
}

// A quick reply's attachment entry for a prepared medium, as the client stores it.
Json quickReplyEntry(const Json &media, const char *type, qint64 sortOrder, const char *audioMode = nullptr) {
    // The path and url fields both hold the storage path inside the bucket, not a web address, and
    // the type appears under two names with the same value.
    Json entry{{"bucket", kBucket},
               {"path", json::member(media, "storage_path")},
               {"url", json::member(media, "storage_path")},
               {"name", json::member(media, "file_name")},
               {"type", type},
               {"media_type", json::member(media, "mime")},
               {"mime", json::member(media, "mime")},
               {"sort_order", sortOrder},
               {"media_id", json::member(media, "id")},
               {"connection_id", json::member(media, "connection_id")},
               {"byte_size", json::member(media, "byte_size")}};
    if (audioMode) entry["audio_mode"] = audioMode;
    return entry;
}

// Douala's quick replies with media ready in the workspace media bucket (an image, a video, a
// PDF and a voice note), a reply of the Kavelin catalogue and a system default.
void seedQuickReplyMedia(StandinServer &server, const QString &douala, const Json &image, const Json &video) {
    const QString table = QStringLiteral("quick_replies");
    // This table is declared elsewhere, so without it the replies and the media made only for them
    // are left out.
    if (!server.tables().has(kChat, table)) return;
    const Json pdf = seededMedia(server, douala, kDoualaChannel, "pdf", QStringLiteral("application/pdf"),
                                 QStringLiteral("conditions-livraison.pdf"),
                                 seed_media::pdf(QStringLiteral("Conditions de livraison"),
                                                 {QStringLiteral("Livraison en 24 à 48 h à Douala et Yaoundé.")}));
    const Json voice = seededMedia(server, douala, kDoualaChannel, "audio", QStringLiteral("audio/ogg"),
                                   QStringLiteral("message-accueil.ogg"), seed_media::oggOpusVoiceNote(2400));
    // Ids come from the workspace and a fixed name, so tests can rely on the same reply ids at
    // each start.
    const auto id = [&douala](const char *name) { return uuid::v5(douala, QString::fromLatin1(name)); };
    const QString at = server.clock().now().toIsoUtc();
    Json media = Json::array();
    if (!image.is_null()) media.push_back(quickReplyEntry(image, "image", 0));
    // Taking the position from the list's size keeps the order free of gaps: if the image failed,
    // the video gets 0 and not 1.
    if (!video.is_null()) media.push_back(quickReplyEntry(video, "video", qint64(media.size())));
    if (!pdf.is_null()) media.push_back(quickReplyEntry(pdf, "pdf", qint64(media.size())));
    if (!voice.is_null()) media.push_back(quickReplyEntry(voice, "audio", qint64(media.size()), "voice"));
    server.insertRow(table,
                     Json{{"id", id("quick-reply:rentree")}, {"workspace_id", douala}, {"channel", "all"}, {"shortcut", "rentree"},
                          {"title", "Offre de la rentrée"},
                          {"content", "Voici notre offre de la rentrée en images, la vidéo de démonstration et nos conditions."},
                          {"is_active", true}, {"sort_order", 95}, {"last_used_at", nullptr}, {"updated_at", at},
                          {"media", media}},
                     kChat);
    // Marked as not editable and without media, unlike the reply above, which carries neither a
    // source nor a can_edit field.
    server.insertRow(table,
                     Json{{"id", id("quick-reply:catalogue-suivi")}, {"workspace_id", douala}, {"channel", "all"},
                          {"shortcut", "suivi-commande"}, {"title", "Suivi de commande"},
                          {"content", "Votre commande est en préparation. Nous vous envoyons le numéro de suivi dès l’expédition."},
                          {"is_active", true}, {"sort_order", 15}, {"last_used_at", nullptr}, {"updated_at", at},
                          {"media", Json::array()}, {"source", "kavelin"}, {"can_edit", false}},
                     kChat);
    server.insertRow(table,
                     Json{{"id", id("quick-reply:systeme-absence")}, {"workspace_id", douala}, {"channel", "all"},
                          {"shortcut", "absence"}, {"title", "Message d’absence"},
                          {"content", "Merci pour votre message. Notre équipe vous répond dès la réouverture."},
                          {"is_active", true}, {"sort_order", 12}, {"last_used_at", nullptr}, {"updated_at", at},
                          {"media", Json::array()}, {"system_code", "away_message"}},
                     kChat);
}

// Sets up contrasting workspaces: one running with a live and an archived sequence, and others
// whose automation cannot be switched on yet.
void seed(StandinServer &server, const QString &bafoussamOwner) {
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    const QString yaounde = QString::fromLatin1(seed_workspace::kServiceClientYaounde);
    // The argument becomes the agent's user_id, which callerRole compares with the token's
    // subject. With an empty one, neither the workspace nor its agent is created, though its
    // settings row below still is.
    if (!bafoussamOwner.isEmpty()) {
        server.insertRow(QStringLiteral("workspaces"),
                         Json{{"id", kBafoussam}, {"name", "Atelier Bafoussam"}, {"slug", "atelier-bafoussam"},
                              {"time_zone", "Africa/Douala"}, {"created_at", "2026-02-02T08:00:00Z"},
                              {"country_code", "CM"}, {"currency", "XAF"}},
                         kChat);
        server.insertRow(QStringLiteral("agents"),
                         Json{{"id", kBafoussamOwnerAgent}, {"workspace_id", kBafoussam}, {"user_id", bafoussamOwner},
                              {"email", "atelier@kavelin.test"}, {"display_name", "Rose Fotso"}, {"role", "owner"},
                              {"active", true}},
                         kChat);
    }
    // The only seeded workspace with a ready dispatcher, so enabledSet can switch it both ways.
    server.insertRow(kSettings, Json{{"workspace_id", douala}, {"enabled", true}, {"dispatcher_ready", true},
                                     {"studio_ready", true}, {"legacy_profile_count", 2}}, kChat);
    // With dispatcher_ready false, switching on is answered with 409
    // automation_dispatcher_not_ready.
    server.insertRow(kSettings, Json{{"workspace_id", yaounde}, {"enabled", false}, {"dispatcher_ready", false},
                                     {"studio_ready", true}, {"legacy_profile_count", 0}}, kChat);
    server.insertRow(kSettings, Json{{"workspace_id", kBafoussam}, {"enabled", false}, {"dispatcher_ready", false},
                                     {"studio_ready", false}, {"legacy_profile_count", 0}}, kChat);

    // The image and the video are prepared once and used twice, in a quick reply and in the live
    // sequence, under the same media ids.
    const Json image = seededMedia(server, douala, kDoualaChannel, "image", QStringLiteral("image/png"),
                                   QStringLiteral("catalogue-rentree.png"), seed_media::png(480, 320, 3));
    const Json video = seededMedia(server, douala, kDoualaChannel, "video", QStringLiteral("video/mp4"),
                                   QStringLiteral("demonstration-produit.mp4"), seededVideoClip(2));
    const auto stableId = [&douala](const char *name) { return uuid::v5(douala, QString::fromLatin1(name)); };
    seedQuickReplyMedia(server, douala, image, video);
    // The text step comes first at position 0; each step after it takes the list's current size.
    // With every medium prepared, the image is 1, the video 2, the voice note 3 and the PDF 4.
    Json steps = Json::array({Json{{"id", stableId("automation-step:prix:text")},
                                   {"type", "text"},
                                   {"position", 0},
                                   {"content", "Bonjour ! Voici nos prix de la rentrée, livraison comprise à Douala."}}});
    if (!image.is_null()) steps.push_back(mediaStep(stableId("automation-step:prix:image"), int(steps.size()), "image", image));
    if (!video.is_null()) steps.push_back(mediaStep(stableId("automation-step:prix:video"), int(steps.size()), "video", video));
    // A voice note and a price list: the live sequence holds every kind of step.
    const Json voice = seededMedia(server, douala, kDoualaChannel, "audio", QStringLiteral("audio/ogg"),
                                   QStringLiteral("message-vocal.ogg"), seed_media::oggOpusVoiceNote(2000), "voice");
    const Json prices = seededMedia(server, douala, kDoualaChannel, "pdf", QStringLiteral("application/pdf"),
                                    QStringLiteral("tarifs-rentree.pdf"),
                                    seed_media::pdf(QStringLiteral("Tarifs de la rentree"),
                                                    {QStringLiteral("Livraison comprise a Douala.")}));
    if (!voice.is_null()) steps.push_back(mediaStep(stableId("automation-step:prix:voice"), int(steps.size()), "audio", voice));
    if (!prices.is_null()) steps.push_back(mediaStep(stableId("automation-step:prix:pdf"), int(steps.size()), "pdf", prices));
    // Inserted directly into the table, without the checks of upsert, so steps must already name
    // ready media; this is why the media are prepared first. The two triggers cover both match
    // scopes.
    server.insertRow(kSequences,
                     Json{{"id", stableId("automation-sequence:prix")},
                          {"workspace_id", douala},
                          {"connection_id", kDoualaChannel},
                          {"name", "Prix de la rentrée"},
                          {"is_active", true},
                          {"stop_cancels_pending", true},
                          {"triggers", Json::array({Json{{"value", "PRIX"}, {"match_scope", "button_or_text"}},
                                                    Json{{"value", "TARIFS"}, {"match_scope", "button_only"}}})},
                          {"steps", steps}},
                     kChat);
    // The archived counterpart: inactive, without triggers, and with stop_cancels_pending stored
    // as false, so that a snapshot shows the value that is not the default.
    server.insertRow(kSequences,
                     Json{{"id", stableId("automation-sequence:soldes")},
                          {"workspace_id", douala},
                          {"connection_id", kDoualaChannel},
                          {"name", "Soldes de janvier"},
                          {"is_active", false},
                          {"stop_cancels_pending", false},
                          {"archived_at", "2026-02-01T09:00:00Z"},
                          {"triggers", Json::array()},
                          {"steps", Json::array({Json{{"id", stableId("automation-step:soldes:text")},
                                                      {"type", "text"},
                                                      {"position", 0},
                                                      {"content", "Les soldes sont terminées, merci de votre visite."}}})}},
                     kChat);
}

} // namespace workspace_automation_rpcs

std::shared_ptr<WorkspaceAutomationScript> installWorkspaceAutomationRpcs(StandinServer &server,
                                                                          const QString &bafoussamOwner) {
    using namespace workspace_automation_rpcs;
    // Held jointly by the handlers and the caller, so a test can queue answers, rewrites and
    // delays after the installation and they take effect on the next request.
    const auto script = std::make_shared<WorkspaceAutomationScript>();
    // Tables that already exist are neither declared nor seeded again, so a second installation
    // keeps their rows. The handlers are registered in either case.
    if (!server.tables().has(kChat, kSettings)) {
        declareTables(server);
        seed(server, bafoussamOwner);
    }
    // The handlers run after this function has returned, so they keep a pointer to the server,
    // which must outlive them.
    StandinServer *self = &server;
    // The scripted answer first, else the model's, through the test's rewrite.
    const auto serve = [self, script](const QString &name, Response (*handler)(StandinServer &, const Request &)) {
        return [self, script, name, handler](const Request &request) {
            QList<Response> &next = script->nextAnswers[name];
            // A queued answer is used up by one request and goes out as it is: the handler does
            // not run, so no role is checked and no row changes, and neither rewrite nor delay
            // applies.
            if (!next.isEmpty()) return next.takeFirst();
            Response response = handler(*self, request);
            const auto rewrite = script->rewrite.constFind(name);
            // Only successful answers with a readable JSON body are rewritten; refusals from the
            // handler pass through unchanged.
            if (rewrite != script->rewrite.constEnd() && response.status == 200)
                if (const std::optional<Json> body = json::parse(response.body)) response.body = json::dump((*rewrite)(*body));
            // Each delay serves one request that reached the handler, refusals included. Requests
            // met by a queued answer leave the delays in place.
            QList<qint64> &delays = script->delays[name];
            if (!delays.isEmpty()) response.withDelay(delays.takeFirst());
            return response;
        };
    };
    const auto rpc = [&](const char *name, Response (*handler)(StandinServer &, const Request &)) {
        // The same name registers the handler and keys its script entries, so a test addresses an
        // RPC by the name the client calls.
        const QString key = QString::fromLatin1(name);
        server.onRpc(key, serve(key, handler), kChat);
    };
    rpc("kavelin_workspace_automation_snapshot_v2", [](StandinServer &s, const Request &request) {
        const QString workspace = text(params(request), "p_workspace_id");
        if (auto refused = refusal(s, request, workspace, false)) return *refused;
        // Rows are matched to the workspace with regard to case, while the role check ignores it.
        // Lower case lets an id sent in capitals find rows stored in lower case.
        return Response::json(snapshot(s, workspace.toLower()));
    });
    rpc("kavelin_workspace_automation_sequence_upsert_v2", &upsert);
    rpc("kavelin_workspace_automation_sequence_archive_v1", &archive);
    rpc("kavelin_workspace_automation_sequence_duplicate_v1", &duplicate);
    rpc("kavelin_workspace_automation_enabled_set_v1", &enabledSet);
    rpc("kavelin_workspace_media_reserve_v2", &reserve);
    rpc("kavelin_workspace_media_status_v2", &status);
    // Registered as a function without a schema, yet wrapped like the RPCs, so its answers can be
    // scripted under the function's name.
    server.onFunction(kFunctionName, serve(kFunctionName, &prepare));
    return script;
}

} // namespace standin
