#include "loopback_client.h"
#include "support/test_registry.h"

#include "standin/rpc/assignment_rpcs.h"

#include <QTest>

using standin::StandinServer;

namespace queuerpcstest {

const QString kQueueChat = QStringLiteral("chat");
const char *const kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
const char *const kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
const char *const kElsewhere = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0009";

Json pendingConversation(const char *id, const char *workspace, const char *lastMessageAt) {
    return Json{{"id", id}, {"workspace_id", workspace}, {"status", "pending"}, {"assigned_agent_id", nullptr},
                {"last_message_at", lastMessageAt}};
}

} // namespace queuerpcstest

using namespace queuerpcstest;

// The queue functions of an agent of two workspaces: the next pending is relative to the current
// conversation and answers within its workspace; the oldest pending takes no conversation and
// answers from any workspace of the caller.
class QueueRpcsTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
        const QString user = _server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        _server->setTable(QStringLiteral("agents"),
                          Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kDouala}, {"active", true}},
                                       Json{{"id", "ag2"}, {"user_id", user}, {"workspace_id", kYaounde}, {"active", true}}}),
                          kQueueChat);
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({pendingConversation("y-oldest", kYaounde, "2026-01-01T08:00:00Z"),
                                       pendingConversation("x-foreign", kElsewhere, "2026-01-01T07:00:00Z"),
                                       pendingConversation("d-older", kDouala, "2026-01-01T09:00:00Z"),
                                       pendingConversation("d-current", kDouala, "2026-01-01T10:00:00Z"),
                                       pendingConversation("y-only", kYaounde, "2026-01-01T11:00:00Z")}),
                          kQueueChat);
        standin::installAssignmentRpcs(*_server);
        const Reply session = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                                Json{{"email", "agent@kavelin.test"}, {"password", "kavelin-local"}});
        QCOMPARE(session.status, 200);
        _bearer = "Bearer " + json::string(session.json()["access_token"]).toUtf8();
    }

    void answersWithinTheRightWorkspaces_data() {
        QTest::addColumn<QString>("rpc");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected"); // empty: none
        for (const char *next : {"support_next_pending_hot_v1", "support_next_actionable_actor_v1"}) {
            const QString rpc = QString::fromLatin1(next);
            QTest::addRow("%s from Douala", next) << rpc << "d-current" << "d-older";
            QTest::addRow("%s from the last of Yaoundé", next) << rpc << "y-only" << "y-oldest";
            QTest::addRow("%s from the only pending of Douala", next) << rpc << "d-older" << "d-current";
            QTest::addRow("%s from a workspace the caller is not in", next) << rpc << "x-foreign" << "";
        }
        for (const char *oldest : {"support_oldest_pending_hot_v1", "support_oldest_pending_actor_v1"})
            QTest::addRow("%s", oldest) << QString::fromLatin1(oldest) << "" << "y-oldest";
    }
    void answersWithinTheRightWorkspaces() {
        QFETCH(QString, rpc);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        const Json params = current.isEmpty() ? Json::object() : Json{{"p_current_conversation_id", current.toStdString()}};
        const Reply reply = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/") + rpc, params,
                                              {{"Content-Profile", "chat"}, {"Authorization", _bearer}});
        QCOMPARE(reply.status, 200);
        QCOMPARE_JSON(reply.json(), expected.isEmpty() ? Json() : Json(expected.toStdString()));
    }

private:
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
    QByteArray _bearer;
};

KAVELIN_TEST(QueueRpcsTest)
#include "queue_rpcs_test.moc"
