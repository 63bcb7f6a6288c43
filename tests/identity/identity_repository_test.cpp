/*
 * Runs the identity repository's reads against a local server whose answers are either scripted
 * per case or taken from its own seeded data, and checks the returned rows or the exact refusal.
 * The table-driven cases replace one RPC's answer with onRpc, run a read to its end with await,
 * and reduce the result or the exception to a text that the table predicts. An RPC without such a
 * handler is answered from the seeded data. A new fixture is built in each test function, so call
 * counts, clock and signed-in account are not carried from one table row to the next.
 */
#include "identity_fixture.h"
#include "support/test_registry.h"

#include "identity/kavelin_identity_records.h"
#include "runtime/async/timeout.h"

#include <QTest>
#include <functional>

using namespace kavelin::identity;

namespace {

// onRpc and calls take this bare name; requestsTo takes the whole path, so pagingFaults puts
// /rest/v1/rpc/ in front of it.
const QString employeesRpc = QStringLiteral("qz_identity_employees_v2");

// The key of row `n`: lower-case UUIDs in ascending text order.
QString rowKey(int n) {
    // Padding to twelve digits makes text order equal number order: row 2 ends in 000000000002 and
    // row 10 in 000000000010, whereas unpadded text would sort 10 before 2.
    return QStringLiteral("b7e10000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Only the key varies. The other fields are ones the employee reader accepts, so when a case is
// refused the cause is the field that the case changed.
Json employeeRow(const QString &key) {
    return Json{{"membership_id", key.toStdString()},
                {"user_uid", "5e0a9c11-2f3b-4d4e-8a5f-000000000007"},
                {"display_name", "Hervé Atangana"},
                {"email", "herve.atangana@kavelin.test"},
                {"status", "active"},
                {"created_at", "2026-11-06T08:00:00Z"},
                {"revision", "3"},
                {"applications", Json::array({Json{{"product_key", "kavelin"}, {"role", "viewer"}, {"visibility", "self"}}})}};
}

// hasMore and cursor are Json rather than bool and text, so a case can send a wrong type or null.
// With withCursor false, next_cursor is left out altogether, which is a different answer from
// sending it as null.
Json pageOf(const QList<int> &rows, Json hasMore, Json cursor, bool withCursor = true) {
    Json items = Json::array();
    for (int n : rows) items.push_back(employeeRow(rowKey(n)));
    Json page{{"contract_version", 2}, {"items", items}, {"has_more", hasMore}};
    if (withCursor) page["next_cursor"] = cursor;
    return page;
}

// The second argument is a count, not an end: range(101, 50) gives 101 to 150.
QList<int> range(int from, int count) {
    QList<int> rows;
    for (int i = 0; i < count; ++i) rows.append(from + i);
    return rows;
}

using PageScript = std::function<Json(int page)>; // the answer to the page-th request (0-based)

// "rows N" when the read returned rows 1 … N in order, else its failure.
Task<QString> outcomeOf(Task<QList<IdentityEmployee>> reading) {
    // Turns a read into one comparable text, so that a single table column can expect either
    // success or a refusal.
    QString outcome;
    try {
        // Awaited inside the try, so a refusal ends up as the outcome instead of leaving this
        // coroutine as an exception.
        const QList<IdentityEmployee> rows = co_await std::move(reading);
        outcome = QStringLiteral("rows %1").arg(rows.size());
        // Position i must hold key i + 1. A lost, repeated or swapped row is therefore noticed
        // even when the number of rows is right.
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].id() != rowKey(i + 1)) outcome = QStringLiteral("out of order");
    } catch (...) {
        outcome = identityFailure(std::current_exception());
    }
    co_return outcome;
}

} // namespace

