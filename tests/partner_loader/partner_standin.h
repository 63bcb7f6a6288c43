#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "runtime/clock/fake_clock.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QDate>
#include <memory>

// The agent belongs to this workspace alone. The id below it marks one conversation, c-foreign,
// which lies outside the agent's own workspace.
inline constexpr const char *kPartnerWorkspace = "5b0c3f4e-1d2a-4c6b-9e8f-0a1b2c3d4e5f";
inline constexpr const char *kPartnerOtherWorkspace = "6c1d4a5f-2e3b-4d7c-8f9a-1b2c3d4e5f60";

// One stand-in with the partner reads: an agent of the test workspace signed in; a WhatsApp
// customer with contact metadata and billing rows, a web visitor known only by a profile, a
// members' conversation, a conversation of another workspace. The screen's date is 16 Dec 2026.
struct PartnerStandin {
    // Declared in the order they are built: the server takes the clock by reference and the
    // client's options come from both. Members are destroyed in reverse, so the clock goes last
    // even when stop() isn't called.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;

    // Fixed, so that ages and remaining months worked out from the rows don't change with the day
    // the tests run.
    static QDate today() { return QDate(2026, 12, 16); }

    // False means that the server could not listen; client is still null then, and no table has
    // been filled.
    bool start() {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        if (!server->listen(0)) return false;
        // The returned user id goes into the agents row below. That row is what ties the signed-in
        // account to the workspace.
        const QString agent = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        const QString chat = QStringLiteral("chat");
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kPartnerWorkspace}}}), chat);
        // c-wa and c-foreign share the contact ext-1, so a read that ignored workspace_id would
        // still find a full customer behind the foreign one. The country comes in different shapes
        // on purpose: a lower-case code, or a French name with the code beside it.
        server->setTable(
            QStringLiteral("conversations"),
            Json::array({
                Json{{"id", "c-wa"}, {"workspace_id", kPartnerWorkspace}, {"kind", "support"}, {"channel", "whatsapp"},
                     {"external_contact_id", "ext-1"}, {"display_name", "Awa Ndiaye"}, {"phone_e164", "+237690000001"},
                     {"country", "cm"}},
                Json{{"id", "c-web"}, {"workspace_id", kPartnerWorkspace}, {"kind", "support"}, {"channel", "webvisitor"},
                     {"external_contact_id", "ext-3"}, {"country", "Cameroun"}, {"country_iso", "CM"}},
                Json{{"id", "c-mem"}, {"workspace_id", kPartnerWorkspace}, {"kind", "direct"}, {"channel", "members"},
                     {"created_by_member_id", "mem-9"}},
                Json{{"id", "c-foreign"}, {"workspace_id", kPartnerOtherWorkspace}, {"kind", "support"},
                     {"channel", "whatsapp"}, {"external_contact_id", "ext-1"}, {"display_name", "Autre"}},
            }),
            chat);
        // mem-1 is listed here while c-mem names mem-9 as its creator, so the two sides of the
        // members' conversation come from different columns.
        server->setTable(QStringLiteral("conversation_members"),
                         Json::array({Json{{"id", "cm1"}, {"conversation_id", "c-mem"}, {"member_id", "mem-1"}}}), chat);
        // There is no row for ext-3, so the web visitor can't be resolved from this table. Awa's
        // support start, 2026-09-01, lies 106 days before the screen's date.
        server->setTable(QStringLiteral("external_contacts"),
                         Json::array({Json{{"id", "ext-1"},
                                           {"workspace_id", kPartnerWorkspace},
                                           {"provider", "whatsapp"},
                                           {"display_name", "Awa Ndiaye"},
                                           {"phone_e164", "+237690000001"},
                                           {"metadata_bill_ref", "KV4101"},
                                           {"metadata_support_bill_ref", "6M7201"},
                                           {"metadata_support_since", "2026-09-01"},
                                           {"metadata_country_name", "Cameroun"}}}),
                         chat);
        // The visitor's name and phone stand here and nowhere else; c-web itself has neither.
        server->setTable(QStringLiteral("external_contact_profiles"),
                         Json::array({Json{{"id", "p3"}, {"external_contact_id", "ext-3"}, {"provider", "webvisitor"},
                                           {"phone_e164", "+237650000003"}, {"unknown_contact_display_name", "Paul Eto"}}}),
                         chat);
        // mem-2 has nothing but an id, the case of a member whose other fields are all absent.
        server->setTable(QStringLiteral("members"),
                         Json::array({Json{{"id", "mem-1"}, {"first_name", "Jean"}, {"last_name", "Mba"},
                                           {"email", "jean@exemple.cm"}, {"phone", "+237670000001"}, {"bill_ref", "KV900"},
                                           {"date", "2024-03-01"}, {"created_at", "2024-03-02T04:00:00Z"}},
                                      Json{{"id", "mem-2"}},
                                      Json{{"id", "mem-9"}, {"first_name", "Luc"}, {"bill_ref", "KV901"}}}));
        // These rows have no id column, and the last argument names member_id in its place.
        server->setTable(QStringLiteral("galbern_owners"),
                         Json::array({Json{{"member_id", "mem-9"}, {"display_name", "Cabinet Owono"}}}),
                         QStringLiteral("public"), {QStringLiteral("member_id")});
        // The bill with the customer's phone dates from March, before the support start in
        // September; the other has an empty phone. So no bill of the customer follows the start
        // until addLaterInvoice() runs.
        server->setTable(QStringLiteral("quarnel"),
                         Json::array({Json{{"Bill", "6M7000"}, {"Date", "2026-03-10"}, {"Phone", "+237690000001"},
                                           {"Product 1", ""}, {"Product 2", ""}, {"Product 3", ""}, {"Product 4", ""}},
                                      Json{{"Bill", "KV777"}, {"Date", "2025-05-05"}, {"Phone", ""}, {"Product 1", ""},
                                           {"Product 2", ""}, {"Product 3", ""}, {"Product 4", ""}}}),
                         QStringLiteral("public"), {QStringLiteral("Bill")});
        standin::installChatRpcs(*server);
        standin::installSupportInboxRpcs(*server);
        standin::installPartnerRpcs(*server);
        // The options are taken from the server, so it has to be listening by now. The sign-in
        // after it must repeat the address and password given to addUser().
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        return true;
    }

    // An invoice of the customer after their support start.
    void addLaterInvoice() {
        // The whole table is read, extended and set again, which keeps the two bills of start() in
        // it. The new one is dated 62 days after the support start and 44 days before today().
        Json bills = server->tableRows(QStringLiteral("quarnel"));
        bills.push_back(Json{{"Bill", "6M7500"}, {"Date", "2026-11-02"}, {"Phone", "+237690000001"},
                             {"Product 1", "Accompagnement 6 mois"}});
        server->setTable(QStringLiteral("quarnel"), bills, QStringLiteral("public"), {QStringLiteral("Bill")});
    }

    // Gives one "path?query" string per recorded request, in the server's order. The question mark
    // is there even when the query is empty, so a comparison must expect it.
    QStringList paths() const {
        QStringList out;
        for (const standin::Request &request : server->requests()) out.append(request.path + QLatin1Char('?') + request.query.toString());
        return out;
    }

    // The client goes first, while the server it talks to still exists, and the clock last,
    // because the server holds a reference to it.
    void stop() {
        client.reset();
        server.reset();
        clock.reset();
    }
};
