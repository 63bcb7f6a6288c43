/*
 * Covers the colours and identities of sender profiles: the fallback colour worked out from a
 * code, the cleaning of hex values, and the cache that keeps one snapshot of profiles per
 * workspace. Records enter the cache through replaceProfiles and are read back through resolveHex
 * and resolveIdentity, which rank their keys differently. The cache is reached through static
 * calls, so each case using it first binds a fresh instance; without that, snapshots and version
 * numbers would carry over from one case to the next.
 */
#include "support/test_registry.h"

#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "runtime/composition/composition_slot.h"

#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;

namespace colourtest {

// The label, name and number are built from the code, so a test can tell which record answered.
// The number ends in the code's last character: "WA1" gives "+237 6 70 00 00 01".
TeamInboxSenderProfileRecord profile(const QString &code, Json metadata = Json::object(), const QString &connection = {},
                                     const QString &phoneNumberId = {}) {
    TeamInboxSenderProfileRecord r;
    r.connectionId = connection;
    r.code = code;
    r.label = u"Ligne "_s + code;
    r.displayName = u"Boutique "_s + code;
    r.displayNumber = u"+237 6 70 00 00 0"_s + code.right(1);
    r.phoneNumberId = phoneNumberId;
    r.metadata = std::move(metadata);
    return r;
}

// A cache of the test's own, bound while the case runs: every case starts empty.
struct FreshCache {
    // The declaration order matters: the binding refers to the cache, so the cache is built first
    // and destroyed last.
    TeamInboxSenderProfileColorCache cache;
    CompositionSlot<TeamInboxSenderProfileColorCache>::Binding binding{cache};
};

QString paletteEntryOf(const char *code) {
    // Recomputes the expected colour apart from the tested function. Taking "WA1": 87, then 87 *
    // 31 + 65 = 2762, then 2762 * 31 + 49 = 85671, whose remainder by 8 is 7, the last palette
    // entry. The remainder at each step keeps h below 2^31, so the product fits easily in 64 bits.
    // The code is hashed as given, so it must already be trimmed and in capitals.
    qint64 h = 0;
    for (const char *c = code; *c; ++c) h = (h * 31 + *c) % (qint64(1) << 31);
    static const char *const palette[] = {"#0EA5E9", "#22C55E", "#F59E0B", "#A855F7",
                                          "#EF4444", "#14B8A6", "#6366F1", "#F97316"};
    return QString::fromLatin1(palette[h % 8]);
}

} // namespace colourtest

