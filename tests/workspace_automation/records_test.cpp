/*
 * Checks how automation records are read from JSON, written back and judged against the snapshot
 * contract. The readers are lenient: they convert values, fall back to defaults and drop list
 * entries that are not maps. The contract is strict and refuses some values the readers accept,
 * such as an unknown step type or a match scope in capitals, so a change on one side should be
 * weighed against the other. The contract rows edit one valid reply and compare the resulting
 * error code or "ok"; the path rule is tested by itself at the end.
 */
#include "support/test_registry.h"

#include "automation/kavelin_workspace_automation_errors.h"

#include "automation/kavelin_workspace_automation_contract.h"
#include "automation/kavelin_workspace_automation_records.h"

#include <QTest>

using namespace kavelin::workspace_automation;

namespace recordstest {

// validReply writes out the same id, also inside its storage path, and the rows for another
// workspace differ from it in the last digit. Change them together, or the "valid" row fails.
const QString kWsRecords = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");


Json parse(const char *text) { return Json::parse(text); }

// A snapshot reply that meets the contract: one live sequence of a text and an image.
Json validReply() {
    // Parsed anew on each call, so an edit in one row cannot reach another.
    return Json::parse(R"({
      "contract_version": 2, "workspace_id": "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001",
      "enabled": true, "dispatcher_ready": true, "studio_ready": true, "legacy_profile_count": 1,
      "channels": [{"id": "3c1f7a20-5b6e-4d7a-9e21-0a0000000001", "label": "Boutique Akwa"}],
      "sequences": [{
        "id": "11111111-1111-4111-8111-111111111111", "workspace_id": "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001",
        "name": "Prix", "is_active": true, "stop_cancels_pending": true, "archived_at": null,
        "connection_id": "3c1f7a20-5b6e-4d7a-9e21-0a0000000001",
        "triggers": [{"value": "PRIX", "match_scope": "button_only"}],
        "steps": [
          {"id": "22222222-2222-4222-8222-222222222222", "type": "text", "position": 0, "content": "Bonjour"},
          {"id": "33333333-3333-4333-8333-333333333333", "type": "image", "position": 1,
           "storage_path": "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001/m/ready.png", "byte_size": 10}
        ]}]})");
}

// Turns the outcome into a string that a data row can hold: "ok" when the validator returns, the
// code when it throws its format error. Another kind of exception is not caught, so it cannot pass
// for a refusal.
QString contract(const Json &reply, const QString &workspace = kWsRecords) {
    try {
        validateKavelinAutomationSnapshot(reply, workspace);
        return QStringLiteral("ok");
    } catch (const KavelinAutomationFormatError &error) {
        return error.code();
    }
}

// The reply with `edit` applied to it.
Json edited(const std::function<void(Json &)> &edit) {
    Json reply = validReply();
    edit(reply);
    return reply;
}
// Returns a reference into the reply so that an edit changes it in place; it must not be kept
// longer than the reply.
Json &firstSequence(Json &reply) { return reply["sequences"][0]; }

} // namespace recordstest

using namespace recordstest;

