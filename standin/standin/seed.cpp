#include "standin/seed.h"

#include "standin/rpc/inbox_rpcs.h"
#include "standin/standin_server.h"

namespace standin::seed {
namespace {

const char *const chatSchema = "chat";

Json workspaces() {
    return Json::array({
        Json{{"id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"}, {"name", "Boutique Douala"}, {"slug", "boutique-douala"},
             {"time_zone", "Africa/Douala"}, {"created_at", "2026-01-05T08:00:00Z"}},
        Json{{"id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002"}, {"name", "Service client Yaoundé"},
             {"slug", "service-client-yaounde"}, {"time_zone", "Africa/Douala"}, {"created_at", "2026-01-06T08:00:00Z"}},
    });
}

Json agents(const QString &agentId, const QString &agentEmail) {
    return Json::array({
        Json{{"id", "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000001"}, {"user_id", agentId}, {"email", agentEmail},
             {"display_name", "Agent Local"}, {"workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
             {"role", "agent"}, {"active", true}},
        Json{{"id", "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000002"}, {"user_id", agentId}, {"email", agentEmail},
             {"display_name", "Agent Local"}, {"workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002"},
             {"role", "owner"}, {"active", true}},
        Json{{"id", "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000003"}, {"user_id", nullptr}, {"email", "collegue@kavelin.test"},
             {"display_name", "Aïcha Collègue"}, {"workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
             {"role", "agent"}, {"active", true}},
    });
}

Json labels() {
    return Json::array({
        Json{{"id", "5b1e0c1a-0000-4000-8000-000000000001"}, {"workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
             {"name", "Urgent"}, {"color", "#D64545"}},
        Json{{"id", "5b1e0c1a-0000-4000-8000-000000000002"}, {"workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
             {"name", "Commande"}, {"color", "#2F80ED"}},
        Json{{"id", "5b1e0c1a-0000-4000-8000-000000000003"}, {"workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002"},
             {"name", "Réclamation"}, {"color", "#F2994A"}},
    });
}

Json conversations() {
    const char *ws1 = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
    const char *ws2 = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
    return Json::array({
        Json{{"id", "c0a80001-0000-4000-8000-000000000001"}, {"workspace_id", ws1}, {"channel", "whatsapp"},
             {"contact_name", "Jean Mbarga"}, {"contact_handle", "+237670000001"}, {"status", "open"},
             {"last_message_preview", "Bonjour, ma commande est-elle partie ?"},
             {"last_message_at", "2026-01-10T09:15:00Z"}, {"unread_count", 2},
             {"label_ids", Json::array({"5b1e0c1a-0000-4000-8000-000000000002"})}},
        Json{{"id", "c0a80001-0000-4000-8000-000000000002"}, {"workspace_id", ws1}, {"channel", "messenger"},
             {"contact_name", "Clarisse Ngo"}, {"contact_handle", "messenger:4410001"}, {"status", "pending"},
             {"last_message_preview", "Vous livrez à Bonabéri ?"}, {"last_message_at", "2026-01-10T10:02:00Z"},
             {"unread_count", 1}, {"label_ids", Json::array()}},
        Json{{"id", "c0a80001-0000-4000-8000-000000000003"}, {"workspace_id", ws1}, {"channel", "webvisitor"},
             {"contact_name", "Visiteur 8F2C"}, {"contact_handle", "visitor:8f2c"}, {"status", "open"},
             {"last_message_preview", "Quels sont vos horaires ?"}, {"last_message_at", "2026-01-10T11:30:00Z"},
             {"unread_count", 0}, {"label_ids", Json::array({"5b1e0c1a-0000-4000-8000-000000000001"})}},
        Json{{"id", "c0a80001-0000-4000-8000-000000000004"}, {"workspace_id", ws2}, {"channel", "whatsapp"},
             {"contact_name", "Paul Essomba"}, {"contact_handle", "+237690000004"}, {"status", "done"},
             {"last_message_preview", "Merci, c'est réglé."}, {"last_message_at", "2026-01-09T16:45:00Z"},
             {"unread_count", 0}, {"label_ids", Json::array({"5b1e0c1a-0000-4000-8000-000000000003"})}},
    });
}

Json messages() {
    const auto message = [](const char *id, const char *conversation, const char *direction, const char *body,
                            const char *at) {
        return Json{{"id", id}, {"conversation_id", conversation}, {"direction", direction}, {"body", body},
                    {"created_at", at}, {"client_message_id", nullptr}};
    };
    return Json::array({
        message("e1000000-0000-4000-8000-000000000001", "c0a80001-0000-4000-8000-000000000001", "inbound",
                "Bonjour, ma commande est-elle partie ?", "2026-01-10T09:15:00Z"),
        message("e1000000-0000-4000-8000-000000000002", "c0a80001-0000-4000-8000-000000000002", "inbound",
                "Vous livrez à Bonabéri ?", "2026-01-10T10:02:00Z"),
        message("e1000000-0000-4000-8000-000000000003", "c0a80001-0000-4000-8000-000000000003", "inbound",
                "Quels sont vos horaires ?", "2026-01-10T11:30:00Z"),
        message("e1000000-0000-4000-8000-000000000004", "c0a80001-0000-4000-8000-000000000004", "outbound",
                "Votre remboursement est parti ce matin.", "2026-01-09T16:40:00Z"),
        message("e1000000-0000-4000-8000-000000000005", "c0a80001-0000-4000-8000-000000000004", "inbound",
                "Merci, c'est réglé.", "2026-01-09T16:45:00Z"),
    });
}

// The web-visitor chat tuning values, as the backend keeps them.
Json chatRuntimeSettings() {
    return Json::array({Json{{"visitor_chat_poll_active_seconds", 5},
                             {"visitor_chat_poll_idle_seconds", 20},
                             {"visitor_chat_refresh_debounce_ms", 320},
                             {"visitor_chat_recent_window_limit", 60},
                             {"visitor_chat_open_prepare_timeout_ms", 8000},
                             {"visitor_chat_send_timeout_ms", 10000}}});
}

} // namespace

void load(StandinServer &server, const SeedOptions &options) {
    const QString agentId = server.addUser(options.agentEmail, options.agentPassword,
                                           Json{{"display_name", "Agent Local"}});
    server.setAuthorizeUser(options.agentEmail);

    // The runtime configuration names this server and its publishable key.
    StandinServer *self = &server;
    server.onFunction(QStringLiteral("norvane-runtime-config"), [self](const Request &request) {
        if (request.method != "GET" && request.method != "POST")
            return Response::json(Json{{"error", "method_not_allowed"}}, 405);
        return Response::json(Json{{"config", Json{{"SUPABASE_URL", self->url()},
                                                   {"SUPABASE_ANON_KEY", self->publishableKey()}}}});
    });
    server.onRpc(QStringLiteral("chat_runtime_settings_v1"),
                 [](const Request &) { return Response::json(chatRuntimeSettings()); },
                 QStringLiteral("webvisitor"));

    server.setTable(QStringLiteral("workspaces"), workspaces(), QString::fromLatin1(chatSchema));
    server.setTable(QStringLiteral("agents"), agents(agentId, options.agentEmail), QString::fromLatin1(chatSchema));
    server.setTable(QStringLiteral("labels"), labels(), QString::fromLatin1(chatSchema));
    server.setTable(QStringLiteral("conversations"), conversations(), QString::fromLatin1(chatSchema));
    server.setTable(QStringLiteral("messages"), messages(), QString::fromLatin1(chatSchema));
    server.setBucketPublic(QStringLiteral("public-assets"));
    installInboxRpcs(server);
}

} // namespace standin::seed
