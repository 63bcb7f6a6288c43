#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "chat_page/chat_page.h"
#include "runtime/clock/fake_clock.h"
#include "app_services/presence_service.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QDate>
#include <memory>

inline constexpr const char *kPageWorkspace = "5b0c3f4e-1d2a-4c6b-9e8f-0a1b2c3d4e5f";
inline constexpr const char *kPageConversation = "7d2e5b6a-3f4c-4e8d-9a0b-2c3d4e5f6071";

// One stand-in with the chat and partner reads, an agent of the test workspace signed in, one
// WhatsApp support conversation (its customer known by an external contact) and its messages,
// on a fake clock.
struct ChatPageStandin {
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    std::unique_ptr<kavelin::services::PresenceService> presence;
    int idleTimers = 0; // the signed-in client's own timers, nothing on the wire

    bool start(Json conversationExtra = Json::object()) {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        if (!server->listen(0)) return false;
        standin::installChatRpcs(*server);
        standin::installAssignmentRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        presence = std::make_unique<kavelin::services::PresenceService>();
        const QString agent = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        const QString chat = QStringLiteral("chat");
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kPageWorkspace}}}), chat);
        Json conversation{{"id", kPageConversation}, {"workspace_id", kPageWorkspace}, {"kind", "support"},
                          {"channel", "whatsapp"}, {"external_contact_id", "ext-1"}, {"display_name", "Awa Ndiaye"},
                          {"phone_e164", "+237690000001"}};
        for (auto it = conversationExtra.begin(); it != conversationExtra.end(); ++it) conversation[it.key()] = it.value();
        server->setTable(QStringLiteral("conversations"), Json::array({conversation}), chat);
        server->setTable(QStringLiteral("external_contacts"),
                         Json::array({Json{{"id", "ext-1"}, {"workspace_id", kPageWorkspace}, {"provider", "whatsapp"},
                                           {"display_name", "Awa Ndiaye"}, {"phone_e164", "+237690000001"},
                                           {"metadata_support_bill_ref", "6M7201"},
                                           {"metadata_support_since", "2026-09-01"}}}),
                         chat);
        server->setTable(QStringLiteral("messages"), Json::array(), chat);
        server->setTable(QStringLiteral("messages_archive"), Json::array(), chat);
        for (const char *table : {"member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server->setTable(QString::fromLatin1(table), Json::array(), chat);
        standin::installPartnerRpcs(*server);
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        idleTimers = clock->pendingTimers();
        return true;
    }

    // Every read a case started ends before its client, stand-in and clock go: each request on
    // the wire holds one time-out timer on the clock, so the clock back at its count after
    // sign-in means none is left. A read the case holds unanswered must be ended by the case
    // (its time-out on the clock) first. False when one never ended; the fixture goes anyway.
    bool stop() {
        const bool settled = spinUntil([this] { return clock->pendingTimers() <= idleTimers; });
        presence.reset();
        client.reset();
        QCoreApplication::processEvents();
        server.reset();
        QCoreApplication::processEvents();
        clock.reset();
        return settled;
    }

    // The customer's contact blocked on the backend, as the conversation may be.
    void blockCustomer() {
        Json rows = server->tableRows(QStringLiteral("external_contacts"), QStringLiteral("chat"));
        for (Json &row : rows) {
            row["is_blocked"] = true;
            row["blocked_reason"] = "spam";
        }
        server->setTable(QStringLiteral("external_contacts"), rows, QStringLiteral("chat"));
    }

    static Instant at(int minute) { return Instant::fromMicros(1'767'225'600'000'000LL + qint64(minute) * 60'000'000LL); }

    // `count` messages, one a minute, alternating customer and agent; `table` "messages" or
    // "messages_archive", ids from `first`.
    void seedMessages(int count, const char *table = "messages", int first = 1) {
        Json rows = Json::array();
        for (int i = first; i < first + count; ++i)
            rows.push_back(Json{{"id", QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0')).toStdString()},
                                {"conversation_id", kPageConversation},
                                {"direction", i % 2 ? "inbound" : "outbound"},
                                {"type", "text"},
                                {"text", QStringLiteral("Message n°%1 : bonjour, je voudrais des nouvelles de ma commande.")
                                             .arg(i)
                                             .toStdString()},
                                {"created_at", at(i).toIsoUtc().toStdString()}});
        server->setTable(QString::fromLatin1(table), rows, QStringLiteral("chat"));
    }

    kavelin::message::ChatPage::Dependencies deps() {
        kavelin::message::ChatPage::Dependencies d;
        d.client = client.get();
        d.clock = clock.get();
        d.presence = presence.get();
        d.today = [] { return QDate(2026, 12, 16); };
        return d;
    }

    static kavelin::message::ChatPageArguments arguments() {
        kavelin::message::ChatPageArguments a;
        a.channel = QStringLiteral("whatsapp");
        a.conversationId = QString::fromLatin1(kPageConversation);
        a.partner.name = QStringLiteral("Awa");
        a.partner.phone = QStringLiteral("+237690000001");
        a.partner.provider = QStringLiteral("whatsapp");
        kavelin::message::ChatHeaderLabelRow labels;
        labels.channel = QStringLiteral("whatsapp");
        labels.labelsText = QStringLiteral(R"([{"id":"l1","name":"Commande","color":"#2F80ED"},{"id":"l2","name":"Client VIP","color":"#9B51E0"}])");
        labels.senderProfileCode = QStringLiteral("wa2");
        labels.senderDisplayNumber = QStringLiteral("+237 6 99 00 00 02");
        labels.senderDisplayName = QStringLiteral("Boutique Douala");
        a.labelRow = labels;
        return a;
    }
};
