/*
 * Tests the emoji picker from its data up to its widgets. The catalog supplies entries and keyword
 * search; the preferences put picked entries at the front of a recent list, remember tones, and
 * save both as JSON through a store that is replaced here by one in memory. Two text functions
 * insert and delete emoji in the composer's controller. The panel joins these parts: a pick in its
 * grid or tone row changes the text and the preferences, which in turn change what the grid shows.
 * Saving happens later on the event loop, so tests settle the writes before reading the store.
 */
#include "support/test_registry.h"

#include "composer/chat_emoji_catalog.h"
#include "composer/chat_emoji_grid.h"
#include "composer/chat_emoji_picker.h"
#include "composer/chat_emoji_preferences.h"
#include "composer/chat_emoji_text_edit.h"
#include "plugin_api/preferences_store.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The preferences plug-in kept in memory; it can refuse writes and counts them in order.
class EmojiMemoryPreferences final : public PreferencesStore {
public:
    // Public, so a test can plant a stored value before a load and read the result after a write.
    QHash<QString, QString> values;
    // Holds the values in the order they were tried, without their keys.
    QStringList writes;
    bool refuse = false;

    // Just strings are backed by the map; the bool and integer getters report nothing stored and
    // their setters report failure.
    std::optional<bool> getBool(const QString &) const override { return std::nullopt; }
    std::optional<QString> getString(const QString &key) const override {
        return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    std::optional<qint64> getInt(const QString &) const override { return std::nullopt; }
    bool setBool(const QString &, bool) override { return false; }
    bool setString(const QString &key, const QString &value) override {
        // Recorded before the refusal is looked at, so a refused attempt counts as a write too.
        writes.append(value);
        if (refuse) return false;
        values.insert(key, value);
        return true;
    }
    bool setInt(const QString &, qint64) override { return false; }
    // QHash::remove returns how many entries went, so an unknown key gives false.
    bool remove(const QString &key) override { return values.remove(key) > 0; }
    QStringList keys() const override { return values.keys(); }
    void reload() override {}
};

// Creates the folder if needed and puts the theme's name in the file name, which keeps the renders
// of the three themes apart.
QString emojiRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// One code point becomes one or two UTF-16 units: 0x2764 stays a single unit, while 0x1F44D
// becomes the pair D83D DC4D. The text offsets used in the tests count these units.
QString emojiOf(char32_t c) { return QString::fromUcs4(&c, 1); }

// Each of these four lies above 0xFFFF and takes two units, so a thumbs-up with its tone is four
// units long.
const QString kEmojiThumbsUp = emojiOf(0x1F44D);
const QString kEmojiGrin = emojiOf(0x1F600);
const QString kEmojiWave = emojiOf(0x1F44B);
const QString kEmojiMediumTone = emojiOf(0x1F3FD);

// An emoji that is not in the catalog gives a default-built entry, not an error, so a wrong
// constant shows up later as an empty emoji.
ChatEmojiEntry emojiCatalogEntry(const QString &emoji) {
    for (const ChatEmojiEntry &e : ChatEmojiCatalog::all())
        if (e.emoji == emoji) return e;
    return {};
}

// Settles the preference writes queued on the event loop.
void settleEmojiWrites(ChatEmojiPreferences &prefs) {
    // The spy is connected before the first look at writing(), so no signal falls between the
    // check and the wait. The loop is needed because several choices can queue several writes. On
    // a timeout QVERIFY marks the test failed but returns from this helper alone.
    QSignalSpy written(&prefs, &ChatEmojiPreferences::writeFinished);
    while (prefs.writing()) QVERIFY(written.wait());
}

} // namespace