// The identity reads: answers checked before anything is returned; keyset paging that a server
// can neither make repeat rows nor keep paging for ever; the real stand-in's model and refusals.
class IdentityRepositoryTest final : public QObject {
    Q_OBJECT
private slots:
    // QTest runs pagingFaults once for each row added here. The requests column pins where the
    // reading stops: a fault on the first page must end it after 1 request, a fault on the second
    // after 2.
    void pagingFaults_data() {
        QTest::addColumn<PageScript>("script");
        QTest::addColumn<QString>("outcome"); // "rows N" or the message
        QTest::addColumn<int>("requests");
        QTest::newRow("an empty first and last page")
            << PageScript([](int) { return pageOf({}, false, Json()); }) << QStringLiteral("rows 0") << 1;
        // The false passed last drops next_cursor from the page, where the case above sends null.
        // Both must count as the end.
        QTest::newRow("the cursor absent on the last page")
            << PageScript([](int) { return pageOf({1, 2}, false, Json(), false); }) << QStringLiteral("rows 2") << 1;
        // A full page of 100 whose cursor is its last key, then a short one from 101 to 150: 150
        // rows in two requests.
        QTest::newRow("two pages in order") << PageScript([](int page) {
            return page == 0 ? pageOf(range(1, 100), true, rowKey(100).toStdString()) : pageOf(range(101, 50), false, Json());
        }) << QStringLiteral("rows 150") << 2;
        // Without rows there is no last key for a cursor to equal, so the read has nothing to
        // continue from and must not ask again.
        QTest::newRow("more announced on an empty page")
            << PageScript([](int) { return pageOf({}, true, Json()); }) << QStringLiteral("Curseur invalide.") << 1;
        // Row 2 is the cursor itself. The next page has to start strictly above it, so an equal
        // key is refused too.
        QTest::newRow("the second page repeats the last key") << PageScript([](int page) {
            return page == 0 ? pageOf({1, 2}, true, rowKey(2).toStdString()) : pageOf({2, 3}, false, Json());
        }) << QStringLiteral("Pagination non concordante.") << 2;
        // The second page, 3 then 6, is ascending in itself. Only a comparison with the last key
        // of the page before, 5, can catch row 3.
        QTest::newRow("the second page starts below the cursor") << PageScript([](int page) {
            return page == 0 ? pageOf({4, 5}, true, rowKey(5).toStdString()) : pageOf({3, 6}, false, Json());
        }) << QStringLiteral("Pagination non concordante.") << 2;
        // Here the order breaks inside one page, at 3 followed by 2, with no earlier page
        // involved.
        QTest::newRow("rows in descending order")
            << PageScript([](int) { return pageOf({3, 2, 1}, false, Json()); }) << QStringLiteral("Pagination non concordante.") << 1;
        // The page ends at row 2 but the cursor names row 1, so following it would bring row 2 a
        // second time. It is refused before a second request goes out.
        QTest::newRow("a cursor other than the last key")
            << PageScript([](int) { return pageOf({1, 2}, true, rowKey(1).toStdString()); }) << QStringLiteral("Curseur invalide.") << 1;
        // A cursor together with has_more false contradicts itself, and gets a message of its own.
        QTest::newRow("a cursor on the last page")
            << PageScript([](int) { return pageOf({1, 2}, false, rowKey(2).toStdString()); })
            << QStringLiteral("Curseur final invalide.") << 1;
        // Page p holds rows p * 100 + 1 to p * 100 + 100, with a correct cursor, so no check on a
        // single page can object. The read has to stop itself, here after 100 requests or 10,000
        // rows.
        QTest::newRow("a server that always has more") << PageScript([](int page) {
            return pageOf(range(page * 100 + 1, 100), true, rowKey(page * 100 + 100).toStdString());
        }) << QStringLiteral("Annuaire trop volumineux pour cette consultation.") << 100;
        // The text "true" must not be taken for the boolean, or a malformed answer would steer the
        // paging.
        QTest::newRow("has_more as text")
            << PageScript([](int) { return pageOf({1}, "true", Json()); }) << QStringLiteral("Capacité invalide.") << 1;
        // One row more than the 100 that p_limit asks for; the client holds the server to its own
        // limit.
        QTest::newRow("a page of 101 rows")
            << PageScript([](int) { return pageOf(range(1, 101), false, Json()); }) << QStringLiteral("Page trop volumineuse.") << 1;
        // An empty object has no elements either, so without a type check it would pass for an
        // empty directory.
        QTest::newRow("items not a list") << PageScript([](int) {
            return Json{{"contract_version", 2}, {"items", Json::object()}, {"has_more", false}, {"next_cursor", nullptr}};
        }) << QStringLiteral("Annuaire invalide.") << 1;
        // The same UUID as rowKey(1) but for its case. Keys are compared as text, and upper-case
        // letters sort before lower-case ones, so mixed case would upset the order checks.
        QTest::newRow("a key in upper case") << PageScript([](int) {
            Json page = pageOf({1}, false, Json());
            page["items"][0]["membership_id"] = "B7E10000-0000-4000-8000-000000000001";
            return page;
        }) << QStringLiteral("Référence invalide.") << 1;
        QTest::newRow("contract version 3")
            << PageScript([](int) {
                   Json page = pageOf({1}, false, Json());
                   page["contract_version"] = 3;
                   return page;
               })
            << QStringLiteral("Version des accès non prise en charge.") << 1;
        // The first page is good and the fault comes on the second: "007" is refused for its
        // leading zeros where "3" passes. The outcome is the message alone, so the two good rows
        // are not handed out as a partial list.
        QTest::newRow("a row that is no employee on the last page") << PageScript([](int page) {
            if (page == 0) return pageOf({1, 2}, true, rowKey(2).toStdString());
            Json last = pageOf({3}, false, Json());
            last["items"][0]["revision"] = "007";
            return last;
        }) << QStringLiteral("Révision des droits invalide.") << 2;
    }
    void pagingFaults() {
        QFETCH(PageScript, script);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        IdentityFixture fx;
        int served = 0;
        // The post-increment gives the script 0 on the first request, matching PageScript's count
        // from zero.
        fx.server->onRpc(employeesRpc, [&](const standin::Request &) { return standin::Response::json(script(served++)); });
        QCOMPARE(await(outcomeOf(fx.repository().employees(QString::fromLatin1(IdentityFixture::yaounde)))), outcome);
        // Checked apart from the outcome: a read that ends with the right message but fetched
        // further pages first still fails.
        QCOMPARE(fx.calls(employeesRpc), requests);
        // Every page asks for 100 rows after the previous page's last key.
        const auto sent = fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/") + employeesRpc);
        const Json first = sent.first().json().value_or(Json());
        QVERIFY(json::member(first, "p_after").is_null());
        QVERIFY(json::member(first, "p_limit") == Json(100));
        QCOMPARE(json::string(json::member(first, "p_workspace_id")), QString::fromLatin1(IdentityFixture::yaounde));
        // Guarded because sent[1] exists only when at least two requests were made. The second
        // request must carry some key as text, where the first one has null.
        if (requests > 1)
            QCOMPARE(json::string(json::member(sent[1].json().value_or(Json()), "p_after")).isEmpty(), false);
    }