class SenderProfileColorsTest final : public QObject {
    Q_OBJECT
private slots:
    void fallbackPalette_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("color");
        // An empty code leaves the hash at 0 and so takes the first palette entry.
        QTest::newRow("empty") << QString() << u"#0EA5E9"_s;
        QTest::newRow("WA1") << u"WA1"_s << u"#F97316"_s;
        // The blanks must go before hashing: with them included, the index would be 1 instead of
        // 7.
        QTest::newRow("wa1 with a blank") << u" wa1 "_s << u"#F97316"_s;
        QTest::newRow("WA2") << u"WA2"_s << u"#0EA5E9"_s;
        QTest::newRow("WA3") << u"WA3"_s << u"#22C55E"_s;
        // A long code keeps the hash within 31 bits: 31-bit steps of "WA-VENTES-DOUALA-CENTRE-0001".
        QTest::newRow("long code") << u"WA-VENTES-DOUALA-CENTRE-0001"_s << colourtest::paletteEntryOf("WA-VENTES-DOUALA-CENTRE-0001");
    }
    void fallbackPalette() {
        QFETCH(QString, code);
        QFETCH(QString, color);
        QCOMPARE(stableFallbackColorForCode(code), color);
    }

    void hexNormalisation_data() {
        QTest::addColumn<OptionalText>("raw");
        QTest::addColumn<OptionalText>("hex");
        QTest::newRow("six lower digits") << OptionalText(u"1d9d53"_s) << OptionalText(u"#1D9D53"_s);
        QTest::newRow("with hash and blanks") << OptionalText(u"  #abcdef "_s) << OptionalText(u"#ABCDEF"_s);
        // Eight digits are accepted as well as six, and their order is left untouched.
        QTest::newRow("eight digits, alpha first") << OptionalText(u"#80ff0000"_s) << OptionalText(u"#80FF0000"_s);
        // A length between the two accepted ones is refused rather than cut or padded.
        QTest::newRow("seven digits") << OptionalText(u"#1234567"_s) << OptionalText();
        // One leading hash is removed at most; the second then counts as a character that is not a
        // hex digit.
        QTest::newRow("two hashes") << OptionalText(u"##123456"_s) << OptionalText();
        QTest::newRow("colour word") << OptionalText(u"rouge"_s) << OptionalText();
        QTest::newRow("not hex") << OptionalText(u"#GGGGGG"_s) << OptionalText();
        QTest::newRow("blank") << OptionalText(u"  "_s) << OptionalText();
        QTest::newRow("absent") << OptionalText() << OptionalText();
    }
    void hexNormalisation() {
        QFETCH(OptionalText, raw);
        QFETCH(OptionalText, hex);
        QCOMPARE(normalizeSenderProfileHexColor(raw), hex);
    }

    void recordColours_data() {
        // The metadata is kept as JSON text and parsed in the test, which lets a row tell a null
        // value from a missing key.
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("color");
        const QString fallback = stableFallbackColorForCode(u"WA7"_s);
        QTest::newRow("ui colour") << QByteArray("{\"ui_color_hex\":\"#ff0000\"}") << u"#FF0000"_s;
        // A null counts as absent, so the search moves on to the next key.
        QTest::newRow("null then colour hex") << QByteArray("{\"ui_color_hex\":null,\"color_hex\":\"1d9d53\"}") << u"#1D9D53"_s;
        QTest::newRow("accent colour") << QByteArray("{\"accent_color\":\"#123456\"}") << u"#123456"_s;
        // An unusable value still ends the search: "rouge" is present, so the valid green in the
        // second key is not tried and the code's fallback is used.
        QTest::newRow("only the first present value counts")
            << QByteArray("{\"ui_color_hex\":\"rouge\",\"color_hex\":\"#00FF00\"}") << fallback;
        QTest::newRow("seven digits") << QByteArray("{\"ui_color_hex\":\"#1234567\"}") << fallback;
        // A JSON number is read through its decimal digits, and 123456 happens to be six valid hex
        // digits.
        QTest::newRow("number value") << QByteArray("{\"ui_color_hex\":123456}") << u"#123456"_s;
        QTest::newRow("nothing") << QByteArray("{}") << fallback;
    }
    void recordColours() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, color);
        // Must exist before the first static call, which would otherwise reach a cache shared with
        // other cases.
        colourtest::FreshCache fresh;
        TeamInboxSenderProfileColorCache::replaceProfiles(
            {colourtest::profile(u"WA7"_s, Json::parse(metadata.toStdString()))}, u"ws-a"_s);
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"wa7"_s), OptionalText(color));
    }

    // Connection id, then code, then phone-number id for colours; connection id, phone-number id,
    // then code for identities; empty keys never match.
    void resolutionOrder() {
        colourtest::FreshCache fresh;
        TeamInboxSenderProfileColorCache::replaceProfiles(
            {colourtest::profile(u"WA1"_s, Json{{"ui_color_hex", "#111111"}}, u"conn-1"_s, u"pn-1"_s),
             colourtest::profile(u"WA2"_s, Json{{"ui_color_hex", "#222222"}}, u"conn-2"_s, u"pn-2"_s),
             colourtest::profile(u""_s, Json{{"ui_color_hex", "#333333"}}, u"conn-3"_s)},
            u" ws-a "_s);
        using L = TeamInboxSenderProfileLookup;
        // The three keys point at different records, and the connection id wins. It also matches
        // despite the blanks and capitals.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(L{u" CONN-1 "_s, u"WA2"_s, u"pn-2"_s, {}}), OptionalText(u"#111111"_s));
        // An unknown connection id does not end the search; the code comes next and beats the
        // phone-number id of the first record.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(L{u"unknown"_s, u"wa2"_s, u"pn-1"_s, {}}), OptionalText(u"#222222"_s));
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(L{{}, u"WA9"_s, u"PN-1"_s, {}}), OptionalText(u"#111111"_s));
        // The third record has an empty code, yet a blank code in the lookup must not find it.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(L{{}, u"  "_s, {}, {}}), OptionalText());
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(L{{}, u"WA1"_s, {}, u"ws-a"_s}), OptionalText(u"#111111"_s));
        // The fourth field names a workspace. With no snapshot for "ws-b" the answer is empty, and
        // nothing is borrowed from the active one.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(L{{}, u"WA1"_s, {}, u"ws-b"_s}), OptionalText());

        // The same kind of clash as for colours, but here the phone-number id beats the code, so
        // the second record answers.
        const auto identity = TeamInboxSenderProfileColorCache::resolveIdentity(L{{}, u"WA1"_s, u"pn-2"_s, {}});
        QVERIFY(identity);
        QCOMPARE(identity->code, u"WA2"_s);
        QCOMPARE(identity->displayName, OptionalText(u"Boutique WA2"_s));
        // The connection id outranks both other keys, which point at the first record.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveIdentity(L{u"conn-2"_s, u"WA1"_s, u"pn-1"_s, {}})->label,
                 u"Ligne WA2"_s);
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveIdentity(L{{}, u"WA1"_s, {}, {}})->displayNumber,
                 OptionalText(u"+237 6 70 00 00 01"_s));
        QVERIFY(!TeamInboxSenderProfileColorCache::resolveIdentity(L{{}, {}, {}, {}}));
    }

    void laterRecordWinsItsKeys() {
        colourtest::FreshCache fresh;
        // " wa5 " and "WA5" become the same key, so the two records compete for one place in both
        // the colour and the identity lookup.
        auto second = colourtest::profile(u" wa5 "_s, Json{{"ui_color_hex", "#555555"}});
        second.label = u"Seconde"_s;
        TeamInboxSenderProfileColorCache::replaceProfiles(
            {colourtest::profile(u"WA5"_s, Json{{"ui_color_hex", "#444444"}}), second}, u"ws-a"_s);
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA5"_s), OptionalText(u"#555555"_s));
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveIdentity({.code = u"wa5"_s})->label, u"Seconde"_s);
    }

    // The version tells readers to redraw only when what the active workspace shows changed.
    void workspacesAndVersions() {
        colourtest::FreshCache fresh;
        TeamInboxSenderProfileColorCache &cache = TeamInboxSenderProfileColorCache::instance();
        // The spy has to be attached before the first change, since its total is compared with the
        // version number below.
        QSignalSpy versions(&cache, &TeamInboxSenderProfileColorCache::versionChanged);
        QVERIFY(!TeamInboxSenderProfileColorCache::hasWorkspaceSnapshot(u"ws-a"_s));

        TeamInboxSenderProfileColorCache::activateWorkspace(u" ws-a "_s);
        QCOMPARE(cache.version(), 1);
        // Activating the workspace that is already active changes nothing shown, so the version
        // stays at 1.
        TeamInboxSenderProfileColorCache::activateWorkspace(u"ws-a"_s);
        QCOMPARE(cache.version(), 1);

        TeamInboxSenderProfileColorCache::replaceProfiles({colourtest::profile(u"WA1"_s, Json{{"ui_color_hex", "#AAAAAA"}})},
                                                          u"ws-a"_s);
        QCOMPARE(cache.version(), 2);
        QVERIFY(TeamInboxSenderProfileColorCache::hasWorkspaceSnapshot(u"ws-a"_s));

        // Another workspace's snapshot is stored quietly; the active one still answers.
        TeamInboxSenderProfileColorCache::replaceProfiles({colourtest::profile(u"WA1"_s, Json{{"ui_color_hex", "#BBBBBB"}})},
                                                          u"ws-b"_s);
        QCOMPARE(cache.version(), 2);
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA1"_s), OptionalText(u"#AAAAAA"_s));

        // The snapshot stored earlier answers at once, without a second load, and since the
        // visible colours change the version rises.
        TeamInboxSenderProfileColorCache::activateWorkspace(u"ws-b"_s);
        QCOMPARE(cache.version(), 3);
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA1"_s), OptionalText(u"#BBBBBB"_s));
        // One signal for each step from 1 to 3; the quiet store for "ws-b" sent none. Each signal
        // carries the version it announces.
        QCOMPARE(versions.size(), 3);
        QCOMPARE(versions.last().first().toInt(), 3);

        // A snapshot is replaced whole.
        TeamInboxSenderProfileColorCache::replaceProfiles({colourtest::profile(u"WA2"_s)}, u"ws-b"_s);
        QCOMPARE(cache.version(), 4);
        // WA1 is gone because snapshots are not merged. A code without a record yields no colour
        // at all; the fallback palette serves known records whose metadata has no usable colour.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA1"_s), OptionalText());
    }

    void localWorkspaceBeforeAnyIsActive() {
        colourtest::FreshCache fresh;
        TeamInboxSenderProfileColorCache &cache = TeamInboxSenderProfileColorCache::instance();
        // A blank workspace name is filed under the local key, and as no workspace was active yet,
        // that key becomes the active one and the version moves to 1.
        TeamInboxSenderProfileColorCache::replaceProfiles({colourtest::profile(u"WA3"_s)}, u"  "_s);
        QCOMPARE(cache.activeWorkspaceKey(), u"__LOCAL__"_s);
        QCOMPARE(cache.version(), 1);
        QVERIFY(TeamInboxSenderProfileColorCache::hasWorkspaceSnapshot(u"__LOCAL__"_s));
        // The record has no colour in its metadata, so this is the palette entry for "WA3": its
        // hash is 85673, which leaves 1.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA3"_s), OptionalText(u"#22C55E"_s));
        // A first real workspace leaves the local snapshot behind.
        TeamInboxSenderProfileColorCache::activateWorkspace(u"ws-a"_s);
        // "ws-a" has no snapshot of its own, and the lookup does not fall back to the local
        // records.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA3"_s), OptionalText());
        QVERIFY(!TeamInboxSenderProfileColorCache::hasWorkspaceSnapshot(u""_s));
    }
};

KAVELIN_TEST(SenderProfileColorsTest)

#include "sender_profile_colors_test.moc"
