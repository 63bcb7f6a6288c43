#include "support/test_registry.h"

#include "reconciliation_fixture.h"

#include "reconciliation/brissel_recent_repository.h"
#include "reconciliation/qvtr_reconciliation_repository.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"

#include <QSet>
#include <QTest>

using namespace kavelin::reconciliation;
using namespace reconciliationtest;
using namespace Qt::StringLiterals;


namespace repositoriestest {

// Gives an empty text when there is no error and "other" for an error of another type, so a call
// that wrongly succeeds and one that fails in the wrong way both differ from an expected code.
QString codeOf(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const InvoiceCheckFormatError &format) {
        return format.code();
    } catch (...) {
        return u"other"_s;
    }
    return {};
}

// The handler holds its own copy of the body, so it can answer repeated calls after the caller's
// value is gone. It stays on the shared server until the next start() installs the real handlers
// again.
void answer(Backend &b, const char *function, Json body) {
    b.server->onRpc(QString::fromLatin1(function), [body](const standin::Request &) { return standin::Response::json(body); },
                    u"chat"_s);
}

// A well-formed row of the check's answer. It has no accountability, and its two null invoice
// fields are allowed, so a test can spoil one field at a time.
Json row(const QString &conversation, const QString &contact, const char *state) {
    return Json{{"conversation_id", conversation.toStdString()}, {"contact_key", contact.toStdString()}, {"state", state},
                {"conversation_phone", "+237 6 90 00 00 01"}, {"bill_ref", "F-1"}, {"invoice_phone", nullptr},
                {"invoice_call", nullptr}, {"evidence_source", "bill_ref_message"}};
}

} // namespace repositoriestest

// The Brissel and QVTR repositories against the seeded stand-in.
class RepositoriesTest final : public QObject {
    Q_OBJECT
private slots:
    // The feed is read page after page behind the server's cursor, and every seeded issue comes once.
    void feedIsSweptPageByPage() {
        // Follows the cursor from an absent one to the end of the feed, then looks at the recorded
        // requests to see that it was really sent.
        Backend b;
        QVERIFY(b.start());
        // backend() has to come after start(), since the client pointer is null until then.
        BrisselRecentRepository repository(b.backend());
        std::optional<QString> cursor;
        QStringList seen;
        int pages = 0;
        do {
            const BrisselRecentPage page = await(repository.page(QString::fromLatin1(kDouala), cursor));
            QVERIFY(page.issues.size() <= standin::reconciliation_rpcs::kPageSize);
            for (const QvtrReconciliationIssue &issue : page.issues) {
                seen.append(issue.conversationId);
                QVERIFY(issue.accountability);
            }
            cursor = page.nextCursor;
            // The limit of ten stops a cursor that does not end. The check after the loop then
            // tells the end of the feed from a loop that merely hit the limit.
            ++pages;
        } while (cursor && pages < 10);
        QVERIFY(!cursor);
        // A row repeated or skipped at a page boundary would change this count.
        QCOMPARE(seen.size(), int(b.issues().size()));
        // With three pages at least one request lies in the middle: it sends a cursor and receives
        // another.
        QVERIFY(pages >= 3);
        const QList<Json> bodies = b.bodiesTo("kavelin_brissel_recent_v1");
        // The first request sends the cursor as null, and the last one sends the text received
        // with the page before it.
        QVERIFY(json::member(bodies.first(), "p_after_id").is_null());
        QVERIFY(json::member(bodies.last(), "p_after_id").is_string());
    }

    // A fault in the envelope gives the page's code, a fault in one element the issue's code.
    void badPagesFailWhole_data() {
        QTest::addColumn<Json>("body");
        QTest::addColumn<QString>("code");
        const Json good{{"conversation_id", "c"}, {"contact_key", "k"}, {"state", "phone_mismatch"}};
        QTest::newRow("issues not a list") << Json{{"issues", Json::object()}, {"next_cursor", nullptr}} << u"BRISSEL_PAGE_INVALID"_s;
        QTest::newRow("not a map") << Json::array() << u"BRISSEL_PAGE_INVALID"_s;
        QTest::newRow("numeric cursor") << Json{{"issues", Json::array({good})}, {"next_cursor", 4}} << u"BRISSEL_PAGE_INVALID"_s;
        // The first element is the good one, so this row shows that a later bad element fails the
        // page instead of shortening it.
        QTest::newRow("one element without contact") << Json{{"issues", Json::array({good, Json{{"conversation_id", "d"}, {"state", "x"}}})},
                                                             {"next_cursor", nullptr}}
                                                     << u"BRISSEL_ISSUE_INVALID"_s;
    }
    void badPagesFailWhole() {
        QFETCH(Json, body);
        QFETCH(QString, code);
        Backend b;
        QVERIFY(b.start());
        repositoriestest::answer(b, "kavelin_brissel_recent_v1", body);
        BrisselRecentRepository repository(b.backend());
        QCOMPARE(repositoriestest::codeOf(awaitError(repository.page(QString::fromLatin1(kDouala), std::nullopt))), code);
    }

