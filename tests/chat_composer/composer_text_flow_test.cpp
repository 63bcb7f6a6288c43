/*
 * Plays edits, guard answers and searches against a composer and checks the state they leave.
 * Apart from detectSlash, which is called without a composer, each test builds its own
 * ComposerHarness, so nothing carries over. An edit is put to the text guard, and a slash token
 * before the caret starts a suggestion search after a delay. Time moves when a test advances the
 * harness clock, and held guards or searches wait for complete(), so races run in a fixed order.
 * Host callbacks go into the configuration before start(), and a hold flag must be set before the
 * step it has to catch.
 */
#include "support/test_registry.h"

#include "composer_fixture.h"

#include <QTest>

// QTest keeps data columns by meta type, so the optional has to be declared before addColumn and
// QFETCH use it. The macro specialises a global template, hence its place outside the unnamed
// namespace.
Q_DECLARE_METATYPE(std::optional<SlashMatch>)

namespace {

Json reply(const char *id, const char *shortcut, const char *title, const char *content, const char *channel = "all") {
    return Json{{"id", id}, {"shortcut", shortcut}, {"title", title}, {"content", content}, {"channel", channel}};
}

// The rows are picked to tell the filters apart. "Salutations" and "Salut l'équipe" both start
// with "sa", so only the channel separates them; "sav" starts with "sa" as a shortcut but not as a
// title, so it shows which field is matched.
QuickReplyRows salutations() {
    return {reply("r1", "salut", "Salutations", "Bonjour et bienvenue !"),
            reply("r2", "sav", "Service après-vente", "Notre SAV vous répond sous 24 h.", "visitors"),
            reply("r3", "equipe", "Salut l'équipe", "Qui peut reprendre ce client ?", "members"),
            reply("r4", "tarifs", "Tarifs", "Nos formules commencent à 15 000 FCFA.")};
}

// Keeps the list order, so a comparison checks the order of the suggestions as well as their
// presence.
QStringList shortcuts(const QList<QuickReplySuggestion> &list) {
    QStringList result;
    for (const auto &s : list) result << s.shortcut();
    return result;
}

} // namespace

