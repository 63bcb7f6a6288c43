/*
 * Pins down how loosely spelled text keys turn into channel keys, source filters and tint modes,
 * and how those values are named again. A `_data` slot fills a table, and Qt Test runs the slot of
 * the same name without the suffix once per row, reading the columns with QFETCH. The readers
 * differ on an unknown word: channel normalisation gives no value, while the filter and tint
 * readers fall back to `all`. Filter and tint names are also read back, to show that a name
 * survives the round trip.
 */
#include "support/test_registry.h"

#include "inbox_rules/team_inbox_assignment_tint_mode.h"
#include "inbox_rules/kavelin_inbox_channel.h"

#include <QTest>

using namespace kavelin::message;

using OptionalText = std::optional<QString>;

// Qt Test finds its cases through the private slots, so a new case has to be one. Q_OBJECT in a
// .cpp also needs the .moc include at the end of the file.
class ChannelKeysTest final : public QObject {
    Q_OBJECT
private slots:
    void channelKeys_data() {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<OptionalText>("key");
        // Wraps the text because a row value must have exactly the column's type; a bare QString
        // would not fit the optional column.
        const auto key = [](const char *k) { return OptionalText(QString::fromLatin1(k)); };
        QTest::newRow("wa with blanks") << QStringLiteral("  WA ") << key("whatsapp");
        QTest::newRow("whatsapp") << QStringLiteral("whatsapp") << key("whatsapp");
        QTest::newRow("facebook messenger") << QStringLiteral("Facebook_Messenger") << key("messenger");
        QTest::newRow("page messenger") << QStringLiteral("page_messenger") << key("messenger");
        QTest::newRow("webchat") << QStringLiteral("webchat") << key("webvisitor");
        QTest::newRow("visitors") << QStringLiteral("Visitors") << key("webvisitor");
        QTest::newRow("support") << QStringLiteral("support") << key("members");
        QTest::newRow("member") << QStringLiteral("MEMBER") << key("members");
        // The underscore is part of the accepted spelling. Blanks are dropped at the ends but not
        // inside, so `live chat` further down gives no value.
        QTest::newRow("live chat") << QStringLiteral("live_chat") << key("norvane");
        QTest::newRow("qz") << QStringLiteral("qz") << key("norvane");
        QTest::newRow("star") << QStringLiteral("*") << key("all");
        QTest::newRow("total") << QStringLiteral("Total") << key("all");
        QTest::newRow("telegram") << QStringLiteral("telegram") << OptionalText();
        QTest::newRow("empty") << QString() << OptionalText();
        QTest::newRow("inner blank") << QStringLiteral("live chat") << OptionalText();
    }
    void channelKeys() {
        QFETCH(QString, spelling);
        QFETCH(OptionalText, key);
        QCOMPARE(normalizeKavelinChannel(spelling), key);
        // The JSON overload has to agree with the text one. The null QString of the "empty" row
        // arrives here as an empty JSON string, not as JSON null.
        QCOMPARE(normalizeKavelinChannel(Json(spelling.toStdString())), key);
    }

    void channelOfValuesThatAreNotText() {
        QCOMPARE(normalizeKavelinChannel(Json(12)), OptionalText());
        QCOMPARE(normalizeKavelinChannel(Json()), OptionalText());
        // An array is not unwrapped, even when its single element is a spelling that would be
        // accepted as text.
        QCOMPARE(normalizeKavelinChannel(Json::array({"wa"})), OptionalText());
    }