    // "@" marks the place of the seeded conversation's id, which is not known while the rows are
    // built. The test fills it in, but only at the top level.
    void currentAnswers_data() {
        QTest::addColumn<Json>("body"); // null: the seeded answer
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("hasIssue");
        QTest::newRow("seeded issue") << Json() << QString() << true;
        QTest::newRow("no issue") << Json{{"conversation_id", "@"}, {"issue", nullptr}} << QString() << false;
        // An issue of null is a valid answer meaning there is none, whereas an answer without the
        // key is refused.
        QTest::newRow("key missing") << Json{{"conversation_id", "@"}} << u"BRISSEL_CURRENT_INVALID"_s << false;
        QTest::newRow("another conversation") << Json{{"conversation_id", "other"}, {"issue", nullptr}} << u"BRISSEL_CURRENT_INVALID"_s << false;
        // The outer id is right and the inner one is not, so this row fails only if the issue's
        // own conversation is compared as well.
        QTest::newRow("issue of another conversation")
            << Json{{"conversation_id", "@"}, {"issue", Json{{"conversation_id", "other"}, {"contact_key", "k"}, {"state", "phone_mismatch"}}}}
            << u"BRISSEL_CURRENT_INVALID"_s << false;
    }
    void currentAnswers() {
        QFETCH(Json, body);
        QFETCH(QString, code);
        QFETCH(bool, hasIssue);
        Backend b;
        QVERIFY(b.start());
        const QString conversation = b.issueConversation(0);
        // A null body scripts nothing and leaves the real handler to answer from the seed.
        if (!body.is_null()) {
            if (json::string(json::member(body, "conversation_id")) == u"@"_s) body["conversation_id"] = conversation.toStdString();
            repositoriestest::answer(b, "kavelin_brissel_current_v1", body);
        }
        BrisselRecentRepository repository(b.backend());
        if (!code.isEmpty()) {
            QCOMPARE(repositoriestest::codeOf(awaitError(repository.current(conversation, QString::fromLatin1(kDouala)))), code);
            return;
        }
        const auto issue = await(repository.current(conversation, QString::fromLatin1(kDouala)));
        QCOMPARE(issue.has_value(), hasIssue);
        if (issue) QCOMPARE(issue->conversationId, conversation);
    }

    // A report is accepted for the current observation and brings the first presentation; another
    // observation is not recorded, and an issue without accountability calls nothing.
    void presentationReports() {
        // Goes through three reports in turn: the current observation, a well-formed but outdated
        // one, and an issue without accountability. The first really records a presentation, so
        // the order matters.
        Backend b;
        QVERIFY(b.start());
        BrisselRecentRepository repository(b.backend());
        const QString workspace = QString::fromLatin1(kDouala);
        // The seeded "invoice_missing" issue was never shown.
        QString neverShown;
        for (const Json &row : b.issues())
            if (json::member(row, "first_presented_at").is_null()) neverShown = json::string(json::member(row, "conversation_id"));
        QVERIFY(!neverShown.isEmpty());
        auto issue = await(repository.current(neverShown, workspace));
        QVERIFY(issue && issue->accountability && !issue->accountability->firstPresentedAt());
        const auto recorded = await(repository.presented(*issue, workspace));
        QVERIFY(recorded);
        QCOMPARE(recorded->observation(), issue->accountability->observation());
        QCOMPARE(recorded->firstPresentedAt(), std::optional<Instant>(b.clock.now()));

        QvtrReconciliationIssue stale = *issue;
        // Thirty-two times "f" passes the format of an observation but is not the one the server
        // holds. The decoder therefore accepts it and the refusal has to come from the report.
        Json changed = Json{{"server_now", b.clock.now().toIsoUtc().toStdString()}, {"observation", std::string(32, 'f')}};
        stale.accountability = BrisselAccountability::decode(changed, b.clock);
        QVERIFY(!await(repository.presented(stale, workspace)));

        // The two reports above were recorded as requests, so they are cleared before counting the
        // calls of the third.
        b.server->clearRequests();
        stale.accountability.reset();
        QVERIFY(!await(repository.presented(stale, workspace)));
        QCOMPARE(b.callsTo("kavelin_brissel_presented_v1"), 0);
    }