// The catalog: its first rows, its categories and the French keyword search.
class ChatEmojiCatalogTest final : public QObject {
    Q_OBJECT
private slots:
    void firstRowsAndCategories() {
        const QList<ChatEmojiEntry> &smileys = ChatEmojiCatalog::inCategory(ChatEmojiCategory::smileys);
        // Guards the indexing below, which reads the first eight entries.
        QVERIFY(smileys.size() > 8);
        const QList<char32_t> first{0x1F600, 0x1F603, 0x1F604, 0x1F601, 0x1F606, 0x1F605, 0x1F923, 0x1F602};
        for (int i = 0; i < first.size(); ++i) {
            QCOMPARE(smileys[i].emoji, emojiOf(first[i]));
            QVERIFY(!smileys[i].hasSkinTone);
        }
        QCOMPARE(smileys.first().firstKeyword(), QStringLiteral("content"));
        // Recents come from the preferences, so the catalog has nothing to list under this
        // category.
        QVERIFY(ChatEmojiCatalog::inCategory(ChatEmojiCategory::recent).isEmpty());
        qsizetype total = 0;
        for (ChatEmojiCategory c : {ChatEmojiCategory::smileys, ChatEmojiCategory::animals, ChatEmojiCategory::foods,
                                    ChatEmojiCategory::activities, ChatEmojiCategory::travel, ChatEmojiCategory::objects,
                                    ChatEmojiCategory::symbols, ChatEmojiCategory::flags}) {
            QVERIFY2(!ChatEmojiCatalog::inCategory(c).isEmpty(), qPrintable(chatEmojiCategoryName(c)));
            // Adding up the eight categories and comparing with the full list shows up an entry
            // left out of the full list, or one in it that belongs to none of them.
            total += ChatEmojiCatalog::inCategory(c).size();
        }
        QCOMPARE(ChatEmojiCatalog::all().size(), total);
        QCOMPARE(ChatEmojiCatalog::all().first().emoji, kEmojiGrin);
        QVERIFY(emojiCatalogEntry(kEmojiThumbsUp).hasSkinTone);
        QVERIFY(emojiCatalogEntry(kEmojiWave).hasSkinTone);
        // Only bases are listed: no toned form in the table.
        for (const ChatEmojiEntry &e : ChatEmojiCatalog::all())
            for (const QString &tone : chatEmojiSkinTones()) QVERIFY2(!e.emoji.contains(tone), qPrintable(e.emoji));
        // A flag is two regional indicator letters, here F and R, and so four UTF-16 units.
        const QString france = emojiOf(0x1F1EB) + emojiOf(0x1F1F7);
        // The entry looked up carries an empty name, so the match must not hinge on a keyword text
        // that differs.
        QVERIFY(ChatEmojiCatalog::inCategory(ChatEmojiCategory::flags).contains(ChatEmojiEntry{france, {}, false}));
    }

    void normalize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("accents and capitals") << QStringLiteral("Émoticône Ça Où Noël") << QStringLiteral("emoticone ca ou noel");
        // Fifteen letters in and fifteen out: folding replaces one letter by one and keeps the
        // length.
        QTest::newRow("every folded letter") << QStringLiteral("àâäéèêëîïôöùûüç") << QStringLiteral("aaaeeeeiioouuuc");
        // Folding follows a limited set of letters. Stripping accents by Unicode decomposition
        // would also turn ñ into n and ÿ into y, and this row would fail. Here the two é of été
        // are the sole letters to change.
        QTest::newRow("ligatures and others stay") << QStringLiteral("cœur æ ÿ ñ l’été 2-3")
                                                   << QStringLiteral("cœur æ ÿ ñ l’ete 2-3");
    }
    void normalize() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(ChatEmojiCatalog::normalize(text), folded);
    }

    void search() {
        // Accents and capitals fold on both sides.
        const QList<ChatEmojiEntry> plain = ChatEmojiCatalog::search(QStringLiteral("emoticone"));
        // The query has no accent, so the match relies on the keywords being folded as well.
        QVERIFY(plain.contains(emojiCatalogEntry(kEmojiGrin)));
        // Spaces around the query must not count, and the order of the results must be the same
        // too.
        QCOMPARE(ChatEmojiCatalog::search(QStringLiteral("  Émoticône ")), plain);
        // Two words: both must be in the keywords.
        const QList<ChatEmojiEntry> thumbs = ChatEmojiCatalog::search(QStringLiteral("pouce haut"));
        QVERIFY(thumbs.contains(emojiCatalogEntry(kEmojiThumbsUp)));
        // Keywords are kept together in the entry's name, so each hit is checked by folding that
        // name and looking for both words.
        for (const ChatEmojiEntry &e : thumbs) {
            const QString name = ChatEmojiCatalog::normalize(e.name);
            QVERIFY(name.contains(QStringLiteral("pouce")) && name.contains(QStringLiteral("haut")));
        }
        // Fewer words match more entries; equal sizes would mean that the second word was ignored.
        QVERIFY(ChatEmojiCatalog::search(QStringLiteral("pouce")).size() > thumbs.size());
        // Catalog order kept, matches of every category.
        const QList<ChatEmojiEntry> hearts = ChatEmojiCatalog::search(QStringLiteral("cœur"));
        QVERIFY(hearts.contains(emojiCatalogEntry(emojiOf(0x2764) + emojiOf(0xFE0F))));
        // Starting below index 0 lets the first hit pass. The strict comparison then proves
        // catalog order and also that no entry comes twice.
        qsizetype last = -1;
        for (const ChatEmojiEntry &e : hearts) {
            const qsizetype at = ChatEmojiCatalog::all().indexOf(e);
            QVERIFY(at > last);
            last = at;
        }
        // The ligature is no "oe": "coeur" finds only keywords spelt with o and e.
        for (const ChatEmojiEntry &e : ChatEmojiCatalog::search(QStringLiteral("coeur")))
            QVERIFY(ChatEmojiCatalog::normalize(e.name).contains(QStringLiteral("coeur")));
        // Normalizing leaves œ alone, so a heart listed under "cœur" cannot match the two letters
        // o and e.
        QVERIFY(!ChatEmojiCatalog::search(QStringLiteral("coeur")).contains(emojiCatalogEntry(emojiOf(0x2764) + emojiOf(0xFE0F))));
        // An exact emoji finds its entry without a keyword.
        QCOMPARE(ChatEmojiCatalog::search(kEmojiGrin), QList<ChatEmojiEntry>{emojiCatalogEntry(kEmojiGrin)});
        // A query without a match gives an empty list; it does not fall back to the whole catalog.
        QVERIFY(ChatEmojiCatalog::search(QStringLiteral("zzzqqq")).isEmpty());
    }

    void skinTones() {
        // The thumbs-up takes exactly two units, so a tone placed after the second unit lands at
        // the end.
        const ChatEmojiEntry toned = withSkinTone(emojiCatalogEntry(kEmojiThumbsUp), kEmojiMediumTone);
        QCOMPARE(toned.emoji, kEmojiThumbsUp + kEmojiMediumTone);
        // The name stays that of the base, so a toned entry keeps the base's keywords.
        QCOMPARE(toned.name, emojiCatalogEntry(kEmojiThumbsUp).name);
        // A BMP base with its variation selector: the tone goes after the first two units.
        const ChatEmojiEntry finger{emojiOf(0x261D) + emojiOf(0xFE0F), QStringLiteral("index"), true};
        QCOMPARE(withSkinTone(finger, kEmojiMediumTone).emoji, emojiOf(0x261D) + emojiOf(0xFE0F) + kEmojiMediumTone);
        // With a single unit there is no second one to skip; the tone goes at the end of the
        // string.
        const ChatEmojiEntry single{emojiOf(0x261D), QStringLiteral("index"), true};
        QCOMPARE(withSkinTone(single, kEmojiMediumTone).emoji, emojiOf(0x261D) + kEmojiMediumTone);
        QCOMPARE(chatEmojiSkinTones().size(), 5);
        // The empty string stands for the default look in the tone row, yet it is not counted
        // among the five tones.
        QVERIFY(!isChatEmojiSkinTone(QString()));
    }
};