    void sourceFilters_data() {
        QTest::addColumn<OptionalText>("key");
        // The enum travels as int, so rows must keep their `int(...)` casts to match the column
        // type.
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("name");
        using F = TeamInboxSourceFilter;
        // The filter reader parts from the channel reader here: `webchat` gives the channel key
        // `webvisitor` above, but the filter `norvane`.
        QTest::newRow("webchat is the web chat") << OptionalText("webchat") << int(F::norvane) << QStringLiteral("norvane");
        QTest::newRow("norvane") << OptionalText(" Norvane ") << int(F::norvane) << QStringLiteral("norvane");
        QTest::newRow("support is members") << OptionalText("support") << int(F::members) << QStringLiteral("members");
        QTest::newRow("wa") << OptionalText("wa") << int(F::whatsapp) << QStringLiteral("whatsapp");
        QTest::newRow("fb") << OptionalText("fb_messenger") << int(F::messenger) << QStringLiteral("messenger");
        QTest::newRow("all") << OptionalText("all") << int(F::all) << QStringLiteral("all");
        QTest::newRow("empty") << OptionalText("") << int(F::all) << QStringLiteral("all");
        QTest::newRow("none") << OptionalText() << int(F::all) << QStringLiteral("all");
        // No channel key exists for this word, yet the filter is still defined: unknown, empty and
        // absent keys all show everything.
        QTest::newRow("unknown") << OptionalText("telegram") << int(F::all) << QStringLiteral("all");
    }
    void sourceFilters() {
        QFETCH(OptionalText, key);
        QFETCH(int, filter);
        QFETCH(QString, name);
        QCOMPARE(int(teamInboxSourceFilterFromKey(key)), filter);
        QCOMPARE(teamInboxSourceFilterName(teamInboxSourceFilterFromKey(key)), name);
        // The stored name reads back as the same filter.
        QCOMPARE(int(teamInboxSourceFilterFromKey(name)), filter);
    }

    void inboxSources() {
        QCOMPARE(inboxSourceName(InboxSource::personal), QStringLiteral("personal"));
        QCOMPARE(inboxSourceName(InboxSource::teamSupport), QStringLiteral("teamSupport"));
    }

    void tintModeKeys_data() {
        QTest::addColumn<OptionalText>("key");
        QTest::addColumn<int>("mode");
        using M = TeamInboxAssignmentTintMode;
        QTest::newRow("solo") << OptionalText(" Solo ") << int(M::solo);
        QTest::newRow("all") << OptionalText("all") << int(M::all);
        QTest::newRow("tous") << OptionalText("Tous") << int(M::all);
        QTest::newRow("off") << OptionalText("OFF") << int(M::off);
        // The words for "default" mean `off`, whereas a missing key means `all`; the two must not
        // be merged.
        QTest::newRow("default") << OptionalText("DEFAULT") << int(M::off);
        QTest::newRow("defaut") << OptionalText("defaut") << int(M::off);
        QTest::newRow("other word") << OptionalText("bleu") << int(M::all);
        QTest::newRow("none") << OptionalText() << int(M::all);
    }
    void tintModeKeys() {
        QFETCH(OptionalText, key);
        QFETCH(int, mode);
        const TeamInboxAssignmentTintMode read = teamInboxAssignmentTintModeFromKey(key);
        QCOMPARE(int(read), mode);
        // Reads the mode's own name back. `Tous` gives `all`, for instance, and the name of `all`
        // must give `all` again, not the French input.
        QCOMPARE(int(teamInboxAssignmentTintModeFromKey(teamInboxAssignmentTintModeName(read))), mode);
    }

    // The button names the mode it switches to; three switches from `all` come back to `all`.
    void tintModeCycle() {
        using M = TeamInboxAssignmentTintMode;
        QCOMPARE(teamInboxAssignmentTintModeNextActionLabel(M::all),
                 QStringLiteral("Colorer uniquement la conversation sélectionnée"));
        M mode = M::all;
        QStringList shown;
        QList<M> modes;
        // Steps first and labels afterwards, so each label belongs to the mode just reached. After
        // the first pass the mode is `solo` and its label announces `off`.
        for (int i = 0; i < 3; ++i) {
            mode = nextTeamInboxAssignmentTintMode(mode);
            modes << mode;
            shown << teamInboxAssignmentTintModeNextActionLabel(mode);
        }
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(modes, (QList<M>{M::solo, M::off, M::all}));
        QCOMPARE(shown, (QStringList{QStringLiteral("Désactiver toutes les couleurs d’agent"),
                                     QStringLiteral("Activer les couleurs sur toutes les conversations"),
                                     QStringLiteral("Colorer uniquement la conversation sélectionnée")}));
        // State texts describe the current mode, unlike the action labels above, which describe
        // the next one.
        QCOMPARE(teamInboxAssignmentTintModeStateText(M::off), QStringLiteral("Aucune couleur d’agent"));
        QCOMPARE(teamInboxAssignmentTintModeStateText(M::solo), QStringLiteral("Couleur sur la conversation sélectionnée"));
        QCOMPARE(teamInboxAssignmentTintModeStateText(M::all), QStringLiteral("Couleurs sur toutes les conversations"));
    }
};

KAVELIN_TEST(ChannelKeysTest)

#include "channel_keys_test.moc"
