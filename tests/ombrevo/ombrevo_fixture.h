#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "offers/ombrevo_repository.h"
#include "offers/ombrevo_session_cache.h"
#include "offers/ombrevo_values.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/ombrevo_rpcs.h"
#include "standin/rpc/row_values.h"
#include "standin/rpc/commerce_rpcs.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "supabase/errors.h"

#include <QStringList>
#include <memory>
#include <type_traits>

// Json values compared by their text (QCOMPARE would try Qt's number overloads on them).
#define OMBREVO_COMPARE_JSON(actual, expected) QCOMPARE(QString::fromUtf8(json::dump(actual)), QString::fromUtf8(json::dump(expected)))

// The seeded stand-in (the Douala business has the offer tool, the Yaoundé one has not) with a
// client signed in as the local agent, on a fake clock.
struct OmbrevoStandin {
    // Declared first so that it is destroyed last: the server and the client's options are both
    // built from a reference to this clock.
    std::unique_ptr<FakeClock> clock = std::make_unique<FakeClock>();
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;

    OmbrevoStandin() {
        server = std::make_unique<standin::StandinServer>(*clock);
        if (!server->listen(0)) return;
        const QString user = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        const QString chat = QStringLiteral("chat");
        // Ids are stored in lower case here, and conversations() and setRole() lower both sides
        // before comparing, so the case of the seed constants has no effect on a match.
        const std::string douala = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala).toLower().toStdString();
        const std::string yaounde = QString::fromLatin1(standin::seed_workspace::kServiceClientYaounde).toLower().toStdString();
        // The local agent: an agent of the Douala business (which has the offer tool), owner of
        // the Yaoundé one (which has not).
        server->setTable(QStringLiteral("workspaces"),
                         Json::array({Json{{"id", douala}, {"name", "Boutique Douala"}}, Json{{"id", yaounde}, {"name", "Service client Yaoundé"}}}),
                         chat);
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "a1"}, {"user_id", user}, {"workspace_id", douala}, {"role", "agent"}, {"active", true}},
                                      Json{{"id", "a2"}, {"user_id", user}, {"workspace_id", yaounde}, {"role", "owner"}, {"active", true}}}),
                         chat);
        Json conversations = Json::array();
        // The counter is padded with zeros to 12 decimal digits, so i = 1 ends in 000000000001 and
        // i = 10 in 000000000010. The order of insertion is the order that conversations()
        // returns.
        for (int i = 1; i <= 10; ++i)
            conversations.push_back(Json{{"id", QStringLiteral("c0de0000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')).toStdString()},
                                         {"workspace_id", douala}, {"channel", "whatsapp"}, {"contact_phone", "+237699001122"}});
        // The one conversation of the business without the tool. Its different workspace keeps it
        // out of conversations() when that is called with its defaults.
        conversations.push_back(Json{{"id", "c0de0000-0000-4000-8000-0000000000ff"}, {"workspace_id", yaounde}, {"channel", "whatsapp"},
                                     {"contact_phone", "+237677000000"}});
        server->setTable(QStringLiteral("conversations"), conversations, chat);
        server->setTable(QStringLiteral("quick_actions"),
                         Json::array({Json{{"id", "qa1"}, {"workspace_id", douala}, {"code", "ombrevo"}, {"is_active", true}}}), chat);
        standin::installCommerceRpcs(*server);
        standin::installQueueRpcs(*server);
        standin::installOmbrevoRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
        kavelin::ombrevo::OmbrevoSessionCache::shared().clear();
    }
    ~OmbrevoStandin() {
        // The client goes first, while the server it talks to still exists.
        client.reset();
        server.reset();
    }

    // The business's WhatsApp conversations, in seed order.
    QStringList conversations(const char *workspace = standin::seed_workspace::kBoutiqueDouala, const char *channel = "whatsapp") const {
        QStringList ids;
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (standin::rows::rawText(row, "workspace_id").toLower() == QString::fromLatin1(workspace).toLower() &&
                standin::rows::rawText(row, "channel") == QLatin1String(channel))
                ids << standin::rows::rawText(row, "id").toLower();
        return ids;
    }
    // An index past the end gives an empty string, because QList::value returns a default instead
    // of failing.
    QString douala(int index = 0) const { return conversations().value(index); }

    std::shared_ptr<kavelin::ombrevo::OmbrevoRepository> repository(std::optional<QString> conversation) {
        // The repository gets a plain pointer to the client and the fixture's clock, so it must
        // not be used after the fixture is gone. Passing std::nullopt builds one tied to no
        // conversation, as the owner settings use it.
        return std::make_shared<kavelin::ombrevo::OmbrevoRepository>(client.get(), *clock, std::move(conversation));
    }

    // The local agent's role in the business ("agent" as seeded, "owner" for the owner calls).
    void setRole(const char *role) {
        // Needs a signed-in session, whose user id picks the row. Only the Douala row changes; the
        // user stays owner of the Yaoundé business. Nothing is pushed to the client: a screen sees
        // the new role when it next asks the backend.
        const QString user = client->auth().currentSession()->userId();
        server->updateRows(
            QStringLiteral("agents"),
            [user](const Json &row) {
                return standin::rows::rawText(row, "user_id") == user &&
                       standin::rows::rawText(row, "workspace_id").toLower() ==
                           QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala).toLower();
            },
            Json{{"role", role}}, QStringLiteral("chat"));
    }

    // Counts from the start of the fixture, so tests note the number before an action and compare
    // it afterwards.
    int calls(const QString &function) const { return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + function).size()); }
    // A null Json stands for both "never called" and "body not readable as JSON".
    Json lastBody(const QString &function) const {
        const QList<standin::Request> requests = server->requestsTo(QStringLiteral("/rest/v1/rpc/") + function);
        return requests.isEmpty() ? Json() : requests.last().json().value_or(Json());
    }
};

// A task started now, looked at after driving the loop or the clock.
template<typename T>
struct OmbrevoRunning {
    // std::optional<void> does not exist, hence the bool in its place.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value; // true for a task of nothing
    std::exception_ptr error;
    // Set last, after either value or error, so a test that waits for it can read both.
    bool done = false;
};
// Both parameters are taken by value: the coroutine frame then owns the task and a share of the
// state, and stays valid after ombrevoStart() has returned, even if the test drops its own share.
template<typename T>
Task<void> ombrevoTrack(Task<T> task, std::shared_ptr<OmbrevoRunning<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value = co_await std::move(task);
        }
    } catch (...) {
        // The exception is kept and not passed on, because no one awaits this coroutine.
        state->error = std::current_exception();
    }
    state->done = true;
}
template<typename T>
std::shared_ptr<OmbrevoRunning<T>> ombrevoStart(Task<T> task) {
    auto state = std::make_shared<OmbrevoRunning<T>>();
    ombrevoTrack<T>(std::move(task), state);
    return state;
}

// What a failure says: "code:message" for a backend error, the text otherwise; empty for none.
inline QString ombrevoFailure(const std::exception_ptr &error) {
    // Handlers are tried in order, so the general std::exception one has to stay last or it would
    // take derived types before their own text is built. Anything thrown that matches none of them
    // leaves this function.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        return e.code + QLatin1Char(':') + e.message;
    } catch (const kavelin::ombrevo::OmbrevoStateError &e) {
        return e.message();
    } catch (const kavelin::ombrevo::OmbrevoFormatError &e) {
        return e.message();
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Drives the task to its end. A task that succeeds gives an empty text, so a test can compare both
// outcomes with a plain string.
template<typename T>
QString ombrevoFailureOf(Task<T> task) {
    return ombrevoFailure(awaitError(std::move(task)));
}