// The per-profile recents and tones and their stored value.
class ChatEmojiPreferencesTest final : public QObject {
    Q_OBJECT
private slots:
    void recentsAndTones() {
        // Built without a store, so choices change memory and start no write, as the last check
        // confirms.
        ChatEmojiPreferences prefs;
        const ChatEmojiEntry thumbs = emojiCatalogEntry(kEmojiThumbsUp);
        const ChatEmojiEntry grin = emojiCatalogEntry(kEmojiGrin);
        const ChatEmojiEntry wave = emojiCatalogEntry(kEmojiWave);
        prefs.select(thumbs);
        prefs.select(grin);
        prefs.select(thumbs);
        // The newest choice comes first and a repeated one moves up: thumbs, grin, thumbs leaves
        // two entries, not three.
        QCOMPARE(prefs.recent(), (QList<ChatEmojiEntry>{thumbs, grin}));

        // A toned pick from the tone row: its own entry, its base's tone and the default.
        const ChatEmojiEntry tonedThumbs = withSkinTone(thumbs, kEmojiMediumTone);
        // The arguments are the entry to list, the base whose tone is remembered, and the tone.
        // The toned form is a different emoji from the plain one, so both stay in the list.
        prefs.select(tonedThumbs, thumbs, kEmojiMediumTone);
        QCOMPARE(prefs.recent(), (QList<ChatEmojiEntry>{tonedThumbs, thumbs, grin}));
        QCOMPARE(prefs.tones().value(kEmojiThumbsUp), kEmojiMediumTone);
        QCOMPARE(prefs.defaultTone(), kEmojiMediumTone);
        QCOMPARE(prefs.preferred(wave).emoji, kEmojiWave + kEmojiMediumTone);      // the default reaches others
        QCOMPARE(prefs.preferred(grin).emoji, kEmojiGrin);                 // never a face without tones
        // The default tone for the wave: the wave plain, and the default empty again.
        prefs.select(wave, wave, QString());
        // value() returns an empty string for an absent key as well, so this accepts either an
        // empty tone or no tone stored for the wave.
        QCOMPARE(prefs.tones().value(kEmojiWave), QString());
        QCOMPARE(prefs.defaultTone(), QString());
        QCOMPARE(prefs.preferred(wave).emoji, kEmojiWave);
        QCOMPARE(prefs.preferred(thumbs).emoji, kEmojiThumbsUp + kEmojiMediumTone); // its own tone stays
        QVERIFY(!prefs.writing()); // in memory: nothing to write
    }

