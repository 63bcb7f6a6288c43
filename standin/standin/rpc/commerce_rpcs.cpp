#include "standin/rpc/commerce_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/row_values.h"
#include "standin/rpc/rich_media_seed.h"
#include "standin/seed_media.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "standin/storage_service.h"

#include "runtime/ids/uuid.h"

#include <QStringList>

namespace standin {
namespace commercerpcs {

// Registrations live in schema "chat", next to the conversations. The countries, manifests,
// statuses and manual replies are looked up in "public", so a has() check must name the schema
// that matches its table.
const QString kChat = QStringLiteral("chat");
const QString kCountries = QStringLiteral("commerce_countries");
const QString kManifests = QStringLiteral("commerce_sequence_manifests");
const QString kStatuses = QStringLiteral("country_yes_statuses");
const QString kManualReplies = QStringLiteral("country_yes_manual_replies");
const QString kRegistrations = QStringLiteral("country_sequence_registrations");
// Commerce tools a workspace has configured beyond its quick actions (the support contact has no
// inbox button of its own): rows of workspace_id, code and is_active.
const QString kTools = QStringLiteral("commerce_tools");
// Ends in a slash because file names are appended directly. manifestFor and seedAssets both build
// their paths from it, which keeps the manifest pointing at objects that exist.
const QString kAssetFolder = QStringLiteral("sequences/qvtr-2026-12/");

// The shared row readers, under the names this file reads with.
constexpr auto text = &rows::rawText;
using rows::activeFlag;

// The code is either a Postgres SQLSTATE such as 22P02 or one of PostgREST's own PGRST codes. Both
// are plain ASCII, so Latin-1 loses nothing.
Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// Ids are compared without regard to case, since the same uuid may arrive in upper or lower case.
// A missing table gives the same answer as an unknown id. The row is returned as a copy, so a
// caller may keep it across later table writes.
std::optional<Json> conversationOf(StandinServer &server, const QString &id) {
    if (!server.tables().has(kChat, QStringLiteral("conversations"))) return std::nullopt;
    for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations")))
        if (text(row, "id").toLower() == id.toLower()) return row;
    return std::nullopt;
}

// One agent row must satisfy all three conditions together: the token's user, this workspace and
// the active flag. Being active in another workspace, or inactive in this one, does not count.
bool isAgentOf(StandinServer &server, const Request &request, const QString &workspaceId) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return false;
    const QString userId = text(claims, "sub");
    // The empty check comes before the comparison so that a token without a subject cannot match
    // an agent row whose user_id also reads as empty.
    if (userId.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return false;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (text(agent, "user_id") == userId && text(agent, "workspace_id").toLower() == workspaceId.toLower() &&
            activeFlag(agent, "active"))
            return true;
    return false;
}

// The parameters, exactly `allowed`; else the database's refusal.
std::optional<Response> checkParameters(const Request &request, const QStringList &allowed, Json &params) {
    const auto body = request.json();
    // An array, a bare value or an unparsable body stops here. The loop below needs an object,
    // because it asks each entry for its key.
    if (!body || !body->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    // Only unknown names are refused; a missing one passes, so each handler must cope with an
    // absent parameter itself. For example, p_conversation_id together with p_foo gives 404
    // PGRST202, while {} passes every list. An empty list, as in readReminders, accepts nothing
    // but {}.
    for (auto entry = body->begin(); entry != body->end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return refuse(404, "PGRST202",
                          QStringLiteral("Could not find the function with parameter %1 in the schema cache")
                              .arg(QString::fromStdString(entry.key())));
    // Assigned only after every name has passed. From here on params is certain to be an object,
    // which the later find() and value() calls depend on.
    params = *body;
    return std::nullopt;
}

// The conversation the call names, once the caller is one of its workspace's agents.
struct Scope {
    Json conversation;
    // Kept in lower case. enabledTools, countriesOf and manifestOf lower only the row's side of
    // the comparison, so an id passed to them in upper case would match nothing.
    QString workspaceId;
};
// Checks run from form to existence to membership, each with its own error: a malformed id gives
// 22P02, an unknown one P0001, and a caller who is no agent 42501. Membership has to come last
// because the workspace is known only from the conversation row. The scope is already filled when
// membership fails, so callers must return on a refusal and not use it. The function name serves
// only the permission message.
std::optional<Response> scopeOf(StandinServer &server, const Request &request, const Json &params, const char *function,
                                Scope &scope) {
    const QString id = text(params, "p_conversation_id");
    if (!uuid::isUuid(id)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(id));
    const std::optional<Json> conversation = conversationOf(server, id);
    if (!conversation) return refuse(400, "P0001", QStringLiteral("CONVERSATION_NOT_FOUND"));
    scope.conversation = *conversation;
    scope.workspaceId = text(*conversation, "workspace_id").toLower();
    if (!isAgentOf(server, request, scope.workspaceId))
        return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(QLatin1String(function)));
    return std::nullopt;
}

// Joins two sources, the active quick actions and the active rows of commerce_tools. The set drops
// duplicates, so a code present in both is reported once. workspaceId must already be in lower
// case.
QSet<QString> enabledTools(StandinServer &server, const QString &workspaceId) {
    QSet<QString> tools;
    const Json actions = server.tables().has(kChat, QStringLiteral("quick_actions"))
                             ? server.tableRows(QStringLiteral("quick_actions"), kChat)
                             : Json::array();
    for (const Json &row : actions) {
        if (text(row, "workspace_id").toLower() != workspaceId || !activeFlag(row, "is_active")) continue;
        const QString code = text(row, "code");
        // Quick actions can hold codes that are not commerce tools; those are dropped here. Rows
        // of commerce_tools get no such filter, so a new tool code works there without a change to
        // this list, but as a quick action it must be added here.
        if (code == QLatin1String("country_sequence") || code == QLatin1String("payment_options") ||
            code == QLatin1String("ombrevo") || code == QLatin1String("web") || code == QLatin1String("support_contact"))
            tools.insert(code);
    }
    if (server.tables().has(QStringLiteral("public"), kTools))
        for (const Json &row : server.tableRows(kTools))
            if (text(row, "workspace_id").toLower() == workspaceId && activeFlag(row, "is_active")) tools.insert(text(row, "code"));
    return tools;
}

// Inactive countries are included; context passes their is_active value on to the caller. Table
// order is kept, and detectedCountry relies on it when more than one prefix fits.
QList<Json> countriesOf(StandinServer &server, const QString &workspaceId) {
    QList<Json> out;
    if (!server.tables().has(QStringLiteral("public"), kCountries)) return out;
    for (const Json &row : server.tableRows(kCountries))
        if (text(row, "workspace_id").toLower() == workspaceId) out.append(row);
    return out;
}

std::optional<QString> detectedCountry(StandinServer &server, const Scope &scope) {
    // The customer's number: the stored phone, else a WhatsApp handle, which is the number itself.
    QString number = text(scope.conversation, "contact_phone");
    const QString handle = text(scope.conversation, "contact_handle");
    // A handle without a leading plus is taken as a name rather than a number and is ignored. A
    // stored phone that is not blank takes priority over the handle.
    if (number.trimmed().isEmpty() && handle.startsWith(QLatin1Char('+'))) number = handle;
    QString digits;
    // Spaces, the plus and punctuation go, so that the prefix test sees digits only: "+237 6 90 00
    // 00 01" becomes "237690000001", which starts with "237" and gives CM. A local number such as
    // "690000001", or one written with a leading "00", matches none of the seeded prefixes.
    for (const QChar c : number)
        if (c.isDigit()) digits.append(c);
    for (const Json &country : countriesOf(server, scope.workspaceId)) {
        const QString code = text(country, "phone_code");
        // Every string starts with the empty string, so without the first test a country lacking a
        // phone code would claim every customer. The first country that fits wins.
        if (!code.isEmpty() && digits.startsWith(code)) return text(country, "code_iso2");
    }
    return std::nullopt;
}

// Gives the chat its commerce menu: the enabled tools, the workspace's countries and the country
// guessed from the customer's number. The long texts are not part of it; payload delivers those
// for one chosen country.
Response context(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request, {QStringLiteral("p_conversation_id"), QStringLiteral("p_workspace_id")}, params))
        return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, params, "kavelin_commerce_context_v1", scope)) return *refusal;
    // The workspace is an optional cross-check. Absent or null skips it, while any other value
    // must equal the conversation's own workspace, ignoring case.
    const auto pinned = params.find("p_workspace_id");
    if (pinned != params.end() && !pinned->is_null() && text(params, "p_workspace_id").toLower() != scope.workspaceId)
        return refuse(403, "42501", QStringLiteral("WORKSPACE_MISMATCH"));
    Json actions = Json::array();
    QStringList tools = enabledTools(server, scope.workspaceId).values();
    // A QSet has no stable order, so the codes are sorted to make equal data give equal replies.
    tools.sort();
    for (const QString &code : tools) actions.push_back(Json{{"code", code.toStdString()}});
    Json countries = Json::array();
    for (const Json &country : countriesOf(server, scope.workspaceId)) {
        Json row = Json::object();
        // Copies only these columns, which keeps full_text and the row id out of the reply. The
        // contains() test is required because reading a missing key from a const object is
        // undefined in the JSON library.
        for (const char *key : {"code_iso2", "name", "label", "phone_code", "currency", "is_active"})
            if (country.contains(key)) row[key] = country[key];
        countries.push_back(std::move(row));
    }
    // No match is sent as an explicit null, so detected_iso2 is present in every successful reply.
    const std::optional<QString> detected = detectedCountry(server, scope);
    return Response::json(Json{{"workspace_id", scope.workspaceId.toStdString()},
                               {"conversation_id", text(scope.conversation, "id").toStdString()},
                               {"detected_iso2", detected ? Json(detected->toStdString()) : Json(nullptr)},
                               {"actions", actions},
                               {"countries", countries}});
}