    // Answers whose scope differs from what was asked for, against the real stand-in otherwise.
    void scopeChecks_data() {
        // The change column is a keyword that the handler in scopeChecks turns into an altered
        // answer. A new keyword needs its branch there, or the answer goes out as one of the
        // existing kinds.
        QTest::addColumn<QString>("rpc");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("capabilities of the account scope")
            << "qz_identity_app_capabilities_v2" << "scope:account" << "Capacités hors du périmètre demandé.";
        QTest::newRow("capabilities of another workspace")
            << "qz_identity_app_capabilities_v2" << "workspace" << "Capacités hors du périmètre demandé.";
        QTest::newRow("capabilities of another application")
            << "qz_identity_app_capabilities_v2" << "application" << "Capacités hors du périmètre demandé.";
        QTest::newRow("one invitation of another workspace")
            << "qz_identity_invitations_v2" << "foreign-row" << "Invitation hors du périmètre demandé.";
        // This case and the next two break different fields yet share one message, so the message
        // alone does not tell which check refused.
        QTest::newRow("an unverified e-mail") << "qz_identity_context_v2" << "unverified" << "Identité vérifiée requise.";
        QTest::newRow("the context of another user") << "qz_identity_context_v2" << "other-user" << "Identité vérifiée requise.";
        QTest::newRow("a legacy enforcement change") << "qz_identity_context_v2" << "legacy" << "Identité vérifiée requise.";
        QTest::newRow("managed memberships not a list")
            << "qz_identity_context_v2" << "memberships" << "Annuaire invalide.";
        QTest::newRow("another invitation than asked for")
            << "qz_identity_invitation_get_v2" << "other-invitation" << "Invitation non concordante.";
    }
    void scopeChecks() {
        QFETCH(QString, rpc);
        QFETCH(QString, change);
        QFETCH(QString, message);
        IdentityFixture fx;
        const QString yaounde = QString::fromLatin1(IdentityFixture::yaounde);
        const QString agentId = fx.agentId;
        // change and agentId are captured by copy, the rest by reference. The read finishes inside
        // this function, so the referenced locals outlive its requests.
        fx.server->onRpc(rpc, [&, change, agentId](const standin::Request &request) {
            const Json params = request.json().value_or(Json::object());
            Json answer;
            if (change.startsWith(QStringLiteral("scope")) || change == QStringLiteral("workspace") ||
                change == QStringLiteral("application")) {
                // Starts from an answer that fits the request, with the workspace echoed from the
                // parameters. At most one field is then altered below, so the refusal can be put
                // down to that field.
                answer = Json{{"contract_version", 2},
                              {"workspace_id", json::member(params, "p_workspace_id")},
                              {"application", "kavelin"},
                              {"scope", "workspace"},
                              {"managed_membership", true},
                              {"product_adapter_status", "ready"},
                              {"legacy_enforcement_changed", false},
                              {"capabilities", Json{{"application_assigned", true}, {"financial_read", false},
                                                    {"financial_purchase", false}, {"financial_review", false},
                                                    {"employee_directory_manage", true}, {"invitation_manage", true}}}};
                if (change == QStringLiteral("scope:account")) answer["scope"] = "account";
                if (change == QStringLiteral("workspace")) answer["workspace_id"] = IdentityFixture::douala;
                if (change == QStringLiteral("application")) answer["application"] = "qdl";
            } else if (change == QStringLiteral("foreign-row")) {
                // The first row belongs to the requested workspace and the second does not: one
                // foreign row must refuse the whole page. The ids end in 20 and 21, so the keys
                // stay ascending and the order is not what is refused.
                Json row{{"id", "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a20"},
                         {"workspace_id", IdentityFixture::yaounde},
                         {"workspace_name", "Service client Yaoundé"},
                         {"email", "a@kavelin.test"},
                         {"status", "pending"},
                         {"expires_at", "2026-12-23T10:00:00Z"},
                         {"created_at", "2026-12-16T10:00:00Z"},
                         {"applications", Json::array()},
                         {"email_delivery", Json{{"outbox_id", "d0b0c0a0-0000-4000-8000-000000000020"}, {"status", "dry_run"}, {"sent", false}}}};
                Json other = row;
                other["id"] = "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a21";
                other["workspace_id"] = IdentityFixture::douala;
                answer = Json{{"contract_version", 2}, {"items", Json::array({row, other})}, {"has_more", false}, {"next_cursor", nullptr}};
            } else if (rpc == QStringLiteral("qz_identity_context_v2")) {
                // The keyword is written straight into the fields: "unverified" makes
                // email_verified false, "legacy" makes the enforcement flag true, and
                // "memberships" sends an object in place of the list.
                answer = Json{{"contract_version", 2}, {"user_uid", agentId.toStdString()}, {"email_verified", change != "unverified"},
                              {"legacy_enforcement_changed", change == "legacy"},
                              {"managed_memberships", change == "memberships" ? Json::object() : Json::array()}};
                if (change == QStringLiteral("other-user")) answer["user_uid"] = "5e0a9c11-2f3b-4d4e-8a5f-000000000007";
            } else {
                // Complete and pending in itself. What is wrong is that its id is not the one the
                // read asked for.
                Json invitation{{"id", "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a12"},
                                {"workspace_id", IdentityFixture::yaounde},
                                {"workspace_name", "Service client Yaoundé"},
                                {"email", "a@kavelin.test"},
                                {"status", "pending"},
                                {"expires_at", "2026-12-23T10:00:00Z"},
                                {"created_at", "2026-12-16T10:00:00Z"},
                                {"applications", Json::array()},
                                {"email_delivery", Json{{"outbox_id", "d0b0c0a0-0000-4000-8000-000000000020"}, {"status", "dry_run"}, {"sent", false}}}};
                answer = Json{{"contract_version", 2}, {"invitation", invitation}};
            }
            return standin::Response::json(answer);
        });
        // The table's RPC name also picks the read to run. An RPC added to the table needs a line
        // here, otherwise no read runs and error stays null.
        std::exception_ptr error;
        if (rpc == QStringLiteral("qz_identity_app_capabilities_v2")) error = awaitError(fx.repository().capabilities(yaounde));
        if (rpc == QStringLiteral("qz_identity_invitations_v2")) error = awaitError(fx.repository().invitations(yaounde));
        if (rpc == QStringLiteral("qz_identity_context_v2")) error = awaitError(fx.repository().context(fx.agentId));
        if (rpc == QStringLiteral("qz_identity_invitation_get_v2"))
            error = awaitError(fx.repository().invitation(QString::fromLatin1(standin::seed_identity::kRefusedInvitation)));
        QCOMPARE(identityFailure(error), message);
    }

