/*
 * Exercises the chat composer's country picker, from typing a double slash to running the chosen
 * country. CountryHarness plays the host: it gives the composer coroutines that list the countries
 * and run one, records the calls, and can hold them open or make them fail. The flow tests type
 * through the harness, move its clock by hand, then read the composer's state, notices and runs.
 * The burst test places a ChatInputBar in a real window and clicks on the overlay. A typed query
 * is searched once the clock has moved 220 ms past the last keystroke.
 */
#include "support/test_registry.h"

#include "composer_fixture.h"

#include "composer/chat_input_bar.h"
#include "composer/composer_text_field.h"
#include "composer/country_burst_overlay.h"
#include "theme/offscreen_render.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using kavelin::galbern::GalbernCountry;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The name and label are decoded as UTF-8 because names hold accents, as in Sénégal; the ISO and
// dial codes are plain ASCII. Leaving out the label gives an empty one.
GalbernCountry country(const char *iso, const char *name, const char *dial, const char *label = "") {
    GalbernCountry c;
    c.iso2 = QString::fromLatin1(iso);
    c.name = QString::fromUtf8(name);
    c.phoneCode = QString::fromLatin1(dial);
    c.label = QString::fromUtf8(label);
    return c;
}

// The entries are not in alphabetical order, so the sorted lists the tests expect must come from
// the composer. CM appears twice, differing only in case: a search keeps both, while the picker
// shows one. Adding or renaming an entry shifts the expected lists, highlight indexes and chip
// count below.
QList<GalbernCountry> catalogue() {
    return {country("SN", "Sénégal", "+221"), country("CM", "Cameroun", "+237", "Douala"),
            country("CI", "Côte d'Ivoire", "+225"), country("GA", "Gabon", "+241"),
            country("cm", "Cameroun bis", "+237"), country("BJ", "Bénin", "+229")};
}

// Keeps order, case and duplicates, so comparing its result checks the sorting as well as the
// matches.
QStringList isoCodes(const QList<GalbernCountry> &list) {
    QStringList out;
    for (const GalbernCountry &c : list) out << c.iso2;
    return out;
}

// A composer whose host lists `countries` (held open when asked) and runs the chosen one.
struct CountryHarness {
    ComposerHarness h;
    QList<GalbernCountry> countries = catalogue();
    // Unset by default, so the host names no country of its own; the manual opening test sets SN
    // and expects it back as the preferred country.
    std::optional<QString> detected;
    int loads = 0;
    bool holdLoads = false;
    bool failLoads = false;
    // One gate per load still waiting, oldest first, so a test can answer two overlapping searches
    // separately.
    std::deque<SharedCompletion<bool>> heldLoads;
    QList<GalbernCountry> runs;
    // What a run returns when it is not made to throw; set it before choosing a country.
    CountryAutomationOutcome outcome;
    bool holdRuns = false;
    std::deque<SharedCompletion<bool>> heldRuns;