// The code must match exactly, so "cm" does not find CM. is_active is not consulted, which means
// payload and manualRequest also accept an inactive country.
std::optional<Json> countryRow(StandinServer &server, const QString &workspaceId, const QString &iso) {
    for (const Json &country : countriesOf(server, workspaceId))
        if (text(country, "code_iso2") == iso) return country;
    return std::nullopt;
}

std::optional<Json> manifestOf(StandinServer &server, const QString &workspaceId, const QString &iso) {
    if (!server.tables().has(QStringLiteral("public"), kManifests)) return std::nullopt;
    // A matching row without a manifest ends the search with a JSON null inside a filled optional.
    // That is why payload tests is_object() as well as the optional itself.
    for (const Json &row : server.tableRows(kManifests))
        if (text(row, "workspace_id").toLower() == workspaceId && text(row, "country_iso2") == iso) return row.value("manifest", Json());
    return std::nullopt;
}

// Delivers what is needed to send one tool for one country. The tool is checked before the
// country, so a call with both wrong reports COMMERCE_ACTION_NOT_CONFIGURED. A country is required
// for every action, not only for the sequence.
Response payload(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request,
                                       {QStringLiteral("p_conversation_id"), QStringLiteral("p_action"), QStringLiteral("p_country_iso2")},
                                       params))
        return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, params, "kavelin_commerce_payload_v1", scope)) return *refusal;
    const QString action = text(params, "p_action");
    const QString iso = text(params, "p_country_iso2");
    if (!enabledTools(server, scope.workspaceId).contains(action))
        return refuse(400, "P0001", QStringLiteral("COMMERCE_ACTION_NOT_CONFIGURED"));
    const std::optional<Json> country = countryRow(server, scope.workspaceId, iso);
    if (!country) return refuse(400, "P0001", QStringLiteral("UNSUPPORTED_COUNTRY"));
    Json promo = Json::object();
    // Columns the row lacks are left out rather than sent as null. A promo without payment_block
    // means the payment section is to be found in full_text itself.
    for (const char *key : {"full_text", "payment_block", "country_updated_at", "config_updated_at"})
        if (country->contains(key)) promo[key] = (*country)[key];
    Json reply{{"workspace_id", scope.workspaceId.toStdString()},
               {"country_iso2", iso.toStdString()},
               {"product_name", "Formation QVTR"},
               {"promo", promo}};
    // Only the country sequence needs the media list. Other actions succeed without a manifest row
    // and get a reply without that key.
    if (action == QLatin1String("country_sequence")) {
        const std::optional<Json> manifest = manifestOf(server, scope.workspaceId, iso);
        if (!manifest || !manifest->is_object()) return refuse(400, "P0001", QStringLiteral("COUNTRY_SEQUENCE_MANIFEST_NOT_FOUND"));
        reply["manifest"] = *manifest;
    }
    return Response::json(reply);
}

