/*
 * Checks the pieces under the label repository without a server: how a channel name becomes a
 * scope, how rows are read into labels and groups, how concurrent requests are merged and how
 * catalog changes are announced. The scope and row checks are table-driven, with a _data slot
 * feeding the slot of the same name. The asynchronous cases use SharedCompletion as a gate:
 * operations stay pending until the test completes or fails it, which fixes the moment at which
 * callers join. Those cases and the revision case need a TestServices root alive for their whole
 * length.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "labels/conversation_label_records.h"
#include "labels/label_catalog_revision.h"
#include "labels/request_deduplicator.h"
#include "runtime/async/shared_completion.h"

#include <QTest>
#include <stdexcept>

using namespace kavelin::message;
namespace scopes = kavelin::message::ConversationLabelsChannelSupport;

// The catalog's records and channel scopes, the deduplicator and the revision signals.
class LabelRecordsTest final : public QObject {
    Q_OBJECT

private slots:
    void channelScopes_data() {
        const QStringList eight{"visitors", "webvisitor", "visitor", "whatsapp", "suspended", "members", "support", "member"};
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QStringList>("aliases");
        QTest::addColumn<QStringList>("fallback");
        // Trimming and lower-casing give the raw name, which then folds into visitors. The aliases
        // already cover all eight values, so no fallback is left to try.
        QTest::newRow("whatsapp") << " WhatsApp " << "whatsapp" << "visitors" << eight << QStringList{};
        // The members family starts with its own three values and keeps the eight as a fallback
        // for an empty result.
        QTest::newRow("support") << "support" << "support" << "members" << QStringList{"members", "support", "member"} << eight;
        // A name outside both families is its own scope and its only alias.
        QTest::newRow("messenger") << "messenger" << "messenger" << "messenger" << QStringList{"messenger"} << QStringList{};
        // An empty name, "*" and "total" in any case mean the scope "all", which queries the same
        // eight values as visitors but is cached under its own key.
        QTest::newRow("empty") << "" << "" << "all" << eight << QStringList{};
        QTest::newRow("star") << "*" << "*" << "all" << eight << QStringList{};
        QTest::newRow("total") << "TOTAL" << "total" << "all" << eight << QStringList{};
    }

    void channelScopes() {
        QFETCH(QString, channel);
        QFETCH(QString, raw);
        QFETCH(QString, scope);
        QFETCH(QStringList, aliases);
        QFETCH(QStringList, fallback);
        const LabelChannelResolution r = scopes::resolve(channel);
        QCOMPARE(r.raw, raw);
        QCOMPARE(r.normalized, scope);
        QCOMPARE(r.aliases, aliases);
        QCOMPARE(r.fallbackAliases, fallback);
        QCOMPARE(scopes::cacheKeyFor(channel), scope);
        // Independent of the row: " A " becomes "a", the empty entry goes, and the later "a" is
        // dropped as a duplicate after cleaning.
        QCOMPARE(scopes::cleanAliases({" A ", "", "a", "b"}), (QStringList{"a", "b"}));
    }

    void labelRows_data() {
        QTest::addColumn<Json>("row");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("help");
        QTest::addColumn<qint64>("order");
        QTest::newRow("no colour") << Json{{"id", "l1"}} << "#4F46E5" << "<none>" << qint64(0);
        QTest::newRow("blank colour") << Json{{"id", "l1"}, {"color_hex", "   "}} << "#4F46E5" << "<none>" << qint64(0);
        QTest::newRow("colour under its old key") << Json{{"color", " #112233 "}} << "#112233" << "<none>" << qint64(0);
        // The fraction is cut off, not rounded: 7.9 gives 7.
        QTest::newRow("definition as help") << Json{{"definition", "Client pressé"}, {"sort_order", 7.9}} << "#4F46E5"
                                            << "Client pressé" << qint64(7);
        QTest::newRow("help text wins") << Json{{"help_text", "Aide"}, {"definition", "Autre"}} << "#4F46E5" << "Aide" << qint64(0);
    }

    void labelRows() {
        QFETCH(Json, row);
        QFETCH(QString, colour);
        QFETCH(QString, help);
        QFETCH(qint64, order);
        const ConversationLabel label = ConversationLabel::fromMap(row);
        QCOMPARE(label.colorHex, colour);
        QCOMPARE(label.helpText.value_or(QStringLiteral("<none>")), help);
        QCOMPARE(label.sortOrder, order);
        // A sort order that is text is an error, not a silent 0.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ConversationLabel::fromMap(Json{{"sort_order", "high"}}));
    }

    void groupsRoundTrip() {
        // The labels are out of order and include a plain text, which must be skipped without
        // losing the others.
        const Json map{{"id", "g1"},
                       {"name", "Suivi"},
                       {"sort_order", 3},
                       {"labels", Json::array({Json{{"id", "b"}, {"sort_order", 10}}, "skipped",
                                               Json{{"id", "a"}, {"sort_order", 30}, {"group_id", "g1"}},
                                               Json{{"id", "c"}, {"sort_order", 20}}})}};
        const ConversationLabelGroup group = ConversationLabelGroup::fromMap(map);
        QCOMPARE(group.channel, QStringLiteral("members")); // no channel in the map
        QStringList ids;
        for (const ConversationLabel &label : group.labels) ids.append(label.id);
        // Highest sort order first: a (30), c (20), b (10).
        QCOMPARE(ids, (QStringList{"a", "c", "b"}));
        const Json written = group.toMap();
        QCOMPARE(ConversationLabelGroup::fromMap(written), group);
        const Json first = written["labels"][0];
        QCOMPARE(first.size(), std::size_t(7));
        // The colour is written under both the current and the old key, so a reader of either one
        // finds it.
        QCOMPARE(json::string(first["color_hex"]), json::string(first["color"]));
        // A missing help text is written as an explicit null, which keeps the key present.
        QVERIFY(first["help_text"].is_null());
        // The same group twice gives 3 + 3 = 6 labels: flattening does not remove duplicates.
        QCOMPARE(LabelCatalogSnapshot::ofGroups({group, group}).labels.size(), 6);
    }

    // Callers with the same trimmed key share one running operation and its outcome, good or bad;
    // the key is freed once the operation ends.
    void deduplicatorSharesOneOperation() {
        TestServices root;
        RequestDeduplicator<int> dedup;
        int started = 0;
        // Left incomplete until all four callers have joined; an operation that finished at once
        // would leave nothing to share.
        SharedCompletion<int> gate;
        const auto start = [&]() -> Task<int> {
            ++started;
            co_return co_await gate;
        };
        Task<int> a = dedup.run(QStringLiteral(" scope "), start);
        Task<int> b = dedup.run(QStringLiteral("scope"), start);
        // A null key and a blank key both fall under "_", so these two calls share one operation.
        Task<int> c = dedup.run(QString(), start);
        Task<int> d = dedup.run(QStringLiteral("   "), start);
        // Checked before anything is awaited, so run() starts the operation at the call itself.
        QCOMPARE(started, 2); // "scope" and "_"
        QVERIFY(dedup.isRunning(QStringLiteral("")));
        gate.complete(4);
        // All four callers receive 4, hence 16.
        QCOMPARE(await(std::move(a)) + await(std::move(b)) + await(std::move(c)) + await(std::move(d)), 16);
        QCOMPARE(dedup.size(), 0);

        // A failure reaches every joined caller; the next run starts again.
        SharedCompletion<int> failing;
        const auto failingStart = [&]() -> Task<int> {
            ++started;
            co_return co_await failing;
        };
        Task<int> e = dedup.run(QStringLiteral("k"), failingStart);
        Task<int> f = dedup.run(QStringLiteral("k"), failingStart);
        failing.fail(std::make_exception_ptr(std::runtime_error("refus")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(e)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(f)));
        // Two from the first part plus one here: f joined e's operation instead of starting its
        // own.
        QCOMPARE(started, 3);
        SharedCompletion<int> again;
        // Completed in advance, so the new operation can finish without anyone opening the gate.
        again.complete(1);
        Task<int> g = dedup.run(QStringLiteral("k"), [&]() -> Task<int> {
            ++started;
            co_return co_await again;
        });
        QCOMPARE(await(std::move(g)), 1);
        // The failed operation was not kept under its key; otherwise this call would have received
        // the old error and the count would still be 3.
        QCOMPARE(started, 4);
    }

    void revisionSignals() {
        TestServices root; // a fresh root: the revision starts at 0
        // installed() returns the revision as it was before the call and then raises it, so three
        // calls give 0, 1, 2 and leave 3.
        QCOMPARE(LabelCatalogRevision::installed(), quint64(0));
        QCOMPARE(LabelCatalogRevision::installed(), quint64(1));
        QCOMPARE(LabelCatalogRevision::installed(), quint64(2));
        QCOMPARE(LabelCatalogRevision::visual().value(), quint64(3));
        QList<LabelCatalogMutation> seen;
        connect(&LabelCatalogRevision::visual(), &LabelCatalogRevision::mutated, this,
                [&seen](const LabelCatalogMutation &m) { seen.append(m); });
        LabelCatalogRevision::committed(QStringLiteral("actor-1"), QStringLiteral("ws-1"));
        // Compared right after the call with no event loop in between, so the signal must be
        // delivered while committed() runs.
        QCOMPARE(seen, (QList<LabelCatalogMutation>{{QStringLiteral("actor-1"), QStringLiteral("ws-1")}}));
    }
};

KAVELIN_TEST(LabelRecordsTest)
#include "label_records_test.moc"
