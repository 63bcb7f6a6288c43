/*
 * Feeds single malformed values to the payment, queue delay and offer repositories through a local
 * server and checks how each read ends. A data row supplies the raw JSON of one field, the case
 * splices it into an otherwise acceptable answer, and failureOf runs the read to its end and hands
 * back whatever it threw. isA then sorts that failure by type. Rows with an acceptable value go
 * through the same path in most cases, so that a reader refusing everything would fail too. The
 * handlers must be registered, and any session stored, before the read starts.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "queue_delay/relances_repository.h"
#include "offers/ombrevo_repository.h"
#include "offers/ombrevo_values.h"
#include "queue_forms/pending_payment_repository.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

using namespace kavelin;
using hostile::Connection;
using hostile::Request;

namespace {

// Awaits `task` while sampling `peak`; what it threw (nothing when it ended well).
template<typename Value>
std::exception_ptr failureOf(Task<Value> task, PeakMemory &peak) {
    // These locals are captured by reference in the coroutine below, so they have to outlive it:
    // the function waits for done before it returns.
    std::exception_ptr failure;
    bool done = false;
    auto watch = [&]() -> Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            // The exception is kept rather than let out of the coroutine, so the caller can
            // examine it once the loop has stopped.
            failure = std::current_exception();
        }
        // Reached after success and after a caught failure alike; set only on success, it would
        // leave a refused read waiting for the whole time limit.
        done = true;
    };
    Task<void> running = watch();
    spinUntil([&]() {
        // Sampling sits in the wait's own condition, so the peak is read again at each check,
        // including the one that finds the read done.
        peak.sample();
        return done;
    }, 600000); // a safety net only
    return failure;
}

// Rethrows the stored exception to test its type. The catch is by reference to const, so a class
// derived from Error matches as well.
template<typename Error>
bool isA(const std::exception_ptr &failure) {
    // std::rethrow_exception must not be given a null pointer. A read that ended well therefore
    // counts as not being an Error.
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Error &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A small answer costs no more than the reading machinery itself.
constexpr qint64 kSmallAnswerBound = 8 * 1024 * 1024;


} // namespace

// The business repositories against a server that answers numbers and members no record can
// hold: each read fails with its own typed error, at once and in bounded memory, where it used
// to wrap a number or take an entry with empty ids.
class HostileBusinessValuesTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aPendingPaymentTotalNoCountCanBeIsRefused_data() {
        QTest::addColumn<QByteArray>("total");
        QTest::newRow("1e308") << QByteArray("1e308");
        // This is 2 to the power 32: cut down to 32 bits it would become 0, a believable total, so
        // a plain narrowing would go unnoticed.
        QTest::newRow("past an int") << QByteArray("4294967296");
        QTest::newRow("negative") << QByteArray("-3");
        // Ten times the largest unsigned 64-bit value, so no 64-bit integer holds it, signed or
        // unsigned.
        QTest::newRow("past 64 bits") << QByteArray("184467440737095516150");
    }
    void aPendingPaymentTotalNoCountCanBeIsRefused() {
        QFETCH(QByteArray, total);
        HostileFixture fx;
        QVERIFY(fx.start());
        // The workspace matches the repository's and the one row has its conversation id, which
        // leaves the total as the odd value in the answer.
        fx.server.on("/rest/v1/rpc/kavelin_queue_form_v1", [total](Connection &c, const Request &) {
            c.respond(200, R"({"workspace_id":"ws-1","total":)" + total + R"(,"rows":[{"conversation_id":"c1"}]})");
        });
        auto client = fx.client();
        const queue_forms::PendingPaymentRepository repository(QStringLiteral("ws-1"), client.get(), &fx.clock);
        PeakMemory peak;
        const std::exception_ptr failure = failureOf(repository.load(QString(), 24, 0), peak);
        QVERIFY2(isA<queue_forms::PendingPaymentFormatError>(failure), "the page is refused with a format error");
        // Where the peak cannot be measured only this check is dropped; the refusal above still
        // counts.
        if (peak.measured())
            QVERIFY2(peak.addedBytes() <= kSmallAnswerBound, qPrintable(QStringLiteral("+%1 MiB").arg(peak.addedBytes() >> 20)));
    }

    void aQueueDelayEntryWithoutTextIdsIsRefused_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("refused");
        // The control row: the same three members as text must be accepted, which shows that the
        // refusals below come from the changed ids.
        QTest::newRow("well formed") << QByteArray(R"({"id":"q1","workspace_id":"ws-1","conversation_id":"c1"})") << false;
        QTest::newRow("id an object") << QByteArray(R"({"id":{},"workspace_id":"ws-1","conversation_id":"c1"})") << true;
        QTest::newRow("workspace a number") << QByteArray(R"({"id":"q1","workspace_id":12,"conversation_id":"c1"})") << true;
        QTest::newRow("conversation a list") << QByteArray(R"({"id":"q1","workspace_id":"ws-1","conversation_id":[]})") << true;
        QTest::newRow("all three") << QByteArray(R"({"id":{},"workspace_id":12,"conversation_id":[]})") << true;
        // Here the id is missing rather than of the wrong type, and the other members, status
        // included, do not make up for it.
        QTest::newRow("no id") << QByteArray(R"({"workspace_id":"ws-1","conversation_id":"c1","status":"active"})") << true;
    }
    void aQueueDelayEntryWithoutTextIdsIsRefused() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, refused);
        HostileFixture fx;
        QVERIFY(fx.start());
        // The entry is captured by value, so the handler owns its bytes whenever the request
        // arrives.
        fx.server.on("/rest/v1/rpc/queue_delay_get_v1", [entry](Connection &c, const Request &) { c.respond(200, entry); });
        auto client = fx.client();
        relance::RelancesRepository repository(relance::RelancesRepository::Dependencies{client.get(), &fx.clock, {}, {}});
        PeakMemory peak;
        std::optional<relance::QueueDelayEntry> read;
        // failureOf discards a task's result, so this wrapper stores the entry in read and leaves
        // only the exception to be reported.
        auto reading = [&]() -> Task<void> { read = co_await repository.fetchQueueDelay(QStringLiteral("c1")); };
        const std::exception_ptr failure = failureOf(reading(), peak);
        // Compared in both directions: a refused row must throw this type, and an accepted row
        // must not.
        QCOMPARE(isA<relance::RelanceFormatError>(failure), refused);
        if (!refused) {
            // The comparison above is also false for an exception of another type, so an accepted
            // row must be shown to have thrown nothing.
            QVERIFY(!failure);
            QVERIFY(read);
            QCOMPARE(read->id, QStringLiteral("q1"));
        }
        // One request exactly, for refused rows too: a malformed entry must not make the
        // repository ask again.
        QCOMPARE(fx.server.requestsTo("/rest/v1/rpc/queue_delay_get_v1"), 1);
        if (peak.measured())
            QVERIFY2(peak.addedBytes() <= kSmallAnswerBound, qPrintable(QStringLiteral("+%1 MiB").arg(peak.addedBytes() >> 20)));
    }

    // The offer preview's four amounts, each in turn.
    void anOfferPreviewWithAnImpossibleAmountIsRefused_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("amount");
        QTest::addColumn<bool>("refused");
        // Four keys by five amounts give twenty rows. The amounts are raw JSON, so the last one
        // carries its own quotes and arrives as a string, while 1000000000001 is one past a
        // trillion.
        for (const char *key : {"selected_each_fcfa", "selected_total_fcfa", "minimum_advance_fcfa", "max_advance_fcfa"})
            for (const auto &[name, amount, refused] : {std::tuple{"a price", "90000", false}, std::tuple{"1e308", "1e308", true},
                                                        std::tuple{"negative", "-1", true}, std::tuple{"past a trillion", "1000000000001", true},
                                                        std::tuple{"as text", "\"-5\"", true}})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(key), QLatin1String(name))))
                    << QByteArray(key) << QByteArray(amount) << refused;
    }
    void anOfferPreviewWithAnImpossibleAmountIsRefused() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, amount);
        QFETCH(bool, refused);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/rest/v1/rpc/ombrevo_preview_cached_v1", [key, amount](Connection &c, const Request &) {
            // Only the key under test is present. With selected_each_fcfa and -1 the preview reads
            // {"copy_text":"Offre","selected_each_fcfa":-1}, and the accepted rows show that the
            // other three amounts may be absent.
            c.respond(200, "{\"revision\":\"r1\",\"validated_at\":\"2026-01-01T00:00:00Z\",\"preview\":{\"copy_text\":\"Offre\",\"" +
                               key + "\":" + amount + "}}");
        });
        // Signed in as the stored session's user, whose token lasts past the case.
        QVERIFY(await(fx.storage->write(QStringLiteral("kavelin.auth.session"),
                                        QString::fromUtf8(hostile::sessionAnswer(
                                            hostile::jwtWithPayload(R"({"sub":"u-1","exp":4102444800})"), QStringLiteral("rt"))))));
        // Created after the session is written, so that the client finds it in storage when it
        // starts.
        auto client = fx.client();
        // Waits until the client's authentication has finished starting up; the preview read
        // should not run ahead of the stored session.
        await(client->auth().initialized());
        const auto repository = std::make_shared<ombrevo::OmbrevoRepository>(client.get(), fx.clock);
        PeakMemory peak;
        std::optional<ombrevo::OmbrevoPreview> read;
        auto reading = [&]() -> Task<void> { read = co_await repository->previewCountryOffer(Json{{"country_iso2", "CM"}}); };
        const std::exception_ptr failure = failureOf(reading(), peak);
        if (refused) {
            QVERIFY2(isA<ombrevo::OmbrevoFormatError>(failure), "the preview is refused with a format error");
            // Thrown a second time to reach the message, since isA only reports the type. An
            // exception_ptr can be rethrown as often as needed.
            try {
                std::rethrow_exception(failure);
            } catch (const ombrevo::OmbrevoFormatError &e) {
                QCOMPARE(e.message(), ombrevo::ombrevoImpossibleAmountText());
            }
        } else {
            QVERIFY(!failure);
            QVERIFY(read);
            QCOMPARE(read->copyText, QStringLiteral("Offre"));
        }
        if (peak.measured())
            QVERIFY2(peak.addedBytes() <= kSmallAnswerBound, qPrintable(QStringLiteral("+%1 MiB").arg(peak.addedBytes() >> 20)));
    }

    // The Queue Delay price snapshot and an entry's manual price.
    void aQueueDelayPriceNoPriceCanBeIsRefused_data() {
        // The read column does two jobs: its first word selects the repository call and its last
        // word is the JSON key that receives the amount. A new row must keep that form.
        QTest::addColumn<QString>("read");
        QTest::addColumn<QByteArray>("amount");
        QTest::addColumn<bool>("refused");
        for (const char *read : {"snapshot price_fcfa", "snapshot five_x_total_fcfa", "workspace snapshot three_x_each_fcfa",
                                 "entry manual_price_fcfa", "entry snapshot price_fcfa"})
            for (const auto &[name, amount, refused] : {std::tuple{"a price", "90000", false}, std::tuple{"1e308", "1e308", true},
                                                        std::tuple{"negative", "-90000", true},
                                                        std::tuple{"99 999 999 999 999", "99999999999999", true}})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(read), QLatin1String(name))))
                    << QString::fromLatin1(read) << QByteArray(amount) << refused;
        // A small price's instalments are -100 each by the instalment rounding, never less.
        QTest::newRow("snapshot five_x_each_fcfa, -100") << "snapshot five_x_each_fcfa" << QByteArray("-100") << false;
        // Five instalments of -100 make -500, so the lowest total goes with the lowest instalment.
        QTest::newRow("snapshot five_x_total_fcfa, -500") << "snapshot five_x_total_fcfa" << QByteArray("-500") << false;
        // One below the -100 accepted for an instalment, which pins the limit from the other side.
        QTest::newRow("snapshot three_x_each_fcfa, -101") << "snapshot three_x_each_fcfa" << QByteArray("-101") << true;
        // A surcharge is a negative discount, and stays one.
        QTest::newRow("snapshot discount_percent, negative") << "snapshot discount_percent" << QByteArray("-10") << false;
    }
    void aQueueDelayPriceNoPriceCanBeIsRefused() {
        QFETCH(QString, read);
        QFETCH(QByteArray, amount);
        QFETCH(bool, refused);
        HostileFixture fx;
        QVERIFY(fx.start());
        // Section -1 is the text after the last space: "workspace snapshot three_x_each_fcfa"
        // gives three_x_each_fcfa.
        const QByteArray key = read.section(QLatin1Char(' '), -1).toLatin1();
        const QByteArray snapshot = "{\"country_iso2\":\"CM\",\"price\":\"90 000 FCFA\",\"" + key + "\":" + amount + "}";
        // An "entry snapshot" row nests the whole snapshot inside the entry; other rows put the
        // key directly on it, as in "manual_price_fcfa":-90000. For plain snapshot reads the entry
        // is built too, but that call does not fetch it.
        const QByteArray entry = read.startsWith(QLatin1String("entry snapshot"))
                                     ? R"({"id":"q1","workspace_id":"ws-1","conversation_id":"c1","galbern_snapshot":)" + snapshot + "}"
                                     : R"({"id":"q1","workspace_id":"ws-1","conversation_id":"c1",)" + ("\"" + key + "\":" + amount) + "}";
        // The entry has a handler on its own path, and the snapshot is served under the common rpc
        // prefix for both snapshot calls.
        fx.server.on("/rest/v1/rpc/queue_delay_get_v1", [entry](Connection &c, const Request &) { c.respond(200, entry); });
        fx.server.on("/rest/v1/rpc/", [snapshot](Connection &c, const Request &) { c.respond(200, snapshot); });
        auto client = fx.client();
        relance::RelancesRepository repository(relance::RelancesRepository::Dependencies{client.get(), &fx.clock, {}, {}});
        PeakMemory peak;
        std::exception_ptr failure;
        // Matches both kinds of entry row: the manual price and the nested snapshot are each
        // checked while the entry itself is read.
        if (read.startsWith(QLatin1String("entry"))) {
            failure = failureOf(repository.fetchQueueDelay(QStringLiteral("c1")), peak);
        } else if (read.startsWith(QLatin1String("workspace"))) {
            failure = failureOf(repository.fetchWorkspaceQueueDelaySnapshot(QStringLiteral("CM"), QString()), peak);
        } else {
            failure = failureOf(repository.fetchQueueDelaySnapshot(QStringLiteral("c1"), QStringLiteral("CM"), QString()), peak);
        }
        QCOMPARE(isA<relance::RelanceFormatError>(failure), refused);
        // An accepted amount must end without any exception, not merely without a format error.
        if (!refused) QVERIFY(!failure);
        if (peak.measured())
            QVERIFY2(peak.addedBytes() <= kSmallAnswerBound, qPrintable(QStringLiteral("+%1 MiB").arg(peak.addedBytes() >> 20)));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output included below has to follow it;
// without that include its meta-object code would be missing at link time.
KAVELIN_TEST(HostileBusinessValuesTest)
#include "business_values_hostile_test.moc"