Response status(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request, {QStringLiteral("p_conversation_id")}, params)) return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, params, "country_yes_conversation_status_v1", scope)) return *refusal;
    const QString id = text(scope.conversation, "id");
    if (server.tables().has(QStringLiteral("public"), kStatuses))
        for (const Json &row : server.tableRows(kStatuses))
            if (text(row, "conversation_id").toLower() == id.toLower()) {
                // The row is const, so the table's own id is removed from a copy. The remaining
                // columns go out as stored, which lets a test set any state by writing a row.
                Json out = row;
                out.erase("id");
                return Response::json(out);
            }
    // A conversation without a status row counts as idle, with sending allowed and nothing sent
    // yet, so no row is needed for the normal case.
    return Response::json(Json{{"conversation_id", id.toStdString()},
                               {"robot_state", "idle"},
                               {"manual_send_blocked", false},
                               {"existing_sequence_message_count", 0}});
}

// Stores the text under a fresh id and returns that id. Earlier registrations are not looked up,
// so repeating a call writes a second row with a different id.
Response registerSequence(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request, {QStringLiteral("p_conversation_id"), QStringLiteral("p_text")}, params))
        return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, params, "kavelin_register_country_sequence_v1", scope)) return *refusal;
    const QString id = uuid::v4();
    Json row{{"id", id.toStdString()},
             {"workspace_id", scope.workspaceId.toStdString()},
             {"conversation_id", text(scope.conversation, "id").toStdString()},
             {"text", text(params, "p_text").toStdString()},
             {"registered_at", server.clock().now().toIsoUtc().toStdString()}};
    if (!server.insertRow(kRegistrations, row, kChat)) return refuse(500, "XX000", QStringLiteral("registration not written"));
    return Response::json(Json{{"ok", true}, {"registration_id", id.toStdString()}});
}

