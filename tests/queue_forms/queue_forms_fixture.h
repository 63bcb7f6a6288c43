#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "runtime/clock/fake_clock.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QMetaType>
#include <memory>

// Lets a `Json` travel in a QVariant, which a `Json` test data column needs. The macro specialises
// a Qt template, so it has to stand outside the namespace below.
Q_DECLARE_METATYPE(Json)

namespace queueformstest {

inline constexpr const char *kPassword = "kavelin-local";
inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";

// The seeded stand-in and a client of the test's clock: seeded once per test program (seeding is
// the slow part), its queue functions installed again and an agent of Douala signed in for
// every test.
struct SeededStandin {
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    QString agentId;

    // The instance is allocated once and never freed, so no server or client destructor runs while
    // the program's statics are torn down.
    static SeededStandin &shared() {
        static SeededStandin *one = new SeededStandin;
        return *one;
    }
    bool prepare() {
        if (!server) {
            server = std::make_unique<standin::StandinServer>(clock);
            if (!server->listen(0)) return false;
            server->loadSeed(QString::fromLatin1(kPassword));
            client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        }
        // Undoes the answer an earlier test set, which would otherwise reach the next one.
        standin::queue_rpcs::setPaymentAnswer(*server, QString());
        standin::installQueueRpcs(*server); // the real handlers again, over scripted ones
        const auto session = client->auth().currentSession();
        // The empty `agentId` covers the first call. Later calls sign in again only if the session
        // is gone or belongs to somebody else.
        if (!session || session->userId() != agentId || agentId.isEmpty()) {
            await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
            agentId = client->auth().currentSession()->userId();
        }
        // Cleared last, so the sign-in above isn't in the log and the counts of a test start at
        // zero.
        server->clearRequests();
        return true;
    }
};

// The shared stand-in as one test sees it.
struct Backend {
    // Declared before `clock`, which is bound to a member of it.
    SeededStandin &standin = SeededStandin::shared();
    FakeClock &clock = standin.clock;
    standin::StandinServer *server = nullptr;
    supabase::SupabaseClient *client = nullptr;

    bool start() {
        if (!standin.prepare()) return false;
        server = standin.server.get();
        client = standin.client.get();
        return true;
    }
    int callsTo(const char *function) const {
        return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)).size());
    }
    // A body that isn't JSON becomes a null `Json`, so the list keeps one entry for each call that
    // `callsTo` counts.
    QList<Json> bodiesTo(const char *function) const {
        QList<Json> bodies;
        for (const standin::Request &request : server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)))
            bodies.append(request.json().value_or(Json()));
        return bodies;
    }
    // Conversation ids of the Douala workspace, in table order.
    QStringList conversations(int count) const {
        // Fewer ids than `count` come back when the workspace has fewer rows. Tests take different
        // positions, such as `conversations(3).at(2)`, to keep off each other's conversation.
        QStringList ids;
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(json::member(row, "workspace_id")) == QLatin1String(kDouala) && ids.size() < count)
                ids.append(json::string(json::member(row, "id")));
        return ids;
    }
};

// Empty means no error. "?" stands for an exception that isn't a `std::exception`, so it can't
// pass for success.
inline QString failureOf(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("?");
}

// `processEvents` may leave deferred deletions waiting, so they are sent explicitly. The rounds
// repeat because a deletion can post further events.
inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Creates the folder if needed. Name `form` and look `dark` give `form-dark.png` in it.
inline QString renderPath(const QString &name, const QString &look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../queue-forms-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + look + QStringLiteral(".png");
}

} // namespace queueformstest