    void storedValueRoundTrip() {
        auto store = std::make_shared<EmojiMemoryPreferences>();
        // The store is supplied through a function, which lets two ChatEmojiProfiles share one
        // store below.
        ChatEmojiProfiles profiles([store]() { return store; });
        auto prefs = profiles.load(QStringLiteral("agent-1"));
        // The comparison is between pointers: a second load of the same profile must give the same
        // object, or two views would overwrite each other's recents.
        QCOMPARE(profiles.load(QStringLiteral("agent-1")), prefs); // read once, shared
        prefs->select(emojiCatalogEntry(kEmojiGrin));
        prefs->select(withSkinTone(emojiCatalogEntry(kEmojiThumbsUp), kEmojiMediumTone), emojiCatalogEntry(kEmojiThumbsUp), kEmojiMediumTone);
        QVERIFY(store->writes.isEmpty()); // the write follows on the event loop
        settleEmojiWrites(*prefs);
        // One write per choice; two choices made before the event loop runs are not merged.
        QCOMPARE(store->writes.size(), 2);
        // The profile's id ends the key, which keeps the profiles apart in one store.
        const QString stored = store->values.value(QStringLiteral("kavelin.emoji.v1.agent-1"));
        // Compared as exact text, so the order of the fields is part of the format. QJsonObject
        // would sort its keys and put defaultTone first. The names are pasted in without escaping,
        // which holds as long as they contain no quote or backslash.
        QCOMPARE(stored, QStringLiteral("{\"recent\":[{\"emoji\":\"") + kEmojiThumbsUp + kEmojiMediumTone +
                             QStringLiteral("\",\"name\":\"") + emojiCatalogEntry(kEmojiThumbsUp).name +
                             QStringLiteral("\",\"hasSkinTone\":true},{\"emoji\":\"") + kEmojiGrin +
                             QStringLiteral("\",\"name\":\"") + emojiCatalogEntry(kEmojiGrin).name +
                             QStringLiteral("\",\"hasSkinTone\":false}],\"tones\":{\"") + kEmojiThumbsUp +
                             QStringLiteral("\":\"") + kEmojiMediumTone + QStringLiteral("\"},\"defaultTone\":\"") + kEmojiMediumTone +
                             QStringLiteral("\"}"));
        // The last choice's value is the one written last.
        QCOMPARE(store->writes.last(), stored);
        // The earlier write must differ from the last: each carries the state of its own choice,
        // not the final state twice.
        QVERIFY(store->writes.first() != stored);

        // A new run reads it back.
        ChatEmojiProfiles nextRun([store]() { return store; });
        // This second ChatEmojiProfiles has loaded nothing yet, so the values compared below have
        // to come from the store.
        auto again = nextRun.load(QStringLiteral("agent-1"));
        QCOMPARE(again->recent(), prefs->recent());
        QCOMPARE(again->recent().first().hasSkinTone, true);
        QCOMPARE(again->tones(), prefs->tones());
        QCOMPARE(again->defaultTone(), kEmojiMediumTone);
        QVERIFY(!again->storageUnavailable());
        // Another profile is kept apart.
        auto other = nextRun.load(QStringLiteral("agent-2"));
        QVERIFY(other->recent().isEmpty());
        QVERIFY(other != again);
    }