// Does its own lookup instead of using scopeOf, because its errors differ: a caller who is no
// agent gets FORBIDDEN, and a malformed id is simply CONVERSATION_NOT_FOUND. The order of the
// checks decides which error wins: blocked conversation, then unsupported country, then a sequence
// already running, and last the prepared reply.
Response manualRequest(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(
            request, {QStringLiteral("p_conversation_id"), QStringLiteral("p_country_iso2"), QStringLiteral("p_dry_run")}, params))
        return *refusal;
    const QString id = text(params, "p_conversation_id");
    const std::optional<Json> conversation = conversationOf(server, id);
    if (!conversation) return refuse(400, "P0001", QStringLiteral("CONVERSATION_NOT_FOUND"));
    const QString workspaceId = text(*conversation, "workspace_id").toLower();
    if (!isAgentOf(server, request, workspaceId)) return refuse(403, "42501", QStringLiteral("FORBIDDEN"));
    // Either column can mark the block. Only a JSON true counts; a missing column, null or the
    // number 1 does not.
    if (conversation->value("blocked", Json(false)) == Json(true) || conversation->value("is_blocked", Json(false)) == Json(true))
        return refuse(400, "P0001", QStringLiteral("CONVERSATION_BLOCKED"));
    if (!countryRow(server, workspaceId, text(params, "p_country_iso2")))
        return refuse(400, "P0001", QStringLiteral("COUNTRY_UNSUPPORTED"));
    if (server.tables().has(QStringLiteral("public"), kStatuses))
        for (const Json &row : server.tableRows(kStatuses))
            if (text(row, "conversation_id").toLower() == id.toLower() && row.value("manual_send_blocked", Json(false)) == Json(true)) {
                // The caller is told one of two states. A robot_state of "processing" in any case
                // gives PROCESSING, and every other value, including none, gives PENDING.
                const QString state = text(row, "robot_state").toUpper();
                return refuse(400, "P0001", state == QLatin1String("PROCESSING") ? QStringLiteral("PROCESSING") : QStringLiteral("PENDING"));
            }
    if (server.tables().has(QStringLiteral("public"), kManualReplies))
        for (const Json &row : server.tableRows(kManualReplies))
            if (text(row, "conversation_id").toLower() == id.toLower()) {
                // A prepared row can stand for either outcome. With an error_code it becomes a 400
                // carrying that code and message, otherwise its reply is sent as it is, or {} if
                // it has none. The first row for the conversation in table order is used.
                if (!json::member(row, "error_code").is_null())
                    return Response::postgrestError(400, text(row, "error_code"), text(row, "error_message"));
                return Response::json(row.value("reply", Json::object()));
            }
    // With no prepared row the request is answered successfully but marked as not handled and not
    // accepted.
    return Response::json(Json{{"handled", false}, {"accepted", false}, {"conversation_id", id.toStdString()}});
}