    // 250 ids go in serial chunks of 100, 100 and 50; a contact seen in an earlier chunk, ids not
    // asked for and states outside the check are dropped.
    void checkChunksAndFilters() {
        // The scripted handler answers each chunk with rows to keep and rows to drop, and the
        // contacts that remain show which filter worked.
        Backend b;
        QVERIFY(b.start());
        QStringList ids;
        // Padding to twelve digits makes the number fill the last group of a UUID, so the 250 ids
        // are distinct and well formed.
        for (int i = 0; i < 250; ++i) ids.append(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        int call = 0;
        // The counter is captured by reference, so this handler must not be called once the test
        // has returned. It also numbers the contacts, which shows the order of the chunks.
        b.server->onRpc(u"kavelin_qvtr_reconciliation_v2"_s, [&call, ids](const standin::Request &request) {
            ++call;
            const Json asked = json::member(request.json().value_or(Json()), "p_conversation_ids");
            Json rows = Json::array();
            const QString first = json::string(asked[0]);
            rows.push_back(repositoriestest::row(first, QStringLiteral("contact-%1").arg(call), "phone_mismatch"));
            // Chunks two and three both return the contact "shared", under different
            // conversations. The one from chunk two is kept and the one from chunk three is
            // dropped.
            if (call >= 2) rows.push_back(repositoriestest::row(json::string(asked[1]), u"shared"_s, "invoice_ambiguous"));
            // This conversation is in no chunk, so its row has to go although its state is a valid
            // one.
            rows.push_back(repositoriestest::row(u"99999999-0000-4000-8000-000000000000"_s, u"stranger"_s, "phone_mismatch"));
            // The id was asked for and the contact is new, so only the state can rule this row
            // out.
            rows.push_back(repositoriestest::row(json::string(asked[2]), u"missing"_s, "invoice_missing"));
            return standin::Response::json(rows);
        }, u"chat"_s);
        QvtrReconciliationRepository repository(b.backend());
        const QList<QvtrReconciliationIssue> issues = await(repository.check(ids, QString::fromLatin1(kDouala)));
        const QList<Json> bodies = b.bodiesTo("kavelin_qvtr_reconciliation_v2");
        QCOMPARE(bodies.size(), 3);
        QCOMPARE(json::member(bodies[0], "p_conversation_ids").size(), size_t(100));
        QCOMPARE(json::member(bodies[1], "p_conversation_ids").size(), size_t(100));
        QCOMPARE(json::member(bodies[2], "p_conversation_ids").size(), size_t(50));
        QStringList contacts;
        for (const auto &issue : issues) contacts.append(issue.contactKey);
        // Chunk one leaves contact-1, chunk two contact-2 and shared, and chunk three contact-3.
        // The order is that of the answers.
        QCOMPARE(contacts, (QStringList{u"contact-1"_s, u"contact-2"_s, u"shared"_s, u"contact-3"_s}));
        QVERIFY(!issues.first().accountability);
    }

    // Here one code covers both a wrong envelope and a wrong field, unlike the feed, which has
    // separate codes for page and issue.
    void checkRefusesBadRows_data() {
        QTest::addColumn<Json>("body");
        Json numericPhone = repositoriestest::row(u"@"_s, u"k"_s, "phone_mismatch");
        numericPhone["invoice_phone"] = 237;
        Json numericEvidence = repositoriestest::row(u"@"_s, u"k"_s, "phone_mismatch");
        numericEvidence["evidence_source"] = Json::array();
        QTest::newRow("not a list") << Json{{"rows", Json::array()}};
        QTest::newRow("numeric phone") << Json::array({numericPhone});
        QTest::newRow("listed evidence") << Json::array({numericEvidence});
    }
    void checkRefusesBadRows() {
        QFETCH(Json, body);
        Backend b;
        QVERIFY(b.start());
        const QString id = b.issueConversation(0);
        // The rows get the id that is asked for, so they cannot be dropped as strangers before
        // their bad field matters. The answer that is not a list has no rows to fill in.
        if (body.is_array())
            for (Json &r : body) r["conversation_id"] = id.toStdString();
        repositoriestest::answer(b, "kavelin_qvtr_reconciliation_v2", body);
        QvtrReconciliationRepository repository(b.backend());
        QCOMPARE(repositoriestest::codeOf(awaitError(repository.check({id}, QString::fromLatin1(kDouala)))), u"QVTR_STATUS_INVALID"_s);
    }

    // Against the seeded rows: only the asked conversations come back; nobody signed in calls nothing.
    void checkAndOpenOnTheSeed() {
        // Signing out ends the session of the shared client, which is harmless to later tests
        // because start() signs in again.
        Backend b;
        QVERIFY(b.start());
        const QString workspace = QString::fromLatin1(kDouala);
        QvtrReconciliationRepository repository(b.backend());
        const QStringList asked{b.issueConversation(0), b.issueConversation(1)};
        const auto issues = await(repository.check(asked, workspace));
        QCOMPARE(issues.size(), 2);
        QVERIFY(await(repository.canOpen(b.issueConversation(3), workspace))); // listed, whatever its state
        QVERIFY(!await(repository.canOpen(u"00000000-0000-4000-8000-000000000001"_s, workspace)));

        await(b.client->auth().signOut());
        // The signed-in calls above used the same function, so without clearing them the final
        // count of zero could not hold.
        b.server->clearRequests();
        QVERIFY(await(repository.check(asked, workspace)).isEmpty());
        QVERIFY(!await(repository.canOpen(asked.first(), workspace)));
        QCOMPARE(b.callsTo("kavelin_qvtr_reconciliation_v2"), 0);
    }

    // Only a refusal of rights counts as lost access; 42501 is PostgreSQL's code for insufficient
    // privilege. A server error, a time-out or a malformed answer says nothing about the user's
    // rights.
    void accessFailures_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("access");
        QTest::newRow("refused 42501") << u"refused"_s << true;
        QTest::newRow("other workspace") << u"stranger"_s << true;
        QTest::newRow("server error") << u"failing"_s << false;
        QTest::newRow("time-out") << u"hanging"_s << false;
        QTest::newRow("format") << u"format"_s << false;
    }
    void accessFailures() {
        QFETCH(QString, mode);
        QFETCH(bool, access);
        Backend b;
        QVERIFY(b.start());
        QString workspace = QString::fromLatin1(kDouala);
        // The modes set switches on the shared server or change the workspace asked for. The next
        // start() turns the switches off again.
        if (mode == u"refused"_s) standin::reconciliation_rpcs::setRefused(*b.server, true);
        if (mode == u"stranger"_s) workspace = u"7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0999"_s;
        if (mode == u"failing"_s) standin::reconciliation_rpcs::setCurrentFailing(*b.server, true);
        if (mode == u"hanging"_s) standin::reconciliation_rpcs::setHanging(*b.server, true);
        if (mode == u"format"_s) repositoriestest::answer(b, "kavelin_brissel_current_v1", Json::array());
        BrisselRecentRepository repository(b.backend());
        bool ended = false;
        std::exception_ptr error;
        // The coroutine reaches the test's locals through the lambda's captures, so the lambda is
        // kept in a named variable that outlives the running task. A temporary would be destroyed
        // while the call was still suspended.
        auto run = [&]() -> Task<void> {
            try {
                co_await repository.current(b.issueConversation(0), workspace);
            } catch (...) {
                error = std::current_exception();
            }
            ended = true;
        };
        auto running = run();
        if (mode == u"hanging"_s) {
            // The clock is moved only once the request has arrived, so that the time-out ends a
            // call that is really under way.
            QVERIFY(spinUntil([&] { return b.callsTo("kavelin_brissel_current_v1") == 1; }));
            QVERIFY(!ended);
            // The clock counts in microseconds, so this stops one short of the limit and the later
            // step of 1 lands exactly on it.
            b.clock.advance(seconds(15) - 1); // every invoice-check call runs out after 15 s
            // Lets a time-out that fired too early resume the coroutine; without this the next
            // check could pass before the early end showed.
            QCoreApplication::processEvents();
            QVERIFY(!ended);
            b.clock.advance(1);
        }
        // In the other modes the answer crosses the loopback in real time, so the event loop has
        // to turn until the coroutine has ended.
        QVERIFY(spinUntil([&] { return ended; }));
        QVERIFY(error);
        QCOMPARE(brisselAccessFailure(error), access);
        // An authentication failure counts by its status.
        QVERIFY(brisselAccessFailure(std::make_exception_ptr(supabase::AuthException(supabase::AuthException::Kind::sessionExpired, {}, {}, 401))));
        // The same exception type with status 0 is a network failure and must not be taken for
        // lost access, while 401 above is.
        QVERIFY(!brisselAccessFailure(std::make_exception_ptr(supabase::AuthException(supabase::AuthException::Kind::network, {}, {}, 0))));
    }
};

KAVELIN_TEST(RepositoriesTest)
#include "repositories_test.moc"