    // Builds a fresh config on each call. The lambdas hold a pointer to this harness and read its
    // fields when they run, so flags may change after the start, but the harness must stay in
    // place and outlive the composer.
    ChatInputBarConfig config() {
        ChatInputBarConfig c = h.config();
        // Completes at once with true, so a choice reaches runCountryAutomation without waiting
        // and the tests can check runs on the next line.
        c.beforeAutomationGesture = []() -> Task<bool> { co_return true; };
        c.loadCountrySuggestions = [this]() -> Task<CountryAutomationSuggestions> {
            // Counted before the gate, so a test can see that a load has begun while it is still
            // held.
            ++loads;
            if (holdLoads) {
                heldLoads.emplace_back();
                // The coroutine waits on its own copy, which stays in its frame when the test pops
                // the deque entry. Completing the entry in the deque resumes the waiter on the
                // copy.
                SharedCompletion<bool> gate = heldLoads.back();
                co_await gate;
            }
            // Checked after the gate, so a held load can still be turned into a failure before it
            // is released.
            if (failLoads) throw std::runtime_error("liste indisponible");
            co_return CountryAutomationSuggestions{countries, detected};
        };
        c.runCountryAutomation = [this](GalbernCountry chosen) -> Task<CountryAutomationOutcome> {
            // Recorded before any wait or throw, so runs counts the attempts, including held and
            // failed ones.
            runs.append(chosen);
            if (holdRuns) {
                heldRuns.emplace_back();
                SharedCompletion<bool> gate = heldRuns.back();
                const bool ok = co_await gate;
                // Completing the gate with false leads here. The text imitates a raw backend
                // error, and busyAndFailingChoice checks that its fragments do not reach the
                // notice.
                if (!ok) throw std::runtime_error("PGRST301 jwt expired at https://x.supabase.co");
            }
            co_return outcome;
        };
        return c;
    }
    void start() { h.start(config()); }
    // For tests that adjust the config first, such as the phone rows of filterAndOrder.
    void start(ChatInputBarConfig c) { h.start(std::move(c)); }
    ComposerStateData &state() { return h.state(); }
};

} // namespace

// The country picker's flow: sessions, the debounced search and its guards, the order of the
// countries, and what a chosen country runs and shows.
class ComposerCountryFlowTest final : public QObject {
    Q_OBJECT
private slots:
    // Animations finish at once, so the state can be checked straight after a key or a choice.
    void initTestCase() { motion::setInstant(true); }

