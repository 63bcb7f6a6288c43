#include "standin/seed.h"

#include "standin/memory_tables.h"
#include "standin/seed_pending.h"
#include "standin/seed_workspace.h"
#include "standin/seed_identity.h"
#include "standin/rpc/media_seed.h"
#include "standin/rpc/signin_rpcs.h"
#include "standin/rpc/update_rpcs.h"
#include "standin/rpc/access_rpcs.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/rpc/catalog_rpcs.h"
#include "standin/rpc/label_rpcs.h"
#include "standin/rpc/messenger_protection_rpcs.h"
#include "standin/rpc/send_rpcs.h"
#include "standin/rpc/chat_outbox_rpcs.h"
#include "standin/rpc/quick_reply_rpcs.h"
#include "standin/rpc/quick_action_rpcs.h"
#include "standin/rpc/rich_media_seed.h"
#include "standin/rpc/voice_seed.h"
#include "standin/rpc/form_reference_rpcs.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/commerce_rpcs.h"
#include "standin/rpc/support_ai_rpcs.h"
#include "standin/rpc/ombrevo_rpcs.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/rpc/reconciliation_rpcs.h"
#include "standin/rpc/conversation_action_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/rpc/support_by_id_rpcs.h"
#include "standin/rpc/personal_inbox_rpcs.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/rpc/notification_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "standin/rpc/message_action_rpcs.h"
#include "standin/rpc/outbox_send_rpcs.h"
#include "standin/rpc/whatsapp_rpcs.h"
#include "standin/rpc/calling_rpcs.h"
#include "standin/rpc/workspace_automation_rpcs.h"
#include "standin/rpc/agent_profile_rpcs.h"
#include "standin/standin_server.h"
#include "runtime/ids/uuid.h"