// The automation records: what each reader makes of the backend's values, what each writer
// leaves out, and the snapshot contract and private-path rule, one row per rule.
class AutomationRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    void stepReader_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("expected"); // type|position|audio|bucket|connection|duration|content
        // Only type and position are given, so the rest shows the defaults: voice, the private
        // bucket, an empty connection between two bars, and no duration. " Video" is trimmed and
        // lowercased, and the text "2" is read as 2.
        QTest::newRow("video with a leading space") << QByteArray(R"({"type":" Video","position":"2"})")
                                                    << "video|2|voice|kavelin-automation-private||none|";
        // An unknown type becomes text instead of failing, and 1.9 is cut to 1, not rounded to 2.
        QTest::newRow("sticker is text") << QByteArray(R"({"type":"sticker","position":1.9})")
                                         << "text|1|voice|kavelin-automation-private||none|";
        QTest::newRow("audio mode exactly audio") << QByteArray(R"({"type":"audio","audio_mode":"audio"})")
                                                  << "audio|0|audio|kavelin-automation-private||none|";
        // Unlike the type, the mode is matched with its case: "AUDIO" falls back to voice.
        QTest::newRow("audio mode in capitals is voice") << QByteArray(R"({"type":"audio","audio_mode":"AUDIO"})")
                                                         << "audio|0|voice|kavelin-automation-private||none|";
        QTest::newRow("bucket null is the default") << QByteArray(R"({"type":"image","bucket":null})")
                                                    << "image|0|voice|kavelin-automation-private||none|";
        // The connection comes from the nested channel map, and a duration sent as text is still
        // read as a number.
        QTest::newRow("channel map and duration") << QByteArray(R"({"type":"video","bucket":"kavelin-workspace-media","channel":{"connection_id":"c1"},"duration_ms":"1500"})")
                                                  << "video|0|voice|kavelin-workspace-media|c1|1500|";
        // A channel that is plain text is ignored, not taken as the connection id itself.
        QTest::newRow("channel not a map") << QByteArray(R"({"type":"video","channel":"c1","duration_ms":null})")
                                           << "video|0|voice|kavelin-automation-private||none|";
        // Content keeps its blanks at both ends, and a position that is not a number gives 0.
        QTest::newRow("content untrimmed") << QByteArray(R"({"type":"text","content":"  oui  ","position":"x"})")
                                           << "text|0|voice|kavelin-automation-private||none|  oui  ";
    }
    void stepReader() {
        QFETCH(QByteArray, row);
        QFETCH(QString, expected);
        const KavelinWorkspaceAutomationStep step = KavelinWorkspaceAutomationStep::fromMap(Json::parse(row.constData()));
        // Joins the fields so that a row needs one expected string and a failure shows them all. A
        // missing duration is written as "none" to tell it from 0.
        const QString got = QStringList{wireName(step.type), QString::number(step.position), wireName(step.audioMode),
                                        step.bucket, step.connectionId,
                                        step.durationMs ? QString::number(*step.durationMs) : QStringLiteral("none"),
                                        step.content}
                                .join(QLatin1Char('|'));
        QCOMPARE(got, expected);
    }

    void sequenceFlags_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("stopCancels");
        QTest::addColumn<bool>("archived");
        // The defaults are opposite: a missing is_active is off, while a missing
        // stop_cancels_pending is on.
        QTest::newRow("absent") << QByteArray("{}") << false << true << false;
        QTest::newRow("text 0 and no") << QByteArray(R"({"is_active":"0","stop_cancels_pending":"no"})") << false << false << false;
        QTest::newRow("text T and 1") << QByteArray(R"({"is_active":"1","stop_cancels_pending":"T"})") << true << true << false;
        // Flags are not trimmed, so the blank before true makes it false. The number 0 turns the
        // stop flag off, whereas the null in the next row counts as absent and leaves it on.
        QTest::newRow("text true with a blank is not true") << QByteArray(R"({"is_active":" true","stop_cancels_pending":0})") << false << false << false;
        QTest::newRow("number 1, null stop") << QByteArray(R"({"is_active":1,"stop_cancels_pending":null})") << true << true << false;
        QTest::newRow("archived time") << QByteArray(R"({"archived_at":"2026-02-01T09:00:00+01:00"})") << false << true << true;
        // The reader takes an unreadable time as not archived, while the contract refuses the same
        // value.
        QTest::newRow("archived not a time") << QByteArray(R"({"archived_at":"hier"})") << false << true << false;
    }
    void sequenceFlags() {
        QFETCH(QByteArray, row);
        const KavelinWorkspaceAutomationSequence sequence = KavelinWorkspaceAutomationSequence::fromMap(Json::parse(row.constData()));
        QTEST(sequence.isActive, "active");
        QTEST(sequence.stopCancelsPending, "stopCancels");
        QTEST(sequence.archivedAt.has_value(), "archived");
    }

    void sequenceReaderOrdersStepsAndReadsTriggers() {
        // The null name yields to the label, a trigger's text may come from trigger_value or
        // value, and a missing scope means button only. The entries 7 and "x" are not maps and are
        // dropped, so three triggers become two.
        const KavelinWorkspaceAutomationSequence sequence = KavelinWorkspaceAutomationSequence::fromMap(Json::parse(R"({
            "id": " s1 ", "label": " Prix ", "name": null, "connection_id": " c1 ",
            "triggers": [{"trigger_value": " oui ", "match_scope": " BUTTON_OR_TEXT "}, {"value": "Non"}, 7],
            "steps": [{"position": 2, "id": "c"}, {"position": 0, "id": "a"}, "x", {"position": 1, "id": "b"}]})"));
        QCOMPARE(sequence.id, QStringLiteral("s1"));
        QCOMPARE(sequence.name, QStringLiteral("Prix"));
        // The id and the name are trimmed, but the connection id is kept as received, blanks
        // included.
        QCOMPARE(sequence.connectionId, QStringLiteral(" c1 "));
        QCOMPARE(sequence.triggers.size(), 2);
        QCOMPARE(sequence.triggers[0].value, QStringLiteral("oui"));
        QCOMPARE(sequence.triggers[0].matchScope, KavelinAutomationMatchScope::buttonOrText);
        QCOMPARE(sequence.triggers[1].matchScope, KavelinAutomationMatchScope::buttonOnly);
        QStringList ids;
        // The steps arrive as c, a, b with positions 2, 0, 1, so this order only comes out if the
        // reader sorts by position.
        for (const auto &step : sequence.steps) ids << step.id;
        QCOMPARE(ids, (QStringList{"a", "b", "c"}));
    }

    void snapshotStudioReady_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("studio");
        // Both conditions must hold with their exact JSON types. Text such as "true" or "2", which
        // other fields convert, counts as not ready here.
        QTest::newRow("version 2 and true") << QByteArray(R"({"contract_version":2,"studio_ready":true})") << true;
        QTest::newRow("version 1") << QByteArray(R"({"contract_version":1,"studio_ready":true})") << false;
        QTest::newRow("text true") << QByteArray(R"({"contract_version":2,"studio_ready":"true"})") << false;
        QTest::newRow("version as text") << QByteArray(R"({"contract_version":"2","studio_ready":true})") << false;
        QTest::newRow("no version") << QByteArray(R"({"studio_ready":true})") << false;
    }
    void snapshotStudioReady() {
        QFETCH(QByteArray, row);
        QTEST(KavelinWorkspaceAutomationSnapshot::fromMap(Json::parse(row.constData())).studioReady, "studio");
    }

    void snapshotReaderCounts() {
        // "t" reads as true and the missing dispatcher_ready as false. Channels given as a single
        // map yield an empty list, not a list of one. Of the two sequences, the empty map still
        // counts and 5 is dropped.
        const auto snapshot = KavelinWorkspaceAutomationSnapshot::fromMap(
            Json::parse(R"({"workspace_id":" W ","enabled":"t","legacy_profile_count":"3","channels":{"id":"x"},"sequences":[{},5]})"));
        QCOMPARE(snapshot.workspaceId, QStringLiteral("W"));
        QVERIFY(snapshot.enabled);
        QVERIFY(!snapshot.dispatcherReady);
        QCOMPARE(snapshot.legacyProfileCount, 3);
        QVERIFY(snapshot.channels.isEmpty());
        QCOMPARE(snapshot.sequences.size(), 1);
    }

    void stepWriter_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("written");
        // The channel can be read from a step but is not written back with it.
        QTest::newRow("text keeps untrimmed content, no audio mode")
            << QByteArray(R"({"id":"a","type":"text","position":0,"content":" Salut ","channel":{"connection_id":"c"}})")
            << QByteArray(R"({"id":"a","type":"text","position":0,"content":" Salut "})");
        QTest::newRow("blank content left out") << QByteArray(R"({"id":"a","type":"text","content":"   "})")
                                                << QByteArray(R"({"id":"a","type":"text","position":0})");
        // Mode and bucket are missing from the input and are written with their defaults. The
        // duration of 0 is kept, unlike the byte size of 0 in the next row.
        QTest::newRow("audio always writes its mode")
            << QByteArray(R"({"id":"a","type":"audio","storage_path":"w/m/r.ogg","byte_size":5,"duration_ms":0,"media_id":"m"})")
            << QByteArray(R"({"id":"a","type":"audio","position":0,"storage_path":"w/m/r.ogg","byte_size":5,"duration_ms":0,"audio_mode":"voice","media_id":"m","bucket":"kavelin-automation-private"})");
        // Without a storage path the bucket is left out even though the row gives one, and the
        // mode is left out because the step is not audio.
        QTest::newRow("image without mode, empty path writes no bucket")
            << QByteArray(R"({"id":"a","type":"image","audio_mode":"audio","bucket":"kavelin-workspace-media","byte_size":0,"mime":"image/png"})")
            << QByteArray(R"({"id":"a","type":"image","position":0,"mime":"image/png"})");
    }
    void stepWriter() {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, written);
        // Compares dumped text, so the order of the keys counts too: a row has to list them in the
        // order the writer emits them.
        QCOMPARE(json::dump(KavelinWorkspaceAutomationStep::fromMap(Json::parse(row.constData())).toMap()),
                 json::dump(Json::parse(written.constData())));
    }

    void sequencePayloadOrderAndRoundTrip() {
        const Json reply = validReply();
        const KavelinWorkspaceAutomationSequence sequence = KavelinWorkspaceAutomationSequence::fromMap(reply["sequences"][0]);
        const Json payload = sequence.toPayload();
        QStringList keys;
        // Collects the keys in the order the payload holds them. archived_at is in the reply but
        // must not appear here.
        for (auto it = payload.begin(); it != payload.end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(keys, (QStringList{"id", "workspace_id", "connection_id", "name", "is_active", "stop_cancels_pending",
                                    "triggers", "steps"}));
        QCOMPARE(json::dump(payload["triggers"]), QByteArray(R"([{"value":"PRIX","match_scope":"button_only"}])"));
        // Reads the payload back: whatever the writer leaves out must not alter the steps.
        QCOMPARE(KavelinWorkspaceAutomationSequence::fromMap(payload).steps, sequence.steps);
        // The third argument sets the new position, here from 1 to 5; id and path must come
        // through unchanged.
        const KavelinWorkspaceAutomationStep moved = sequence.steps[1].copyWith(KavelinAutomationAudioMode::audio, std::nullopt, 5);
        QCOMPARE(moved.position, 5);
        QCOMPARE(moved.id, sequence.steps[1].id);
        QCOMPARE(moved.storagePath, sequence.steps[1].storagePath);
    }

    void snapshotContract_data() {
        QTest::addColumn<Json>("reply");
        QTest::addColumn<QString>("expected");
        using E = std::function<void(Json &)>;
        const auto row = [](const char *name, const E &edit, const char *expected) {
            QTest::newRow(name) << edited(edit) << QString::fromLatin1(expected);
        };
        // The refusals share this code, so a row proves that a reply was refused but not by which
        // rule. A new row should therefore break one rule and leave the rest of the reply valid.
        const char *bad = "AUTOMATION_CONTRACT_INVALID";
        row("valid", [](Json &) {}, "ok");
        // Null is refused while the missing key in the next row is accepted, so the check has to
        // tell the two apart.
        row("enabled null", [](Json &r) { r["enabled"] = nullptr; }, bad);
        row("enabled absent", [](Json &r) { r.erase("enabled"); }, "ok");
        row("dispatcher as text", [](Json &r) { r["dispatcher_ready"] = "true"; }, bad);
        // Unlike enabled, channels may be null. A map is still refused, although the reader would
        // make an empty list of it.
        row("channels null", [](Json &r) { r["channels"] = nullptr; }, "ok");
        row("channels a map", [](Json &r) { r["channels"] = Json::object(); }, bad);
        row("channel id not a uuid", [](Json &r) { r["channels"][0]["id"] = "wa1"; }, bad);
        row("channel repeated", [](Json &r) { r["channels"].push_back(r["channels"][0]); }, bad);
        row("channel label blank", [](Json &r) { r["channels"][0]["label"] = "  "; }, bad);
        row("channel label 180", [](Json &r) { r["channels"][0]["label"] = std::string(180, 'a'); }, "ok");
        row("channel label 181", [](Json &r) { r["channels"][0]["label"] = std::string(181, 'a'); }, bad);
        row("legacy negative", [](Json &r) { r["legacy_profile_count"] = -1; }, bad);
        row("legacy real", [](Json &r) { r["legacy_profile_count"] = 1.5; }, bad);
        // The list itself is required, though the next row shows that it may be empty.
        row("no sequences", [](Json &r) { r.erase("sequences"); }, bad);
        row("empty sequences", [](Json &r) { r["sequences"] = Json::array(); }, "ok");
        row("sequence repeated", [](Json &r) { r["sequences"].push_back(r["sequences"][0]); }, bad);
        row("sequence of another workspace",
            [](Json &r) { firstSequence(r)["workspace_id"] = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002"; }, bad);
        row("sequence workspace in capitals",
            [](Json &r) { firstSequence(r)["workspace_id"] = "7F0C2F64-3B7E-4A59-9C39-1D6A5B0A0001"; }, "ok");
        row("is_active as text", [](Json &r) { firstSequence(r)["is_active"] = "true"; }, bad);
        row("name from label", [](Json &r) { firstSequence(r)["name"] = nullptr; firstSequence(r)["label"] = "Prix"; }, "ok");
        row("name of 121", [](Json &r) { firstSequence(r)["name"] = std::string(121, 'n'); }, bad);
        row("archived not a time", [](Json &r) { firstSequence(r)["archived_at"] = "hier"; }, bad);
        row("live without triggers", [](Json &r) { firstSequence(r)["triggers"] = Json::array(); }, bad);
        // Archiving lifts the need for a trigger: the row above refuses the same empty list for a
        // live sequence.
        row("archived without triggers", [](Json &r) {
            firstSequence(r)["triggers"] = Json::array();
            firstSequence(r)["archived_at"] = "2026-02-01T09:00:00Z";
        }, "ok");
        // Trimming and ignoring case make " STOP" equal to "stop". Both have the same scope, so
        // this row says nothing about equal values with different scopes.
        row("stop and STOP are duplicates", [](Json &r) {
            firstSequence(r)["triggers"] = Json::parse(R"([{"value":"stop","match_scope":"button_only"},{"value":" STOP","match_scope":"button_only"}])");
        }, bad);
        // T0 to T20 are 21 distinct values, so the count is at fault and not a duplicate.
        row("21 triggers", [](Json &r) {
            Json list = Json::array();
            for (int i = 0; i < 21; ++i) list.push_back(Json{{"value", "T" + std::to_string(i)}, {"match_scope", "button_only"}});
            firstSequence(r)["triggers"] = list;
        }, bad);
        row("match scope in capitals", [](Json &r) { firstSequence(r)["triggers"][0]["match_scope"] = "BUTTON_ONLY"; }, bad);
        row("no steps", [](Json &r) { firstSequence(r)["steps"] = Json::array(); }, bad);
        // Positions 0 and 2 are unique and in rising order but leave a gap at 1, which is enough
        // to be refused.
        row("position off", [](Json &r) { firstSequence(r)["steps"][1]["position"] = 2; }, bad);
        row("step id repeated", [](Json &r) { firstSequence(r)["steps"][1]["id"] = firstSequence(r)["steps"][0]["id"]; }, bad);
        // The reader would quietly turn this into a text step; the contract is what makes the
        // unknown type visible.
        row("type sticker", [](Json &r) { firstSequence(r)["steps"][0]["type"] = "sticker"; }, bad);
        row("audio mode none", [](Json &r) {
            firstSequence(r)["steps"][1]["type"] = "audio";
            firstSequence(r)["steps"][1]["audio_mode"] = "none";
        }, bad);
        row("text of 6000", [](Json &r) { firstSequence(r)["steps"][0]["content"] = std::string(6000, 'x'); }, "ok");
        row("text of 6001", [](Json &r) { firstSequence(r)["steps"][0]["content"] = std::string(6001, 'x'); }, bad);
        row("media size 0", [](Json &r) { firstSequence(r)["steps"][1]["byte_size"] = 0; }, bad);
        // 25 MiB is 25 × 1024 × 1024 = 26214400 bytes, so this is one byte more.
        row("media size 26214401", [](Json &r) { firstSequence(r)["steps"][1]["byte_size"] = 26214401; }, bad);
        row("media path of another workspace", [](Json &r) {
            firstSequence(r)["steps"][1]["storage_path"] = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002/m/ready.png";
        }, bad);
    }
    void snapshotContract() {
        QFETCH(Json, reply);
        QTEST(contract(reply), "expected");
    }

    // A reply `load` accepts (its workspace asked in capitals) is no contract failure either.
    void contractComparesCanonicalWorkspaceIds() {
        // The row with capitals changes the id inside the reply; here the requested id is the one
        // in capitals, so the comparison must ignore case on either side.
        QCOMPARE(contract(validReply(), kWsRecords.toUpper()), QStringLiteral("ok"));
    }

    void privatePath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("private");
        const QString w = kWsRecords;
        // The workspace id, a and b make three segments; with one fewer, the next row is refused.
        QTest::newRow("three segments") << w + "/a/b" << true;
        QTest::newRow("two segments") << w + "/a" << false;
        // There are enough segments here, so the refusal has to come from the dot dot.
        QTest::newRow("dot dot") << w + "/a/../b" << false;
        QTest::newRow("dot") << w + "/./b" << false;
        // The percent sign is refused as it stands, although the path has three filled segments.
        QTest::newRow("percent") << w + "/a/b%20c" << false;
        QTest::newRow("question mark") << w + "/a/b?c" << false;
        QTest::newRow("hash") << w + "/a/b#c" << false;
        // Split on slashes this still gives three segments, so the backslash itself must be
        // refused.
        QTest::newRow("backslash") << w + "/a\\b/c" << false;
        QTest::newRow("control character") << w + "/a/b\tc" << false;
        QTest::newRow("delete character") << w + "/a/b" + QChar(0x7F) << false;
        // The doubled slash leaves an empty second segment; the trailing slash in the next row
        // leaves an empty last one.
        QTest::newRow("empty segment") << w + "//a/b" << false;
        QTest::newRow("trailing slash") << w + "/a/b/" << false;
        QTest::newRow("another workspace") << QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002/a/b") << false;
        // The path does begin with the workspace id, so a plain prefix test would let it in: the
        // first segment has to match as a whole.
        QTest::newRow("prefix without slash") << w + "x/a/b" << false;
    }
    void privatePath() {
        QFETCH(QString, path);
        QTEST(isKavelinAutomationPrivatePath(path, kWsRecords), "private");
    }
};

KAVELIN_TEST(AutomationRecordsTest)
#include "records_test.moc"
