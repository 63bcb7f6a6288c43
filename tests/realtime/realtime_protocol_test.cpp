/*
 * Checks the text form of realtime messages and the bookkeeping of who is present, with no server
 * or clock involved. The frame tests compare encoded bytes exactly, then decode good and bad texts
 * and match the payload against a second JSON reader. The presence tests feed full states and
 * diffs to one tracker in sequence, so each expected result depends on the calls before it. Both
 * the reported changes and the list left behind are checked.
 */
#include "support/test_registry.h"

#include "json_compare.h"
#include "supabase/realtime_message.h"
#include "supabase/realtime_presence.h"

#include <QTest>

using namespace supabase;

namespace {

// Builds the value held under one presence key: metas({{"1", "Ana"}}) gives
// {"metas":[{"phx_ref":"1","name":"Ana"}]}. The phx_ref tells apart several entries under the same
// key.
Json metas(std::initializer_list<std::pair<const char *, const char *>> entries) {
    Json list = Json::array();
    for (const auto &[ref, name] : entries) list.push_back(Json{{"phx_ref", ref}, {"name", name}});
    return Json{{"metas", list}};
}

} // namespace

class RealtimeProtocolTest final : public QObject {
    Q_OBJECT
private slots:
    void encodesTheV1Frame() {
        const RealtimeMessage join{QStringLiteral("realtime:room"), QStringLiteral("phx_join"),
                                   Json{{"config", Json::object()}}, QStringLiteral("3"), QStringLiteral("3")};
        // The comparison is on bytes, so the order of the members and the lack of spaces count
        // too.
        QCOMPARE(join.encode(),
                 QByteArray(R"({"topic":"realtime:room","event":"phx_join","payload":{"config":{}},"ref":"3","join_ref":"3"})"));
        // The join ref is left empty here and must come out as null, not as an empty string.
        const RealtimeMessage beat{QStringLiteral("phoenix"), QStringLiteral("heartbeat"), Json::object(),
                                   QStringLiteral("4"), {}};
        QCOMPARE(beat.encode(), QByteArray(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"4","join_ref":null})"));
    }