// All members point at string literals, so nothing is owned or freed. Names, flags and payment
// lines contain UTF-8 and must be read with fromUtf8; iso2 is plain ASCII.
struct SeedCountry {
    const char *iso2;
    const char *name;
    const char *phoneCode;
    const char *flag;
    const char *operators; // the payment lines
    const char *paymentBlock; // nullptr: the text's own section
};

// Côte d'Ivoire is the one entry with a separate payment block. It puts Wave first and adds a Moov
// Money line that the full text lacks, so a reader can tell which of the two sources was used.
const SeedCountry kSeedCountries[] = {
    {"CM", "Cameroun", "237", "🇨🇲", "Orange Money : 6 90 00 00 01\nMTN MoMo : 6 70 00 00 02", nullptr},
    {"CI", "Côte d'Ivoire", "225", "🇨🇮", "Orange Money : 07 00 00 00 03\nWave : 05 00 00 00 04",
     "Wave : 05 00 00 00 04\nOrange Money : 07 00 00 00 03\nMoov Money : 01 00 00 00 05"},
    {"SN", "Sénégal", "221", "🇸🇳", "Wave : 77 000 00 06\nOrange Money : 78 000 00 07", nullptr},
    {"GA", "Gabon", "241", "🇬🇦", "Airtel Money : 074 00 00 08", nullptr},
};

// All three values are filled in by one arg() call, so a percent sign inside a value is not taken
// for a placeholder. For CM the first line becomes "*FORMATION QVTR – CAMEROUN* 🇨🇲", and the
// operators' lines land under the payment heading.
QString fullText(const SeedCountry &country) {
    return QStringLiteral("*FORMATION QVTR – %1* %2\n"
                          "Bonjour ! Notre formation complète en ligne vous accompagne pas à pas : vidéos, fiches et suivi "
                          "personnalisé pendant 8 semaines.\n"
                          "Prix de lancement : 45 000 FCFA, payable en deux fois.\n"
                          "\n"
                          "*MOYEN DE PAIEMENT* 💰\n"
                          "%3\n"
                          "\n"
                          "*INSCRIPTION*\n"
                          "Envoyez-nous la capture de votre paiement ici et nous activons votre accès le jour même.")
        .arg(QString::fromUtf8(country.name).toUpper(), QString::fromUtf8(country.flag), QString::fromUtf8(country.operators));
}

// The manifest is the same for every country. Both expected counts come from kProofCount, the
// bound of the loop above them, so they stay in step with the proofs list: with 4 proofs the step
// count would be 7.
Json manifestFor() {
    Json proofs = Json::array();
    for (int i = 1; i <= commerce_seed::kProofCount; ++i)
        proofs.push_back(Json{{"storage_path", (kAssetFolder + QStringLiteral("preuve-%1.png").arg(i)).toStdString()},
                              {"mime", "image/png"}});
    return Json{{"version", commerce_seed::kManifestVersion},
                {"bucket", commerce_seed::kBucket},
                {"intro_video", Json{{"storage_path", (kAssetFolder + QStringLiteral("presentation.mp4")).toStdString()},
                                     {"name", "presentation.mp4"},
                                     {"mime", "video/mp4"}}},
                {"voice_note_source", Json{{"storage_path", (kAssetFolder + QStringLiteral("note-vocale.ogg")).toStdString()},
                                           {"mime", "audio/ogg"},
                                           {"prepared", true}}},
                {"proofs", proofs},
                {"expected_sequence_steps", 3 + commerce_seed::kProofCount},
                {"expected_proof_count", commerce_seed::kProofCount}};
}

// Creates only what is missing, so rows already in a table survive and repeated calls do no harm.
// The reminders table is not created here; reminderRow does that on first use.
void ensureTables(StandinServer &server) {
    if (!server.tables().has(QStringLiteral("public"), kCountries)) server.setTable(kCountries, Json::array());
    if (!server.tables().has(QStringLiteral("public"), kManifests)) server.setTable(kManifests, Json::array());
    if (!server.tables().has(QStringLiteral("public"), kStatuses)) server.setTable(kStatuses, Json::array());
    if (!server.tables().has(QStringLiteral("public"), kManualReplies)) server.setTable(kManualReplies, Json::array());
    if (!server.tables().has(kChat, kRegistrations)) server.setTable(kRegistrations, Json::array(), kChat);
}

