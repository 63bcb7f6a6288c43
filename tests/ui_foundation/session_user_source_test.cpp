/*
 * Follows one session from start to end through the shared user source, against a local server
 * that stands in for the backend. The source throws until the client is initialised and the
 * bootstrap is marked done, then answers with no user, the signed-in id, and no user again. Each
 * test function gets a fresh root, because the shared source belongs to it.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "app_services/session_user_source.h"
#include "app_services/supabase_ready.h"
#include "standin/standin_server.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"

#include <QTest>
#include <optional>

using namespace kavelin::services;

// The root's session source follows the backend client's session: unavailable before the
// bootstrap, the signed-in user's id after sign-in, none after sign-out.
class SessionUserSourceTest final : public QObject {
    Q_OBJECT
    std::optional<TestServices> _root;

private slots:
    // Built here and not with the class, so that the root's life matches one test function; QtTest
    // calls cleanup even after a failed check.
    void init() { _root.emplace(Clock::system(), TestServices::Plugins::none); }
    void cleanup() { _root.reset(); }

    void followsTheBackendSession() {
        bool unavailable = false;
        try {
            SessionUserSource::shared().currentUserId();
        } catch (const std::exception &) {
            unavailable = true;
        }
        QVERIFY(unavailable); // callers read this as "no session", so masking stays on

        standin::StandinServer server;
        QVERIFY(server.listen());
        const QString userId = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("pw-123456"));
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        auto &client = supabase::SupabaseClient::initialize(options);
        SupabaseReady::markBootstrapStarted();
        SupabaseReady::setReady(true);
        SupabaseReady::markBootstrapFinished();

        // An empty answer instead of an exception: "nobody signed in" is now distinct from "not
        // available yet".
        QCOMPARE(SessionUserSource::shared().currentUserId(), std::optional<QString>());
        // Declared before the subscription, whose callback writes to it, so that it is destroyed
        // after it.
        QList<std::optional<QString>> changes;
        Subscription subscription = SessionUserSource::shared().onAuthChange(
            [&changes](const std::optional<QString> &user) { changes.append(user); });

        await(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("pw-123456")));
        QCOMPARE(SessionUserSource::shared().currentUserId(), std::optional<QString>(userId));
        // The id is readable at once, but its notification may need turns of the event loop, hence
        // the retry. Looking for the id, not for a count, allows other notifications around it.
        QTRY_VERIFY(changes.contains(std::optional<QString>(userId)));

        await(client.auth().signOut());
        QCOMPARE(SessionUserSource::shared().currentUserId(), std::optional<QString>());
        // The emptiness test comes first because `last()` must not be called on an empty list.
        QTRY_VERIFY(!changes.isEmpty() && !changes.last().has_value());
    }
};

KAVELIN_TEST(SessionUserSourceTest)
#include "session_user_source_test.moc"