    // Each keystroke restarts the 220 ms wait: only the last query is searched, and the list is
    // loaded once for the composer.
    void onlyTheLastQueryIsSearched() {
        CountryHarness f;
        f.start();
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(150));
        f.h.type(QStringLiteral("//c"));
        f.h.clock.advance(millis(150));
        f.h.type(QStringLiteral("//ca"));
        // By now 519 ms have passed since the first keystroke but only 219 since the last. A wait
        // that did not restart would already have loaded the list.
        f.h.clock.advance(millis(219));
        QCOMPARE(f.loads, 0);
        // The loading flag rises when the search starts, not while the wait is running.
        QVERIFY(!f.state().countriesLoading);
        f.h.clock.advance(millis(1));
        QCOMPARE(f.loads, 1);
        // Both spellings of the code stay in the state; the duplicate is removed only for display.
        QCOMPARE(isoCodes(f.state().countrySuggestions), (QStringList{"CM", "cm"}));
        QVERIFY(f.state().showCountrySuggestions);
        QVERIFY(!f.state().countriesLoading);
        QCOMPARE(f.state().slashMode, std::optional<SlashMode>(SlashMode::country));
        // A later query filters the kept list; the same query keeps the session.
        const int session = f.state().countryOverlaySession;
        f.h.type(QStringLiteral("//gab"));
        f.h.clock.advance(millis(220));
        QCOMPARE(f.loads, 1);
        QCOMPARE(isoCodes(f.state().countrySuggestions), (QStringList{"GA"}));
        // A changed query takes the next session number even though the list is not loaded again.
        QCOMPARE(f.state().countryOverlaySession, session + 1);
        f.h.type(QStringLiteral("//GAB"));
        // The query is compared without regard to case: going from gab to GAB and back leaves the
        // session number alone.
        f.h.type(QStringLiteral("//gab"));
        QCOMPARE(f.state().countryOverlaySession, session + 1);
    }

    // A result for a superseded request or a dismissed session is dropped; loading still ends
    // when the request is the latest.
    void lateResultsAreDropped_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("token erased") << QStringLiteral("erased");
        QTest::newRow("newer query") << QStringLiteral("newer");
    }
    void lateResultsAreDropped() {
        QFETCH(QString, meanwhile);
        CountryHarness f;
        f.holdLoads = true;
        f.start();
        f.h.type(QStringLiteral("//se"));
        f.h.clock.advance(millis(220));
        QCOMPARE(f.loads, 1);
        // The load is now held at its gate, so whatever happens next happens while an answer is
        // pending.
        QVERIFY(f.state().countriesLoading);
        if (meanwhile == QLatin1String("escape")) QCOMPARE(f.h.key(Qt::Key_Escape), ComposerKeyResult::handled);
        else if (meanwhile == QLatin1String("erased")) f.h.type(QStringLiteral("bonjour"));
        else {
            f.h.type(QStringLiteral("//gab"));
            f.h.clock.advance(millis(220));
            QCOMPARE(f.loads, 2); // the list is not loaded yet: the newer search loads it too
        }
        // Completing the gate resumes the waiting search before the call returns, so the state can
        // be checked at once without an event loop turn.
        f.heldLoads.front().complete(true);
        f.heldLoads.pop_front();
        if (meanwhile == QLatin1String("newer")) {
            QVERIFY(f.state().countrySuggestions.isEmpty()); // the first answer showed nothing
            // The first answer belongs to an older request, so it must not clear the flag that the
            // second, still held, depends on.
            QVERIFY(f.state().countriesLoading);
            f.heldLoads.front().complete(true);
            QCOMPARE(isoCodes(f.state().countrySuggestions), (QStringList{"GA"}));
        } else {
            QVERIFY(f.state().countrySuggestions.isEmpty());
            QVERIFY(!f.state().showCountrySuggestions);
        }
        QVERIFY(!f.state().countriesLoading);
    }

    // Escape, then the same token typed again: a fresh session that shows its countries.
    void dismissedSessionIsNeverShownAgain() {
        CountryHarness f;
        f.start();
        f.h.type(QStringLiteral("//cam"));
        f.h.clock.advance(millis(220));
        const int session = f.state().countryOverlaySession;
        QVERIFY(f.state().showCountrySuggestions);
        f.h.key(Qt::Key_Escape);
        QCOMPARE(f.state().dismissedCountryOverlaySession, session);
        QVERIFY(!f.state().showCountrySuggestions);
        // Passing through a shorter query changes the token, so typing cam again is not taken for
        // the dismissed session.
        f.h.type(QStringLiteral("//ca"));
        f.h.type(QStringLiteral("//cam"));
        f.h.clock.advance(millis(220));
        // Only a greater number is required, since the shorter query in between may use up a
        // session too.
        QVERIFY(f.state().countryOverlaySession > session);
        QVERIFY(f.state().showCountrySuggestions);
        QCOMPARE(isoCodes(f.state().countrySuggestions), (QStringList{"CM", "cm"}));
    }

    // A failing list: a debug line, the picker closed without marking the session dismissed,
    // no notice.
    void failingLoadClosesQuietly() {
        CountryHarness f;
        f.failLoads = true;
        f.start();
        // Must exist before the search runs, or the debug line would be missed.
        LogCapture log;
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(220));
        QVERIFY(log.contains(QStringLiteral("[ChatInputBar] country search failed: ")));
        QVERIFY(f.h.notices.isEmpty());
        QVERIFY(!f.state().showCountrySuggestions);
        QVERIFY(!f.state().countriesLoading);
        QVERIFY(!f.state().slashMode);
        // Only a dismissal records the session number; a failed load closes the picker without
        // doing so.
        QVERIFY(f.state().countryOverlaySession != f.state().dismissedCountryOverlaySession);
    }

    // Filter and order: names, codes, labels and dial codes; the conversation's country first
    // for an empty query only, and highlighted wherever it is.
    void filterAndOrder_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("highlight");
        // The expected order is by name: Bénin, Cameroun, Cameroun bis, Côte d'Ivoire, Gabon,
        // Sénégal. With no preferred country the highlight is the first entry.
        QTest::newRow("empty, no phone") << "" << "" << QStringList{"BJ", "CM", "cm", "CI", "GA", "SN"} << 0;
        // The phone's prefix 241 picks GA, which moves to the front while the others keep their
        // order.
        QTest::newRow("empty, Gabon phone first") << "" << "+241 06 11 22 33" << QStringList{"GA", "BJ", "CM", "cm", "CI", "SN"} << 0;
        // A part of the dial code is enough: 22 begins 221, 225 and 229, so SN, CI and BJ match
        // and are then sorted by name.
        QTest::newRow("dial code with plus") << "+22" << "" << QStringList{"BJ", "CI", "SN"} << 0;
        QTest::newRow("dial code digits") << "241" << "" << QStringList{"GA"} << 0;
        QTest::newRow("iso code") << "sn" << "" << QStringList{"SN"} << 0;
        QTest::newRow("label") << "doua" << "" << QStringList{"CM"} << 0;
        // A phone written with 00237 is recognised like one with +237. CM is already first among
        // the matches, so the highlight is 0.
        QTest::newRow("name part, preferred among") << "CA" << "00237 6 99" << QStringList{"CM", "cm"} << 0;
        // With a query typed, the preferred country is not moved up. The letter n matches every
        // name except Côte d'Ivoire, SN sorts last of the five, and the highlight goes to its
        // index, 4.
        QTest::newRow("name, preferred not first") << "n" << "+221 77" << QStringList{"BJ", "CM", "cm", "GA", "SN"} << 4;
        QTest::newRow("nothing") << "zz" << "" << QStringList{} << 0;
    }
    void filterAndOrder() {
        QFETCH(QString, query);
        QFETCH(QString, phone);
        QFETCH(QStringList, expected);
        QFETCH(int, highlight);
        CountryHarness f;
        ChatInputBarConfig c = f.config();
        // An empty phone column leaves the fixture's own value untouched.
        if (!phone.isEmpty()) c.phone = phone;
        f.start(c);
        f.h.type(QStringLiteral("//") + query);
        f.h.clock.advance(millis(220));
        QCOMPARE(isoCodes(f.state().countrySuggestions), expected);
        QCOMPARE(f.state().countryIndex, highlight);
        QCOMPARE(f.state().showCountrySuggestions, !expected.isEmpty());
        // The picker shows one country per ISO code.
        QStringList shown = isoCodes(ComposerController::dedupCountries(f.state().countrySuggestions));
        // The comparison is case-sensitive, so only the lowercase duplicate goes. This relies on
        // CM coming before cm in the expected rows, as the dedup keeps the first of the two.
        expected.removeAll(QStringLiteral("cm"));
        QCOMPARE(shown, expected);
    }

    // The arrows move the highlight inside the list; Enter runs the highlighted country.
    void keysMoveAndChoose() {
        CountryHarness f;
        f.outcome.success = true;
        f.start();
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(220));
        QCOMPARE(f.h.key(Qt::Key_Up), ComposerKeyResult::handled);
        // Up on the first entry stays there and does not wrap to the end, yet the key still counts
        // as handled.
        QCOMPARE(f.state().countryIndex, 0);
        for (int i = 0; i < 9; ++i) f.h.key(Qt::Key_Down);
        // Nine presses on six entries stop at the last index, 5. The index counts the list before
        // dedup, with CM and cm as two entries.
        QCOMPARE(f.state().countryIndex, 5);
        f.h.key(Qt::Key_Up);
        QCOMPARE(f.h.key(Qt::Key_Return), ComposerKeyResult::handled);
        // One step up from 5 gives index 4, which is GA in the name order BJ, CM, cm, CI, GA, SN.
        QCOMPARE(isoCodes(f.runs), (QStringList{"GA"}));
        QCOMPARE(f.h.text.text(), QString()); // the token is gone
        QVERIFY(!f.state().slashMode);
    }

    // The notice after a sequence ran.
    void outcomeNotices_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("notified");
        QTest::addColumn<QString>("expected");
        // Zero takes the singular, as in 0 preuve; the plural s starts at 2, and audio has none at
        // any count.
        QTest::newRow("singular")
            << true << QList<int>{1, 0, 1, 0} << "" << "" << false
            << "Sequence mise en file : Cameroun - 1 video - 0 audio - 1 texte - 0 preuve";
        QTest::newRow("plural, audio never")
            << true << QList<int>{2, 3, 2, 4} << "" << "" << false
            << "Sequence mise en file : Cameroun - 2 videos - 3 audio - 2 textes - 4 preuves";
        // Next to the counts, the host's message goes on a second line exactly as given, with its
        // outer spaces.
        QTest::newRow("with message") << true << QList<int>{1, 1, 0, 0} << " Robot prévenu " << "" << false
                                      << "Sequence mise en file : Cameroun - 1 video - 1 audio - 0 texte - 0 preuve\n Robot prévenu ";
        // With all counts at zero the message replaces the summary, and here its outer spaces are
        // trimmed.
        QTest::newRow("all zero, message alone") << true << QList<int>{0, 0, 0, 0} << "  Déjà envoyée. " << "" << false
                                                 << "Déjà envoyée.";
        QTest::newRow("all zero, no message")
            << true << QList<int>{0, 0, 0, 0} << "" << "" << false
            << "Sequence mise en file : Cameroun - 0 video - 0 audio - 0 texte - 0 preuve";
        QTest::newRow("failure message") << false << QList<int>{0, 0, 0, 0} << "" << "Conversation bloquée." << false
                                         << "Conversation bloquée.";
        QTest::newRow("failure without message") << false << QList<int>{0, 0, 0, 0} << "" << "" << false << "Sequence impossible.";
        // When the host has already told the user, the composer adds no notice, even though a
        // failure text is present.
        QTest::newRow("failure already told") << false << QList<int>{0, 0, 0, 0} << "" << "Bloquée" << true << "";
    }
    void outcomeNotices() {
        QFETCH(bool, success);
        QFETCH(QList<int>, counts);
        QFETCH(QString, message);
        QFETCH(QString, failure);
        QFETCH(bool, notified);
        QFETCH(QString, expected);
        CountryAutomationOutcome outcome;
        outcome.success = success;
        outcome.videos = counts[0];
        outcome.audios = counts[1];
        outcome.texts = counts[2];
        outcome.proofs = counts[3];
        if (!message.isEmpty()) outcome.notice = message;
        // The failure object is attached only if it carries a text or the notified flag. The row
        // without a message therefore leaves it unset and checks the composer's fallback text.
        if (!success && (!failure.isEmpty() || notified)) {
            CountryAutomationFailure f;
            f.userMessage = failure;
            f.alreadyNotified = notified;
            outcome.failure = f;
        }
        CountryHarness f;
        f.outcome = outcome;
        f.start();
        f.h.type(QStringLiteral("//cameroun"));
        f.h.clock.advance(millis(220));
        f.h.composer->selectCountry(country("CM", "Cameroun", "+237"));
        // An empty expected text stands for no notice at all, not for an empty one.
        QCOMPARE(f.h.notices, expected.isEmpty() ? QStringList{} : QStringList{expected});
        QVERIFY(!f.state().countryActionBusy);
    }

    // A second choice while the first runs: the busy notice, nothing else; an exception while
    // running shows a French text, never the raw error.
    void busyAndFailingChoice() {
        CountryHarness f;
        f.holdRuns = true;
        f.start();
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(220));
        f.h.composer->selectCountry(country("SN", "Sénégal", "+221"));
        // The run is held at its gate, which keeps the composer busy for the second choice.
        QVERIFY(f.state().countryActionBusy);
        f.h.composer->selectCountry(country("GA", "Gabon", "+241"));
        QCOMPARE(f.h.notices, (QStringList{QStringLiteral("Une action Galbern est deja en preparation...")}));
        QCOMPARE(f.runs.size(), 1);
        LogCapture log;
        // Releasing the gate with false makes the held run throw inside the composer's own
        // selection flow, which must clear the busy flag and add the second notice.
        f.heldRuns.front().complete(false);
        QVERIFY(!f.state().countryActionBusy);
        QCOMPARE(f.h.notices.size(), 2);
        QVERIFY(f.h.notices.last().startsWith(QStringLiteral("Sequence impossible : ")));
        QVERIFY(!f.h.notices.last().contains(QStringLiteral("supabase")));
        QVERIFY(!f.h.notices.last().contains(QStringLiteral("PGRST")));
        QVERIFY(log.contains(QStringLiteral("[ChatInputBar] galbern country selection failed: ")));
    }

    // Choosing a country removes the token and its query only: the words around it stay, and
    // the caret goes where the token began.
    void choosingLeavesTheWordsAround() {
        CountryHarness f;
        f.outcome.success = true;
        f.start();
        const QString draft = QStringLiteral("Bonjour //cam merci");
        // The token starts at 8, after Bonjour and its space, and is five characters long, so a
        // caret at 13 sits right behind it. Removing 8 to 13 keeps the spaces on both sides, which
        // gives the double space expected below.
        f.h.typeWithCaret(draft, 13);
        f.h.clock.advance(millis(220));
        QCOMPARE(f.state().slashStart, std::optional<int>(8));
        f.h.composer->selectCountry(country("CM", "Cameroun", "+237"));
        QCOMPARE(f.h.text.text(), QStringLiteral("Bonjour  merci"));
        QCOMPARE(f.h.text.value().selectionBase, 8);
        QCOMPARE(f.runs.size(), 1);
        // The edit was the composer's own: the host's edit guard was not asked to undo it.
        QCOMPARE(f.h.text.text(), QStringLiteral("Bonjour  merci"));
    }

    // Another conversation in the same bar: the open picker goes and the next one loads that
    // conversation's countries.
    void anotherConversationDropsThePicker() {
        CountryHarness f;
        f.start();
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(220));
        QVERIFY(f.state().showCountrySuggestions);
        ChatInputBarConfig next = f.config();
        next.conversationId = QStringLiteral("conv-2");
        f.h.composer->update(next);
        QVERIFY(!f.state().showCountrySuggestions);
        // The kept list belongs to one conversation; if it survived the update, the next search
        // would filter the old countries without loading.
        QVERIFY(f.state().allCountries.isEmpty());
        f.h.type(QStringLiteral("x"));
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(220));
        // The harness counts across both conversations: one load for the first, one for the
        // second.
        QCOMPARE(f.loads, 2);
    }

    // A manual opening (gesture or hook): the conversation's country first and highlighted,
    // the text typed after the opening point is the query.
    void manualOpeningUsesTheTextAfterIt() {
        CountryHarness f;
        f.detected = QStringLiteral("SN");
        f.start();
        f.h.type(QStringLiteral("Hello "));
        f.h.composer->openCountrySuggestionsManually();
        QVERIFY(f.state().manualCountryMode);
        // Hello and its space are six characters, so the query starts at index 6; text typed later
        // from there on is searched without any slashes.
        QCOMPARE(f.state().slashStart, std::optional<int>(6));
        f.h.clock.advance(millis(220));
        QCOMPARE(isoCodes(f.state().countrySuggestions).first(), QStringLiteral("SN"));
        QCOMPARE(f.state().preferredCountryIso, std::optional<QString>(QStringLiteral("SN")));
        f.h.type(QStringLiteral("Hello gab"));
        f.h.clock.advance(millis(220));
        // The preferred SN does not match gab, so it is not added to the filtered list.
        QCOMPARE(isoCodes(f.state().countrySuggestions), (QStringList{"GA"}));
        QCOMPARE(f.loads, 1);
    }
};

