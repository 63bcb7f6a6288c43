/*
 * Checks how inbox rows become sender profile records and when those records reach the colour
 * cache. The helpers build rows with hand-made connections, and the seed turns a list of rows into
 * at most one replacement of the workspace's records. The first three cases pass the seed a set of
 * recording callbacks, so they observe its calls in isolation. The last case omits that argument
 * and reads the results back from the process-wide cache.
 */
#include "support/test_registry.h"
#include "inbox_test_support.h"

#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "workspace_inbox/kavelin_workspace_sender_profile_seed.h"

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

namespace senderseedtest {

// The connection is set after parsing, so a case controls its exact fields; std::nullopt gives a
// row with no number.
KavelinWorkspaceInboxItem itemOn(const char *conversation, std::optional<KavelinWorkspaceConnection> connection) {
    auto item = KavelinWorkspaceInboxItem::fromMap(
        Json{{"conversation", Json{{"id", conversation}, {"workspace_id", kWorkspaceA}}}}, kA);
    item.connection = std::move(connection);
    return item;
}

// A null code or color leaves that field at its default, which differs from passing a blank
// string. The display number is the same for every row, so it cannot be what separates two
// records.
KavelinWorkspaceConnection connection(const char *id, const char *code, const char *label, const char *color) {
    KavelinWorkspaceConnection c;
    c.id = QString::fromLatin1(id);
    if (code) c.code = QString::fromLatin1(code);
    c.label = QString::fromLatin1(label);
    if (color) c.colorHex = QString::fromLatin1(color);
    c.displayNumber = QStringLiteral("+237 6 70 00 00 00");
    return c;
}

// Records what the seed asks of the colour cache.
struct RecordingTarget {
    QStringList activated;
    bool hasSnapshot = false;
    // One outer entry per replace call, so its size counts calls and not records.
    QList<QList<TeamInboxSenderProfileRecord>> replaced;

    // The callbacks capture this, so the recorder must outlive the target. hasSnapshot is read
    // when the seed asks, not when the target is built.
    KavelinSenderProfileColorTarget target() {
        return {[this](const QString &workspaceId) { activated.append(workspaceId); },
                [this](const QString &) { return hasSnapshot; },
                [this](const QList<TeamInboxSenderProfileRecord> &records, const QString &) { replaced.append(records); }};
    }
};

} // namespace senderseedtest

class SenderProfileSeedTest final : public QObject {
    Q_OBJECT
private slots:
    void rowsWithoutNumbersLeaveTheCache() {
        senderseedtest::RecordingTarget recorder;
        seedKavelinWorkspaceSenderProfiles(kA, {senderseedtest::itemOn("c1", std::nullopt)}, recorder.target());
        // Blank id, code and label count as no number, even though the display number is filled
        // in.
        seedKavelinWorkspaceSenderProfiles(kA, {senderseedtest::itemOn("c1", senderseedtest::connection("", " ", " ", nullptr))},
                                           recorder.target());
        // The workspace is activated even when there is nothing to store.
        QCOMPARE(recorder.activated, (QStringList{kA, kA}));
        QVERIFY(recorder.replaced.isEmpty());
    }

    void oneRecordPerNumber() {
        senderseedtest::RecordingTarget recorder;
        // Four rows give two records: c1 and c3 agree on id and code once case and spaces are
        // ignored, and c2, with only the label "sav", adds no third record beside c4's code SAV.
        seedKavelinWorkspaceSenderProfiles(
            kA,
            {senderseedtest::itemOn("c1", senderseedtest::connection("Conn-1", " wa1 ", "Ventes", "#111111")),
             senderseedtest::itemOn("c2", senderseedtest::connection("", nullptr, "sav", "#222222")),
             senderseedtest::itemOn("c3", senderseedtest::connection("conn-1", "WA1", "Ventes bis", "#333333")),
             senderseedtest::itemOn("c4", senderseedtest::connection(" ", "SAV", "Support", nullptr))},
            recorder.target());
        // Also guards first() below, since QCOMPARE leaves the function on failure.
        QCOMPARE(recorder.replaced.size(), 1);
        const auto records = recorder.replaced.first();
        QCOMPARE(records.size(), 2);
        // The later row's values, in the first row's place.
        QCOMPARE(records[0].connectionId, QStringLiteral("conn-1"));
        QCOMPARE(records[0].code, QStringLiteral("WA1"));
        QCOMPARE(records[0].label, QStringLiteral("Ventes bis"));
        COMPARE_INBOX_JSON(records[0].metadata, Json({{"ui_color_hex", "#333333"}}));
        QCOMPARE(records[0].displayNumber, std::optional<QString>(QStringLiteral("+237 6 70 00 00 00")));
        QVERIFY(records[0].phoneNumberId.isEmpty() && records[0].wabaId.isEmpty() && !records[0].isDefault);
        // Two numbers without ids and the same code (any case) are one.
        QCOMPARE(records[1].code, QStringLiteral("SAV"));
        QCOMPARE(records[1].label, QStringLiteral("Support"));
        // The later row has no colour, so the key holds null; #222222 from c2 is not carried over.
        COMPARE_INBOX_JSON(records[1].metadata, Json({{"ui_color_hex", nullptr}}));
    }

    void loadedSnapshotKept() {
        senderseedtest::RecordingTarget recorder;
        // This row would otherwise yield a record, so an empty replaced list shows that the
        // snapshot stopped it.
        recorder.hasSnapshot = true;
        seedKavelinWorkspaceSenderProfiles(
            kA, {senderseedtest::itemOn("c1", senderseedtest::connection("conn-1", "WA1", "Ventes", "#111111"))},
            recorder.target());
        QCOMPARE(recorder.activated, QStringList{kA});
        QVERIFY(recorder.replaced.isEmpty());
    }

    // Through the process-wide cache: the badge colours are there, and a second seed changes nothing.
    void colourCacheFilled() {
        // A workspace id of its own keeps this case apart from data cached under kA.
        const QString workspace = QStringLiteral("seed-") + kA;
        seedKavelinWorkspaceSenderProfiles(
            workspace, {senderseedtest::itemOn("c1", senderseedtest::connection("conn-9", "WA9", "Ventes", "#ABCDEF")),
                        senderseedtest::itemOn("c2", senderseedtest::connection("conn-8", "WA8", "Autre", nullptr))});
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(QStringLiteral("wa9")), std::optional<QString>(QStringLiteral("#ABCDEF")));
        // WA8 came without a colour, so the lookup falls back to one derived from its code.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(QStringLiteral("WA8")),
                 std::optional<QString>(stableFallbackColorForCode(QStringLiteral("WA8"))));
        const int version = TeamInboxSenderProfileColorCache::instance().version();
        seedKavelinWorkspaceSenderProfiles(
            workspace, {senderseedtest::itemOn("c1", senderseedtest::connection("conn-9", "WA9", "Ventes", "#000000"))});
        // The second seed offered #000000 for the same number; an unchanged version shows the
        // cache was not rewritten.
        QCOMPARE(TeamInboxSenderProfileColorCache::instance().version(), version);
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(QStringLiteral("WA9")), std::optional<QString>(QStringLiteral("#ABCDEF")));
    }
};

KAVELIN_TEST(SenderProfileSeedTest)
#include "sender_seed_test.moc"