    void readFailures_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("recentKept");
        QTest::addColumn<bool>("unavailable");
        // The row has no hasSkinTone field; a missing flag is read as false and is no error by
        // itself.
        const QString row = QStringLiteral("{\"emoji\":\"") + kEmojiGrin + QStringLiteral("\",\"name\":\"sourire\"}");
        QTest::newRow("not JSON") << QStringLiteral("{oops") << 0 << true;
        QTest::newRow("an array") << QStringLiteral("[]") << 0 << true;
        QTest::newRow("recent not an array") << QStringLiteral("{\"recent\":{},\"tones\":{}}") << 0 << true;
        // Reading keeps what it got before the fault: the recents survive a missing tones object,
        // yet the storage is still reported as unavailable.
        QTest::newRow("tones missing, recent kept") << QStringLiteral("{\"recent\":[") + row + QStringLiteral("]}") << 1 << true;
        QTest::newRow("a bad row after a good one")
            << QStringLiteral("{\"recent\":[") + row + QStringLiteral(",{\"emoji\":3}],\"tones\":{}}") << 1 << true;
        // A null counts as absent for these two fields, so this value loads without a complaint.
        QTest::newRow("null tone flag and default")
            << QStringLiteral("{\"recent\":[{\"emoji\":\"") + kEmojiGrin +
                   QStringLiteral("\",\"name\":\"s\",\"hasSkinTone\":null}],\"tones\":{},\"defaultTone\":null}")
            << 1 << false;
    }
    void readFailures() {
        QFETCH(QString, stored);
        QFETCH(int, recentKept);
        QFETCH(bool, unavailable);
        auto store = std::make_shared<EmojiMemoryPreferences>();
        // Planted straight into the map, past setString, so that it does not appear in writes.
        store->values.insert(QStringLiteral("kavelin.emoji.v1.p"), stored);
        ChatEmojiProfiles profiles([store]() { return store; });
        auto prefs = profiles.load(QStringLiteral("p"));
        QCOMPARE(prefs->recent().size(), recentKept);
        QCOMPARE(prefs->storageUnavailable(), unavailable);
        if (recentKept) QCOMPARE(prefs->recent().first().hasSkinTone, false);
        QCOMPARE(prefs->defaultTone(), QString());
        // The next choice overwrites the stored value with the current state.
        prefs->select(emojiCatalogEntry(kEmojiWave));
        settleEmojiWrites(*prefs);
        // The newest choice leads the recents, so the start of the text is enough to show that the
        // faulty value was replaced.
        QVERIFY(store->values.value(QStringLiteral("kavelin.emoji.v1.p")).startsWith(QStringLiteral("{\"recent\":[{\"emoji\":\"") + kEmojiWave));
    }

    void refusedWritesAndNoProfile() {
        auto store = std::make_shared<EmojiMemoryPreferences>();
        store->refuse = true;
        ChatEmojiProfiles profiles([store]() { return store; });
        auto prefs = profiles.load(QStringLiteral("p"));
        // Connected before the choice, because the single result of the write is checked
        // afterwards, when the helper's own spy is gone.
        QSignalSpy written(prefs.get(), &ChatEmojiPreferences::writeFinished);
        prefs->select(emojiCatalogEntry(kEmojiGrin));
        settleEmojiWrites(*prefs);
        QCOMPARE(written.size(), 1);
        QCOMPARE(written.first().first().toBool(), false);
        QVERIFY(prefs->storageUnavailable());
        QCOMPARE(prefs->recent().size(), 1); // the choice stays in memory
        // Later choices still try to write.
        store->refuse = false;
        prefs->select(emojiCatalogEntry(kEmojiWave));
        settleEmojiWrites(*prefs);
        // Two because the refused attempt was recorded as well; a preference that gave up after
        // the first failure would leave one.
        QCOMPARE(store->writes.size(), 2);
        QVERIFY(prefs->storageUnavailable()); // once set, it stays

        // No store to be had: in memory, told as unavailable.
        ChatEmojiProfiles missing([]() -> std::shared_ptr<PreferencesStore> { return nullptr; });
        // The missing store shows already at load, before any choice is made.
        auto inMemory = missing.load(QStringLiteral("p"));
        QVERIFY(inMemory->storageUnavailable());
        inMemory->select(emojiCatalogEntry(kEmojiGrin));
        QVERIFY(!inMemory->writing());
        // No profile: a fresh instance each time, nothing written.
        auto anon = profiles.load(std::nullopt);
        anon->select(emojiCatalogEntry(kEmojiGrin));
        QVERIFY(!anon->writing());
        // An empty id is treated like no profile: the grin chosen on the instance before does not
        // appear here.
        QVERIFY(profiles.load(QString())->recent().isEmpty());
        // The count is the same as before the profile-less choices, so none of them reached the
        // store.
        QCOMPARE(store->writes.size(), 2);
    }
};

