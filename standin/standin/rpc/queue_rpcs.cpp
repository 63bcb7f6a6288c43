#include "standin/rpc/queue_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QPointer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace standin {
namespace queue_rpcs_detail {

const QString kChat = QStringLiteral("chat");
const QString kRelance = QStringLiteral("relance");
const char *const kExposedProperty = "kavelin.relanceExposed";
// The namespace of the made label ids (one per workspace and name).
const QString kLabelNamespace = QStringLiteral("9c0a7e10-0000-4000-8000-0000000a11e1");

QString textOf(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

const std::vector<Json> &rowsOf(StandinServer &server, const QString &schema, const char *table) {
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
        if (!sameId(textOf(agent, "user_id"), user)) continue;
        const Json &active = json::member(agent, "active");
        if (active.is_boolean() && !active.get<bool>()) continue;
        workspaces.insert(textOf(agent, "workspace_id").toLower());
    }
    return workspaces;
}

std::optional<Json> conversationRow(StandinServer &server, const QString &id) {
    for (const Json &row : rowsOf(server, kChat, "conversations"))
        if (sameId(textOf(row, "id"), id)) return row;
    return std::nullopt;
}

void ensureTable(StandinServer &server, const QString &schema, const char *table, const QStringList &key) {
    if (!server.tables().has(schema, QString::fromLatin1(table))) server.setTable(QString::fromLatin1(table), Json::array(), schema, key);
}

// The workspace's label of that name, made (and its row change raised) on first use, under the
// id and with the look the label catalogue gives it from the start.
Json ensureLabel(StandinServer &server, const QString &workspace, const QString &name, const QString &color) {
    ensureTable(server, kChat, "labels", {QStringLiteral("id")});
    for (const Json &label : rowsOf(server, kChat, "labels"))
        if (textOf(label, "workspace_id").toLower() == workspace && textOf(label, "name") == name) return label;
    const Json row{{"id", queue_rpcs::queueLabelId(workspace, name)},
                   {"workspace_id", workspace},
                   {"name", name},
                   {"color", color},
                   {"group_name", "Suivi"},
                   {"source", "kavelin"},
                   {"can_edit", false},
                   {"created_at", server.clock().now().toIsoUtc()}};
    return server.insertRow(QStringLiteral("labels"), row, kChat).value_or(row);
}

// Puts the label on the conversation: its label row and the conversation's label ids.
void labelConversation(StandinServer &server, const Json &conversation, const QString &labelId) {
    const QString id = textOf(conversation, "id");
    QStringList ids;
    const Json &current = json::member(conversation, "label_ids");
    if (current.is_array())
        for (const Json &entry : current)
            if (entry.is_string()) ids << json::string(entry);
    if (ids.contains(labelId, Qt::CaseInsensitive)) return;
    ids << labelId;
    ensureTable(server, kChat, "conversation_labels", {QStringLiteral("conversation_id"), QStringLiteral("label_id")});
    server.insertRow(QStringLiteral("conversation_labels"),
                     Json{{"conversation_id", id}, {"label_id", labelId}, {"workspace_id", textOf(conversation, "workspace_id")}},
                     kChat);
    server.updateRows(
        QStringLiteral("conversations"), [&](const Json &row) { return sameId(textOf(row, "id"), id); },
        Json{{"label_ids", Json(ids)}, {"updated_at", server.clock().now().toIsoUtc()}}, kChat);
}

// The entry as the client reads it, with its label map.
Json entryAnswer(StandinServer &server, const Json &entry) {
    Json answer = entry;
    const QString labelId = textOf(entry, "queue_delay_label_id");
    for (const Json &label : rowsOf(server, kChat, "labels"))
        if (sameId(textOf(label, "id"), labelId))
            answer["queue_delay_label"] = Json{{"id", textOf(label, "id")},
                                               {"name", textOf(label, "name")},
                                               {"color", textOf(label, "color")},
                                               {"workspace_id", textOf(label, "workspace_id")}};
    return answer;
}

Json pricingProducts(StandinServer &server) {
    Json products = Json::array();
    for (const Json &row : rowsOf(server, kRelance, "pricing_products")) products.push_back(row);
    return Json{{"products", products}};
}

Response priceSnapshot(StandinServer &server, const Json &payload) {
    const QString productId = textOf(payload, "p_product_id");
    for (const Json &row : rowsOf(server, kRelance, "pricing_products"))
        if (sameId(textOf(row, "id"), productId))
            return Response::json(Json{{"product_id", productId}, {"prices", json::member(row, "prices")}});
    return refuse(400, "P0001", QStringLiteral("PRODUCT_NOT_FOUND"));
}

// One follow-up operation of `workspace`, the caller already checked.
Response operate(StandinServer &server, const QString &workspace, const QString &operation, const Json &payload) {
    const Instant now = server.clock().now();
    if (operation == QLatin1String("queue_delay_upsert_from_conversation_v1")) {
        const QString conversationId = textOf(payload, "p_conversation_id");
        const std::optional<Json> conversation = conversationRow(server, conversationId);
        if (!conversation || textOf(*conversation, "workspace_id").toLower() != workspace)
            return refuse(403, "42501", QStringLiteral("conversation not in the workspace"));
        const Json label = ensureLabel(server, workspace, QStringLiteral("Queue Delay"), QStringLiteral("#F97316"));
        const auto same = [&](const Json &row) {
            return sameId(textOf(row, "conversation_id"), conversationId) && textOf(row, "status") == QLatin1String("active");
        };
        Json values{{"follow_up_at", json::member(payload, "p_follow_up_at")},
                    {"note", textOf(payload, "p_note")},
                    {"product_id", json::member(payload, "p_product_id")},
                    {"source", textOf(payload, "p_source")},
                    {"seed", json::member(payload, "p_seed")},
                    {"queue_delay_label_id", textOf(label, "id")},
                    {"updated_at", now.toIsoUtc()}};
        Json saved;
        const Json updated = server.updateRows(QStringLiteral("queue_delay_entries"), same, values, kRelance);
        if (updated.is_array() && !updated.empty()) {
            saved = updated.front();
        } else {
            values["id"] = uuid::v4();
            values["workspace_id"] = workspace;
            values["conversation_id"] = textOf(*conversation, "id");
            values["status"] = "active";
            values["removed_at"] = Json();
            values["created_at"] = now.toIsoUtc();
            saved = server.insertRow(QStringLiteral("queue_delay_entries"), values, kRelance).value_or(values);
        }
        labelConversation(server, *conversation, textOf(label, "id"));
        return Response::json(entryAnswer(server, saved));
    }
    if (operation == QLatin1String("queue_delay_get_v1") || operation == QLatin1String("queue_delay_update_v1")) {
        const QString entryId = textOf(payload, "p_entry_id");
        const QString conversationId = textOf(payload, "p_conversation_id");
        const auto match = [&](const Json &row) {
            return textOf(row, "workspace_id").toLower() == workspace &&
                   (entryId.isEmpty() ? sameId(textOf(row, "conversation_id"), conversationId) : sameId(textOf(row, "id"), entryId));
        };
        if (operation == QLatin1String("queue_delay_get_v1")) {
            for (const Json &row : rowsOf(server, kRelance, "queue_delay_entries"))
                if (match(row)) return Response::json(entryAnswer(server, row));
            return Response::json(Json());
        }
        Json patch{{"updated_at", now.toIsoUtc()}};
        for (const char *key : {"p_follow_up_at", "p_note", "p_status"})
            if (payload.contains(key)) patch[std::string(key + 2)] = json::member(payload, key);
        if (textOf(payload, "p_status") == QLatin1String("removed")) patch["removed_at"] = now.toIsoUtc();
        const Json updated = server.updateRows(QStringLiteral("queue_delay_entries"), match, patch, kRelance);
        if (!updated.is_array() || updated.empty()) return refuse(400, "P0001", QStringLiteral("ENTRY_NOT_FOUND"));
        return Response::json(entryAnswer(server, updated.front()));
    }
    if (operation == QLatin1String("queue_delay_create_manual_v1")) {
        Json values{{"id", uuid::v4()},
                    {"workspace_id", workspace},
                    {"conversation_id", Json()},
                    {"status", "active"},
                    {"removed_at", Json()},
                    {"phone_e164", textOf(payload, "p_phone_e164")},
                    {"display_name", textOf(payload, "p_display_name")},
                    {"follow_up_at", json::member(payload, "p_follow_up_at")},
                    {"note", textOf(payload, "p_note")},
                    {"product_id", json::member(payload, "p_product_id")},
                    {"source", "other"},
                    {"created_at", now.toIsoUtc()}};
        const Json saved = server.insertRow(QStringLiteral("queue_delay_entries"), values, kRelance).value_or(values);
        return Response::json(entryAnswer(server, saved));
    }
    if (operation == QLatin1String("workspace_qdl_products_v1") || operation == QLatin1String("workspace_qdl_products_for_workspace_v1"))
        return Response::json(pricingProducts(server));
    if (operation == QLatin1String("workspace_qdl_price_snapshot_v1") ||
        operation == QLatin1String("workspace_qdl_price_snapshot_for_workspace_v1"))
        return priceSnapshot(server, payload);
    return refuse(400, "P0001", QStringLiteral("UNKNOWN_OPERATION"));
}

bool relanceExposed(const StandinServer &server) {
    const QVariant flag = server.property(kExposedProperty);
    return !flag.isValid() || flag.toBool();
}

Response schemaNotExposed() {
    return Response::postgrestError(406, QStringLiteral("PGRST106"),
                                    QStringLiteral("The schema must be one of the following: public, chat"));
}

Json offerCandidates(StandinServer &server, const QString &conversationId, qint64 limit) {
    Json candidates = Json::array();
    for (const Json &row : rowsOf(server, kRelance, "qdl_offer_candidates"))
        if (sameId(textOf(row, "conversation_id"), conversationId) && qint64(candidates.size()) < limit) candidates.push_back(row);
    return Json{{"candidates", candidates}};
}

qint64 limitOf(const Json &params, const char *key, qint64 fallback) {
    const Json &value = json::member(params, key);
    return value.is_number_integer() ? std::clamp<qint64>(value.get<qint64>(), 1, 500) : fallback;
}

void seedProducts(StandinServer &server) {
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
    server.setTable(QStringLiteral("workspace_catalog_settings"), Json::array(), kChat, {QStringLiteral("workspace_id")});
    server.setTable(QStringLiteral("pricing_products"),
                    Json::array({Json{{"id", "3d2b7a10-0000-4000-8000-000000000201"}, {"name", "Formation QVTR"}, {"prices", price(35000)}},
                                 Json{{"id", "3d2b7a10-0000-4000-8000-000000000202"}, {"name", "Coaching Galbern"}, {"prices", price(50000)}}}),
                    kRelance);
    server.setTable(QStringLiteral("queue_delay_entries"), Json::array(), kRelance);
    server.setTable(QStringLiteral("qdl_offer_candidates"), Json::array(), kRelance);
}

// The pending registration forms: three WhatsApp conversations of each seeded workspace.
void seedQueueForms(StandinServer &server) {
    Json forms = Json::array();
    QHash<QString, int> taken;
    const QStringList names{QStringLiteral("Inscription Formation QVTR"), QStringLiteral("Commande Pack Beauté"),
                            QStringLiteral("Inscription Coaching")};
    for (const Json &row : rowsOf(server, kChat, "conversations")) {
        const QString workspace = textOf(row, "workspace_id").toLower();
        if (textOf(row, "channel") != QLatin1String("whatsapp") || taken.value(workspace) >= 3) continue;
        const int index = taken[workspace]++;
        QString name = textOf(row, "display_name");
        if (name.isEmpty()) name = textOf(row, "contact_name");
        QString phone = textOf(row, "phone_e164");
        if (phone.isEmpty()) phone = textOf(row, "contact_phone");
        if (phone.isEmpty()) phone = textOf(row, "contact_handle");
        forms.push_back(Json{{"id", uuid::v5(kLabelNamespace, QStringLiteral("form|") + textOf(row, "id"))},
                             {"workspace_id", workspace},
                             {"conversation_id", textOf(row, "id")},
                             {"display_name", name},
                             {"phone_e164", phone},
                             {"form_name", names[index]},
                             {"status", "pending"},
                             {"submitted_at", server.clock().now().plusMicros(-qint64(index + 1) * 3 * 3600 * 1'000'000LL).toIsoUtc()}});
    }
    server.setTable(QStringLiteral("queue_form_entries"), forms, kChat);
}

} // namespace queue_rpcs_detail