    // Qt Test calls this slot first, then runs decodesFrames once for each row.
    void decodesFrames_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("joinRef");
        QTest::newRow("text refs") << QByteArray(R"({"topic":"t","event":"phx_reply","payload":{"status":"ok"},"ref":"7","join_ref":"2"})")
                                   << true << "7" << "2";
        // A numeric ref of 12 is read as the text "12", and a null join_ref as an empty string.
        QTest::newRow("number refs") << QByteArray(R"({"topic":"t","event":"x","payload":{},"ref":12,"join_ref":null})")
                                     << true << "12" << "";
        QTest::newRow("no refs, null payload") << QByteArray(R"({"topic":"t","event":"x","payload":null})") << true << "" << "";
        QTest::newRow("array frame of vsn 2") << QByteArray(R"(["1","1","t","phx_join",{}])") << false << "" << "";
        QTest::newRow("no event") << QByteArray(R"({"topic":"t","payload":{}})") << false << "" << "";
        QTest::newRow("not json") << QByteArray("hello") << false << "" << "";
        QTest::newRow("payload nested too deeply")
            << QByteArray("{\"topic\":\"t\",\"event\":\"x\",\"payload\":") + QByteArray(300, '[') + QByteArray(300, ']') + "}" << false
            << "" << "";
        // The byte C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it.
        QTest::newRow("invalid UTF-8 in the payload")
            << QByteArray("{\"topic\":\"t\",\"event\":\"x\",\"payload\":{\"a\":\"\xC3\x28\"}}") << false << "" << "";
        // The number is valid JSON grammar, yet 1e999 is far above the largest double, about
        // 1.8e308.
        QTest::newRow("a number out of range") << QByteArray(R"({"topic":"t","event":"x","payload":{"n":1e999}})") << false
                                               << "" << "";
        QTest::newRow("trailing bytes") << QByteArray(R"({"topic":"t","event":"x","payload":{}} x)") << false << "" << "";
    }
    void decodesFrames() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto message = RealtimeMessage::decode(text);
        QCOMPARE(message.has_value(), valid);
        // A refused frame leaves no message, so the checks below, which dereference it, must not
        // run.
        if (!valid) return;
        QFETCH(QString, ref);
        QFETCH(QString, joinRef);
        QCOMPARE(message->topic, QStringLiteral("t"));
        QCOMPARE(message->ref, ref);
        QCOMPARE(message->joinRef, joinRef);
        QVERIFY(message->body().isObject());
        // The payload read in place is the one the ordered reader makes of the same text.
        const Json tree = json::readOrThrow(text);
        const Json &payload = json::member(tree, "payload");
        // A null payload is expected to read as an empty object, so callers always get an object
        // from body().
        COMPARE_JSON(message->body().toJson(), payload.is_null() ? Json::object() : payload);
        // A copy (one per channel of the topic) reads the same document.
        const RealtimeMessage copy = *message;
        QVERIFY(copy.body() == message->body());
    }

    void aFrameLargerThanTheLimitIsRefused() {
        const QByteArray frame = QByteArray("{\"topic\":\"t\",\"event\":\"x\",\"payload\":{\"text\":\"") + QByteArray(2000, 'a') + "\"}}";
        // The limit is inclusive: a frame of exactly that many bytes passes, and one byte less of
        // room refuses it.
        QVERIFY(RealtimeMessage::decode(frame, frame.size()).has_value());
        QVERIFY(!RealtimeMessage::decode(frame, frame.size() - 1).has_value());
    }

    void presenceStateThenDiffs() {
        RealtimePresence presence;
        // The tracker starts empty, so both keys of the first state count as joins.
        auto changes = presence.applyState(Json{{"ana", metas({{"1", "Ana"}})}, {"bob", metas({{"2", "Bob"}})}});
        QCOMPARE(changes.joins.size(), 2);
        QVERIFY(changes.leaves.isEmpty());
        // The list gives each key its bare array of entries, without the "metas" wrapper and the
        // phx_ref.
        COMPARE_JSON(presence.list(), (Json{{"ana", Json::array({{{"name", "Ana"}}})}, {"bob", Json::array({{{"name", "Bob"}}})}}));

        // A second device of Ana joins, Bob leaves.
        changes = presence.applyDiff(Json{{"joins", {{"ana", metas({{"3", "Ana 2"}})}}}, {"leaves", {{"bob", metas({{"2", "Bob"}})}}}});
        QCOMPARE(changes.joins.size(), 1);
        QCOMPARE(changes.joins[0].key, QStringLiteral("ana"));
        // current holds all of Ana's entries after the diff, refs 1 and 3, while changed holds
        // only the one that arrived.
        QCOMPARE(int(changes.joins[0].current.size()), 2);
        COMPARE_JSON(changes.joins[0].changed, Json::array({{{"name", "Ana 2"}}}));
        QCOMPARE(changes.leaves.size(), 1);
        QCOMPARE(changes.leaves[0].key, QStringLiteral("bob"));
        // Ref 2 was Bob's only entry, so nothing remains and his key goes from the list.
        QVERIFY(changes.leaves[0].current.empty());
        QVERIFY(!presence.list().contains("bob"));

        // A full state after a re-join: Ana's first device is gone, Cleo is new.
        changes = presence.applyState(Json{{"ana", metas({{"3", "Ana 2"}})}, {"cleo", metas({{"4", "Cleo"}})}});
        // Ana's ref 3 is already known and makes no join. Her ref 1 is absent from the new state,
        // so she appears among the leaves although her key stays.
        QCOMPARE(changes.joins.size(), 1);
        QCOMPARE(changes.joins[0].key, QStringLiteral("cleo"));
        QCOMPARE(changes.leaves.size(), 1);
        COMPARE_JSON(changes.leaves[0].changed, Json::array({{{"name", "Ana"}}}));
        COMPARE_JSON(presence.list(), (Json{{"ana", Json::array({{{"name", "Ana 2"}}})}, {"cleo", Json::array({{{"name", "Cleo"}}})}}));
    }

    // A large channel: ten thousand keys, then a state that keeps every other one and brings a
    // hundred new; the changes and the order of the keys come out as for a small one.
    void manyKeysGiveTheSameChangesAsFew() {
        // Makes keys k<i> for i from "from" up to but not including "to", each with the number as
        // its ref; equal numbers therefore give equal entries in both states.
        const auto state = [](int from, int to, int step) {
            Json object = Json::object();
            auto &members = object.get_ref<Json::object_t &>(); // appended: the keys are distinct
            for (int i = from; i < to; i += step) {
                const std::string ref = std::to_string(i);
                members.emplace("k" + ref, metas({{ref.c_str(), "n"}}));
            }
            return object;
        };
        RealtimePresence presence;
        QCOMPARE(presence.applyState(state(0, 10000, 1)).joins.size(), 10000);
        Json next = state(0, 10000, 2);
        const Json newcomers = state(10000, 10100, 1);
        // Added after the even keys, so the newcomers stand last in the state.
        for (const auto &[key, value] : newcomers.items()) next.get_ref<Json::object_t &>().emplace(key, value);
        const auto changes = presence.applyState(next);
        QCOMPARE(changes.joins.size(), 100);
        QCOMPARE(changes.joins.first().key, QStringLiteral("k10000"));
        // The 5000 even keys keep their refs and cause no change; the 5000 odd ones leave, k1
        // first.
        QCOMPARE(changes.leaves.size(), 5000);
        QCOMPARE(changes.leaves.first().key, QStringLiteral("k1"));
        const Json listed = presence.list();
        // 5000 kept keys and 100 new ones make 5100.
        QCOMPARE(int(listed.size()), 5100);
        QCOMPARE(QString::fromStdString(listed.begin().key()), QStringLiteral("k0"));
        // This shows that keys keep their order of arrival: sorted as text, k9998 would come last
        // instead.
        QCOMPARE(QString::fromStdString((--listed.end()).key()), QStringLiteral("k10099"));
    }

    void leaveOfAnUnknownKeyIsIgnored() {
        RealtimePresence presence;
        // The tracker is empty, so the leave has nothing to remove; it must neither be reported
        // nor create the key.
        const auto changes = presence.applyDiff(Json{{"joins", Json::object()}, {"leaves", {{"ghost", metas({{"9", "G"}})}}}});
        QVERIFY(changes.leaves.isEmpty());
        COMPARE_JSON(presence.list(), Json::object());
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output has to be included here, after its
// definition.
KAVELIN_TEST(RealtimeProtocolTest)
#include "realtime_protocol_test.moc"