    // The seeded model through the real stand-in: what the agent manages, and what it may not.
    void theSeededModel() {
        // No handler is installed, so rights and refusals are the seeded server's own. The steps
        // share one session: up to the sign-out they read as the agent, after it as the invitee.
        IdentityFixture fx;
        const QString yaounde = QString::fromLatin1(IdentityFixture::yaounde);
        const QString douala = QString::fromLatin1(IdentityFixture::douala);
        const supabase::Answer context = await(fx.repository().context(fx.agentId));
        QCOMPARE(context.value.member("managed_memberships").size(), size_t(1));
        // Two workspaces are listed though the context holds one managed membership: being listed
        // does not mean being allowed to manage, which the capabilities below settle.
        const QList<IdentityWorkspace> workspaces = await(fx.repository().workspaces());
        QCOMPARE(workspaces.size(), 2);
        QCOMPARE(workspaces[0].id(), douala); // ascending by key
        QCOMPARE(workspaces[1].name(), QStringLiteral("Service client Yaoundé"));
        QVERIFY(await(fx.repository().capabilities(yaounde)).allows("invitation_manage"));
        const IdentityCapabilities inDouala = await(fx.repository().capabilities(douala));
        QVERIFY(!inDouala.allows("employee_directory_manage") && !inDouala.allows("invitation_manage"));
        const QList<IdentityEmployee> employees = await(fx.repository().employees(yaounde));
        QCOMPARE(employees.size(), 5);
        // Strictly less, so a repeated employee fails here as well as a misplaced one.
        for (int i = 1; i < employees.size(); ++i) QVERIFY(employees[i - 1].id() < employees[i].id());
        const QList<IdentityInvitation> invitations = await(fx.repository().invitations(yaounde));
        QSet<QString> statuses;
        for (const IdentityInvitation &invitation : invitations) statuses.insert(invitation.status());
        // Compared as a set: each status must occur at least once, while the number and order of
        // the invitations stay free.
        QCOMPARE(statuses, (QSet<QString>{"pending", "accepted", "revoked", "expired"}));
        // Another workspace's directory is refused by the backend, and shown as such.
        const std::exception_ptr refused = awaitError(fx.repository().employees(douala));
        // One exception read two ways: identityFailure gives the technical code, identityError the
        // sentence for the user.
        QCOMPARE(identityFailure(refused), QStringLiteral("sqlstate 42501"));
        QCOMPARE(identityError(refused), QStringLiteral("Ce compte ne dispose pas des droits nécessaires."));
        // The invitee reads its own invitation; an unknown one is absent.
        await(fx.auth().signOut());
        await(fx.auth().signInWithPassword(fx.refusedEmail, fx.password));
        const IdentityInvitation own = await(fx.repository().invitation(QString::fromLatin1(standin::seed_identity::kRefusedInvitation)));
        QCOMPARE(own.email(), fx.refusedEmail);
        QCOMPARE(identityError(awaitError(fx.repository().invitation(QStringLiteral("c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8aff")))),
                 QStringLiteral("Invitation absente ou inaccessible à ce compte."));
        // This invitation gets a permission code, unlike the unknown id above, which is reported
        // as absent.
        QCOMPARE(identityFailure(awaitError(fx.repository().invitation(QString::fromLatin1(standin::seed_identity::kTovardineInvitation)))),
                 QStringLiteral("sqlstate 42501"));
        // Having no workspace is an empty list for the invitee, not a refusal.
        QVERIFY(await(fx.repository().workspaces()).isEmpty());
    }