// The file names, the folder and the proof numbering from 1 must stay equal to those in
// manifestFor, or the manifest would name objects that were never stored.
void seedAssets(StandinServer &server) {
    const QString bucket = QString::fromLatin1(commerce_seed::kBucket);
    server.setBucketPublic(bucket, true);
    server.putObject(bucket, kAssetFolder + QStringLiteral("presentation.mp4"), seededVideoClip(2), "video/mp4");
    server.putObject(bucket, kAssetFolder + QStringLiteral("note-vocale.ogg"), seed_media::oggOpusVoiceNote(3000), "audio/ogg");
    for (int i = 1; i <= commerce_seed::kProofCount; ++i)
        server.putObject(bucket, kAssetFolder + QStringLiteral("preuve-%1.png").arg(i), seed_media::png(360, 480, 10 + i), "image/png");
}

// The owner's Queue Payment reminders: one settings row per workspace, with the plans and
// templates the backend would compute. The caller must own the workspace (role "owner").
const QString kReminders = QStringLiteral("support_ai_queue_payment_settings");

// The reminder calls carry no workspace, so it is found through the token's user. The first active
// row with role "owner" decides; someone who owns several workspaces gets the one listed first.
// The result is in lower case, as reminderRow expects.
std::optional<QString> ownedWorkspace(StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    const QString userId = text(claims, "sub");
    if (userId.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return std::nullopt;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (text(agent, "user_id") == userId && text(agent, "role") == QLatin1String("owner") && activeFlag(agent, "active"))
            return text(agent, "workspace_id").toLower();
    return std::nullopt;
}

// The starting settings and sample results for a workspace. The id joins a fixed prefix to the
// last 12 characters of the workspace id, so the same workspace gets the same row id on every run.
Json reminderRowFor(const QString &workspaceId) {
    return Json{{"id", ("c0c0d000-0000-4000-8000-" + workspaceId.right(12)).toStdString()},
                {"workspace_id", workspaceId.toStdString()},
                {"version", 1},
                {"enabled", false},
                {"daily_hour", 10},
                {"max_followups", 3},
                {"minimum_gap_hours", 24},
                {"time_zone", "Africa/Douala"},
                {"transport_verified", true},
                {"metrics", Json{{"planned", 2}, {"ready", 1}, {"template_required", 0}}},
                {"accepted", 4},
                {"delivered", 3},
                {"ambiguous", 1},
                {"templates", Json::array({Json{{"channel", "whatsapp"}, {"state", "approved"}}})},
                {"plans", Json::array({Json{{"due_business_at", "2026-12-18 10:00"},
                                            {"reason", "READY"},
                                            {"promise_kind", "TOMORROW"},
                                            {"preview_text", "Bonjour, comme convenu hier, voici le rappel de votre paiement."}},
                                       Json{{"reason", "CONSENT_REQUIRED"}, {"promise_kind", "NO_EXPLICIT_DATE"}}})}};
}

// Splits the flat row in two: the settings go under "config", the results stay at the top level.
// The row and workspace ids are left out. Reading and saving both answer through here, so a client
// can treat the two replies alike.
Response reminderReply(const Json &row) {
    Json config = Json::object();
    for (const char *key : {"version", "enabled", "daily_hour", "max_followups", "minimum_gap_hours", "time_zone", "transport_verified"})
        if (row.contains(key)) config[key] = row[key];
    Json reply{{"config", config}};
    for (const char *key : {"metrics", "accepted", "delivered", "ambiguous", "templates", "plans"})
        if (row.contains(key)) reply[key] = row[key];
    return Response::json(reply);
}

// Creates the table when it is missing, so even a plain read can change the server's state. The
// result is a copy and does not follow later updates.
std::optional<Json> reminderRow(StandinServer &server, const QString &workspaceId) {
    if (!server.tables().has(QStringLiteral("public"), kReminders)) server.setTable(kReminders, Json::array());
    for (const Json &row : server.tableRows(kReminders))
        if (text(row, "workspace_id").toLower() == workspaceId) return row;
    return std::nullopt;
}

Response readReminders(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request, {}, params)) return *refusal;
    const std::optional<QString> workspace = ownedWorkspace(server, request);
    if (!workspace) return refuse(403, "42501", QStringLiteral("permission denied for function owner_support_ai_queue_payment_read_v1"));
    std::optional<Json> row = reminderRow(server, *workspace);
    // The first read creates the workspace's row. A save made before any row exists finds nothing
    // to compare with and is refused as STALE_VERSION.
    if (!row) {
        row = reminderRowFor(*workspace);
        server.insertRow(kReminders, *row);
    }
    return reminderReply(*row);
}