// The picker's edits of the composer's text.
class ChatEmojiTextEditTest final : public QObject {
    Q_OBJECT
private slots:
    void edits_data() {
        // base and extent are the selection's two ends in UTF-16 units; −1 for both means that the
        // text has no selection yet.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("extent");
        QTest::addColumn<bool>("backspace");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        // Three people of two units each and two joiners of one unit: eight units, which a single
        // backspace must remove together.
        const QString family = emojiOf(0x1F468) + emojiOf(0x200D) + emojiOf(0x1F469) + emojiOf(0x200D) + emojiOf(0x1F467);
        const QString tonedThumbs = kEmojiThumbsUp + kEmojiMediumTone;
        const QString flag = emojiOf(0x1F1EB) + emojiOf(0x1F1F7);
        QTest::newRow("insert at the caret") << QStringLiteral("ab") << 1 << 1 << false << QStringLiteral("a") + kEmojiGrin + QStringLiteral("b") << 3;
        // The selection runs backwards, from 3 to 1. It covers "bc" all the same, and the caret
        // ends at 1 + 2 = 3.
        QTest::newRow("insert over a selection") << QStringLiteral("abcd") << 3 << 1 << false << QStringLiteral("a") + kEmojiGrin + QStringLiteral("d") << 3;
        QTest::newRow("insert without a selection appends") << QStringLiteral("ab") << -1 << -1 << false << QStringLiteral("ab") + kEmojiGrin << 4;
        // Two letters and four units put the caret at 6. Removing just the last code point would
        // leave an untoned thumb behind.
        QTest::newRow("backspace a toned emoji") << QStringLiteral("ok") + tonedThumbs << 6 << 6 << true << QStringLiteral("ok") << 2;
        QTest::newRow("backspace a joined family") << family + QStringLiteral("!") << 8 << 8 << true << QStringLiteral("!") << 0;
        // Without a selection backspace works from the end of the text and takes both letters of
        // the flag.
        QTest::newRow("backspace a flag") << QStringLiteral("x") + flag << -1 << -1 << true << QStringLiteral("x") << 1;
        QTest::newRow("backspace a letter") << QStringLiteral("abc") << 2 << 2 << true << QStringLiteral("ac") << 1;
        // Units 1 to 5 hold the toned emoji alone. A selection is deleted as it stands, with
        // nothing taken from the text before it.
        QTest::newRow("backspace a selection") << QStringLiteral("a") + tonedThumbs + QStringLiteral("bc") << 1 << 5 << true << QStringLiteral("abc") << 1;
        QTest::newRow("backspace at the start") << QStringLiteral("abc") << 0 << 0 << true << QStringLiteral("abc") << 0;
        QTest::newRow("backspace on nothing") << QString() << -1 << -1 << true << QString() << 0;
    }
    void edits() {
        QFETCH(QString, text);
        QFETCH(int, base);
        QFETCH(int, extent);
        QFETCH(bool, backspace);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        ComposerTextController controller;
        controller.setValue(ComposerTextValue{text, base, extent, false});
        // Connected after the starting value is set, so that this first change is not counted.
        QSignalSpy changes(&controller, &ComposerTextController::valueChanged);
        if (backspace)
            backspaceChatEmoji(controller);
        else
            insertChatEmoji(controller, kEmojiGrin);
        QCOMPARE(controller.text(), expected);
        // The selection is left unchecked when nothing changed and there was none to begin with,
        // as in the row on empty text. After an edit both ends must be at the caret; after a
        // backspace without effect they must be where they were.
        if (expected != text || base >= 0) {
            QCOMPARE(controller.value().selectionBase, expected == text && base >= 0 ? base : caret);
            QCOMPARE(controller.value().selectionExtent, expected == text && base >= 0 ? extent : caret);
        }
        // Setting the text and the caret in two steps would emit twice and show listeners a caret
        // that does not fit the text.
        QCOMPARE(changes.size(), expected == text ? 0 : 1); // one change, text and caret together
    }
};

// The picker on screen: tabs, search, tone row, picks into the text and its looks.
class ChatEmojiPickerTest final : public QObject {
    Q_OBJECT
private slots:
    // Lets the tests check widgets right after an action, without waiting for an animation.
    void initTestCase() { motion::setInstant(true); }

    void opensOnRecentsOnlyWithAHistory() {
        // Declared before the panels, which get a pointer to it, so it is destroyed after them.
        ComposerTextController text;
        auto fresh = std::make_shared<ChatEmojiPreferences>();
        ChatEmojiPanel empty(&text, fresh);
        QCOMPARE(empty.category(), ChatEmojiCategory::smileys);
        QCOMPARE(empty.labelText(), QStringLiteral("Visages et personnes · ") +
                                        QString::number(ChatEmojiCatalog::inCategory(ChatEmojiCategory::smileys).size()));
        QVERIFY(empty.tabs()->tab(ChatEmojiCategory::smileys)->isChecked());
        QCOMPARE(empty.footerHint(), QStringLiteral("Appui long ou clic droit : couleur"));
        // Recents can still be opened by hand when empty; the count is then 0 and the grid has no
        // rows.
        empty.chooseCategory(ChatEmojiCategory::recent);
        QCOMPARE(empty.labelText(), QStringLiteral("Récents · 0"));
        QCOMPARE(empty.grid()->gridModel()->rowCount(), 0);

        auto used = std::make_shared<ChatEmojiPreferences>();
        // Chosen before the panel is built, since the panel picks its opening tab from the history
        // it finds.
        used->select(emojiCatalogEntry(kEmojiWave));
        ChatEmojiPanel withHistory(&text, used);
        QCOMPARE(withHistory.category(), ChatEmojiCategory::recent);
        QCOMPARE(withHistory.labelText(), QStringLiteral("Récents · 1"));
        QCOMPARE(withHistory.tabs()->tab(ChatEmojiCategory::flags)->objectName(), QStringLiteral("emoji_tab.flags"));
    }

