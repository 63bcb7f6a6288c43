#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/ids/uuid.h"
#include "standin/rpc/support_inbox_rpcs.h"

#include <QTest>

using standin::StandinServer;

namespace supportlookupstest {

// The schema for every table written here. The RPC requests send the same name as a literal in
// Content-Profile, so the two must change together.
const QString kLookupChat = QStringLiteral("chat");
// The signed-in agent has a row for this workspace only, which puts c3, seeded under
// kLookupElsewhere, out of reach of the look-ups.
const char *const kLookupWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
const char *const kLookupElsewhere = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0009";

// Handle and phone start out equal. The test that changes a phone patches contact_phone alone, so
// contact_handle keeps the old number and must not make the row match.
Json lookupConversation(const QString &id, const char *workspace, const QString &phone, const QString &name) {
    return Json{{"id", id},          {"workspace_id", workspace}, {"channel", "whatsapp"}, {"status", "open"},
                {"contact_handle", phone}, {"contact_phone", phone}, {"contact_name", name}};
}

// No seeded row carries a contact id, so the tests derive it: the same phone gives the same v5
// UUID. The phone keeps its leading plus here, while phone keys passed to profiles go without it.
QString lookupContact(const QString &phone) {
    return uuid::v5(QStringLiteral("5b1f7c2e-9d04-4e6a-8c3b-2a7e1d0f4b21"), QStringLiteral("contact/") + phone);
}

QStringList lookupNames(const Json &rows) {
    QStringList names;
    for (const Json &row : rows) names.append(json::string(row["computed_display_name"]));
    return names;
}

// The id may sit under either key; conv_id wins when both are there.
QStringList lookupIds(const Json &rows) {
    QStringList ids;
    for (const Json &row : rows) ids.append(json::string(row.contains("conv_id") ? row["conv_id"] : row["conversation_id"]));
    return ids;
}

} // namespace supportlookupstest

using namespace supportlookupstest;