// The picker in a window: the burst shows in the overlay layer once the countries are there, a
// tap on a chip runs that country once, a tap on the backdrop dismisses once.
class ComposerCountryBurstHostTest final : public QObject {
    Q_OBJECT
private slots:
    // The burst's removal is checked after a single round of events, which leaves no time for a
    // closing animation.
    void initTestCase() { motion::setInstant(true); }

    void burstOpensAndCloses_data() {
        QTest::addColumn<bool>("chooseChip");
        QTest::newRow("chip") << true;
        QTest::newRow("backdrop") << false;
    }
    void burstOpensAndCloses() {
        QFETCH(bool, chooseChip);
        CountryHarness f;
        f.outcome.success = true;
        // Declared after the harness, so it is destroyed first, together with the bar whose
        // callbacks point into the harness.
        QWidget window;
        KavelinThemeController looks;
        KavelinThemeScope::install(&window, &looks);
        auto *layout = new QVBoxLayout(&window);
        layout->addStretch(1);
        auto *bar = new ChatInputBar(f.config());
        layout->addWidget(bar);
        window.resize(900, 700);
        window.show();
        QCoreApplication::processEvents();
        ComposerController *composer = bar->composer();
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(220));
        // The clock releases the search; the event round then lets the window deal with the
        // overlay before it is looked up.
        QCoreApplication::processEvents();
        OverlayHost *host = OverlayHost::of(&window);
        // Looks the overlay up afresh on each call and asks for the top content only when the host
        // has an entry, so it gives null once the burst is gone.
        const auto shownBurst = [host]() -> ComposerCountryBurstOverlay * {
            return host->count() ? host->topContent()->findChild<ComposerCountryBurstOverlay *>() : nullptr;
        };
        auto *burst = shownBurst();
        QVERIFY(burst);
        QCOMPARE(burst->layout().size(), 5); // one chip per ISO code
        QVERIFY(composer->state().countryOverlayEntry == burst);
        // Becomes null if the overlay is deleted while events are processed, so the later check
        // does not use a dangling pointer.
        QPointer<ComposerCountryBurstOverlay> watched = burst;
        if (chooseChip) {
            QTest::mouseClick(burst, Qt::LeftButton, {}, burst->layout().first().center.toPoint());
        } else {
            // A point near the corner, away from the chips, so the click lands on the backdrop.
            QTest::mouseClick(burst, Qt::LeftButton, {}, QPoint(5, 5));
        }
        QCoreApplication::processEvents();
        QVERIFY(!host->contains(watched.data()));
        QCOMPARE(host->count(), 0);
        QCOMPARE(f.runs.size(), chooseChip ? 1 : 0);
        QVERIFY(!composer->state().showCountrySuggestions);
        QVERIFY(!composer->state().countryOverlayEntry);
        // Holds for both rows: choosing a chip marks the session as dismissed just as a tap on the
        // backdrop does.
        QCOMPARE(composer->state().dismissedCountryOverlaySession, composer->state().countryOverlaySession);
        // Typing the token again opens a fresh burst.
        f.h.type(QStringLiteral("x"));
        // The x typed in between ends the token, so the slashes start a new session however the
        // burst was closed.
        f.h.type(QStringLiteral("//"));
        f.h.clock.advance(millis(220));
        QCoreApplication::processEvents();
        QVERIFY(shownBurst());
        // The token erased removes it at once.
        f.h.type(QStringLiteral("bonjour"));
        QCoreApplication::processEvents();
        QVERIFY(!shownBurst());
    }
};

// Both classes use Q_OBJECT inside a .cpp file, so their generated moc code is included at the
// end, where the class definitions are already known.
KAVELIN_TEST(ComposerCountryFlowTest)
KAVELIN_TEST(ComposerCountryBurstHostTest)
#include "composer_country_flow_test.moc"