    void searchPickAndTones() {
        ComposerTextController text;
        // The caret is at 6, the length of "Merci " with its space, so picks are added at the end.
        text.setValue(ComposerTextValue::collapsed(QStringLiteral("Merci "), 6));
        auto prefs = std::make_shared<ChatEmojiPreferences>();
        ChatEmojiPanel panel(&text, prefs);
        panel.resize(600, 500);
        panel.chooseCategory(ChatEmojiCategory::animals);
        // The search goes through the whole catalog, not just the animals chosen before; the row
        // count below is compared with an unrestricted search.
        panel.searchField()->setText(QStringLiteral("pouce haut"));
        QVERIFY(panel.categoryChosen());
        const int matches = int(ChatEmojiCatalog::search(QStringLiteral("pouce haut")).size());
        QCOMPARE(panel.labelText(), QStringLiteral("Résultats · ") + QString::number(matches));
        QCOMPARE(panel.grid()->gridModel()->rowCount(), matches);
        // A right click on the thumbs asks for its tone row; a modifier picks the toned form.
        int row = -1;
        // entryAt gives the base entry, so the thumbs-up is found whatever tone the grid shows for
        // it; displayedAt, used further down, gives the form on screen.
        for (int i = 0; i < panel.grid()->gridModel()->rowCount(); ++i)
            if (panel.grid()->gridModel()->entryAt(i).emoji == kEmojiThumbsUp) row = i;
        QVERIFY(row >= 0);
        panel.show();
        // The click needs a laid-out grid: the cell's rectangle is read from the live widget.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Item views receive their mouse events on the viewport, so the click goes there and not
        // to the grid itself.
        QTest::mouseClick(panel.grid()->viewport(), Qt::RightButton, {}, panel.grid()->cellRect(row).center());
        QVERIFY(panel.toneTarget());
        QCOMPARE(panel.toneTarget()->emoji, kEmojiThumbsUp);
        QVERIFY(panel.toneRow()->isVisible());
        // The name of a tone button ends in its tone. The default button has an empty tone, so its
        // name is the bare prefix, and findChild matches whole names.
        auto *medium = panel.toneRow()->findChild<QToolButton *>(QStringLiteral("emoji_tone.") + kEmojiMediumTone);
        QVERIFY(medium);
        QCOMPARE(medium->toolTip(), QStringLiteral("Choisir cette couleur"));
        QCOMPARE(panel.toneRow()->findChild<QToolButton *>(QStringLiteral("emoji_tone."))->toolTip(),
                 QStringLiteral("Couleur par défaut"));
        // One click does several things: it inserts the toned form, closes the tone row and makes
        // the tone the default.
        medium->click();
        QCOMPARE(text.text(), QStringLiteral("Merci ") + kEmojiThumbsUp + kEmojiMediumTone);
        // The caret follows the insertion: 6 units of text and 4 of emoji put it at 10.
        QCOMPARE(text.value().selectionBase, int(text.text().size()));
        QVERIFY(!panel.toneTarget());
        QCOMPARE(prefs->defaultTone(), kEmojiMediumTone);
        // Outside the recent tab the grid now offers tone-taking emoji with that tone.
        QCOMPARE(panel.grid()->gridModel()->displayedAt(row).emoji, kEmojiThumbsUp + kEmojiMediumTone);
        // A plain click on a cell inserts what it shows; a right click on a face asks nothing.
        panel.searchField()->setText(kEmojiGrin);
        QCOMPARE(panel.grid()->gridModel()->rowCount(), 1);
        // The grin has no skin tones, so the same gesture must leave the tone row closed.
        QTest::mouseClick(panel.grid()->viewport(), Qt::RightButton, {}, panel.grid()->cellRect(0).center());
        QVERIFY(!panel.toneTarget());
        QTest::mouseClick(panel.grid()->viewport(), Qt::LeftButton, {}, panel.grid()->cellRect(0).center());
        QVERIFY(text.text().endsWith(kEmojiGrin));
        // The recent tab shows the picks exactly as chosen.
        panel.chooseCategory(ChatEmojiCategory::recent);
        // Choosing a tab ends the search; otherwise its results would hide the category.
        QCOMPARE(panel.query(), QString());
        // Newest first, and shown as picked, without the default tone being applied again.
        QCOMPARE(panel.grid()->gridModel()->displayedAt(0).emoji, kEmojiGrin);
        QCOMPARE(panel.grid()->gridModel()->displayedAt(1).emoji, kEmojiThumbsUp + kEmojiMediumTone);
        // The footer's backspace removes the whole last emoji.
        panel.findChild<QToolButton *>(QStringLiteral("chat_emoji_backspace"))->click();
        // The grin inserted last goes as a whole, while the toned thumbs-up before it stays.
        QCOMPARE(text.text(), QStringLiteral("Merci ") + kEmojiThumbsUp + kEmojiMediumTone);
    }

    void clearingTheSearchReturnsToTheCategory() {
        ComposerTextController text;
        ChatEmojiPanel panel(&text, std::make_shared<ChatEmojiPreferences>());
        // Chosen before the search so that there is a category other than the opening one to come
        // back to.
        panel.chooseCategory(ChatEmojiCategory::foods);
        panel.searchField()->setText(QStringLiteral("drapeau"));
        QVERIFY(panel.labelText().startsWith(QStringLiteral("Résultats · ")));
        auto *clear = panel.findChild<QAction *>(QStringLiteral("chat_emoji_search_clear"));
        // The clear action is shown just while there is a query; the last check sees it hidden
        // again.
        QVERIFY(clear && clear->isVisible());
        clear->trigger();
        QCOMPARE(panel.query(), QString());
        QCOMPARE(panel.category(), ChatEmojiCategory::foods);
        QVERIFY(panel.labelText().startsWith(QStringLiteral("Aliments et boissons · ")));
        QVERIFY(!clear->isVisible());
    }

