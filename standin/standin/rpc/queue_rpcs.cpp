/*
 * Answers the follow-up queue, registration form, payment label and product search functions over
 * in-memory tables in the schemas "relance", "chat" and "galbern_api". Installing seeds the tables
 * and registers the handlers; the seeding reads conversations, messages and agents' workspaces
 * already stored, so those come first. A workspace handler reads the JSON parameters, finds the
 * bearer's workspaces, refuses a foreign one and passes the lower-cased workspace id on. The
 * routed actions and the functions called by name meet in `operate`, which relies on that check
 * having been made. Switches kept as properties on the server are read at request time and change
 * what later calls answer.
 */
#include "standin/rpc/queue_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/ids/uuid.h"

#include <QPointer>
#include <QRegularExpression>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace standin {
namespace queue_rpcs_detail {

const QString kChat = QStringLiteral("chat");
const QString kRelance = QStringLiteral("relance");
// These names are the keys of dynamic properties on the server object. The setters in `queue_rpcs`
// write them and the handlers read them on each call, so a change takes effect at the next request
// without a new install.
const char *const kExposedProperty = "kavelin.relanceExposed";
const char *const kSnapshotHangsProperty = "kavelin.qdlSnapshotHangs";
const char *const kSaveAnswerProperty = "kavelin.qdlSaveAnswer";
const char *const kPaymentAnswerProperty = "kavelin.queuePaymentAnswer";
// The namespace of the made label ids (one per workspace and name).
const QString kLabelNamespace = QStringLiteral("9c0a7e10-0000-4000-8000-0000000a11e1");

// Strings are trimmed and integers become their digits: " CM " gives "CM" and 5 gives "5". Null,
// booleans, fractions and objects give an empty string, so the callers need only an emptiness
// test.
QString textOf(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// The order of the keys is the order of preference. A key whose text is empty or blank is passed
// over like an absent one.
QString firstText(const Json &row, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (!textOf(row, key).isEmpty()) return textOf(row, key);
    return {};
}

// Two empty ids do not count as the same. Without that, a row lacking an id would match a request
// that names none.
bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

const std::vector<Json> &rowsOf(StandinServer &server, const QString &schema, const char *table) {
    // An absent table reads as an empty one. The result is a reference, so the helpers that hand a
    // row on, such as `conversationRow` and `entryOf`, return a copy of it.
    static const std::vector<Json> none;
    if (!server.tables().has(schema, QString::fromLatin1(table))) return none;
    return server.tables().view(schema, QString::fromLatin1(table));
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// The workspaces where the bearer is an active agent; empty without a valid token.
QSet<QString> callerWorkspaces(StandinServer &server, const Request &request) {
    Json claims;
    QSet<QString> workspaces;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return workspaces;
    const QString user = textOf(claims, "sub");
    for (const Json &agent : rowsOf(server, kChat, "agents")) {
        // A token without a "sub" gives an empty user, which `sameId` matches with no agent.
        if (!sameId(textOf(agent, "user_id"), user)) continue;
        const Json &active = json::member(agent, "active");
        // Only an explicit false shuts an agent out; a row without the flag, or with null, counts
        // as active.
        if (active.is_boolean() && !active.get<bool>()) continue;
        // The ids are kept in lower case, so a caller must lower-case a workspace id before it
        // looks it up in this set.
        workspaces.insert(textOf(agent, "workspace_id").toLower());
    }
    return workspaces;
}

// This looks through all workspaces. A caller that acts for one workspace has to compare the row's
// `workspace_id` itself, as `upsertFromConversation` does.
std::optional<Json> conversationRow(StandinServer &server, const QString &id) {
    for (const Json &row : rowsOf(server, kChat, "conversations"))
        if (sameId(textOf(row, "id"), id)) return row;
    return std::nullopt;
}

void ensureTable(StandinServer &server, const QString &schema, const char *table, const QStringList &key) {
    // The test matters because `setTable` is given an empty array, which must not take the place
    // of rows already stored.
    if (!server.tables().has(schema, QString::fromLatin1(table))) server.setTable(QString::fromLatin1(table), Json::array(), schema, key);
}

// The workspace's label of that name, made (and its row change raised) on first use, under the
// id and with the look the label catalogue gives it from the start.
Json ensureLabel(StandinServer &server, const QString &workspace, const QString &name, const QString &color) {
    ensureTable(server, kChat, "labels", {QStringLiteral("id")});
    // `workspace` must arrive in lower case, since it is compared with the lower-cased id of the
    // row. The name is compared exactly, so "queue delay" would not find "Queue Delay".
    for (const Json &label : rowsOf(server, kChat, "labels"))
        if (textOf(label, "workspace_id").toLower() == workspace && textOf(label, "name") == name) return label;
    // The id is computed from the workspace and the name, so the label has the same id whenever
    // and by whichever function it is first made.
    const Json row{{"id", queue_rpcs::queueLabelId(workspace, name)},
                   {"workspace_id", workspace},
                   {"name", name},
                   {"color", color},
                   {"group_name", "Suivi"},
                   {"source", "kavelin"},
                   {"can_edit", false},
                   {"created_at", server.clock().now().toIsoUtc()}};
    // When the insert hands nothing back, the row as built here is returned, so callers still get
    // an id to use.
    return server.insertRow(QStringLiteral("labels"), row, kChat).value_or(row);
}

// Puts the label on the conversation: its label row and the conversation's label ids.
void labelConversation(StandinServer &server, const Json &conversation, const QString &labelId) {
    const QString id = textOf(conversation, "id");
    QStringList ids;
    const Json &current = json::member(conversation, "label_ids");
    // The update below replaces the whole `label_ids` array, so the current ids are gathered
    // first. Leaving this out would take the conversation's other labels off.
    if (current.is_array())
        for (const Json &entry : current)
            if (entry.is_string()) ids << json::string(entry);
    // A conversation that already has the label is left untouched: no second row in
    // "conversation_labels" and no new `updated_at`. Saving the same follow-up twice relies on
    // this.
    if (ids.contains(labelId, Qt::CaseInsensitive)) return;
    ids << labelId;
    // The pair of conversation and label is the key, since one conversation can carry several
    // labels.
    ensureTable(server, kChat, "conversation_labels", {QStringLiteral("conversation_id"), QStringLiteral("label_id")});
    server.insertRow(QStringLiteral("conversation_labels"),
                     Json{{"conversation_id", id}, {"label_id", labelId}, {"workspace_id", textOf(conversation, "workspace_id")}},
                     kChat);
    // The label is held in two places, the row just inserted and this array on the conversation.
    // Both have to be written for them to agree.
    server.updateRows(
        QStringLiteral("conversations"), [&](const Json &row) { return sameId(textOf(row, "id"), id); },
        Json{{"label_ids", Json(ids)}, {"updated_at", server.clock().now().toIsoUtc()}}, kChat);
}

// The entry as the client reads it, with its label map.
Json entryAnswer(StandinServer &server, const Json &entry) {
    Json answer = entry;
    // An entry without a label id, such as one made by `createManual`, matches no label and is
    // answered without the label map.
    const QString labelId = textOf(entry, "queue_delay_label_id");
    for (const Json &label : rowsOf(server, kChat, "labels"))
        if (sameId(textOf(label, "id"), labelId))
            answer["queue_delay_label_payload"] = Json{{"id", textOf(label, "id")},
                                                       {"name", textOf(label, "name")},
                                                       {"color", textOf(label, "color")},
                                                       {"workspace_id", textOf(label, "workspace_id")}};
    return answer;
}

QString frenchAmount(double amount) {
    // The amount is rounded to a whole number, halves away from zero, before it is grouped: 1290.5
    // becomes "1291".
    const QString digits = QString::number(qint64(std::llround(amount)));
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A narrow no-break space goes wherever the number of digits left is a multiple of three.
        // For "890000" that is at index 3, which gives 890 and 000. The test on `i` keeps a space
        // from opening the text.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.append(QChar(0x202F));
        out.append(digits.at(i));
    }
    return out;
}

QString priceText(double amount, const QString &currency) { return frenchAmount(amount) + QLatin1Char(' ') + currency; }

// A value that is not a number becomes null, so an unknown amount does not turn into zero in a
// snapshot.
Json numberOrNull(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_number() ? value : Json();
}

// The Galbern price of a product in a country, as the pricing product answers it.
std::optional<Json> galbernSnapshot(StandinServer &server, const QString &country, const QString &product) {
    for (const Json &row : rowsOf(server, kRelance, "galbern_prices")) {
        // Both comparisons are exact, so "cm" finds nothing where the table holds "CM". The first
        // matching row is used.
        if (textOf(row, "country_iso2") != country || textOf(row, "product_name") != product) continue;
        const QString currency = textOf(row, "currency");
        Json snapshot{{"product_name", product},
                      {"country", country},
                      {"country_iso2", country},
                      {"country_name", textOf(row, "country_name")},
                      {"currency", currency}};
        // Each amount goes out twice, as a text to show and as the raw number. A price of 890000
        // gives `price` with the grouped digits and "FCFA", and `price_fcfa` with 890000. For
        // 1290.5 the text is rounded to 1291 while the number keeps its fraction. A missing amount
        // makes both null.
        for (const auto &[text, amount] : {std::pair<const char *, const char *>{"price", "price_fcfa"}, {"old_price", "old_price_fcfa"},
                                          {"next_price", "next_price_fcfa"}, {"three_x", "three_x_each_fcfa"},
                                          {"five_x", "five_x_each_fcfa"}}) {
            const Json value = numberOrNull(row, amount);
            snapshot[text] = value.is_number() ? Json(priceText(value.get<double>(), currency)) : Json();
            snapshot[amount] = value;
        }
        for (const char *key : {"discount_percent", "three_x_total_fcfa", "five_x_total_fcfa", "eur_rate"}) snapshot[key] = numberOrNull(row, key);
        // The capture time is the moment of this call on the server's clock, while the two times
        // below come from the price row and tell how old the price itself is.
        snapshot["captured_at"] = server.clock().now().toIsoUtc();
        snapshot["config_updated_at"] = json::member(row, "config_updated_at");
        snapshot["country_updated_at"] = json::member(row, "country_updated_at");
        snapshot["price_source"] = "galbern_auto";
        snapshot["price_is_manual"] = false;
        return snapshot;
    }
    return std::nullopt;
}

// A payload without a product name, or with a blank one, is priced as this default product.
QString productNameOf(const Json &payload) {
    const QString named = textOf(payload, "p_product_name");
    return named.isEmpty() ? QStringLiteral("Formation QVTR 2026") : named;
}

Response snapshotAnswer(StandinServer &server, const Json &payload) {
    // The country is put in upper case because `galbernSnapshot` compares exactly. A missing
    // country and a missing price are told apart by their messages, since both answer 400 with the
    // code P0001.
    const QString country = textOf(payload, "p_country_iso2").toUpper();
    if (country.isEmpty()) return refuse(400, "P0001", QStringLiteral("COUNTRY_REQUIRED"));
    const std::optional<Json> snapshot = galbernSnapshot(server, country, productNameOf(payload));
    if (!snapshot) return refuse(400, "P0001", QStringLiteral("GALBERN_PRICE_NOT_FOUND"));
    return Response::json(*snapshot);
}

Json pricingProducts(StandinServer &server) {
    Json products = Json::array();
    for (const Json &row : rowsOf(server, kRelance, "pricing_products")) products.push_back(row);
    return Json{{"products", products}};
}

// The latest entry of a conversation (removed ones only when asked).
std::optional<Json> entryOf(StandinServer &server, const QString &workspace, const QString &conversationId, bool includeRemoved) {
    std::optional<Json> found;
    for (const Json &row : rowsOf(server, kRelance, "queue_delay_entries")) {
        if (textOf(row, "workspace_id").toLower() != workspace || !sameId(textOf(row, "conversation_id"), conversationId)) continue;
        // An entry leaves the queue by getting a `removed_at`; its row stays in the table and is
        // found again only through `includeRemoved`.
        if (!includeRemoved && !json::member(row, "removed_at").is_null()) continue;
        // The times are compared as text, which follows time order as long as they share one ISO
        // UTC format. When two entries have equal times, the later row of the table wins.
        if (!found || textOf(row, "updated_at") >= textOf(*found, "updated_at")) found = row;
    }
    return found;
}

// The customer's latest texts of a conversation, oldest of them first.
Json recentIncoming(StandinServer &server, const QString &conversationId, qint64 limit, qint64 scan) {
    std::vector<Json> rows;
    for (const Json &row : rowsOf(server, kChat, "messages"))
        if (sameId(textOf(row, "conversation_id"), conversationId)) rows.push_back(row);
    // Newest first, so that the loop can stop as soon as it has enough messages.
    std::sort(rows.begin(), rows.end(), [](const Json &a, const Json &b) { return textOf(a, "created_at") > textOf(b, "created_at"); });
    Json messages = Json::array();
    qint64 scanned = 0;
    for (const Json &row : rows) {
        // `scan` bounds how many messages are looked at, whoever sent them, and `limit` how many
        // are kept. With a limit of 3 and a scan of 120, three customer texts older than the 120
        // newest messages are not found.
        if (++scanned > scan || qint64(messages.size()) >= limit) break;
        if (textOf(row, "direction") != QLatin1String("inbound") || textOf(row, "body").isEmpty()) continue;
        // Inserting at the front turns the newest-first walk into an oldest-first answer. With
        // texts of 10:01, 10:02 and 10:03 and a limit of 2, the answer is 10:02 and then 10:03.
        messages.insert(messages.begin(), Json{{"id", textOf(row, "id")}, {"text", textOf(row, "body")}, {"created_at", json::member(row, "created_at")}});
    }
    return Json{{"messages", messages}};
}

Json offerCandidates(StandinServer &server, const QString &conversationId, qint64 limit) {
    Json candidates = Json::array();
    // Candidates keep the table's order, and those past the limit are left out without notice in
    // the answer.
    for (const Json &row : rowsOf(server, kRelance, "qdl_offer_candidates"))
        if (sameId(textOf(row, "conversation_id"), conversationId) && qint64(candidates.size()) < limit) candidates.push_back(row);
    return Json{{"candidates", candidates}};
}

qint64 limitOf(const Json &params, const char *key, qint64 fallback) {
    const Json &value = json::member(params, key);
    // A given limit is held between 1 and 500, so 0 becomes 1 and 9000 becomes 500. The fallback
    // applies when the value is absent or not an integer, and is used as passed.
    return value.is_number_integer() ? std::clamp<qint64>(value.get<qint64>(), 1, 500) : fallback;
}

// The entry's price fields: the Galbern price of its country and product, or the agent's own.
void putPrice(StandinServer &server, Json &values, const Json &payload, const QString &country, const QString &product) {
    const QString source = textOf(payload, "p_price_source");
    values["price_source"] = source.isEmpty() ? QStringLiteral("galbern_auto") : source;
    // A price counts as manual when a source is named and it is not "galbern_auto". An empty
    // source therefore means the automatic price.
    values["price_is_manual"] = !source.isEmpty() && source != QLatin1String("galbern_auto");
    // Each column is read from the payload under its name with "p_" in front. All are assigned on
    // each save, so an update does not keep an earlier offer or manual amount that the new payload
    // leaves out.
    for (const char *key : {"manual_discount_percent", "manual_price_fcfa", "manual_base_price_fcfa", "conversation_offer_message_id",
                            "conversation_offer_message_source", "conversation_offer_excerpt", "conversation_offer_message_created_at"})
        values[key] = json::member(payload, (std::string("p_") + key).c_str());
    // The catalogue price is captured even when the agent's own price is used, so the entry holds
    // both. It is null when the product has no price in that country.
    const std::optional<Json> snapshot = galbernSnapshot(server, country, product);
    values["galbern_snapshot"] = snapshot ? *snapshot : Json();
}

const QStringList &entryColumns() {
    // The table's declaration and `newEntry` share this list, so a column added here reaches both.
    static const QStringList columns{
        "id", "workspace_id", "conversation_id", "phone_e164", "phone_norm", "first_name", "display_name", "country_iso2",
        "country_name", "due_date", "due_at", "comment", "agent_comment", "status", "galbern_snapshot", "price_source",
        "price_is_manual", "selected_offer_snapshot", "manual_discount_percent", "manual_price_fcfa", "manual_base_price_fcfa",
        "conversation_offer_message_id", "conversation_offer_message_source", "conversation_offer_message_created_at",
        "conversation_offer_excerpt", "queue_delay_label_id", "removed_at", "lead_source", "metadata", "created_at", "updated_at"};
    return columns;
}

Json newEntry(const QString &workspace, const Instant &now) {
    Json row = Json::object();
    // All columns are set to null first, so a new row has the full set of keys whatever the caller
    // fills in afterwards. The lines below then replace the ones that need a value.
    for (const QString &column : entryColumns()) row[column.toStdString()] = Json();
    row["id"] = uuid::v4();
    row["workspace_id"] = workspace;
    row["status"] = "active";
    row["created_at"] = now.toIsoUtc();
    row["updated_at"] = now.toIsoUtc();
    // These two start as empty objects, not as null, so a reader can look up keys in them straight
    // away.
    row["metadata"] = Json::object();
    row["selected_offer_snapshot"] = Json::object();
    return row;
}

// Saves the follow-up of a conversation: one that is still in the queue is updated, otherwise a
// new one is made. The checks come before any write, so a refused call leaves no label and no
// entry behind.
Response upsertFromConversation(StandinServer &server, const QString &workspace, const Json &payload) {
    const Instant now = server.clock().now();
    const QString conversationId = textOf(payload, "p_conversation_id");
    const std::optional<Json> conversation = conversationRow(server, conversationId);
    if (!conversation) return refuse(400, "P0001", QStringLiteral("CONVERSATION_NOT_FOUND"));
    // The workspace was matched to the caller, but the conversation was found by its id alone.
    // This comparison ties the two together.
    if (textOf(*conversation, "workspace_id").toLower() != workspace)
        return refuse(400, "P0001", QStringLiteral("RELANCE_QDL_WORKSPACE_MISMATCH"));
    const QString phone = firstText(*conversation, {"contact_phone", "phone", "phone_e164"});
    const QString name = firstText(*conversation, {"contact_name", "display_name"});
    if (phone.isEmpty()) return refuse(400, "P0001", QStringLiteral("PHONE_REQUIRED"));
    // An absent country falls back on "CM" here, whereas `createManual` refuses the call.
    const QString country = textOf(payload, "p_country_iso2").isEmpty() ? QStringLiteral("CM") : textOf(payload, "p_country_iso2");
    const QString product = productNameOf(payload);
    // The label has to exist before the entry is built, because the entry stores its id.
    const Json label = ensureLabel(server, workspace, QStringLiteral("Queue Delay"), QStringLiteral("#F97316"));
    // Removed entries are not looked at, so saving a conversation whose follow-up was removed
    // makes a new entry instead of bringing the old one back.
    const std::optional<Json> existing = entryOf(server, workspace, conversationId, false);
    // An update starts from the stored row, so what the payload does not cover, such as `id`,
    // `status` and `created_at`, keeps its value.
    Json values = existing ? *existing : newEntry(workspace, now);
    values["conversation_id"] = textOf(*conversation, "id");
    values["phone_e164"] = phone;
    // Only a leading plus sign is dropped: "+237600" becomes "237600". Spaces inside the number
    // stay.
    values["phone_norm"] = phone.startsWith(QLatin1Char('+')) ? phone.mid(1) : phone;
    const QString first = textOf(payload, "p_first_name");
    // Without a given first name, the first word of the contact's name is used: "Jean Mbarga"
    // gives "Jean".
    values["first_name"] = first.isEmpty() ? name.section(QLatin1Char(' '), 0, 0) : first;
    values["display_name"] = name;
    values["country_iso2"] = country;
    values["country_name"] = json::member(payload, "p_country_name");
    values["due_date"] = json::member(payload, "p_due_date");
    values["due_at"] = json::member(payload, "p_due_at");
    values["comment"] = textOf(payload, "p_comment");
    const Json &updateAgent = json::member(payload, "p_update_agent_comment");
    // On an existing entry the agent's comment changes only when the payload asks for it with a
    // true `p_update_agent_comment`. A new entry takes the payload's comment in any case.
    if (!existing || (updateAgent.is_boolean() && updateAgent.get<bool>())) values["agent_comment"] = json::member(payload, "p_agent_comment");
    const Json &metadata = json::member(payload, "p_metadata");
    // The metadata is replaced as a whole, not merged, so keys of an earlier save are lost unless
    // the payload repeats them.
    values["metadata"] = metadata.is_object() ? metadata : Json::object();
    values["queue_delay_label_id"] = textOf(label, "id");
    values["updated_at"] = now.toIsoUtc();
    putPrice(server, values, payload, country, product);
    Json saved;
    if (existing) {
        const QString id = textOf(*existing, "id");
        // The whole row is passed as the patch, and the id alone selects the entry, since
        // `entryOf` has already matched the workspace.
        const Json updated = server.updateRows(QStringLiteral("queue_delay_entries"), [&](const Json &row) { return textOf(row, "id") == id; },
                                               values, kRelance);
        saved = updated.is_array() && !updated.empty() ? updated.front() : values;
    } else {
        saved = server.insertRow(QStringLiteral("queue_delay_entries"), values, kRelance).value_or(values);
    }
    // The conversation is labelled after the entry is stored, with the same label id that the
    // entry holds.
    labelConversation(server, *conversation, textOf(label, "id"));
    Json answer = entryAnswer(server, saved);
    // Scripted: an answer the client must not take as a confirmed save.
    const QString scripted = server.property(kSaveAnswerProperty).toString();
    // Only the answer is altered from here on. The stored entry and the conversation's label stay
    // as saved, so a later `queue_delay_get_v1` shows the real state.
    if (scripted == QLatin1String("other_workspace")) answer["workspace_id"] = QStringLiteral("00000000-0000-4000-8000-0000000000ff");
    if (scripted == QLatin1String("no_label")) {
        answer["queue_delay_label_id"] = Json();
        answer.erase("queue_delay_label_payload");
    }
    return Response::json(answer);
}

// One entry per request id: a retried save answers the entry it made.
std::optional<Json> entryOfRequest(StandinServer &server, const QString &workspace, const QString &requestId) {
    // A save without a request id is never taken for a retry, so sending it twice makes two
    // entries.
    if (requestId.isEmpty()) return std::nullopt;
    for (const Json &row : rowsOf(server, kRelance, "queue_delay_entries"))
        if (textOf(row, "workspace_id").toLower() == workspace && textOf(json::member(row, "metadata"), "client_request_id") == requestId)
            return row;
    return std::nullopt;
}

// Makes an entry that belongs to no conversation: `conversation_id` and `queue_delay_label_id`
// stay null and no label is put anywhere.
Response createManual(StandinServer &server, const QString &workspace, const Json &payload) {
    const Instant now = server.clock().now();
    const Json &metadata = json::member(payload, "p_metadata");
    // The retry test comes before the other checks, so a repeated request id gets the first entry
    // back even if the rest of the payload has changed.
    if (const std::optional<Json> again = entryOfRequest(server, workspace, textOf(metadata, "client_request_id")))
        return Response::json(entryAnswer(server, *again));
    const QString phone = textOf(payload, "p_phone");
    if (phone.isEmpty()) return refuse(400, "P0001", QStringLiteral("PHONE_REQUIRED"));
    const QString country = textOf(payload, "p_country_iso2");
    if (country.isEmpty()) return refuse(400, "P0001", QStringLiteral("COUNTRY_REQUIRED"));
    Json values = newEntry(workspace, now);
    values["phone_e164"] = phone;
    values["phone_norm"] = phone.startsWith(QLatin1Char('+')) ? phone.mid(1) : phone;
    values["display_name"] = textOf(payload, "p_full_name");
    values["first_name"] = textOf(payload, "p_full_name").section(QLatin1Char(' '), 0, 0);
    values["country_iso2"] = country;
    values["country_name"] = textOf(payload, "p_country_name");
    values["due_date"] = json::member(payload, "p_due_date");
    values["due_at"] = json::member(payload, "p_due_at");
    values["comment"] = textOf(payload, "p_comment");
    values["agent_comment"] = textOf(payload, "p_agent_comment");
    values["lead_source"] = textOf(payload, "p_lead_source");
    values["metadata"] = metadata.is_object() ? metadata : Json::object();
    // The payload is constant, so a copy takes the changed source. A numeric manual price makes
    // the source "manual_amount" whatever the payload named, and `putPrice` then marks the price
    // as manual.
    Json price = payload;
    if (json::member(payload, "p_manual_price_fcfa").is_number()) price["p_price_source"] = "manual_amount";
    putPrice(server, values, price, country, productNameOf(payload));
    const Json saved = server.insertRow(QStringLiteral("queue_delay_entries"), values, kRelance).value_or(values);
    return Response::json(entryAnswer(server, saved));
}

// The sales catalog of a workspace: its shops and the products sold in the country.
Json salesCatalog(StandinServer &server, const QString &workspace, const Json &params) {
    const QString store = textOf(params, "p_store_id");
    const QString source = textOf(params, "p_source");
    const QString country = textOf(params, "p_country_iso2").toUpper();
    Json stores = Json::array(), products = Json::array();
    // The shop and source filters narrow the products only; the shops of the workspace are listed
    // in full.
    for (const Json &row : rowsOf(server, kRelance, "sales_stores"))
        if (textOf(row, "workspace_id").toLower() == workspace)
            stores.push_back(Json{{"store_id", textOf(row, "id")}, {"store_name", textOf(row, "name")}, {"source", textOf(row, "source")}});
    for (const Json &row : rowsOf(server, kRelance, "sales_products")) {
        if (textOf(row, "workspace_id").toLower() != workspace) continue;
        // An empty filter lets all products through. When both are given, a product has to meet
        // both.
        if ((!store.isEmpty() && textOf(row, "store_id") != store) || (!source.isEmpty() && textOf(row, "source") != source)) continue;
        Json product = row;
        product.erase("workspace_id");
        // Only products in the "galbern" mode carry a captured price, looked up by name for the
        // asked country, or for "CM" when none is given. It is null when that country has no
        // price.
        if (textOf(row, "catalog_mode") == QLatin1String("galbern")) {
            const std::optional<Json> snapshot = galbernSnapshot(server, country.isEmpty() ? QStringLiteral("CM") : country, textOf(row, "name"));
            product["price_snapshot"] = snapshot ? *snapshot : Json();
        }
        products.push_back(product);
    }
    return Json{{"workspace_id", workspace}, {"stores", stores}, {"products", products}};
}

// Stores a follow-up entry and a sales order that points to it. The request id makes it
// repeatable: a second call with the same id answers the order and the entry of the first.
Response createSalesOrder(StandinServer &server, const QString &workspace, const Json &params) {
    const Instant now = server.clock().now();
    const QString requestId = textOf(params, "p_request_id");
    if (!uuid::isUuid(requestId)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    // Both the order and its entry must be found for a call to count as a repeat. If the entry is
    // gone, the loops end and a new entry and order are made.
    for (const Json &order : rowsOf(server, kRelance, "sales_orders"))
        if (textOf(order, "workspace_id").toLower() == workspace && textOf(order, "request_id") == requestId)
            for (const Json &row : rowsOf(server, kRelance, "queue_delay_entries"))
                if (textOf(row, "id") == textOf(order, "entry_id")) {
                    Json answer = entryAnswer(server, row);
                    answer["canonical_order_id"] = textOf(order, "id");
                    answer["invoice_source_reference"] = QStringLiteral("qdelay:") + textOf(row, "id");
                    return Response::json(answer);
                }
    const Json &lines = json::member(params, "p_catalog_lines");
    if (!lines.is_array() || lines.empty()) return refuse(400, "P0001", QStringLiteral("PRODUCT_REQUIRED"));
    const QString phone = textOf(params, "p_phone");
    if (phone.isEmpty()) return refuse(400, "P0001", QStringLiteral("PHONE_REQUIRED"));
    // `putPrice` is not called here, so the entry's price columns stay null; what was sold is in
    // the order's `lines`.
    Json values = newEntry(workspace, now);
    values["phone_e164"] = phone;
    values["phone_norm"] = phone.startsWith(QLatin1Char('+')) ? phone.mid(1) : phone;
    values["display_name"] = textOf(params, "p_full_name");
    values["first_name"] = textOf(params, "p_full_name").section(QLatin1Char(' '), 0, 0);
    values["country_iso2"] = textOf(params, "p_country_iso2");
    values["country_name"] = textOf(params, "p_country_name");
    values["due_at"] = json::member(params, "p_due_at");
    // The date is the first ten characters of the time as written: "2026-12-01T09:00:00Z" gives
    // "2026-12-01". There is no time zone conversion.
    values["due_date"] = textOf(params, "p_due_at").left(10);
    values["comment"] = textOf(params, "p_comment");
    values["agent_comment"] = textOf(params, "p_agent_comment");
    values["lead_source"] = textOf(params, "p_lead_source");
    values["metadata"] = json::member(params, "p_metadata").is_object() ? json::member(params, "p_metadata") : Json::object();
    // The entry is stored first, because the order keeps the entry's id and the repeat test above
    // follows that link.
    const Json saved = server.insertRow(QStringLiteral("queue_delay_entries"), values, kRelance).value_or(values);
    const QString orderId = uuid::v4();
    server.insertRow(QStringLiteral("sales_orders"),
                     Json{{"id", orderId}, {"workspace_id", workspace}, {"request_id", requestId}, {"entry_id", textOf(saved, "id")},
                          {"lines", lines}, {"created_at", now.toIsoUtc()}},
                     kRelance);
    Json answer = entryAnswer(server, saved);
    answer["canonical_order_id"] = orderId;
    // The invoice reference is built from the entry's id, not the order's. The repeat branch
    // builds it the same way, so both answers agree.
    answer["invoice_source_reference"] = QStringLiteral("qdelay:") + textOf(saved, "id");
    return Response::json(answer);
}

// One follow-up operation of `workspace`, the caller already checked.
Response operate(StandinServer &server, const QString &workspace, const QString &operation, const Json &payload) {
    const Instant now = server.clock().now();
    // `workspace` must be in lower case here and below, since the helpers compare it with
    // lower-cased row values.
    if (operation == QLatin1String("queue_delay_upsert_from_conversation_v1")) return upsertFromConversation(server, workspace, payload);
    if (operation == QLatin1String("queue_delay_get_v1")) {
        const QString entryId = textOf(payload, "p_id");
        // An id takes precedence over a conversation. The lookup by id also finds a removed entry,
        // while the one by conversation needs `p_include_deleted` for that.
        if (!entryId.isEmpty()) {
            for (const Json &row : rowsOf(server, kRelance, "queue_delay_entries"))
                if (textOf(row, "workspace_id").toLower() == workspace && sameId(textOf(row, "id"), entryId))
                    return Response::json(entryAnswer(server, row));
            // An entry that is not found is answered with a JSON null, not with an error.
            return Response::json(Json());
        }
        const Json &deleted = json::member(payload, "p_include_deleted");
        const std::optional<Json> row =
            entryOf(server, workspace, textOf(payload, "p_conversation_id"), deleted.is_boolean() && deleted.get<bool>());
        return Response::json(row ? entryAnswer(server, *row) : Json());
    }
    if (operation == QLatin1String("queue_delay_update_v1")) {
        const QString entryId = textOf(payload, "p_id");
        // The workspace is part of the match, so the id of another workspace's entry changes
        // nothing and is answered as not found.
        const auto match = [&](const Json &row) { return textOf(row, "workspace_id").toLower() == workspace && sameId(textOf(row, "id"), entryId); };
        Json patch{{"updated_at", now.toIsoUtc()}};
        // Only keys present in the payload are written, so a partial update leaves the other
        // columns alone. Skipping two characters drops the prefix: "p_due_at" writes `due_at`. A
        // key present with null overwrites the stored value.
        for (const char *key : {"p_due_at", "p_due_date", "p_comment", "p_status"})
            if (payload.contains(key)) patch[std::string(key + 2)] = json::member(payload, key);
        // The time stamp is what takes the entry out of `entryOf`, not the status by itself. Other
        // statuses do not touch `removed_at`.
        if (textOf(payload, "p_status") == QLatin1String("removed")) patch["removed_at"] = now.toIsoUtc();
        const Json updated = server.updateRows(QStringLiteral("queue_delay_entries"), match, patch, kRelance);
        if (!updated.is_array() || updated.empty()) return refuse(400, "P0001", QStringLiteral("ENTRY_NOT_FOUND"));
        return Response::json(entryAnswer(server, updated.front()));
    }
    if (operation == QLatin1String("queue_delay_create_manual_v1")) return createManual(server, workspace, payload);
    // Both names give the same list, and the payload is not read.
    if (operation == QLatin1String("workspace_qdl_products_v1") || operation == QLatin1String("workspace_qdl_products_for_workspace_v1"))
        return Response::json(pricingProducts(server));
    if (operation == QLatin1String("workspace_qdl_price_snapshot_v1") ||
        operation == QLatin1String("workspace_qdl_price_snapshot_for_workspace_v1") ||
        operation == QLatin1String("queue_delay_galbern_snapshot_v1"))
        return snapshotAnswer(server, payload);
    // Without limits in the payload, up to 3 texts are taken from the 120 newest messages.
    if (operation == QLatin1String("queue_delay_recent_incoming_messages_v1"))
        return Response::json(recentIncoming(server, textOf(payload, "p_conversation_id"), limitOf(payload, "p_limit", 3),
                                             limitOf(payload, "p_scan_limit", 120)));
    if (operation == QLatin1String("queue_delay_conversation_offer_candidates_v1"))
        return Response::json(offerCandidates(server, textOf(payload, "p_conversation_id"), limitOf(payload, "p_limit", 7)));
    if (operation == QLatin1String("queue_delay_sales_catalog_workspace_v1")) return Response::json(salesCatalog(server, workspace, payload));
    if (operation == QLatin1String("queue_delay_sales_order_create_workspace_v1")) return createSalesOrder(server, workspace, payload);
    // A name registered in `installQueueRpcs` but not handled above would end here, so the two
    // lists have to be kept in step.
    return refuse(400, "P0001", QStringLiteral("UNKNOWN_OPERATION"));
}

bool relanceExposed(const StandinServer &server) {
    const QVariant flag = server.property(kExposedProperty);
    // A switch that was never set means exposed, so the schema "relance" is served until
    // `setRelanceExposed` turns it off.
    return !flag.isValid() || flag.toBool();
}

Response schemaNotExposed() {
    // PostgREST answers 406 with PGRST106 when a request names a schema it does not serve.
    return Response::postgrestError(406, QStringLiteral("PGRST106"),
                                    QStringLiteral("The schema must be one of the following: public, chat"));
}

// Gives a table its column names and key. An empty table has no row to show its columns, which
// matters for tables such as "sales_orders" that start without rows.
void declare(StandinServer &server, const QString &schema, const char *table, const QStringList &columns, const QStringList &key = {"id"}) {
    TableSpec spec;
    spec.primaryKey = key;
    for (const QString &column : columns) spec.columns.append(ColumnSpec::plain(column));
    server.declareTable(QString::fromLatin1(table), spec, schema);
}

Json galbernPrice(const char *product, const char *country, const char *countryName, const char *currency, double price, double old,
                  double eurRate) {
    // The instalment is the price plus its surcharge, divided by the count, rounded to the nearest
    // thousand, less 100. For 890000 in three: 890000 × 1.18 / 3 is about 350067, rounded to
    // 350000, which gives 349900. In five: 890000 × 1.29 / 5 is 229620, rounded to 230000, which
    // gives 229900.
    const auto each = [price](int count, double rate) { return std::round(price * (1 + rate) / count / 1000) * 1000 - 100; };
    const double three = each(3, 0.18), five = each(5, 0.29);
    // The id comes from the product and the country, so it is the same on each run. The discount
    // keeps one decimal: 890000 against 990000 gives 10.1. The totals are the rounded instalments
    // times their count, here 1049700 and 1149500, so they match what is paid.
    return Json{{"id", uuid::v5(kLabelNamespace, QStringLiteral("galbern|%1|%2").arg(QLatin1String(product), QLatin1String(country)))},
                {"product_name", product}, {"country_iso2", country}, {"country_name", countryName}, {"currency", currency},
                {"price_fcfa", price}, {"old_price_fcfa", old}, {"next_price_fcfa", old},
                {"discount_percent", std::round((1 - price / old) * 1000) / 10},
                {"three_x_each_fcfa", three}, {"three_x_total_fcfa", three * 3},
                {"five_x_each_fcfa", five}, {"five_x_total_fcfa", five * 5},
                {"eur_rate", eurRate}, {"config_updated_at", "2026-11-02T08:00:00Z"}, {"country_updated_at", "2026-11-20T08:00:00Z"}};
}

// The pricing product's catalogue, prices and countries; the queue, the offers found in the
// Douala business's conversations and its sales catalog. Only the follow-up screens read these.
void seedQueueDelay(StandinServer &server) {
    // Prices are an array of currency and amount. The product search reads the first element as
    // the unit price, so the array must not be empty for a price to show.
    const auto price = [](double amount) { return Json::array({Json{{"currency", "FCFA"}, {"amount", amount}}}); };
    Json workspaceProducts = Json::array();
    const QList<std::tuple<const char *, const char *, const char *, double>> rows{
        {"3d2b7a10-0000-4000-8000-000000000101", seed_workspace::kBoutiqueDouala, "Pack Beauté Éclat", 15000},
        {"3d2b7a10-0000-4000-8000-000000000102", seed_workspace::kBoutiqueDouala, "Crème Karité Bio", 6500},
        {"3d2b7a10-0000-4000-8000-000000000103", seed_workspace::kBoutiqueDouala, "Coffret Parfum Oud", 24000},
        {"3d2b7a10-0000-4000-8000-000000000104", seed_workspace::kServiceClientYaounde, "Abonnement Fibre 20 Mo", 18000},
        {"3d2b7a10-0000-4000-8000-000000000105", seed_workspace::kServiceClientYaounde, "Installation Box", 10000},
    };
    for (const auto &[id, workspace, name, amount] : rows)
        workspaceProducts.push_back(Json{{"id", id}, {"workspace_id", workspace}, {"name", name}, {"prices", price(amount)}});
    server.setTable(QStringLiteral("workspace_products"), workspaceProducts, kChat);
    // No workspace has a setting at first, so the product search answers its default mode
    // "workspace".
    server.setTable(QStringLiteral("workspace_catalog_settings"), Json::array(), kChat, {QStringLiteral("workspace_id")});

    declare(server, kRelance, "pricing_products",
            {"id", "name", "description", "currency_code", "unit_price_fcfa", "bundle_quantity", "bundle_price_fcfa", "shop_name"});
    server.setTable(QStringLiteral("pricing_products"),
                    Json::array({Json{{"id", "3d2b7a10-0000-4000-8000-000000000201"}, {"name", "Formation QVTR 2026"},
                                      {"currency_code", "FCFA"}, {"unit_price_fcfa", 990000}, {"bundle_quantity", 2}, {"bundle_price_fcfa", 1790000},
                                      {"description", "Formation complète, accès un an"}},
                                 Json{{"id", "3d2b7a10-0000-4000-8000-000000000202"}, {"name", "Coaching Galbern 2026"},
                                      {"currency_code", "FCFA"}, {"unit_price_fcfa", 450000}},
                                 Json{{"id", "3d2b7a10-0000-4000-8000-000000000203"}, {"name", "Masterclass Vente WhatsApp"},
                                      {"currency_code", "FCFA"}, {"unit_price_fcfa", 150000}}}),
                    kRelance);
    declare(server, kRelance, "galbern_prices",
            {"id", "product_name", "country_iso2", "country_name", "currency", "price_fcfa", "old_price_fcfa", "next_price_fcfa",
             "discount_percent", "three_x_each_fcfa", "three_x_total_fcfa", "five_x_each_fcfa", "five_x_total_fcfa", "eur_rate",
             "config_updated_at", "country_updated_at"});
    // These rows must be stored before the queue entries further down are built, because each of
    // those captures a price from this table.
    Json prices = Json::array();
    for (const auto &[country, name] : {std::pair<const char *, const char *>{"CM", "Cameroun"}, {"SN", "Sénégal"}, {"CI", "Côte d'Ivoire"},
                                       {"GA", "Gabon"}}) {
        prices.push_back(galbernPrice("Formation QVTR 2026", country, name, "FCFA", 890000, 990000, 655.96));
        prices.push_back(galbernPrice("Coaching Galbern 2026", country, name, "FCFA", 399000, 450000, 655.96));
    }
    // This product has a price in Cameroon only. Asking for it in another country is the way to
    // get GALBERN_PRICE_NOT_FOUND from the seeded data.
    prices.push_back(galbernPrice("Masterclass Vente WhatsApp", "CM", "Cameroun", "FCFA", 129000, 150000, 655.96));
    // The workspaces' own products are priced by Galbern too in the business's four countries,
    // 10 % under their catalog price: a conversation's form shows a captured price at once.
    for (const auto &[id, workspace, name, amount] : rows)
        for (const auto &[country, countryName] : {std::pair<const char *, const char *>{"CM", "Cameroun"}, {"SN", "Sénégal"},
                                                   {"CI", "Côte d'Ivoire"}, {"GA", "Gabon"}})
            prices.push_back(galbernPrice(name, country, countryName, "FCFA", amount * 0.9, amount, 655.96));
    // The only price that is not in FCFA. The columns ending in "_fcfa" hold an amount in the
    // row's own currency, here euros, and the rate is 1.
    prices.push_back(galbernPrice("Formation QVTR 2026", "FR", "France", "EUR", 1290.5, 1490, 1));
    server.setTable(QStringLiteral("galbern_prices"), prices, kRelance);
    declare(server, QStringLiteral("galbern_api"), "vw_countries_active",
            {"id", "code_iso2", "phone_code", "name", "label", "flag_emoji", "currency", "payment_text", "pay_via_country_iso2", "is_active",
             "updated_at"},
            {"code_iso2"});
    // The pricing product's countries: the four of the business, a EUR one, one without a rate
    // (GNF), one inactive, and two sharing the dial code 1.
    Json countries = Json::array();
    struct GalbernSeed {
        int id;
        const char *code;
        const char *dial;
        const char *name;
        const char *flag;
        const char *currency;
        bool active;
    };
    static const GalbernSeed galbernSeeds[] = {
        {1, "CM", "237", "Cameroun", "🇨🇲", "FCFA", true},      {2, "SN", "221", "Sénégal", "🇸🇳", "FCFA", true},
        {3, "CI", "225", "Côte d'Ivoire", "🇨🇮", "FCFA", true}, {4, "GA", "241", "Gabon", "🇬🇦", "FCFA", true},
        {5, "FR", "33", "France", "🇫🇷", "EUR", true},          {6, "GN", "224", "Guinée", "🇬🇳", "GNF", true},
        {7, "ML", "223", "Mali", "🇲🇱", "FCFA", false},         {8, "US", "1", "États-Unis", "🇺🇸", "USD", true},
        {9, "CA", "1", "Canada", "🇨🇦", "USD", true},
    };
    for (const GalbernSeed &c : galbernSeeds)
        countries.push_back(Json{{"id", c.id},
                                 {"code_iso2", c.code},
                                 {"phone_code", c.dial},
                                 {"name", c.name},
                                 {"label", QStringLiteral("%1 %2").arg(QString::fromUtf8(c.flag), QString::fromUtf8(c.name)).toStdString()},
                                 {"flag_emoji", c.flag},
                                 {"currency", c.currency},
                                 {"payment_text", "Mobile Money ou virement"},
                                 {"pay_via_country_iso2", nullptr},
                                 {"is_active", c.active},
                                 {"updated_at", "2026-11-30T08:00:00Z"}});
    // Countries are keyed by their ISO code and not by `id` or dial code, since two of them share
    // a dial code.
    server.setTable(QStringLiteral("vw_countries_active"), countries, QStringLiteral("galbern_api"), {QStringLiteral("code_iso2")});

    declare(server, kRelance, "queue_delay_entries", entryColumns());
    declare(server, kRelance, "qdl_offer_candidates",
            {"id", "conversation_id", "message_id", "source", "created_at", "excerpt", "raw_text", "discount_percent", "one_shot_fcfa",
             "old_price_fcfa", "three_x_each_fcfa", "three_x_total_fcfa", "five_x_each_fcfa", "five_x_total_fcfa", "parsed"});
    declare(server, kRelance, "sales_stores", {"id", "workspace_id", "name", "source"});
    declare(server, kRelance, "sales_products",
            {"catalog_item_id", "workspace_id", "store_id", "source", "name", "description", "currency_code", "sale_price_minor",
             "minor_scale", "catalog_mode", "galbern_configured"},
            {"catalog_item_id"});
    declare(server, kRelance, "sales_orders", {"id", "workspace_id", "request_id", "entry_id", "lines", "created_at"});

    // The Douala business: entries active (due today, overdue), done and removed; offers found in
    // two conversations' sent messages.
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala).toLower();
    // One instant serves all the entries, so their ages relative to each other are exact.
    const Instant now = server.clock().now();
    // The due day is taken in the machine's local time zone, while the stored time stamps are in
    // UTC. Around midnight the two can name different days.
    const QDate today = now.toDateTime().toLocalTime().date();
    Json entries = Json::array(), offers = Json::array();
    int taken = 0;
    for (const Json &conversation : rowsOf(server, kChat, "conversations")) {
        // The stored channel must be exactly "whatsapp"; other conversations of the business do
        // not count towards the four.
        if (textOf(conversation, "workspace_id").toLower() != douala || textOf(conversation, "channel") != QLatin1String("whatsapp")) continue;
        if (taken == 4) break;
        const QString phone = firstText(conversation, {"contact_phone", "phone"});
        // A conversation without a phone is passed over before the index is taken, so the roles of
        // the entries below do not shift.
        if (phone.isEmpty()) continue;
        const int index = taken++;
        // The entries are 1, 2, 3 and 4 days old. `newEntry` sets both the creation and the update
        // time from this instant.
        Json entry = newEntry(douala, now.plusMicros(-qint64(index + 1) * 24 * 3600 * 1'000'000LL));
        // This replaces the random id from `newEntry` with one derived from the conversation, so
        // the seeded entries keep their ids from run to run.
        entry["id"] = uuid::v5(kLabelNamespace, QStringLiteral("qdl|") + textOf(conversation, "id"));
        entry["conversation_id"] = textOf(conversation, "id");
        entry["phone_e164"] = phone;
        // The first character is dropped without a test, so the phone has to begin with a plus
        // sign.
        entry["phone_norm"] = phone.mid(1);
        entry["display_name"] = firstText(conversation, {"contact_name", "display_name"});
        entry["first_name"] = firstText(conversation, {"contact_name", "display_name"}).section(QLatin1Char(' '), 0, 0);
        entry["country_iso2"] = "CM";
        entry["country_name"] = "Cameroun";
        // The entry with index 1 was due two days ago; the others are due today.
        entry["due_date"] = today.addDays(index == 1 ? -2 : 0).toString(Qt::ISODate);
        entry["comment"] = QStringLiteral("Rappeler pour la Formation QVTR 2026");
        entry["price_source"] = "galbern_auto";
        // The result is used without a test, which holds only because the price of this product
        // for "CM" was stored above. Removing that price or moving it below this loop would break
        // the seeding.
        entry["galbern_snapshot"] = *galbernSnapshot(server, QStringLiteral("CM"), QStringLiteral("Formation QVTR 2026"));
        // Index 0 and 1 are active, index 2 is done and index 3 is active by status but was
        // removed an hour ago, so `entryOf` leaves it out by default.
        entry["status"] = index == 2 ? "done" : "active";
        if (index == 3) entry["removed_at"] = now.plusMicros(-3600LL * 1'000'000).toIsoUtc();
        entries.push_back(entry);
        // Only the first two entries go on to get an offer.
        if (index > 1) continue;
        QString messageId;
        QString sentAt;
        // Finds the latest message sent by the business. `sentAt` starts empty, and any time text
        // is greater than that, so the first outbound message is taken and later ones replace it.
        for (const Json &message : rowsOf(server, kChat, "messages"))
            if (sameId(textOf(message, "conversation_id"), textOf(conversation, "id")) && textOf(message, "direction") == QLatin1String("outbound") &&
                textOf(message, "created_at") > sentAt) {
                messageId = textOf(message, "id");
                sentAt = textOf(message, "created_at");
            }
        // An offer points to the message it was read from, so a conversation without a sent
        // message gets none.
        if (messageId.isEmpty()) continue;
        const double oneShot = index == 0 ? 890000 : 790000;
        // The figures of the offer agree with its text. At 890000 the instalment is 349900 and the
        // discount 10 percent; at 790000 they are 310900 and 20 percent.
        offers.push_back(Json{{"id", uuid::v5(kLabelNamespace, QStringLiteral("offer|") + messageId)},
                              {"conversation_id", textOf(conversation, "id")},
                              {"message_id", messageId},
                              {"source", "whatsapp"},
                              {"created_at", sentAt},
                              {"excerpt", QStringLiteral("Formation QVTR 2026 à %1 FCFA").arg(frenchAmount(oneShot))},
                              {"raw_text", QStringLiteral("Formation QVTR 2026 : %1 FCFA au lieu de 990 000 FCFA, ou 3 × %2 FCFA")
                                               .arg(frenchAmount(oneShot), frenchAmount(std::round(oneShot * 1.18 / 3 / 1000) * 1000 - 100))},
                              {"discount_percent", std::round((1 - oneShot / 990000) * 100)},
                              {"one_shot_fcfa", oneShot},
                              {"old_price_fcfa", 990000},
                              {"parsed", Json{{"three_x_each_fcfa", std::round(oneShot * 1.18 / 3 / 1000) * 1000 - 100}}}});
    }
    server.setTable(QStringLiteral("queue_delay_entries"), entries, kRelance);
    server.setTable(QStringLiteral("qdl_offer_candidates"), offers, kRelance);
    server.setTable(QStringLiteral("sales_stores"),
                    Json::array({Json{{"id", "5a1e0000-0000-4000-8000-000000000301"}, {"workspace_id", douala}, {"name", "Boutique Akwa"}, {"source", "kavelin"}},
                                 Json{{"id", "5a1e0000-0000-4000-8000-000000000302"}, {"workspace_id", douala}, {"name", "Boutique en ligne"}, {"source", "shopify"}}}),
                    kRelance);
    // The price is in minor units and has to be read with its scale: 15000 with scale 0 is 15000
    // XAF, while 3650 with scale 2 is 36.50 EUR. The "galbern" product has no price of its own, as
    // `salesCatalog` adds a captured one.
    server.setTable(QStringLiteral("sales_products"),
                    Json::array({Json{{"catalog_item_id", "5a1e0000-0000-4000-8000-000000000401"}, {"workspace_id", douala},
                                      {"store_id", "5a1e0000-0000-4000-8000-000000000301"}, {"source", "kavelin"}, {"name", "Pack Beauté Éclat"},
                                      {"currency_code", "XAF"}, {"sale_price_minor", 15000}, {"minor_scale", 0}, {"catalog_mode", "workspace"}},
                                 Json{{"catalog_item_id", "5a1e0000-0000-4000-8000-000000000402"}, {"workspace_id", douala},
                                      {"store_id", "5a1e0000-0000-4000-8000-000000000301"}, {"source", "galbern"}, {"name", "Formation QVTR 2026"},
                                      {"currency_code", "XAF"}, {"catalog_mode", "galbern"}, {"galbern_configured", true}},
                                 Json{{"catalog_item_id", "5a1e0000-0000-4000-8000-000000000403"}, {"workspace_id", douala},
                                      {"store_id", "5a1e0000-0000-4000-8000-000000000302"}, {"source", "shopify"}, {"name", "Coffret Parfum Oud"},
                                      {"currency_code", "EUR"}, {"sale_price_minor", 3650}, {"minor_scale", 2}, {"catalog_mode", "workspace"}}}),
                    kRelance);
    // The table has to exist before the first order, because `createSalesOrder` inserts into it
    // without making it.
    server.setTable(QStringLiteral("sales_orders"), Json::array(), kRelance);
}

// The registration forms of each workspace's conversations (at most 140 per workspace), with what
// the backend knows of them: the form's phone (dial codes of Cameroon, Côte d'Ivoire, Senegal,
// Mauritania, Germany, or none), whether the conversation carries the Form label, whether the
// identity was recognised and the PDF found, the Quarnel period and the products.
void seedQueueForms(StandinServer &server) {
    Json forms = Json::array();
    QHash<QString, int> taken;
    const Instant now = server.clock().now();
    for (const Json &row : rowsOf(server, kChat, "conversations")) {
        const QString workspace = textOf(row, "workspace_id").toLower();
        // Conversations past the cap of a workspace are passed over, but the loop goes on, since
        // later rows may belong to other workspaces.
        if (taken.value(workspace) >= 140) continue;
        // The index counts from 0 within each workspace, and the choices below depend on it, so
        // each workspace gets the same mix of cases.
        const int index = taken[workspace]++;
        QString name = textOf(row, "display_name");
        if (name.isEmpty()) name = textOf(row, "contact_name");
        QString phone = firstText(row, {"phone_e164", "contact_phone"});
        // Gives eight digits that differ from form to form: index 0 gives 70000000 and index 3
        // gives 70023757. With at most 140 forms the product stays below the modulus, so no number
        // repeats within a workspace.
        const QString local = QStringLiteral("%1").arg(70000000 + index * 7919 % 9999999, 8, 10, QLatin1Char('0'));
        // Half of the forms, those with remainder 0, 1, 2 or 7, keep the conversation's phone or
        // get a made one for Cameroon. The others are given a foreign number.
        switch (index % 8) {
        case 3: phone = QStringLiteral("+225 07") + local; break;
        case 4: phone = QStringLiteral("+221 77") + local.left(7); break;
        case 5: phone = QStringLiteral("+222 ") + local; break;
        // Of the forms with remainder 6, index 6 and 22 get a German number, while 14 and 30 get
        // no phone at all.
        case 6: phone = index % 16 == 6 ? QStringLiteral("+49 151") + local : QString(); break;
        default: if (phone.isEmpty()) phone = QStringLiteral("+237 6") + local; break;
        }
        // The two flags are set so that index 4, 9, 14 and so on are settled. Index 0 lacks its
        // identity and its PDF, index 1 only its PDF and index 3 only its identity. Signals are 37
        // minutes apart: index 0 is 5180 minutes old and index 139 is 37, so a higher index is
        // newer.
        forms.push_back(Json{{"id", uuid::v5(kLabelNamespace, QStringLiteral("form|") + textOf(row, "id"))},
                             {"workspace_id", workspace},
                             {"conversation_id", textOf(row, "id")},
                             {"display_name", name.isEmpty() ? Json() : Json(name)},
                             {"phone", phone},
                             {"has_form_label", true},
                             // Every fifth form is consistent (recognised, PDF found): not pending.
                             {"identity_recognized", index % 5 == 4 || index % 3 == 1},
                             {"missing_pdf", index % 5 == 4 ? false : index % 3 == 1 || index % 2 == 0},
                             {"registered_in_period", index % 4 == 2},
                             {"products", index % 3 == 0 ? Json::array() : Json::array({"Formation QVTR 2026"})},
                             {"signal_at", now.plusMicros(-qint64(140 - index) * 37 * 60 * 1'000'000LL).toIsoUtc()}});
    }
    server.setTable(QStringLiteral("queue_form_entries"), forms, kChat);
}

// A form the backend lists: it carries the Form label and awaits its identity or its PDF.
bool formPending(const Json &form) {
    // Only a true boolean counts as set. A form without `identity_recognized` is therefore still
    // waiting, while one without `has_form_label` is not listed.
    const auto flag = [&form](const char *key) { return json::member(form, key).is_boolean() && json::member(form, key).get<bool>(); };
    return flag("has_form_label") && (!flag("identity_recognized") || flag("missing_pdf"));
}

// The listed row of a form: its conversation's author (the assigned agent), labels and last
// customer message.
Json formRow(StandinServer &server, const Json &form) {
    Json row = form;
    // The list names a form by its conversation, so the form's own id and workspace are taken out
    // of the copy.
    row.erase("workspace_id");
    row.erase("id");
    const std::optional<Json> conversation = conversationRow(server, textOf(form, "conversation_id"));
    // A form whose conversation is gone is still listed, with no author, no labels from the
    // conversation and a null last message time.
    const QString assigned = conversation ? textOf(*conversation, "assigned_agent_id") : QString();
    row["author_assigned"] = !assigned.isEmpty();
    // The author fields are set to null first, so the keys are there when nobody is assigned or
    // the agent's row is not found.
    row["author_display_name"] = nullptr;
    row["author_badge_text"] = nullptr;
    row["author_color_hex"] = nullptr;
    for (const Json &agent : rowsOf(server, kChat, "agents"))
        if (sameId(textOf(agent, "id"), assigned)) {
            row["author_display_name"] = textOf(agent, "display_name");
            // The badge is the first word of the agent's display name.
            row["author_badge_text"] = textOf(agent, "display_name").section(QLatin1Char(' '), 0, 0);
            row["author_color_hex"] = "#2F80ED";
        }
    Json labels = Json::array();
    // This label is made from the flag on the form, not read from the label table. It therefore
    // comes first and disappears as soon as `dropFormLabel` clears the flag.
    if (json::member(form, "has_form_label").is_boolean() && json::member(form, "has_form_label").get<bool>())
        labels.push_back(Json{{"name", "Form"}, {"color_hex", "#9B51E0"}});
    const Json &ids = conversation ? json::member(*conversation, "label_ids") : Json();
    // The labels follow the order of the conversation's ids, and an id without a matching label
    // row is left out.
    if (ids.is_array())
        for (const Json &id : ids)
            for (const Json &label : rowsOf(server, kChat, "labels"))
                if (id.is_string() && sameId(textOf(label, "id"), json::string(id)))
                    labels.push_back(Json{{"name", textOf(label, "name")}, {"color_hex", textOf(label, "color")}});
    row["labels"] = labels;
    row["last_inbound_at"] = conversation ? json::member(*conversation, "last_inbound_at") : Json();
    return row;
}

} // namespace queue_rpcs_detail

namespace queue_rpcs {

void setRelanceExposed(StandinServer &server, bool exposed) {
    server.setProperty(queue_rpcs_detail::kExposedProperty, exposed);
}

// Affects only "queue_delay_galbern_snapshot_v1" in the schema "relance". The same function in
// "chat" goes on answering, as do the other functions.
void setSnapshotHangs(StandinServer &server, bool hangs) { server.setProperty(queue_rpcs_detail::kSnapshotHangsProperty, hangs); }

// The values that `upsertFromConversation` knows are "other_workspace" and "no_label"; with
// another text the answer goes out unchanged.
void setSaveAnswer(StandinServer &server, const QString &answer) { server.setProperty(queue_rpcs_detail::kSaveAnswerProperty, answer); }

// Clearing the flag makes `formPending` false, so the form leaves the list and its total at the
// next call, while its row stays in the table.
void dropFormLabel(StandinServer &server, const QString &conversationId) {
    server.updateRows(
        QStringLiteral("queue_form_entries"),
        [conversationId](const Json &row) { return queue_rpcs_detail::sameId(queue_rpcs_detail::textOf(row, "conversation_id"), conversationId); },
        Json{{"has_form_label", false}}, queue_rpcs_detail::kChat);
}

void setPaymentAnswer(StandinServer &server, const QString &answer) {
    server.setProperty(queue_rpcs_detail::kPaymentAnswerProperty, answer);
}

// `upsertFromConversation` writes this name as a literal of its own, so the two have to be changed
// together.
const char *queueDelayLabelName() { return "Queue Delay"; }

QString queueLabelId(const QString &workspaceId, const QString &name) {
    // The workspace id is trimmed and lower-cased, so its spelling does not change the label's id.
    // The name goes in as given, so another letter case makes another id.
    return uuid::v5(queue_rpcs_detail::kLabelNamespace, workspaceId.trimmed().toLower() + QLatin1Char('|') + name);
}

} // namespace queue_rpcs

void installQueueRpcs(StandinServer &server) {
    namespace d = queue_rpcs_detail;
    // The seeding walks the stored conversations and messages, so they have to be there before
    // this call, or the queue starts empty.
    d::seedQueueDelay(server);
    // The guarded pointer becomes null when the server is destroyed. The handlers test it first
    // and answer 503 instead of reaching a dead object.
    QPointer<StandinServer> self(&server);

    // The routed operations of a workspace, in schema "relance".
    for (const char *name : {"kavelin_workspace_qdl_action_v1", "kavelin_workspace_manual_qdl_action_v1"}) {
        // Both routed functions share one handler, and this flag, copied into it, tells which of
        // the two was called.
        const bool manual = QLatin1String(name) == QLatin1String("kavelin_workspace_manual_qdl_action_v1");
        server.onRpc(
            QString::fromLatin1(name),
            [self, manual](const Request &request) {
                if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
                // The schema is tested before the token, so a call to a hidden schema gets 406
                // whoever makes it.
                if (!d::relanceExposed(*self)) return d::schemaNotExposed();
                // A body that is not JSON is read as an empty object. It then names no workspace
                // and is refused by the check below.
                const Json params = request.json().value_or(Json::object());
                const QString workspace = d::textOf(params, "p_workspace_id").toLower();
                if (!uuid::isUuid(workspace) || !d::callerWorkspaces(*self, request).contains(workspace))
                    return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
                const QString operation = d::textOf(params, "p_operation");
                // "workspace_qdl_products_for_workspace_v1" belongs to the manual route, and
                // "workspace_qdl_products_v1" to the other.
                // "queue_delay_sales_catalog_workspace_v1" lacks the "_for_" and so goes by the
                // other route too.
                const bool manualOperation = operation == QLatin1String("queue_delay_create_manual_v1") ||
                                             operation.endsWith(QLatin1String("_for_workspace_v1"));
                // An operation sent by the wrong route is answered as unknown, even though
                // `operate` could run it.
                if (manual != manualOperation) return d::refuse(400, "P0001", QStringLiteral("UNKNOWN_OPERATION"));
                const Json &payload = json::member(params, "p_payload");
                // The workspace comes from the outer parameters that were checked. One named
                // inside the payload is not read.
                return d::operate(*self, workspace, operation, payload.is_object() ? payload : Json::object());
            },
            d::kRelance);
    }
    server.onRpc(
        QStringLiteral("kavelin_confidential_qdl_offer_candidates_v2"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            if (!d::relanceExposed(*self)) return d::schemaNotExposed();
            const Json params = request.json().value_or(Json::object());
            const QString workspace = d::textOf(params, "p_workspace_id").toLower();
            if (!d::callerWorkspaces(*self, request).contains(workspace))
                return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
            return Response::json(d::offerCandidates(*self, d::textOf(params, "p_conversation_id"), d::limitOf(params, "p_limit", 7)));
        },
        d::kRelance);

    // Every follow-up function called by its own name, in schema "relance" and as the "chat"
    // wrapper the client falls back on: the workspace is the one named, else the conversation's,
    // else the caller's first.
    for (const char *name : {"queue_delay_upsert_from_conversation_v1", "queue_delay_get_v1", "queue_delay_update_v1",
                             "workspace_qdl_products_v1", "workspace_qdl_price_snapshot_v1", "queue_delay_galbern_snapshot_v1",
                             "queue_delay_recent_incoming_messages_v1", "queue_delay_conversation_offer_candidates_v1",
                             "queue_delay_create_manual_v1", "workspace_qdl_price_snapshot_for_workspace_v1",
                             "workspace_qdl_products_for_workspace_v1", "queue_delay_sales_catalog_workspace_v1",
                             "queue_delay_sales_order_create_workspace_v1"}) {
        const QString operation = QString::fromLatin1(name);
        // Each of the 13 names is registered in both schemas. The handler copies the name and the
        // schema, since the loop variables are gone by the time it is called.
        for (const QString &schema : {d::kRelance, d::kChat}) {
            server.onRpc(
                operation,
                [self, operation, schema](const Request &request) {
                    if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
                    // Only the "relance" registration can be hidden. The "chat" one keeps
                    // answering, which is what the client falls back on.
                    if (schema == d::kRelance && !d::relanceExposed(*self)) return d::schemaNotExposed();
                    // A held call is decided before the token is read, so it hangs for a caller
                    // without a valid token as well.
                    if (operation == QLatin1String("queue_delay_galbern_snapshot_v1") && schema == d::kRelance &&
                        self->property(d::kSnapshotHangsProperty).toBool())
                        return Response::held();
                    const Json params = request.json().value_or(Json::object());
                    const QSet<QString> workspaces = d::callerWorkspaces(*self, request);
                    // This also guards the choice of the smallest id below, which needs at least
                    // one workspace.
                    if (workspaces.isEmpty()) return d::refuse(403, "42501", QStringLiteral("not an agent"));
                    QString workspace = d::textOf(params, "p_workspace_id").toLower();
                    const QString conversationId = d::textOf(params, "p_conversation_id");
                    // The conversation decides only when no workspace is named. If both are given,
                    // the named one is used, and the operation itself may compare the two.
                    if (workspace.isEmpty() && !conversationId.isEmpty()) {
                        const std::optional<Json> conversation = d::conversationRow(*self, conversationId);
                        if (!conversation) return d::refuse(400, "P0001", QStringLiteral("CONVERSATION_NOT_FOUND"));
                        workspace = d::textOf(*conversation, "workspace_id").toLower();
                    }
                    // QSet has no fixed order, so the smallest id is taken. Otherwise the same
                    // caller could be given another workspace from one run to the next.
                    if (workspace.isEmpty()) workspace = *std::min_element(workspaces.begin(), workspaces.end());
                    // The check comes after the workspace is settled, so it covers a named one and
                    // the conversation's alike.
                    if (!workspaces.contains(workspace)) return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
                    return d::operate(*self, workspace, operation, params);
                },
                schema);
        }
    }
    // The same function in the schema "chat". It does not look at the exposure switch, so it stays
    // reachable when "relance" is hidden.
    server.onRpc(
        QStringLiteral("kavelin_confidential_qdl_offer_candidates_v2"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            if (!d::callerWorkspaces(*self, request).contains(d::textOf(params, "p_workspace_id").toLower()))
                return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
            return Response::json(d::offerCandidates(*self, d::textOf(params, "p_conversation_id"), d::limitOf(params, "p_limit", 7)));
        },
        d::kChat);

    // The pricing product's active countries, to every signed-in caller.
    server.onRpc(QStringLiteral("galbern_get_countries"), [self](const Request &request) {
        if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
        // The switch is read before the token, so an absent function answers 404 to a caller who
        // is not signed in too.
        if (self->property(kGalbernCountriesAbsentProperty).toBool())
            return d::refuse(404, "PGRST202", QStringLiteral("Could not find the function public.galbern_get_countries without parameters"));
        // A valid token is enough here; the caller need not be an agent of any workspace, because
        // the countries belong to none.
        if (!self->verifyAccessToken(request.bearerToken(), nullptr)) return d::refuse(401, "PGRST301", QStringLiteral("JWT required"));
        Json rows = Json::array();
        // The rows go out unfiltered with their `is_active` flag, so the seeded inactive country
        // is among them.
        for (const Json &row : d::rowsOf(*self, QStringLiteral("galbern_api"), "vw_countries_active")) rows.push_back(row);
        return Response::json(rows);
    });

    // The Queue Form: the pending forms of the workspace (of every workspace of the caller in
    // integrated mode), of one dial code or all, oldest signal first, one page at a time.
    d::seedQueueForms(server);
    server.onRpc(
        QStringLiteral("kavelin_queue_form_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            const QSet<QString> workspaces = d::callerWorkspaces(*self, request);
            const QString workspace = d::textOf(params, "p_workspace_id").toLower();
            // An empty workspace is allowed and means all the caller's own. A named one has to be
            // among them.
            if (workspaces.isEmpty() || (!workspace.isEmpty() && !workspaces.contains(workspace)))
                return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
            const QString country = d::textOf(params, "p_country");
            std::vector<Json> rows;
            for (const Json &form : d::rowsOf(*self, d::kChat, "queue_form_entries")) {
                const QString of = d::textOf(form, "workspace_id").toLower();
                // Without a named workspace a form passes if its workspace is one of the caller's;
                // with one, only that workspace's forms pass.
                if (workspace.isEmpty() ? !workspaces.contains(of) : of != workspace) continue;
                if (!d::formPending(form)) continue;
                // The phone is cut down to its digits, so "+225 0770023757" becomes
                // "2250770023757" and passes for the country "225". The country has to be given as
                // digits without a plus sign. A form without a phone passes only when no country
                // is asked for.
                QString digits = d::textOf(form, "phone");
                digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
                if (!country.isEmpty() && !digits.startsWith(country)) continue;
                rows.push_back(form);
            }
            const bool descending = d::textOf(params, "p_sort") == QLatin1String("date_desc");
            // The signal times share one ISO UTC format, so comparing them as text follows time
            // order. The stable sort keeps forms of equal time in table order, so a form does not
            // move between pages.
            std::stable_sort(rows.begin(), rows.end(), [descending](const Json &a, const Json &b) {
                return descending ? d::textOf(a, "signal_at") > d::textOf(b, "signal_at")
                                  : d::textOf(a, "signal_at") < d::textOf(b, "signal_at");
            });
            const Json &from = json::member(params, "p_offset");
            const qint64 offset = from.is_number_integer() ? std::max<qint64>(0, from.get<qint64>()) : 0;
            // `limitOf` lets up to 500 through, and this brings it down to the page size of 100: a
            // `p_limit` of 300 gives 100.
            const qint64 limit = std::clamp<qint64>(d::limitOf(params, "p_limit", 100), 1, 100);
            Json page = Json::array();
            // The author and labels are looked up only for the rows of the page, as each lookup
            // walks whole tables. With 250 forms and an offset of 200 the page has 50 rows; an
            // offset past the end gives an empty page.
            for (qint64 i = offset; i < qint64(rows.size()) && i < offset + limit; ++i) page.push_back(d::formRow(*self, rows[size_t(i)]));
            // `total` counts the forms left after filtering and before paging, so a client can
            // tell whether more pages follow.
            return Response::json(Json{{"workspace_id", workspace.isEmpty() ? Json() : Json(workspace)},
                                       {"total", qint64(rows.size())},
                                       {"checked_at", self->clock().now().toIsoUtc()},
                                       {"rows", page}});
        },
        d::kChat);

    // Queue Payment: the conversation takes its workspace's "Queue Payment" label; the answer names
    // the conversation, its workspace and both label catalogs (one per workspace here).
    server.onRpc(
        QStringLiteral("kavelin_queue_payment_selected_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            const std::optional<Json> conversation = d::conversationRow(*self, d::textOf(params, "p_conversation_id"));
            const QString workspace = conversation ? d::textOf(*conversation, "workspace_id").toLower() : QString();
            // An unknown conversation and one of a foreign workspace get the same answer. The
            // order of the tests matters, as `workspace` is empty when there is no conversation.
            if (!conversation || !d::callerWorkspaces(*self, request).contains(workspace))
                return d::refuse(403, "42501", QStringLiteral("conversation not in the caller's workspaces"));
            const QString asked = d::textOf(params, "p_workspace_id").toLower();
            // The workspace parameter is optional. When it is given it must agree with the
            // conversation's own, even if the caller is an agent of both.
            if (!asked.isEmpty() && asked != workspace)
                return d::refuse(403, "42501", QStringLiteral("conversation of another workspace"));
            // The label is made before the catalogue is read below, so the first call for a
            // workspace already finds it in the list.
            const Json label = d::ensureLabel(*self, workspace, QStringLiteral("Queue Payment"), QStringLiteral("#22C55E"));
            d::labelConversation(*self, *conversation, d::textOf(label, "id"));
            Json labels = Json::array();
            for (const Json &row : d::rowsOf(*self, d::kChat, "labels"))
                if (d::textOf(row, "workspace_id").toLower() == workspace)
                    labels.push_back(Json{{"id", d::textOf(row, "id")}, {"name", d::textOf(row, "name")},
                                          {"color_hex", d::textOf(row, "color")}, {"workspace_id", workspace}});
            // Both label ids are the same one and both catalogues hold the same list, copied into
            // the answer twice, so the changes below can alter one without the other.
            Json answer{{"ok", true},
                        {"conversation_id", d::textOf(*conversation, "id")},
                        {"workspace_id", workspace},
                        {"legacy_payment_label_id", d::textOf(label, "id")},
                        {"workspace_payment_label_id", d::textOf(label, "id")},
                        {"legacy_labels", labels},
                        {"workspace_labels", labels}};
            // The label is already stored by now, so these variants change only what the client is
            // told, not the conversation.
            const QString hostile = self->property(d::kPaymentAnswerProperty).toString();
            if (hostile == QLatin1String("not_object")) return Response::json(Json::array({answer}));
            if (hostile == QLatin1String("other_conversation")) answer["conversation_id"] = "c-not-this-one";
            if (hostile == QLatin1String("other_workspace")) answer["workspace_id"] = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0affff";
            if (hostile == QLatin1String("labels_missing")) answer.erase("workspace_labels");
            if (hostile == QLatin1String("label_not_object")) answer["legacy_labels"].push_back("Queue Payment");
            if (hostile == QLatin1String("label_not_object")) answer["workspace_labels"].push_back("Queue Payment");
            // Only the name changes, in both lists; the id still points to the label, so a reader
            // that matches the name exactly no longer finds it.
            if (hostile == QLatin1String("lower_case"))
                for (const char *key : {"legacy_labels", "workspace_labels"})
                    for (Json &entry : answer[key])
                        if (d::textOf(entry, "name") == QLatin1String("Queue Payment")) entry["name"] = "queue payment";
            return Response::json(answer);
        },
        d::kChat);

    // The workspace catalogue's product search.
    server.onRpc(
        QStringLiteral("kavelin_products_search_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            const QString workspace = d::textOf(params, "p_workspace_id").toLower();
            if (!d::callerWorkspaces(*self, request).contains(workspace))
                return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
            // A workspace without a setting, or with an empty one, gets this default mode.
            QString mode = QStringLiteral("workspace");
            for (const Json &row : d::rowsOf(*self, d::kChat, "workspace_catalog_settings"))
                if (d::textOf(row, "workspace_id").toLower() == workspace && !d::textOf(row, "catalog_mode").isEmpty())
                    mode = d::textOf(row, "catalog_mode");
            // The query is matched without regard to letter case, anywhere in the name. An empty
            // query matches all products of the workspace.
            const QString query = d::textOf(params, "p_query").toLower();
            const QString afterName = d::textOf(params, "p_after_name");
            const QString afterId = d::textOf(params, "p_after_id");
            std::vector<Json> found;
            for (const Json &row : d::rowsOf(*self, d::kChat, "workspace_products"))
                if (d::textOf(row, "workspace_id").toLower() == workspace && d::textOf(row, "name").toLower().contains(query))
                    found.push_back(row);
            // The id is part of the key so that products of the same name have a fixed order. The
            // sort and the cursor below have to use the same key.
            const auto key = [](const Json &row) { return std::make_pair(d::textOf(row, "name"), d::textOf(row, "id")); };
            std::sort(found.begin(), found.end(), [&](const Json &a, const Json &b) { return key(a) < key(b); });
            const qint64 limit = d::limitOf(params, "p_limit", 40);
            Json products = Json::array();
            bool more = false;
            for (const Json &row : found) {
                // Only products strictly after the cursor pass. After "Coffret Parfum Oud" with
                // its id, the Douala list goes on with "Crème Karité Bio". An id without a name is
                // ignored, and the search starts from the top.
                if (!afterName.isEmpty() && !(std::make_pair(afterName, afterId) < key(row))) continue;
                // The limit is tested before a product is added, so `has_more` is true only if a
                // further match exists. With three matches, a limit of 3 answers false and a limit
                // of 2 answers true.
                if (qint64(products.size()) == limit) {
                    more = true;
                    break;
                }
                // The hosted search answers the unit price of the row's first price.
                Json product = row;
                const Json &prices = json::member(row, "prices");
                // A unit price stored on the row itself wins. A product with no price at all goes
                // out without one.
                if (!hasValue(product, "unit_price_fcfa") && prices.is_array() && !prices.empty()) {
                    product["unit_price_fcfa"] = json::member(prices[0], "amount");
                    product["currency_code"] = json::member(prices[0], "currency");
                }
                products.push_back(product);
            }
            return Response::json(Json{{"catalog_mode", mode}, {"products", products}, {"has_more", more}});
        },
        d::kChat);
}

} // namespace standin