    // A read the backend never answers ends after 20 s on the clock, shown as unconfirmed.
    void aHungReadEndsAfterItsTimeOut() {
        IdentityFixture fx;
        // The held request gets no answer, so only the client's own time-out can end the read.
        fx.server->onRpc(QStringLiteral("qz_identity_workspaces_v2"), [](const standin::Request &) { return standin::Response::held(); });
        // Three states: no value while the read runs, a null pointer once it has returned, and a
        // set pointer once it has thrown.
        std::optional<std::exception_ptr> error;
        // The lambda captures nothing on purpose. Its temporary object is gone after this
        // statement while the coroutine still runs, so captures would dangle; parameters live on
        // in the coroutine's frame, and error refers to the local above.
        auto watch = [](Task<QList<IdentityWorkspace>> reading, std::optional<std::exception_ptr> &error) -> Task<void> {
            try {
                co_await std::move(reading);
                error = std::exception_ptr();
            } catch (...) {
                error = std::current_exception();
            }
        }(fx.repository().workspaces(), error);
        // The clock may move only once the request has arrived; advanced earlier, it could pass
        // before the read had started its time-out.
        QVERIFY(spinUntil([&]() { return fx.calls(QStringLiteral("qz_identity_workspaces_v2")) == 1; }));
        // Stops one microsecond short of the limit, then adds the last one, which pins the limit
        // exactly. Running the events in between gives a time-out that fires too early the chance
        // to show.
        fx.clock.advance(KavelinIdentityRepository::timeoutMicros - 1);
        QCoreApplication::processEvents();
        QVERIFY(!error);
        fx.clock.advance(1);
        QVERIFY(spinUntil([&]() { return error.has_value(); }));
        QVERIFY(*error);
        bool timedOut = false;
        // An exception_ptr reveals its type only when rethrown. Any other type leaves timedOut
        // false and fails the check below.
        try {
            std::rethrow_exception(*error);
        } catch (const TimeoutError &) {
            timedOut = true;
        } catch (...) {
        }
        QVERIFY(timedOut);
        QCOMPARE(identityError(*error),
                 QStringLiteral("La réponse n’a pas pu être confirmée. Réessayez la même intention ou actualisez son état."));
    }
};

// Q_OBJECT stands in a .cpp file here, so moc's output has to be included after the class, as the
// next line does.
KAVELIN_TEST(IdentityRepositoryTest)
#include "identity_repository_test.moc"