    void gridColumnsAndPanelBox_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // 420 px over 10 columns is 42 px each. At that size 100 px would hold 2 columns and 2000
        // px 47, so 4 and 18 act as the lower and upper limits.
        QTest::newRow("narrow") << 100 << 4;
        QTest::newRow("420 px") << 420 << 10;
        QTest::newRow("wide") << 2000 << 18;
    }
    void gridColumnsAndPanelBox() {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(ChatEmojiGrid::columnsFor(width), columns);
    }

    void surfaceBoxAndClosing() {
        ComposerTextController text;
        ChatEmojiPickerSurface surface(&text, std::make_shared<ChatEmojiPreferences>(), QImage());
        surface.resize(1400, 900);
        // At full size the panel is centred across and stands 12 px above the bottom edge: x =
        // 340, y = 328.
        QCOMPARE(surface.panelBox(), QRect((1400 - 720) / 2, 900 - 12 - 560, 720, 560));
        surface.resize(500, 400); // smaller than 720 × 560 inside the margins
        // With 12 px taken on each side, 500 × 400 leaves 476 × 376, less than the full size both
        // ways.
        QCOMPARE(surface.panelBox(), QRect(12, 12, 476, 376));
        surface.resize(10, 10);
        // 10 − 24 is negative, so the size has to stop at 0 instead of giving an invalid
        // rectangle.
        QCOMPARE(surface.panelBox().size(), QSize(0, 0));
    }

    void palette() {
        // Three inputs are tried: dark with a pure black surface, dark with another surface, and
        // light. The first two differ in the surface alone.
        KavelinTheme black;
        black.scheme.dark = true;
        black.scheme.surface = QColor(0, 0, 0);
        KavelinTheme dark = black;
        dark.scheme.surface = QColor(0x12, 0x14, 0x18);
        KavelinTheme light;
        light.scheme.dark = false;
        // rgba() puts alpha first: 0x24101720 is the colour 101720 at an opacity of 0x24, or 36 of
        // 255.
        QCOMPARE(ChatEmojiPickerPalette::fromTheme(black).backdrop.rgba(), 0x24101720u);
        QCOMPARE(ChatEmojiPickerPalette::fromTheme(dark).surfaceEnd.rgba(), 0xBF222B33u);
        QCOMPARE(ChatEmojiPickerPalette::fromTheme(light).border.rgba(), 0x4D4F8EC1u);
    }

    void renders() {
        for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            ComposerTextController text;
            // Empty preferences, so the first surface opens on the smileys and not on the recents.
            auto prefs = std::make_shared<ChatEmojiPreferences>();
            auto *tab = new ChatEmojiPickerSurface(&text, prefs, QImage());
            QVERIFY(offscreen_render::renderToPng(tab, QSize(900, 640), mode, emojiRenderPath(QStringLiteral("emoji-picker-tab"), mode)));

            auto *search = new ChatEmojiPickerSurface(&text, prefs, QImage());
            // Replaced by the next line before rendering, so the picture shows the results for
            // "cœur" after a change of query.
            search->panel()->searchField()->setText(QStringLiteral("coeur"));
            search->panel()->searchField()->setText(QStringLiteral("cœur"));
            QVERIFY(offscreen_render::renderToPng(search, QSize(900, 640), mode,
                                                 emojiRenderPath(QStringLiteral("emoji-picker-search"), mode)));

            auto *tones = new ChatEmojiPickerSurface(&text, prefs, QImage());
            tones->panel()->chooseCategory(ChatEmojiCategory::smileys);
            // Opens the row directly, without the right click, which would need a shown and
            // laid-out grid.
            tones->panel()->showToneRow(emojiCatalogEntry(kEmojiWave));
            QVERIFY(offscreen_render::renderToPng(tones, QSize(900, 640), mode,
                                                 emojiRenderPath(QStringLiteral("emoji-picker-tones"), mode)));
        }
    }
};

// Each class is registered on its own. The .moc include below supplies the meta-object code for
// these Q_OBJECT classes, as they are declared in a .cpp file.
KAVELIN_TEST(ChatEmojiCatalogTest)
KAVELIN_TEST(ChatEmojiPreferencesTest)
KAVELIN_TEST(ChatEmojiTextEditTest)
KAVELIN_TEST(ChatEmojiPickerTest)
#include "emoji_picker_test.moc"