namespace queue_rpcs {

void setRelanceExposed(StandinServer &server, bool exposed) {
    server.setProperty(queue_rpcs_detail::kExposedProperty, exposed);
}

const char *queueDelayLabelName() { return "Queue Delay"; }

QString queueLabelId(const QString &workspaceId, const QString &name) {
    return uuid::v5(queue_rpcs_detail::kLabelNamespace, workspaceId.trimmed().toLower() + QLatin1Char('|') + name);
}

} // namespace queue_rpcs

void installQueueRpcs(StandinServer &server) {
    namespace d = queue_rpcs_detail;
    d::seedProducts(server);
    QPointer<StandinServer> self(&server);

    // The routed operations of a workspace, in schema "relance".
    for (const char *name : {"kavelin_workspace_qdl_action_v1", "kavelin_workspace_manual_qdl_action_v1"}) {
        const bool manual = QLatin1String(name) == QLatin1String("kavelin_workspace_manual_qdl_action_v1");
        server.onRpc(
            QString::fromLatin1(name),
            [self, manual](const Request &request) {
                if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
                if (!d::relanceExposed(*self)) return d::schemaNotExposed();
                const Json params = request.json().value_or(Json::object());
                const QString workspace = d::textOf(params, "p_workspace_id").toLower();
                if (!uuid::isUuid(workspace) || !d::callerWorkspaces(*self, request).contains(workspace))
                    return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
                const QString operation = d::textOf(params, "p_operation");
                const bool manualOperation = operation == QLatin1String("queue_delay_create_manual_v1") ||
                                             operation.endsWith(QLatin1String("_for_workspace_v1"));
                if (manual != manualOperation) return d::refuse(400, "P0001", QStringLiteral("UNKNOWN_OPERATION"));
                const Json &payload = json::member(params, "p_payload");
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

    // The wrappers of schema "chat": the workspace is the conversation's.
    for (const char *name : {"queue_delay_upsert_from_conversation_v1", "queue_delay_get_v1", "queue_delay_update_v1",
                             "workspace_qdl_products_v1", "workspace_qdl_price_snapshot_v1"}) {
        const QString operation = QString::fromLatin1(name);
        server.onRpc(
            operation,
            [self, operation](const Request &request) {
                if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
                const Json params = request.json().value_or(Json::object());
                const QSet<QString> workspaces = d::callerWorkspaces(*self, request);
                if (workspaces.isEmpty()) return d::refuse(403, "42501", QStringLiteral("not an agent"));
                QString workspace = *workspaces.begin();
                const QString conversationId = d::textOf(params, "p_conversation_id");
                if (!conversationId.isEmpty()) {
                    const std::optional<Json> conversation = d::conversationRow(*self, conversationId);
                    workspace = conversation ? d::textOf(*conversation, "workspace_id").toLower() : QString();
                    if (!workspaces.contains(workspace)) return d::refuse(403, "42501", QStringLiteral("conversation not in the caller's workspaces"));
                }
                return d::operate(*self, workspace, operation, params);
            },
            d::kChat);
    }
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

    // The Queue Form: the workspace's pending registration forms, newest first.
    d::seedQueueForms(server);
    server.onRpc(
        QStringLiteral("kavelin_queue_form_pending_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            const QString workspace = d::textOf(params, "p_workspace_id").toLower();
            if (!d::callerWorkspaces(*self, request).contains(workspace))
                return d::refuse(403, "42501", QStringLiteral("not an agent of the workspace"));
            std::vector<Json> rows;
            for (const Json &row : d::rowsOf(*self, d::kChat, "queue_form_entries"))
                if (d::textOf(row, "workspace_id").toLower() == workspace && d::textOf(row, "status") == QLatin1String("pending"))
                    rows.push_back(row);
            std::sort(rows.begin(), rows.end(),
                      [](const Json &a, const Json &b) { return d::textOf(a, "submitted_at") > d::textOf(b, "submitted_at"); });
            Json entries = Json::array();
            for (const Json &row : rows) entries.push_back(row);
            return Response::json(Json{{"entries", entries}});
        },
        d::kChat);

    // Queue Payment: the conversation takes its workspace's "Queue Payment" label.
    server.onRpc(
        QStringLiteral("kavelin_queue_payment_selected_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            const std::optional<Json> conversation = d::conversationRow(*self, d::textOf(params, "p_conversation_id"));
            const QString workspace = conversation ? d::textOf(*conversation, "workspace_id").toLower() : QString();
            if (!conversation || !d::callerWorkspaces(*self, request).contains(workspace))
                return d::refuse(403, "42501", QStringLiteral("conversation not in the caller's workspaces"));
            const Json label = d::ensureLabel(*self, workspace, QStringLiteral("Queue Payment"), QStringLiteral("#22C55E"));
            d::labelConversation(*self, *conversation, d::textOf(label, "id"));
            Json labels = Json::array();
            for (const Json &row : d::rowsOf(*self, d::kChat, "labels"))
                if (d::textOf(row, "workspace_id").toLower() == workspace)
                    labels.push_back(Json{{"id", d::textOf(row, "id")}, {"name", d::textOf(row, "name")}, {"color", d::textOf(row, "color")}});
            return Response::json(Json{{"ok", true},
                                       {"conversation_id", d::textOf(*conversation, "id")},
                                       {"legacy_payment_label_id", d::textOf(label, "id")},
                                       {"legacy_labels", labels}});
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
            QString mode = QStringLiteral("workspace");
            for (const Json &row : d::rowsOf(*self, d::kChat, "workspace_catalog_settings"))
                if (d::textOf(row, "workspace_id").toLower() == workspace && !d::textOf(row, "catalog_mode").isEmpty())
                    mode = d::textOf(row, "catalog_mode");
            const QString query = d::textOf(params, "p_query").toLower();
            const QString afterName = d::textOf(params, "p_after_name");
            const QString afterId = d::textOf(params, "p_after_id");
            std::vector<Json> found;
            for (const Json &row : d::rowsOf(*self, d::kChat, "workspace_products"))
                if (d::textOf(row, "workspace_id").toLower() == workspace && d::textOf(row, "name").toLower().contains(query))
                    found.push_back(row);
            const auto key = [](const Json &row) { return std::make_pair(d::textOf(row, "name"), d::textOf(row, "id")); };
            std::sort(found.begin(), found.end(), [&](const Json &a, const Json &b) { return key(a) < key(b); });
            const qint64 limit = d::limitOf(params, "p_limit", 40);
            Json products = Json::array();
            bool more = false;
            for (const Json &row : found) {
                if (!afterName.isEmpty() && !(std::make_pair(afterName, afterId) < key(row))) continue;
                if (qint64(products.size()) == limit) {
                    more = true;
                    break;
                }
                products.push_back(row);
            }
            return Response::json(Json{{"catalog_mode", mode}, {"products", products}, {"has_more", more}});
        },
        d::kChat);
}

} // namespace standin