// Saves with an optimistic version check, made before the values are looked at, so an outdated
// caller gets 409 even if the settings are also invalid. All settings are validated before the
// single write, so a refused call changes nothing.
Response saveReminders(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request,
                                       {QStringLiteral("p_expected_version"), QStringLiteral("p_enabled"), QStringLiteral("p_daily_hour"),
                                        QStringLiteral("p_max_followups"), QStringLiteral("p_minimum_gap_hours")},
                                       params))
        return *refusal;
    const std::optional<QString> workspace = ownedWorkspace(server, request);
    if (!workspace) return refuse(403, "42501", QStringLiteral("permission denied for function owner_support_ai_queue_payment_save_v1"));
    const std::optional<Json> row = reminderRow(server, *workspace);
    // A missing p_expected_version reads as null, which does not equal a stored number and is
    // therefore refused too.
    if (!row || params.value("p_expected_version", Json()) != row->value("version", Json()))
        return refuse(409, "P0001", QStringLiteral("STALE_VERSION"));
    // Both limits are allowed values. A missing key, a string such as "10" or a fraction like 10.0
    // is not a JSON integer and gives nullopt. The type is tested first because get<int>() throws
    // on a string or null.
    const auto integer = [&](const char *key, int lo, int hi) -> std::optional<int> {
        const Json value = params.value(key, Json());
        if (!value.is_number_integer() || value.get<int>() < lo || value.get<int>() > hi) return std::nullopt;
        return value.get<int>();
    };
    const auto hour = integer("p_daily_hour", 0, 23);
    const auto followUps = integer("p_max_followups", 1, 20);
    // The upper limit is 720 hours, that is 30 days.
    const auto gap = integer("p_minimum_gap_hours", 1, 24 * 30);
    if (!hour || !followUps || !gap || !params.value("p_enabled", Json()).is_boolean())
        return refuse(400, "22023", QStringLiteral("INVALID_SETTINGS"));
    // Raising the version is what makes the check work: a save sent with version 1 stores 2, and a
    // second save still carrying 1 is then refused.
    const Json patch{{"version", row->value("version", Json(0)).get<int>() + 1},
                     {"enabled", params["p_enabled"]},
                     {"daily_hour", *hour},
                     {"max_followups", *followUps},
                     {"minimum_gap_hours", *gap}};
    const QString id = text(*row, "id");
    server.updateRows(kReminders, [id](const Json &r) { return r.value("id", Json("")) == Json(id.toStdString()); }, patch);
    // Reads the row again because the copy above predates the update and would return the old
    // settings. The workspace id is not part of the patch, so the lookup still finds the row.
    return reminderReply(*reminderRow(server, *workspace));
}

} // namespace commercerpcs

// Adds one country row and one manifest row per seed country. It creates the tables itself, so it
// may run before the handlers are installed. It does not look for earlier rows; the caller must
// make sure a workspace is seeded once.
void commerce_seed::seedWorkspace(StandinServer &server, const QString &workspaceId) {
    namespace c = commercerpcs;
    c::ensureTables(server);
    const QString workspace = workspaceId.toLower();
    for (const c::SeedCountry &country : c::kSeedCountries) {
        // The last four characters of the workspace plus the country code in hex make a repeatable
        // id. A workspace ending in 0001 with CM gives "0001" + "636d", padded to "000001636d",
        // and the final group becomes 00000001636d. Workspaces seeded in the same server must
        // therefore differ in their last four characters.
        const QString suffix = workspace.right(4) + QString::fromLatin1(country.iso2).toLower().toLatin1().toHex();
        Json row{{"id", (QStringLiteral("c0c0a000-0000-4000-8000-00") + suffix.rightJustified(10, QLatin1Char('0'))).toStdString()},
                 {"workspace_id", workspace.toStdString()},
                 {"code_iso2", country.iso2},
                 {"name", country.name},
                 {"label", QStringLiteral("%1 %2").arg(QString::fromUtf8(country.flag), QString::fromUtf8(country.name)).toStdString()},
                 {"phone_code", country.phoneCode},
                 {"currency", "FCFA"},
                 {"is_active", true},
                 {"full_text", c::fullText(country).toStdString()},
                 {"country_updated_at", "2026-11-30T08:00:00Z"}};
        // The key is left out when there is no separate block, since a null pointer cannot be
        // turned into a JSON string.
        if (country.paymentBlock) row["payment_block"] = country.paymentBlock;
        server.insertRow(c::kCountries, row);
        server.insertRow(c::kManifests,
                         Json{{"id", (QStringLiteral("c0c0b000-0000-4000-8000-00") + suffix.rightJustified(10, QLatin1Char('0'))).toStdString()},
                              {"workspace_id", workspace.toStdString()},
                              {"country_iso2", country.iso2},
                              {"manifest", c::manifestFor()}});
    }
}