class ComposerTextFlowTest final : public QObject {
    Q_OBJECT
private slots:
    void detectSlash_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<std::optional<SlashMatch>>("match");
        // Builds the expected value: the index of the first slash, the text between the marker and
        // the caret, and the mode.
        const auto m = [](int start, const char *query, SlashMode mode) {
            return std::optional<SlashMatch>(SlashMatch{start, QString::fromUtf8(query), mode});
        };
        // "Bonjour" takes indexes 0 to 6 and the space 7, so the slash is at 8; the caret at 12
        // leaves "sal" as the query.
        QTest::newRow("token after a word") << "Bonjour /sal" << 12 << m(8, "sal", SlashMode::quickReply);
        // The slash at 7 follows a letter, so it opens no token; it needs the start of the text or
        // white space before it.
        QTest::newRow("slash inside a word") << "Bonjour/sal" << 11 << std::optional<SlashMatch>();
        QTest::newRow("lone slash") << "/" << 1 << m(0, "", SlashMode::quickReply);
        // The second character picks the mode and stays out of the query, while the start still
        // points at the first slash.
        QTest::newRow("country") << "//cam" << 5 << m(0, "cam", SlashMode::country);
        QTest::newRow("payment") << "/*cam" << 5 << m(0, "cam", SlashMode::payment);
        // The query stops at the caret: with 3 in "/salut" it is "sa", and "lut" is ignored.
        QTest::newRow("caret inside the word") << "/salut" << 3 << m(0, "sa", SlashMode::quickReply);
        QTest::newRow("after a tab") << "a\t/x" << 4 << m(2, "x", SlashMode::quickReply);
        QTest::newRow("after a line feed") << "ligne\n/prix" << 11 << m(6, "prix", SlashMode::quickReply);
        // A no-break space ends the token like any other white space, so at caret 5 there is no
        // match left.
        QTest::newRow("no-break space in the token") << QStringLiteral("/sa\u00A0l") << 5 << std::optional<SlashMatch>();
        // A caret outside the text gives no match; it is not clamped. "/sal" has 4 characters, so
        // 4 is the last valid caret and 5 is already out.
        QTest::newRow("caret before the start") << "/sal" << -1 << std::optional<SlashMatch>();
        QTest::newRow("caret past the end") << "/sal" << 5 << std::optional<SlashMatch>();
    }
    void detectSlash() {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(std::optional<SlashMatch>, match);
        // The caret comes first and the text second, the reverse of the column order.
        QCOMPARE(ComposerController::detectSlash(caret, text), match);
    }

    // The guard allows: the edit is kept, and the token opens a search after 220 ms.
    void guardAllowsAndTokenSearches() {
        ComposerHarness h;
        auto c = h.config();
        h.useHostSearch(salutations(), c);
        h.start(std::move(c));
        h.type(QStringLiteral("Bonjour /sa"));
        // The guard gets the previous text, then the new one; before the first edit the previous
        // text is empty.
        QCOMPARE(h.textGuardCalls, (QList<QPair<QString, QString>>{{QString(), QStringLiteral("Bonjour /sa")}}));
        QCOMPARE(h.state().lastTextValue->text, QStringLiteral("Bonjour /sa"));
        // The token is known at once; only the search waits for the delay.
        QCOMPARE(h.state().slashStart, std::optional<int>(8));
        QCOMPARE(h.hostSearches, 0);
        // 219 and then 1 pin the limit: nothing may run before 220 ms, and the search must run
        // exactly there.
        h.clock.advance(millis(219));
        QCOMPARE(h.hostSearches, 0);
        h.clock.advance(millis(1));
        QCOMPARE(h.hostSearches, 1);
        // Visitors' and everyone's replies whose title starts with "sa"; not the members' one.
        QCOMPARE(shortcuts(h.state().quickReplies), (QStringList{QStringLiteral("salut")}));
        QVERIFY(h.state().showQuickReplies);
        QVERIFY(!h.state().quickRepliesLoading);
    }

    // The guard refuses: the previous text comes back and the suggestions follow it.
    void guardRefusesRestoresPreviousText() {
        ComposerHarness h;
        auto c = h.config();
        h.useHostSearch(salutations(), c);
        h.start(std::move(c));
        h.type(QStringLiteral("/"));
        h.clock.advance(millis(220));
        QVERIFY(h.state().showQuickReplies);
        h.textGuardAnswer = false;
        // The space ends the token, so accepting this edit would close the list; refusing it has
        // to bring back the text and its token.
        h.type(QStringLiteral("/ bonjour"));
        QCOMPARE(h.text.text(), QStringLiteral("/"));
        QCOMPARE(h.state().lastTextValue->text, QStringLiteral("/"));
        // Putting the old text back is itself a text change. The skip flag must not outlive it,
        // since the edit typed next still has to reach the guard.
        QVERIFY(!h.state().skipNextTextChange);
        // The next edit is asked about again.
        h.type(QStringLiteral("/t"));
        // The previous value is the restored "/", not the refused "/ bonjour".
        QCOMPARE(h.textGuardCalls.last(), (QPair<QString, QString>{QStringLiteral("/"), QStringLiteral("/t")}));
        QCOMPARE(h.text.text(), QStringLiteral("/"));
    }

    // Keystrokes while the guard is awaited wait behind it; the latest value is checked next.
    void racingKeystrokesAreQueuedBehindTheGuard() {
        ComposerHarness h;
        h.start(h.config());
        h.holdTextGuard = true;
        h.type(QStringLiteral("b"));
        h.type(QStringLiteral("bo"));
        h.type(QStringLiteral("bon"));
        // Three edits, one call: while a guard is running, no second one starts.
        QCOMPARE(h.textGuardCalls.size(), 1);
        QCOMPARE(h.heldTextGuards.size(), size_t(1));
        // The follow-up check starts inside complete(), so its call can be counted on the next
        // line without an event loop.
        h.heldTextGuards.front().complete(true);
        // The first value was allowed; the queued latest one is checked against it.
        QCOMPARE(h.textGuardCalls.size(), 2);
        // "bo" is never asked about, because a newer value replaced it while the guard was
        // pending.
        QCOMPARE(h.textGuardCalls.last(), (QPair<QString, QString>{QStringLiteral("b"), QStringLiteral("bon")}));
        h.heldTextGuards.back().complete(true);
        QCOMPARE(h.state().lastTextValue->text, QStringLiteral("bon"));
        QCOMPARE(h.text.text(), QStringLiteral("bon"));
        QVERIFY(!h.state().textChangeGuardRunning);
    }

    // A refusal with newer keystrokes behind it re-checks the latest value before restoring.
    void refusalRechecksTheLatestValue() {
        ComposerHarness h;
        h.start(h.config());
        h.holdTextGuard = true;
        h.type(QStringLiteral("x"));
        h.type(QStringLiteral("xy"));
        h.heldTextGuards.front().complete(false);
        // "x" was refused, so the value to compare with is still the empty text, not "x".
        QCOMPARE(h.textGuardCalls.last(), (QPair<QString, QString>{QString(), QStringLiteral("xy")}));
        QCOMPARE(h.text.text(), QStringLiteral("xy")); // nothing restored yet
        h.heldTextGuards.back().complete(false);
        // With "xy" refused too, the text goes back to the last accepted value, which is empty.
        QCOMPARE(h.text.text(), QString());
        QCOMPARE(h.state().lastTextValue->text, QString());
        h.holdTextGuard = false;
        h.type(QStringLiteral("z"));
        QCOMPARE(h.text.text(), QStringLiteral("z"));
    }

    // A guard that fails leaves the edit; the flag is cleared for the next one.
    void failingGuardKeepsTheEdit() {
        ComposerHarness h;
        auto c = h.config();
        // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
        // exception then passes through the task's promise instead of leaving the call directly.
        c.beforeTextChange = [](ComposerTextValue, ComposerTextValue) -> Task<bool> {
            throw std::runtime_error("garde en panne");
            co_return true;
        };
        h.start(std::move(c));
        h.type(QStringLiteral("abc"));
        QCOMPARE(h.text.text(), QStringLiteral("abc"));
        QVERIFY(!h.state().textChangeGuardRunning);
    }

    // Each keystroke restarts the 220 ms. Typed at 0, 100 and 200, the first two searches would be
    // due at 220 and 320, but only the last one runs, at 420, with "sal".
    void keystrokesWithinTheDebounceSearchOnce() {
        ComposerHarness h;
        auto c = h.config();
        h.useHostSearch(salutations(), c);
        h.start(std::move(c));
        h.type(QStringLiteral("/s"));
        h.clock.advance(millis(100));
        h.type(QStringLiteral("/sa"));
        h.clock.advance(millis(100));
        h.type(QStringLiteral("/sal"));
        h.clock.advance(millis(220));
        QCOMPARE(h.hostQueries, (QStringList{QStringLiteral("sal")}));
        // A lone "/" offers every reply of the audience.
        h.type(QStringLiteral("/"));
        h.clock.advance(millis(220));
        QCOMPARE(shortcuts(h.state().quickReplies), (QStringList{"salut", "sav", "tarifs"}));
    }

    // An answer that arrives after the token was erased is dropped, loading flag included.
    void staleAnswerIsDropped() {
        ComposerHarness h;
        auto c = h.config();
        h.useHostSearch(salutations(), c);
        h.start(std::move(c));
        h.holdHostSearch = true;
        h.type(QStringLiteral("/sal"));
        h.clock.advance(millis(220));
        QVERIFY(h.state().quickRepliesLoading);
        // Erasing the token ends the loading at once, before the late answer is in; that answer
        // must then change nothing.
        h.type(QString());
        QVERIFY(!h.state().quickRepliesLoading);
        h.heldSearches.front().complete(true);
        QVERIFY(h.state().quickReplies.isEmpty());
        QVERIFY(!h.state().showQuickReplies);
        QVERIFY(!h.state().quickRepliesLoading);
    }

    // "/" then "//" (or "/*"): the "/" search, pending or running, never opens the quick-reply
    // list behind the countries.
    void countryTokenDropsThePendingQuickReplySearch_data() {
        QTest::addColumn<QString>("token");
        // Tells whether the "/" search has already started when the second character is typed, or
        // is still waiting for its delay.
        QTest::addColumn<bool>("running");
        QTest::newRow("pending //") << QStringLiteral("//") << false;
        QTest::newRow("running //") << QStringLiteral("//") << true;
        QTest::newRow("running /*") << QStringLiteral("/*") << true;
    }
    void countryTokenDropsThePendingQuickReplySearch() {
        QFETCH(QString, token);
        QFETCH(bool, running);
        ComposerHarness h;
        auto c = h.config();
        h.useHostSearch(salutations(), c);
        QStringList countryQueries;
        c.loadCountrySuggestions = [&countryQueries]() -> Task<CountryAutomationSuggestions> {
            countryQueries << QStringLiteral("searched");
            co_return CountryAutomationSuggestions{};
        };
        h.start(std::move(c));
        h.holdHostSearch = running;
        h.type(QStringLiteral("/"));
        if (running) h.clock.advance(millis(220));
        h.type(token);
        // 400 is well past the 220 ms, so a "/" search that had not been cancelled would show up
        // in the counts below.
        h.clock.advance(millis(400));
        if (running) h.heldSearches.front().complete(true);
        QVERIFY(!h.state().showQuickReplies);
        QVERIFY(!h.state().quickRepliesLoading);
        QVERIFY(h.state().quickReplies.isEmpty());
        QCOMPARE(h.hostSearches, running ? 1 : 0);
        QCOMPARE(countryQueries.size(), 1);
    }

    void failingHostSearchNotifiesAndEndsLoading() {
        ComposerHarness h;
        auto c = h.config();
        h.useHostSearch(salutations(), c);
        h.start(std::move(c));
        h.holdHostSearch = true;
        h.type(QStringLiteral("/ta"));
        h.clock.advance(millis(220));
        // complete(false) makes the held search fail; the user is told once, and the loading state
        // must not stay on.
        h.heldSearches.front().complete(false);
        QCOMPARE(h.notices, (QStringList{QStringLiteral("Impossible de charger les réponses rapides Kavelin. Réessayez.")}));
        QVERIFY(!h.state().quickRepliesLoading);
        QVERIFY(!h.state().showQuickReplies);
    }

    void withoutAccessNoSuggestions() {
        ComposerHarness h;
        auto c = h.config();
        // Neither the access nor the owner role is given, so the token is not even recorded:
        // slashMode stays empty.
        c.kavelinAccessGranted = false;
        c.isOwner = []() { return false; };
        h.useHostSearch(salutations(), c);
        h.start(std::move(c));
        h.type(QStringLiteral("/sal"));
        h.clock.advance(millis(500));
        QCOMPARE(h.hostSearches, 0);
        QVERIFY(!h.state().showQuickReplies);
        QCOMPARE(h.state().slashMode, std::nullopt);
    }

    // Swapping the host's text controller moves the listener.
    void swappedControllerMovesTheListener() {
        ComposerHarness h;
        ComposerTextController other;
        auto c = h.config();
        // Passed as a copy, because the same configuration is changed and given to update() below.
        h.start(c);
        c.controller = &other;
        h.composer->update(c);
        // This still types into the harness's first controller, which nobody should be listening
        // to any more.
        h.type(QStringLiteral("ancien"));
        QVERIFY(h.textGuardCalls.isEmpty());
        other.setText(QStringLiteral("nouveau"));
        QCOMPARE(h.textGuardCalls.size(), 1);
        QCOMPARE(h.state().lastTextValue->text, QStringLiteral("nouveau"));
    }
};

// Registers the class with the test runner. Q_OBJECT stands in a source file here, so the moc file
// has to be included after the class.
KAVELIN_TEST(ComposerTextFlowTest)
#include "composer_text_flow_test.moc"