namespace standin::seed {
namespace {

// A seeded account's id is name-based, as its rows' are: the same user from run to run, so what
// the program keeps per user (the last conversation opened) is found again at the next start.
QString seededAccountId(const QString &email) {
    return uuid::v5(QStringLiteral("3d9c1f0e-7a41-4c55-9f0b-6b2f5a0c7e11"), QStringLiteral("account:") + email.trimmed().toLower());
}

const char *const chatSchema = "chat";

// The web-visitor chat tuning values, as the backend keeps them.
Json chatRuntimeSettings() {
    return Json::array({Json{{"visitor_chat_poll_active_seconds", 5},
                             {"visitor_chat_poll_idle_seconds", 20},
                             {"visitor_chat_refresh_debounce_ms", 320},
                             {"visitor_chat_recent_window_limit", 60},
                             {"visitor_chat_open_prepare_timeout_ms", 8000},
                             {"visitor_chat_send_timeout_ms", 10000}}});
}

// A table's rows as the first server seeded from a model stored them: the same for every
// server seeded from that model onto a new table with the same columns, so held by each of them
// (copied by the first that writes to them) instead of completed again, row by row (most of a
// seed's time in a test that seeds per case).
struct StoredRows {
    std::shared_ptr<const seed_workspace::Model> model;
    QStringList columns;
    TableRows rows;
};

void setModelTable(StandinServer &server, const QString &table, const Json &modelRows,
                   const std::shared_ptr<const seed_workspace::Model> &model, bool newTable, StoredRows &stored) {
    const QString chat = QString::fromLatin1(chatSchema);
    MemoryTables &tables = server.tables();
    const QStringList columns = tables.columns(chat, table);
    // A table declared before the seed may give its columns defaults of its own: never shared.
    if (newTable && stored.model == model && stored.columns == columns) {
        if (!tables.adoptRows(chat, table, stored.rows)) server.setTable(table, Json(stored.rows.read()), chat);
        return;
    }
    server.setTable(table, modelRows, chat);
    if (newTable) stored = StoredRows{model, columns, tables.sharedRows(chat, table)};
}

} // namespace

void load(StandinServer &server, const SeedOptions &options) {
    const QString agentId = server.addUser(options.agentEmail, options.agentPassword,
                                           Json{{"display_name", "Agent Local"}}, seededAccountId(options.agentEmail));
    server.setAuthorizeUser(options.agentEmail);
    // The accounts of the access pages: one with no access at all, one whose shift is closed.
    server.addUser(options.deniedEmail, options.agentPassword, Json{{"display_name", "Accès refusé"}},
                   seededAccountId(options.deniedEmail));
    const QString shiftClosedId = server.addUser(options.shiftClosedEmail, options.agentPassword,
                                                 Json{{"display_name", "Estelle Kamga"}},
                                                 seededAccountId(options.shiftClosedEmail));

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

    const std::shared_ptr<const seed_workspace::Model> shared = seed_workspace::sharedModel(server.clock().now());
    const seed_workspace::Model &model = *shared;
    const QString chat = QString::fromLatin1(chatSchema);
    const bool newConversations = !server.tables().has(chat, QStringLiteral("conversations"));
    const bool newMessages = !server.tables().has(chat, QStringLiteral("messages"));
    // Updates and deletes of conversations and messages carry the whole old row, so that
    // subscribers filtering on the workspace see them.
    TableSpec fullRows;
    fullRows.fullReplicaIdentity = true;
    server.declareTable(QStringLiteral("conversations"), fullRows, chat);
    server.declareTable(QStringLiteral("messages"), fullRows, chat);
    server.declareRelation(QStringLiteral("messages"), QStringLiteral("conversation_id"), QStringLiteral("conversations"), chat);
    server.declareRelation(QStringLiteral("conversations"), QStringLiteral("workspace_id"), QStringLiteral("workspaces"), chat);
    server.declareRelation(QStringLiteral("agents"), QStringLiteral("workspace_id"), QStringLiteral("workspaces"), chat);
    server.declareRelation(QStringLiteral("labels"), QStringLiteral("workspace_id"), QStringLiteral("workspaces"), chat);
    for (const seed_workspace::MediaObject &object : model.media)
        server.putObject(object.bucket, object.path, object.bytes, object.contentType);
    // Each server gets its own copy of the shared rows.
    server.setTable(QStringLiteral("workspaces"), model.workspaces, chat);
    server.setTable(QStringLiteral("agents"),
                    seed_workspace::agentsWith(model, {agentId, options.agentEmail, shiftClosedId, options.shiftClosedEmail}),
                    chat);
    server.setTable(QStringLiteral("labels"), model.labels, chat);
    static StoredRows storedConversations, storedMessages;
    setModelTable(server, QStringLiteral("conversations"), model.conversations, shared, newConversations, storedConversations);
    setModelTable(server, QStringLiteral("messages"), model.messages, shared, newMessages, storedMessages);
    loadPendingQueue(server, options);
    server.setBucketPublic(QStringLiteral("public-assets"));
    installMediaSeed(server);
    installRichMediaSeed(server);
    installFormReferenceRpcs(server);
    installVoiceSeed(server);
    installSigninRpcs(server);
    installAccessRpcs(server);
    installInboxRpcs(server);
    installMessengerProtectionRpcs(server);
    installSendRpcs(server);
    installChatOutboxRpcs(server);
    installQuickReplyRpcs(server);
    installQuickActionRpcs(server);
    installCommerceRpcs(server);
    installSupportAiRpcs(server);
    support_ai_seed::seedRobotStatus(server);
    installQueueRpcs(server);
    installOmbrevoRpcs(server);
    installReconciliationRpcs(server);
    installChatRpcs(server);
    installSupportInboxRpcs(server);
    installSupportByIdRpcs(server);
    installSupportReadStateRpcs(server);
    installPersonalInboxRpcs(server);
    installAssignmentRpcs(server);
    installNotificationRpcs(server);
    installMessageActionRpcs(server);
    installConversationActionRpcs(server);
    installLabelRpcs(server);
    installCatalogRpcs(server);
    installOutboxSendRpcs(server);
    installWhatsappRpcs(server);
    installCallingRpcs(server);
    // Chat automation's third workspace has no WhatsApp number; its owner is an account of its own.
    installWorkspaceAutomationRpcs(
        server, server.addUser(QStringLiteral("atelier@kavelin.test"), options.agentPassword,
                               Json{{"display_name", "Rose Fotso"}}, seededAccountId(QStringLiteral("atelier@kavelin.test"))));
    installPartnerRpcs(server);
    installUpdateRpcs(server);
    seedPartnerRows(server);
    const std::shared_ptr<IdentityModel> identity = seed_identity::seed(server, {agentId, options.agentEmail, options.deniedEmail});
    installAgentProfileRpcs(server, identity);
    // The offer composer's owner page answers only an owner of the business: Douala's has an
    // account of its own, added last so that the agents' directory and profiles stay as seeded.
    const QString owner = server.addUser(QStringLiteral("gerant@kavelin.test"), options.agentPassword,
                                         Json{{"display_name", "Paul Ekambi"}}, seededAccountId(QStringLiteral("gerant@kavelin.test")));
    QString refused;
    if (!server.insertRow(QStringLiteral("agents"),
                          Json{{"id", "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000020"},
                               {"user_id", owner},
                               {"email", "gerant@kavelin.test"},
                               {"display_name", "Paul Ekambi"},
                               {"workspace_id", seed_workspace::kBoutiqueDouala},
                               {"role", "owner"},
                               {"active", true},
                               {"created_at", server.clock().now().toIsoUtc().toStdString()}},
                          chat, &refused))
        qWarning("standin: the offer owner's agent row was refused: %s", qPrintable(refused));
}

} // namespace standin::seed