// Rebuilds the promo straight from the seed data, without a server, using the same fullText as the
// table rows. It has no timestamps, unlike the one payload returns. An unknown or lower-case code
// gives an empty object.
Json commerce_seed::promo(const QString &iso2) {
    for (const commercerpcs::SeedCountry &country : commercerpcs::kSeedCountries)
        if (QString::fromLatin1(country.iso2) == iso2) {
            Json promo{{"full_text", commercerpcs::fullText(country).toStdString()}};
            if (country.paymentBlock) promo["payment_block"] = country.paymentBlock;
            return promo;
        }
    return Json::object();
}

// Prepares tables, files and seed rows first, then registers the handlers, so that the first call
// already finds its data.
void installCommerceRpcs(StandinServer &server) {
    namespace c = commercerpcs;
    c::ensureTables(server);
    c::seedAssets(server);
    // Rows for this workspace may already be present, from an earlier seeding for instance. One is
    // enough to skip seeding, which avoids a second set and keeps any changes made to them.
    bool seeded = false;
    for (const Json &row : server.tableRows(c::kCountries))
        if (c::text(row, "workspace_id") == QLatin1String(seed_workspace::kBoutiqueDouala)) seeded = true;
    // Seeds only if the workspace itself exists, so a server set up without it gets no countries
    // that belong to nobody.
    if (!seeded && server.tables().has(c::kChat, QStringLiteral("workspaces")))
        for (const Json &workspace : server.tableRows(QStringLiteral("workspaces"), c::kChat))
            if (c::text(workspace, "id") == QLatin1String(seed_workspace::kBoutiqueDouala))
                commerce_seed::seedWorkspace(server, QString::fromLatin1(seed_workspace::kBoutiqueDouala));
    // An existing tools table is left as it is, even when empty, so a setup can switch the extra
    // tools off by creating it beforehand.
    if (!server.tables().has(QStringLiteral("public"), c::kTools)) {
        // The seeded business sends its support contact; the other has only its quick actions.
        Json tools = Json::array();
        tools.push_back(Json{{"id", "c0c0c000-0000-4000-8000-000000000001"},
                             {"workspace_id", seed_workspace::kBoutiqueDouala},
                             {"code", "support_contact"},
                             {"is_active", true}});
        server.setTable(c::kTools, tools);
    }
    // The handlers run long after this function has returned and keep only this pointer, so the
    // server must stay at the same address for as long as they can be called.
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("kavelin_commerce_context_v1"), [self](const Request &r) { return c::context(*self, r); });
    server.onRpc(QStringLiteral("kavelin_commerce_payload_v1"), [self](const Request &r) { return c::payload(*self, r); });
    server.onRpc(QStringLiteral("country_yes_conversation_status_v1"), [self](const Request &r) { return c::status(*self, r); });
    server.onRpc(QStringLiteral("country_yes_request_manual_sequence_v1"),
                 [self](const Request &r) { return c::manualRequest(*self, r); });
    server.onRpc(QStringLiteral("owner_support_ai_queue_payment_read_v1"), [self](const Request &r) { return c::readReminders(*self, r); });
    server.onRpc(QStringLiteral("owner_support_ai_queue_payment_save_v1"), [self](const Request &r) { return c::saveReminders(*self, r); });
    // The only handler registered under schema "chat", the schema its table is in. The others pass
    // no schema and use the default of onRpc.
    server.onRpc(QStringLiteral("kavelin_register_country_sequence_v1"),
                 [self](const Request &r) { return c::registerSequence(*self, r); }, c::kChat);
}

} // namespace standin