// The contact-profile and sender look-ups answer by id, contact and phone from the stored
// conversations, in table order, only for the caller's workspaces, and follow every write to
// the conversations between two calls.
class SupportLookupsTest final : public QObject {
    Q_OBJECT
private slots:
    // The user is added first because the agents row needs its id, and sign-in comes last, with
    // the same email and password.
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
        const QString user = _server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        _server->setTable(QStringLiteral("agents"),
                          Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kLookupWorkspace}, {"active", true}}}),
                          kLookupChat);
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({lookupConversation(QStringLiteral("c1"), kLookupWorkspace, QStringLiteral("+237690000001"), QStringLiteral("Awa")),
                                       lookupConversation(QStringLiteral("c2"), kLookupWorkspace, QStringLiteral("+237690000002"), QStringLiteral("Bello")),
                                       lookupConversation(QStringLiteral("c3"), kLookupElsewhere, QStringLiteral("+237690000003"), QStringLiteral("Chantal")),
                                       // The same contact again: answered once, as its first row.
                                       lookupConversation(QStringLiteral("c4"), kLookupWorkspace, QStringLiteral("+237690000001"), QStringLiteral("Awa bis"))}),
                          kLookupChat);
        standin::installSupportInboxRpcs(*_server);
        const Reply session = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                                Json{{"email", "agent@kavelin.test"}, {"password", "kavelin-local"}});
        QCOMPARE(session.status, 200);
        _bearer = "Bearer " + json::string(session.json()["access_token"]).toUtf8();
    }

    void profilesByContactAndPhone() {
        // Asked newest first and by both keys: answered in table order, each contact once.
        QCOMPARE(lookupNames(profiles({lookupContact(QStringLiteral("+237690000002"))}, {QStringLiteral("237690000001")})),
                 (QStringList{QStringLiteral("Awa"), QStringLiteral("Bello")}));
        // Another workspace's contact, and keys nobody has.
        QCOMPARE(profiles({lookupContact(QStringLiteral("+237690000003"))}, {QStringLiteral("237690000003"), QStringLiteral("1")}).size(),
                 size_t(0));
        // Of the four ids, c3 belongs to the other workspace and zz to no row. The other two were
        // asked as c2, c1 and come back as c1, c2.
        QCOMPARE(lookupIds(senders({QStringLiteral("c2"), QStringLiteral("c3"), QStringLiteral("c1"), QStringLiteral("zz")})),
                 (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
    }

    void writesShowInTheNextLookUp() {
        // Asked before the insert on purpose: an empty answer remembered from this call would make
        // the next look-up fail.
        QCOMPARE(profiles({}, {QStringLiteral("237690000009")}).size(), size_t(0));
        QVERIFY(_server->insertRow(QStringLiteral("conversations"),
                                   lookupConversation(QStringLiteral("c9"), kLookupWorkspace, QStringLiteral("+237690000009"), QStringLiteral("Djeneba")),
                                   kLookupChat));
        QCOMPARE(lookupNames(profiles({}, {QStringLiteral("237690000009")})), QStringList{QStringLiteral("Djeneba")});
        QCOMPARE(lookupIds(senders({QStringLiteral("c9")})), QStringList{QStringLiteral("c9")});

        // A changed phone: found by the new one only.
        _server->updateRows(QStringLiteral("conversations"), [](const Json &row) { return row["id"] == "c9"; },
                            Json{{"contact_phone", "+237690000010"}}, kLookupChat);
        QCOMPARE(profiles({}, {QStringLiteral("237690000009")}).size(), size_t(0));
        QCOMPARE(lookupNames(profiles({}, {QStringLiteral("237690000010")})), QStringList{QStringLiteral("Djeneba")});

        // c1 and c4 share a phone, so removing the first row lets the second one answer.
        _server->deleteRows(QStringLiteral("conversations"), [](const Json &row) { return row["id"] == "c1"; }, kLookupChat);
        QCOMPARE(lookupNames(profiles({}, {QStringLiteral("237690000001")})), QStringList{QStringLiteral("Awa bis")});
        QCOMPARE(lookupIds(senders({QStringLiteral("c1"), QStringLiteral("c4")})), QStringList{QStringLiteral("c4")});

        // n1 takes over the phone of c2, so an index left from the old rows would still answer
        // Bello.
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({lookupConversation(QStringLiteral("n1"), kLookupWorkspace, QStringLiteral("+237690000002"), QStringLiteral("Nouveau"))}),
                          kLookupChat);
        QCOMPARE(lookupNames(profiles({}, {QStringLiteral("237690000002")})), QStringList{QStringLiteral("Nouveau")});
        QCOMPARE(lookupIds(senders({QStringLiteral("c2"), QStringLiteral("n1")})), QStringList{QStringLiteral("n1")});
    }

private:
    Json call(const char *rpc, const Json &params) {
        const Reply reply = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc), params,
                                              {{"Content-Profile", "chat"}, {"Authorization", _bearer}});
        // The warning does not stop the test: the body is still parsed and returned, and the
        // caller's comparison decides.
        if (reply.status != 200) qWarning() << rpc << reply.status << reply.body;
        return reply.json();
    }
    // Both keys are sent even when one list is empty, and it then goes out as an empty array, not
    // null.
    Json profiles(const QStringList &contacts, const QStringList &phones) {
        Json ids = Json::array();
        for (const QString &contact : contacts) ids.push_back(contact);
        Json norms = Json::array();
        for (const QString &phone : phones) norms.push_back(phone);
        return call("support_external_contact_profile_lookup_v1", Json{{"p_external_contact_ids", ids}, {"p_phone_norms", norms}});
    }
    Json senders(const QStringList &conversations) {
        Json ids = Json::array();
        for (const QString &id : conversations) ids.push_back(id);
        return call("support_sender_identity_by_conversation_ids_v1", Json{{"p_conv_ids", ids}});
    }

    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
    QByteArray _bearer;
};

KAVELIN_TEST(SupportLookupsTest)
#include "support_lookups_test.moc"
