#include "support/test_registry.h"

#include "queue_forms_fixture.h"

#include "queue_forms/pending_payment_country_filter.h"
#include "queue_forms/pending_payment_dialog.h"
#include "queue_forms/pending_payment_layout.h"
#include "queue_forms/pending_payment_refresh.h"
#include "queue_forms/pending_payment_repository.h"
#include "queue_forms/pending_payment_tile.h"
#include "app_widgets/app_flag.h"
#include "labels/queue_form_label_revision.h"
#include "runtime/async/shared_completion.h"
#include "theme/kavelin_theme_tokens.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "widgets/qz_popup_surface.h"

#include <QSignalSpy>
#include <QTest>

using namespace kavelin::queue_forms;
using namespace queueformstest;
using kavelin::message::QFormLabelRevision;

namespace dialogtest {

// The dialog's figures and notices as the product must keep them, written out so that a changed
// constant fails here.
constexpr qint64 kRefreshEveryMicros = 15'000'000; // the periodic refresh: every 15 s
constexpr qint64 kLoadBoundMicros = 15'000'000;    // a Queue Form read runs out after 15 s
const QString kListChanged = QStringLiteral("La liste a changé. Ce dossier n’est plus en attente.");
const QString kRecheckFailed = QStringLiteral("Impossible de vérifier ce dossier. Réessayez.");

// Pages of `total` rows ("c<index>", oldest first) that a test can hold, fail or drop a form of.
struct ScriptedPages {
    // Enough for one full page of 100 and a second one of 30.
    int total = 130;
    bool hold = false;
    bool fail = false;
    QStringList dropped; // forms that lost their Form label
    QList<std::pair<QString, int>> asked; // (country, offset) of every load
    // One gate for each load that is waiting; completing it lets that load go on.
    QList<SharedCompletion<bool>> held;

    // Builds the rows from offset up to 100 further, cut at total: with 130 rows, offset 100 gives
    // c100 to c129. An offset at or past the end gives no rows but still the total.
    PendingPaymentPage page(int offset) const {
        PendingPaymentPage page;
        page.total = total;
        // Made from local time, so that the dialog's status reads 09:03 in whatever time zone the
        // test runs.
        page.checkedAt = Instant::fromDateTime(QDateTime(QDate(2024, 1, 5), QTime(9, 3), Qt::LocalTime));
        for (int i = offset; i < std::min(total, offset + 100); ++i) {
            PendingPayment row;
            row.conversationId = QStringLiteral("c%1").arg(i);
            row.displayName = QStringLiteral("Client %1").arg(i);
            row.phone = QStringLiteral("+237 6 70 00 %1").arg(i, 3, 10, QLatin1Char('0'));
            // A dropped form keeps its place on the page and just loses the flag, so the dialog
            // has to look at the flag and not merely find the id.
            row.hasFormLabel = !dropped.contains(row.conversationId);
            page.rows.append(row);
        }
        return page;
    }
    void releaseAll() {
        // The list is copied and emptied first, because completing a gate can resume a load that
        // leads at once to another held one. That new gate then stays in held for the next
        // releaseAll() instead of being cleared away.
        const QList<SharedCompletion<bool>> waiting = held;
        held.clear();
        for (SharedCompletion<bool> gate : waiting) gate.complete(true);
    }
};

Task<PendingPaymentPage> scriptedLoad(std::shared_ptr<ScriptedPages> pages, QString country, int offset) {
    // Recorded before the wait, so a held load already counts as asked.
    pages->asked.append({country, offset});
    if (pages->hold) {
        SharedCompletion<bool> gate;
        pages->held.append(gate);
        co_await gate;
    }
    // Both fail and the page's contents are read after the gate. A test can therefore start a
    // load, change the script and decide its answer at release time.
    if (pages->fail) throw std::runtime_error("down");
    co_return pages->page(offset);
}

} // namespace dialogtest

// The Queue Form dialog on the test's clock: its pager, country filter, refresh, reactions to
// label saves and sign-ins, the re-check before a form opens, the card layout, masking and flags.
class PendingPaymentDialogTest final : public QObject {
    Q_OBJECT
    Backend _fx;
    // Shared with the dialog's load function, so a load still under way keeps its script alive.
    std::shared_ptr<dialogtest::ScriptedPages> _pages;
    // The user the dialog is told is signed in. Changing it without calling actorChanged()
    // imitates a change that a load has to find out by itself.
    std::optional<QString> _actor;
    QStringList _notices;

    // Builds a dialog on the scripted pages, the test's clock and the recorded notices. The hours
    // and sort arguments of a load are ignored, and copying reports success without touching the
    // clipboard.
    std::unique_ptr<PendingPaymentDialog> scripted() {
        PendingPaymentDialog::Dependencies deps;
        const std::shared_ptr<dialogtest::ScriptedPages> pages = _pages;
        deps.load = [pages](QString country, int, int offset, QString) { return dialogtest::scriptedLoad(pages, country, offset); };
        deps.actor = [this]() { return _actor; };
        deps.clock = &_fx.clock;
        deps.notify = [this](QString text) { _notices << text; };
        deps.copy = [](QString) { return true; };
        return std::make_unique<PendingPaymentDialog>(std::move(deps));
    }

private slots:
    // Each test row gets a new script with hold and fail off and no recorded loads; the counts in
    // the tests rely on that.
    void init() {
        kavelin::ui::motion::setInstant(true);
        QVERIFY(_fx.start());
        _pages = std::make_shared<dialogtest::ScriptedPages>();
        _actor = QStringLiteral("u-agent");
        _notices.clear();
    }

    void thePagerReadsItsPage_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("first");  // the pager's text; "": no pager
        QTest::addColumn<QString>("second"); // after "Suivant"
        // The second page ends at 130 and not at 200: the pager's upper figure is cut at the
        // total.
        QTest::newRow("130 rows") << 130 << "1–100 / 130" << "101–130 / 130";
        QTest::newRow("40 rows") << 40 << "" << "";
        QTest::newRow("none") << 0 << "" << "";
    }
    void thePagerReadsItsPage() {
        QFETCH(int, total);
        QFETCH(QString, first);
        QFETCH(QString, second);
        _pages->total = total;
        auto dialog = scripted();
        // No waiting is needed: with hold off the scripted load never suspends, so the first
        // answer is in place once the dialog has been constructed.
        QCOMPARE(dialog->body(), total ? PendingPaymentDialog::Body::cards : PendingPaymentDialog::Body::empty);
        QCOMPARE(dialog->statusText(), QStringLiteral("%1 conversation(s) · Vérifié à 2024-01-05 09:03").arg(total));
        QCOMPARE(dialog->pagerShown(), !first.isEmpty());
        // Without a pager there is nothing to page through, so the short lists end here.
        if (first.isEmpty()) return;
        QCOMPARE(dialog->pagerText(), first);
        QVERIFY(!dialog->canGoBack());
        QVERIFY(dialog->canGoOn());
        dialog->nextPage();
        QCOMPARE(dialog->pagerText(), second);
        QVERIFY(!dialog->canGoOn());
        QVERIFY(dialog->canGoBack());
        // An empty country means no filter, and the second page starts at offset 100.
        QCOMPARE(_pages->asked.last(), std::make_pair(QString(), 100));
        dialog->previousPage();
        QCOMPARE(dialog->pagerText(), first);
    }

    void aCountryResetsTheOffsetOnce() {
        auto dialog = scripted();
        // Moves off the first page, so that the return to offset 0 can be seen when a country is
        // picked.
        dialog->nextPage();
        QCOMPARE(dialog->offset(), 100);
        dialog->selectCountry(QStringLiteral("237"));
        QCOMPARE(dialog->offset(), 0);
        QCOMPARE(_pages->asked.last(), std::make_pair(QStringLiteral("237"), 0));
        QCOMPARE(dialog->countryFilter().shownLabel(), QStringLiteral("Cameroun +237"));
        // Picking the country already chosen must not load again; the count stays the same.
        const qsizetype loads = _pages->asked.size();
        dialog->selectCountry(QStringLiteral("237"));
        QCOMPARE(_pages->asked.size(), loads);
        // A foreground load shows the progress indicator, and busy holds the pager.
        _pages->hold = true;
        dialog->selectCountry(QString());
        QCOMPARE(dialog->body(), PendingPaymentDialog::Body::loading);
        // With 130 rows and offset 0 there is a next page, so the pager is held back here by the
        // running load alone.
        QVERIFY(!dialog->canGoOn());
        QCOMPARE(dialog->statusText(), QStringLiteral("Vérification en cours…"));
        _pages->releaseAll();
        QCOMPARE(dialog->body(), PendingPaymentDialog::Body::cards);
    }

    void theRefreshRunsEvery15sWhileActive() {
        auto dialog = scripted();
        QCOMPARE(_pages->asked.size(), 1);
        // The first load came with the dialog. Each round stops one microsecond short of the
        // period and then crosses it, which pins the interval from both sides.
        for (int tick = 2; tick <= 3; ++tick) { // each tick 15 s after the last, not a moment sooner
            _fx.clock.advance(dialogtest::kRefreshEveryMicros - 1);
            QCOMPARE(_pages->asked.size(), tick - 1);
            _fx.clock.advance(1);
            QCOMPARE(_pages->asked.size(), tick);
        }
        // While inactive four whole periods pass without a load.
        dialog->refresh().lifecycleChanged(false);
        _fx.clock.advance(4 * dialogtest::kRefreshEveryMicros);
        QCOMPARE(_pages->asked.size(), 3);
        dialog->refresh().lifecycleChanged(true); // once at once on return
        QCOMPARE(_pages->asked.size(), 4);
        // The return also starts a new period: the next load comes 15 s after it and not at a
        // moment left over from before the pause.
        _fx.clock.advance(dialogtest::kRefreshEveryMicros - 1);
        QCOMPARE(_pages->asked.size(), 4);
        _fx.clock.advance(1);
        QCOMPARE(_pages->asked.size(), 5);
        // A background load keeps the cards on screen and says so; a tick meanwhile is skipped.
        _pages->hold = true;
        _fx.clock.advance(dialogtest::kRefreshEveryMicros);
        QCOMPARE(_pages->asked.size(), 6);
        QCOMPARE(dialog->body(), PendingPaymentDialog::Body::cards);
        QVERIFY(dialog->statusText().endsWith(QStringLiteral(" · Actualisation…")));
        // A further tick and a return to the foreground both arrive during the held load, and
        // neither starts a second one.
        _fx.clock.advance(dialogtest::kRefreshEveryMicros);
        dialog->refresh().lifecycleChanged(true);
        QCOMPARE(_pages->asked.size(), 6);
        // Switched off before the release, so that a load following it would not be held. The
        // count below stays at 6: skipped ticks aren't made up for later, and a closed dialog no
        // longer refreshes.
        _pages->hold = false;
        _pages->releaseAll();
        dialog->close();
        _fx.clock.advance(4 * dialogtest::kRefreshEveryMicros);
        QCOMPARE(_pages->asked.size(), 6);
    }

    void aLabelSaveDuringALoadGivesExactlyOneMoreLoad() {
        auto dialog = scripted();
        QFormLabelRevision::saved(); // idle: at once
        QCOMPARE(_pages->asked.size(), 2);
        _pages->hold = true;
        _fx.clock.advance(dialogtest::kRefreshEveryMicros);
        QCOMPARE(_pages->asked.size(), 3);
        // Two saves while a load is running are remembered as one wish to load again.
        QFormLabelRevision::saved();
        QFormLabelRevision::saved();
        QCOMPARE(_pages->asked.size(), 3);
        // hold is still on, so the load that follows the release is itself held. It takes a second
        // releaseAll() to finish it, and no fifth load comes after that one.
        _pages->releaseAll();
        QCOMPARE(_pages->asked.size(), 4);
        _pages->releaseAll();
        QCOMPARE(_pages->asked.size(), 4);
        QVERIFY(!dialog->busy());
    }

    // A change of user can be noticed in two ways, by a report from the sign-in stream or while
    // loading. The rows with the same user show that neither way closes the dialog without cause.
    void anotherSignInClosesTheDialog_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("closed");
        QTest::newRow("the stream reports another user") << "stream other" << true;
        QTest::newRow("the stream reports a sign-out") << "stream out" << true;
        QTest::newRow("the stream reports the same user") << "stream same" << false;
        QTest::newRow("a load finds another user") << "load other" << true;
        QTest::newRow("a load answers the same user") << "load same" << false;
    }
    void anotherSignInClosesTheDialog() {
        QFETCH(QString, event);
        QFETCH(bool, closed);
        auto dialog = scripted();
        QSignalSpy finished(dialog.get(), &PendingPaymentDialog::finished);
        if (event == QLatin1String("stream other")) dialog->actorChanged(QStringLiteral("u-other"));
        if (event == QLatin1String("stream out")) dialog->actorChanged(std::nullopt);
        if (event == QLatin1String("stream same")) dialog->actorChanged(_actor);
        if (event.startsWith(QLatin1String("load"))) {
            // The actor changes without any report, so the load has to notice it.
            if (event == QLatin1String("load other")) _actor = QStringLiteral("u-other");
            await(dialog->reloadForeground());
        }
        QCOMPARE(dialog->isClosed(), closed);
        QCOMPARE(finished.size(), closed ? 1 : 0);
        // An invalid value as the result means closed without choosing a form.
        if (closed) QVERIFY(!finished.first().first().isValid());
        // Closed, nothing more loads or refreshes.
        const qsizetype loads = _pages->asked.size();
        QFormLabelRevision::saved();
        _fx.clock.advance(dialogtest::kRefreshEveryMicros);
        // A dialog still open loads twice here, once for the label save and once for the tick; a
        // closed one not at all.
        QCOMPARE(_pages->asked.size(), loads + (closed ? 0 : 2));
    }

    // The rows differ in what happens between the click on a card and the answer to the re-check.
    // A changed country, page or user drops the opening without a word; a lost label or a failed
    // read tells the user; a plain refresh doesn't stand in its way.
    void openingRechecksTheForm_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("result"); // the id closed with; "": still open
        QTest::addColumn<QString>("notice");
        QTest::newRow("still pending") << "" << "c5" << "";
        QTest::newRow("its Form label lost") << "drop" << "" << dialogtest::kListChanged;
        QTest::newRow("the read fails") << "fail" << "" << dialogtest::kRecheckFailed;
        QTest::newRow("another country meanwhile") << "country" << "" << "";
        QTest::newRow("another page meanwhile") << "page" << "" << "";
        QTest::newRow("another user meanwhile") << "user" << "" << "";
        QTest::newRow("a refresh meanwhile") << "refresh" << "c5" << "";
    }
    void openingRechecksTheForm() {
        QFETCH(QString, meanwhile);
        QFETCH(QString, result);
        QFETCH(QString, notice);
        auto dialog = scripted();
        QSignalSpy finished(dialog.get(), &PendingPaymentDialog::finished);
        // The first page has already been loaded with c5 intact, so the loss can only show in the
        // re-check.
        if (meanwhile == QLatin1String("drop")) _pages->dropped << QStringLiteral("c5");
        if (meanwhile == QLatin1String("fail")) _pages->fail = true;
        // Set after the first load, so what waits at the gate is the re-check itself.
        _pages->hold = true;
        // Started but not awaited: the rest of the test has to act while the re-check is held.
        const auto opened = started([&]() -> Task<bool> {
            co_await dialog->openCard(QStringLiteral("c5"));
            co_return true;
        }());
        // Choosing a country or a page asks for a load of its own, held like the re-check, so
        // releaseAll() has to let both go.
        if (meanwhile == QLatin1String("country")) dialog->selectCountry(QStringLiteral("221"));
        if (meanwhile == QLatin1String("page")) dialog->nextPage();
        if (meanwhile == QLatin1String("user")) _actor = QStringLiteral("u-other");
        if (meanwhile == QLatin1String("refresh")) _fx.clock.advance(dialogtest::kRefreshEveryMicros);
        _pages->hold = false;
        _pages->releaseAll();
        // The opening must come to an end in every row, including those where it opens nothing.
        QVERIFY(spinUntil([&]() { return opened->has_value(); }));
        QCOMPARE(finished.size(), result.isEmpty() ? 0 : 1);
        if (!result.isEmpty()) QCOMPARE(finished.first().first().toString(), result);
        QCOMPARE(_notices, notice.isEmpty() ? QStringList() : QStringList{notice});
        if (meanwhile == QLatin1String("drop")) {
            QVERIFY(!dialog->isClosed());
            // Row 5 is c5, since the first page starts at c0.
            QVERIFY(!dialog->cards().rows().at(5).hasFormLabel); // the fresh page is shown
        }
    }

    // The stand-in's own answer: a form that loses its Form label no longer opens.
    void aFormThatLeftTheListDoesNotOpen() {
        // The load function refers to the repository by reference, so it is declared before the
        // dialog and outlives it.
        const PendingPaymentRepository repository(QString::fromLatin1(kDouala), _fx.client, &_fx.clock);
        PendingPaymentDialog::Dependencies deps;
        deps.load = [&repository](QString country, int hours, int offset, QString sort) {
            return repository.load(std::move(country), hours, offset, std::move(sort));
        };
        // Here the actor is the user of the client's own session, not the scripted one.
        deps.actor = [this]() -> std::optional<QString> { return _fx.client->auth().currentSession()->userId(); };
        deps.clock = &_fx.clock;
        deps.notify = [this](QString text) { _notices << text; };
        PendingPaymentDialog dialog(std::move(deps));
        QVERIFY(spinUntil([&]() { return dialog.body() == PendingPaymentDialog::Body::cards; }));
        QVERIFY(dialog.page()->total > 100);
        // The id is noted before the label is dropped, because the form will be missing from the
        // next page.
        const QString gone = dialog.cards().rows().at(1).conversationId;
        standin::queue_rpcs::dropFormLabel(*_fx.server, gone);
        await(dialog.openCard(gone));
        QVERIFY(!dialog.isClosed());
        QCOMPARE(_notices, QStringList{dialogtest::kListChanged});
        // The server leaves the form out altogether, unlike the scripted pages, which keep the row
        // without its flag. The dialog refuses to open it in both cases.
        for (const PendingPayment &row : dialog.cards().rows()) QVERIFY(row.conversationId != gone);
        QSignalSpy finished(&dialog, &PendingPaymentDialog::finished);
        // Read again from the fresh list: index 1 now holds another form, which opens normally.
        const QString kept = dialog.cards().rows().at(1).conversationId;
        await(dialog.openCard(kept));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), kept);
    }

    void aFailedLoadShowsTheErrorBody() {
        auto dialog = scripted();
        _pages->fail = true;
        // Cards were on screen before this tick, yet its failure replaces them with the error
        // body.
        _fx.clock.advance(dialogtest::kRefreshEveryMicros); // a background load fails too
        QCOMPARE(dialog->body(), PendingPaymentDialog::Body::error);
        QVERIFY(!dialog->busy());
        _pages->fail = false;
        await(dialog->reloadForeground()); // "Réessayer"
        QCOMPARE(dialog->body(), PendingPaymentDialog::Body::cards);
    }

    // A hung call runs out after 15 s: the error body with "Réessayer", and busy let go so that
    // the refresh and the pager work again.
    void aHungLoadEndsInTheErrorBody() {
        // The server takes the call and never answers it, so nothing but the time limit can end
        // the load.
        _fx.server->onRpc(QStringLiteral("kavelin_queue_form_v1"), [](const standin::Request &) { return standin::Response::held(); },
                          QStringLiteral("chat"));
        const PendingPaymentRepository repository(QString::fromLatin1(kDouala), _fx.client, &_fx.clock);
        PendingPaymentDialog::Dependencies deps;
        deps.load = [&repository](QString country, int hours, int offset, QString sort) {
            return repository.load(std::move(country), hours, offset, std::move(sort));
        };
        deps.actor = [this]() { return _actor; };
        deps.clock = &_fx.clock;
        deps.notify = [this](QString text) { _notices << text; };
        PendingPaymentDialog dialog(std::move(deps));
        // The clock may move only after the call has reached the server.
        QVERIFY(spinUntil([&]() { return _fx.callsTo("kavelin_queue_form_v1") == 1; }));
        QVERIFY(dialog.busy());
        dialog.refresh().lifecycleChanged(false); // no tick meanwhile: only the bound ends the call
        _fx.clock.advance(dialogtest::kLoadBoundMicros - 1);
        // Lets pending events run before the check. Otherwise busy could still be true just
        // because an early end had not been handled yet.
        QCoreApplication::processEvents();
        QVERIFY(dialog.busy());
        _fx.clock.advance(1);
        QVERIFY(spinUntil([&]() { return !dialog.busy(); }));
        QCOMPARE(dialog.body(), PendingPaymentDialog::Body::error);
        // The dialog was never shown, so isVisible() would be false for its children;
        // isVisibleTo() asks whether the button would appear along with the dialog.
        QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("pending-retry"))->isVisibleTo(&dialog));
        // Puts the working handlers back in place of the silent one before the dialog loads again.
        standin::installQueueRpcs(*_fx.server);
        dialog.refresh().lifecycleChanged(true); // back: a load at once
        QVERIFY(spinUntil([&]() { return dialog.body() == PendingPaymentDialog::Body::cards; }));
    }

    void theMosaicLayout_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("maxWidth");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        // One card needs 280 + 28 = 308, which is raised to the minimum of 360 for a single row.
        QTest::newRow("one row") << 1 << 1.0 << 2000.0 << 360.0 << 1;
        QTest::newRow("no row") << 0 << 1.0 << 2000.0 << 360.0 << 1;
        // Two cards side by side: 2 × 280, one gap of 8 and 28 around them make 596.
        QTest::newRow("two rows") << 2 << 1.0 << 2000.0 << 596.0 << 2;
        // From three rows on, the wish is half the rows rounded up: seven give 4 columns, 4 × 280
        // + 3 × 8 + 28 = 1172.
        QTest::newRow("seven rows, room") << 7 << 1.0 << 2000.0 << 1172.0 << 4;
        // The viewport caps the width at 800. Columns may shrink to 260, and (800 - 28 + 8) / (260
        // + 8) = 2.9 leaves room for two.
        QTest::newRow("seven rows, narrow") << 7 << 1.0 << 800.0 << 800.0 << 2;
        QTest::newRow("seven rows, very narrow") << 7 << 1.0 << 300.0 << 300.0 << 1;
        // Fifty columns would be wished for, but eight is the limit: 8 × 280 + 7 × 8 + 28 = 2324.
        QTest::newRow("a full page: at most 8") << 100 << 1.0 << 5000.0 << 2324.0 << 8;
        // The text scale widens the cards but not the gaps or the border: 4 × 420 + 24 + 28 =
        // 1732.
        QTest::newRow("larger text") << 7 << 1.5 << 2000.0 << 1732.0 << 4;
        QTest::newRow("smaller text counts as 1") << 1 << 0.5 << 2000.0 << 360.0 << 1;
    }
    void theMosaicLayout() {
        QFETCH(int, count);
        QFETCH(double, scale);
        QFETCH(double, maxWidth);
        QFETCH(double, width);
        QFETCH(int, columns);
        const PendingPaymentLayout layout = PendingPaymentLayout::forViewport(count, scale, maxWidth);
        QCOMPARE(layout.width, width);
        QCOMPARE(layout.columns, columns);
    }

    // The width and columns rule over every page size, text scales from smaller than 1 to 2 and
    // widths from narrower than one card to wider than eight.
    void theMosaicLayoutAcrossItsRange() {
        // Writes the rule out a second time and compares it with the layout over five scales, 101
        // counts and 91 widths. A change to the rule has to be made here too.
        for (const double scale : {0.5, 1.0, 1.15, 1.5, 2.0})
            for (int count = 0; count <= 100; ++count)
                for (double maxWidth = 200; maxWidth <= 5000; maxWidth += 53) {
                    // A scale below 1 is treated as 1, so smaller text never narrows the cards.
                    const double s = std::max(1.0, scale);
                    const int wanted = count == 0 ? 1 : count <= 2 ? count : std::min(8, (count + 1) / 2);
                    // The minimum is 500 from two rows up and 360 otherwise. maxWidth is applied
                    // after it, so a narrow viewport wins over the minimum.
                    const double minimum = count > 1 ? 500 : 360;
                    const double width = std::min(maxWidth, std::max(minimum, 280 * s * wanted + 8 * (wanted - 1) + 28));
                    // A row of n columns has n - 1 gaps; adding one gap of 8 to the room makes the
                    // division by card plus gap exact. At least one column remains however narrow
                    // the room.
                    const int fitting = std::max(1, int(std::floor((width - 28 + 8) / (260 * s + 8))));
                    const PendingPaymentLayout layout = PendingPaymentLayout::forViewport(count, scale, maxWidth);
                    // Names the failing case, which the loops would otherwise hide.
                    const QByteArray where = QStringLiteral("count %1, scale %2, width %3").arg(count).arg(scale).arg(maxWidth).toUtf8();
                    QVERIFY2(qFuzzyCompare(layout.width, width), where.constData());
                    QVERIFY2(layout.columns == std::min(wanted, fitting), where.constData());
                }
    }

    void theAuthorOfACard_data() {
        QTest::addColumn<QString>("assigned"); // "yes", "no", "-"
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("seen"); // "pill:<text>|<detail>|<accessible>" or "text:<text>"
        QTest::newRow("assigned, badge") << "yes" << "Awa" << "Awa Ngono" << false << "pill:Awa|Awa — Awa Ngono|Auteur : Awa Ngono";
        // Without a badge the pill's text is taken from the name less its civility, while the
        // detail and the accessible name keep the full form.
        QTest::newRow("assigned, civility dropped") << "yes" << "" << "Mme Awa" << false << "pill:Awa|Awa — Mme Awa|Auteur : Mme Awa";
        // The badge and the name differ in case alone, so the detail doesn't repeat the name.
        QTest::newRow("assigned, same name") << "yes" << "awa" << "Awa" << false << "pill:awa|awa|Auteur : Awa";
        QTest::newRow("assigned, masked") << "yes" << "Awa" << "Awa Ngono" << true << "pill:Validation technique|Auteur masqué|Auteur masqué";
        // Being unassigned is shown even on a masked card, as there is no name to hide.
        QTest::newRow("unassigned, masked") << "no" << "Awa" << "Awa" << true << "text:Non attribuée";
        QTest::newRow("not given") << "-" << "Awa" << "Awa" << false << "text:Auteur non renseigné";
        // The name is a single blank, which counts as no name.
        QTest::newRow("assigned without a name") << "yes" << "" << " " << false << "text:Auteur non renseigné";
    }
    void theAuthorOfACard() {
        QFETCH(QString, assigned);
        QFETCH(QString, badge);
        QFETCH(QString, name);
        QFETCH(bool, masked);
        QFETCH(QString, seen);
        PendingPayment row;
        // Three states: yes, no, or left unset when the row doesn't say.
        if (assigned != QLatin1String("-")) row.authorAssigned = assigned == QLatin1String("yes");
        if (!badge.isEmpty()) row.authorBadgeText = badge;
        row.authorDisplayName = name;
        const PendingPaymentAuthor author = pendingPaymentAuthor(row, masked, false, Qt::blue, Qt::gray);
        // Joined into one string so that a single column can describe both a pill and plain text.
        // The colours passed in aren't part of the comparison.
        const QString got = author.pill ? QStringLiteral("pill:") + author.text + QLatin1Char('|') + author.detail + QLatin1Char('|') + author.accessibleName
                                        : QStringLiteral("text:") + author.text;
        QCOMPARE(got, seen);
    }

    void aMaskedCardHidesWhatItHolds() {
        auto dialog = scripted();
        PendingPaymentListModel &cards = dialog->cards();
        cards.setMasked(true);
        const QModelIndex first = cards.index(0);
        QCOMPARE(cards.data(first, PendingPaymentListModel::TitleRole).toString(), QStringLiteral("Validation technique"));
        // Compared with the stored row, which keeps the real phone: masking changes what the model
        // hands out, not what it holds.
        QVERIFY(cards.data(first, PendingPaymentListModel::PhoneRole).toString() != cards.rows().first().phone);
        using Part = PendingPaymentTileDelegate::Part;
        // Masking must block the actions as well as the texts, or the phone could still be copied
        // from a masked card.
        QVERIFY(!PendingPaymentTileDelegate::enabled(cards.rows().first(), true, Part::copy));
        QVERIFY(!PendingPaymentTileDelegate::enabled(cards.rows().first(), true, Part::open));
        cards.setMasked(false);
        QCOMPARE(cards.data(first, PendingPaymentListModel::TitleRole).toString(), QStringLiteral("Client 0"));
        QVERIFY(PendingPaymentTileDelegate::enabled(cards.rows().first(), false, Part::copy));
        PendingPayment noPhone = cards.rows().first();
        // Even unmasked, a card without a phone has nothing to copy.
        noPhone.phone.clear();
        QVERIFY(!PendingPaymentTileDelegate::enabled(noPhone, false, Part::copy));
        // The chips: the label's colour only while the customer wrote within 24 hours.
        PendingPayment row = cards.rows().first();
        row.labels = {QStringLiteral("Form")};
        row.labelColors.insert(QStringLiteral("Form"), QStringLiteral("#9B51E0"));
        const Instant now = _fx.clock.now();
        // The given text colour at 55 % opacity, used once the 24 hours have passed.
        const QColor grey = kavelin::theme::colors::withOpacity(Qt::black, 0.55);
        row.lastInboundAt = now.plusMicros(-3600LL * 1'000'000);
        QCOMPARE(pendingPaymentLabelColor(row, QStringLiteral("Form"), now, Qt::black, Qt::blue), QColor(0x9B51E0));
        // One microsecond inside the 24 hours still has the label's colour; exactly 24 hours, the
        // next case, is already grey.
        row.lastInboundAt = now.plusMicros(-24 * 3600LL * 1'000'000 + 1);
        QCOMPARE(pendingPaymentLabelColor(row, QStringLiteral("Form"), now, Qt::black, Qt::blue), QColor(0x9B51E0));
        row.lastInboundAt = now.plusMicros(-24 * 3600LL * 1'000'000);
        QCOMPARE(pendingPaymentLabelColor(row, QStringLiteral("Form"), now, Qt::black, Qt::blue), grey);
        // A message dated one second in the future doesn't count as recent.
        row.lastInboundAt = now.plusMicros(1'000'000);
        QCOMPARE(pendingPaymentLabelColor(row, QStringLiteral("Form"), now, Qt::black, Qt::blue), grey);
        row.lastInboundAt = now;
        // VIP has no colour in labelColors, so the fallback passed as the last argument is used.
        QCOMPARE(pendingPaymentLabelColor(row, QStringLiteral("VIP"), now, Qt::black, Qt::blue), QColor(Qt::blue));
    }

    void theCountryChoicesAndTheirFlags() {
        const QList<PendingChoice> choices = pendingCountryChoices();
        QCOMPARE(choices.first().label, QStringLiteral("Tous les pays"));
        QVERIFY(!choices.first().flagCode);
        QCOMPARE(choices.at(1).flagCode, std::optional<QString>(QStringLiteral("CM")));
        // Skips the first choice, which stands for all countries and has no flag code to
        // dereference.
        for (const PendingChoice &choice : choices.mid(1)) QVERIFY2(kavelin::widgets::appFlagImage(*choice.flagCode), qPrintable(choice.label));
        const auto labels = [](const QList<PendingChoice> &list) {
            QStringList out;
            for (const PendingChoice &choice : list) out << choice.label;
            return out;
        };
        // Lower-case letters find the capitalised names, so the search ignores case.
        QCOMPARE(labels(filteredPendingChoices(choices, QStringLiteral("gu"))),
                 (QStringList{"Guinée +224", "Guinée équatoriale +240"}));
        for (const QString &label : labels(filteredPendingChoices(choices, QStringLiteral("+22")))) QVERIFY(label.contains(QStringLiteral("+22")));
        // A dialling prefix is searched as well as a name; nine choices contain this one.
        QCOMPARE(filteredPendingChoices(choices, QStringLiteral("+22")).size(), 9);
        // Flags: bundled once, found whatever the case and blanks, none for an unknown code.
        QCOMPARE(kavelin::widgets::appFlagCount(), 240);
        const std::optional<QImage> cm = kavelin::widgets::appFlagImage(QStringLiteral("cm"));
        QVERIFY(cm);
        QCOMPARE(cm->width(), 100);
        // Equal cache keys mean the same image data, so the second lookup reuses the first image
        // instead of decoding it again.
        QCOMPARE(kavelin::widgets::appFlagImage(QStringLiteral(" CM "))->cacheKey(), cm->cacheKey());
        QVERIFY(!kavelin::widgets::appFlagImage(QStringLiteral("zz")));
        QVERIFY(!kavelin::widgets::appFlagImage(QString()));
    }

    void theChoicePanelStaysOnScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("inset");
        QTest::addColumn<QRect>("control");
        QTest::addColumn<QRect>("panel");
        // The panel starts 6 below the control: 120 + 48 + 6 = 174. Its full size is 360 by 510.
        QTest::newRow("wide, below the control") << QSize(1280, 800) << 0 << QRect(100, 120, 245, 48) << QRect(100, 174, 360, 510);
        // The panel keeps 12 from the screen's edges, so its left is moved back to 1280 - 12 - 360
        // = 908.
        QTest::newRow("near the right edge") << QSize(1280, 800) << 0 << QRect(1100, 120, 245, 48) << QRect(908, 174, 360, 510);
        // It moves up as far as it must and may cover the control: 800 - 12 - 510 = 278.
        QTest::newRow("near the bottom: moved up") << QSize(1280, 800) << 0 << QRect(100, 700, 245, 48) << QRect(100, 278, 360, 510);
        // When the full size doesn't fit, both sides shrink to the screen less 12 on each edge:
        // 276 by 176. The control's negative left is raised to 12.
        QTest::newRow("narrow and short") << QSize(300, 200) << 0 << QRect(-20, 150, 245, 48) << QRect(12, 12, 276, 176);
        // The inset is taken off the height first: 700 - 300 leaves 400, so the panel is 376 high
        // and starts at 12.
        QTest::newRow("a keyboard open") << QSize(400, 700) << 300 << QRect(20, 100, 245, 48) << QRect(20, 12, 360, 376);
    }
    void theChoicePanelStaysOnScreen() {
        QFETCH(QSize, screen);
        QFETCH(int, inset);
        QFETCH(QRect, control);
        QFETCH(QRect, panel);
        QCOMPARE(pendingChoicePanelGeometry(screen, inset, control), panel);
    }

    void theChoicePanelFiltersAndAnswers() {
        PendingChoicePanel panel(QStringLiteral("Pays / indicatif"), QStringLiteral("237"), pendingCountryChoices(), false);
        QSignalSpy picked(&panel, &PendingChoicePanel::picked);
        QSignalSpy dismissed(&panel, &PendingChoicePanel::dismissed);
        panel.setSearch(QStringLiteral("GU"));
        QCOMPARE(panel.shownLabels(), (QStringList{"Guinée +224", "Guinée équatoriale +240"}));
        // The index counts in the filtered list, where 1 is the second match, and the answer is
        // that choice's value, not its label.
        panel.pick(1);
        QCOMPARE(picked.size(), 1);
        QCOMPARE(picked.first().first().toString(), QStringLiteral("240"));
        // Closing goes through its own signal, so it can't be mistaken for a choice.
        panel.findChild<QAbstractButton *>(QStringLiteral("pending-choice-close"))->click();
        QCOMPARE(dismissed.size(), 1);
    }

    // The panel opens where the geometry rule puts it beside its control, and moves up near the bottom.
    void theChoicePanelOpensBesideItsControl_data() {
        QTest::addColumn<QRect>("control");
        QTest::addColumn<QRect>("panel");
        QTest::newRow("room below") << QRect(40, 60, 245, 48) << QRect(40, 114, 360, 510);
        QTest::newRow("near the bottom") << QRect(400, 520, 245, 48) << QRect(400, 178, 360, 510);
        // The window is 900 wide, so the panel's left becomes 900 - 12 - 360 = 528.
        QTest::newRow("near the right edge") << QRect(700, 60, 180, 48) << QRect(528, 114, 360, 510);
    }
    void theChoicePanelOpensBesideItsControl() {
        QFETCH(QRect, control);
        QFETCH(QRect, panel);
        QWidget window;
        window.resize(900, 700);
        auto *choice = new PendingPaymentChoice(pendingCountryChoices(), QString(), [](QString) {}, &window);
        choice->setGeometry(control);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Checks the expected row against the rule for this window first. A failure after this
        // point then lies in how the panel is placed, not in the numbers.
        QCOMPARE(pendingChoicePanelGeometry(window.size(), 0, control), panel);
        choice->openPanel();
        // Lets the panel be created and laid out before it is looked for.
        settle();
        auto *shown = window.findChild<PendingChoicePanel *>();
        QVERIFY(shown);
        auto *surface = qobject_cast<kavelin::widgets::QzPopupSurface *>(shown->parentWidget());
        QVERIFY(surface);
        // The surface is larger than the panel by its shadow, which has to come off before the two
        // can be compared.
        const QRect box = surface->geometry().marginsRemoved(kavelin::widgets::QzPopupSurface::shadowMargins());
        // The surface's position is relative to its own parent, so it is mapped to the window's
        // coordinates.
        QCOMPARE(QRect(surface->parentWidget()->mapTo(&window, box.topLeft()), box.size()), panel);
    }

    void theDialogRendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::addColumn<QString>("state");
        for (const auto mode : {kavelin::theme::KavelinThemeMode::light, kavelin::theme::KavelinThemeMode::dark,
                                kavelin::theme::KavelinThemeMode::grey})
            for (const char *state : {"cards", "empty", "error", "country-panel"})
                QTest::addRow("%s, %s", qPrintable(kavelin::theme::kavelinThemeModeName(mode)), state) << int(mode) << QString::fromLatin1(state);
    }
    void theDialogRendersInEveryLook() {
        QFETCH(int, look);
        QFETCH(QString, state);
        const auto mode = kavelin::theme::KavelinThemeMode(look);
        // Seven rows are enough for each variation below to appear at least once.
        _pages->total = state == QLatin1String("empty") ? 0 : 7;
        _pages->fail = state == QLatin1String("error");
        PendingPaymentDialog::Dependencies deps;
        const std::shared_ptr<dialogtest::ScriptedPages> pages = _pages;
        // Taken once and used for both the rows and the dialog, so every age in the picture stays
        // the same from run to run.
        const Instant now = _fx.clock.now();
        deps.load = [pages, now](QString country, int, int offset, QString) -> Task<PendingPaymentPage> {
            PendingPaymentPage page = pages->page(offset);
            if (pages->fail) throw std::runtime_error("down");
            const QStringList phones{"+237 6 70 00 00 01", "+225 07 00 00 00 01", "+221 77 000 00 01", "+222 22 00 00 01", "+49 151 0000001", "", "+237 6 99 00 00 07"};
            for (int i = 0; i < page.rows.size(); ++i) {
                PendingPayment &row = page.rows[i];
                row.phone = phones[i % phones.size()];
                row.displayName = QStringList{"Awa Ngono", "Brice Onana", "Chantal Mbida", "Didier Eto'o", "Esther Fouda", "Fabrice Ndi", "Grace Abena"}[i % 7];
                // Together with the names set below this gives three kinds of author in turn: a
                // named one, an assigned one without a name and an unassigned one.
                row.authorAssigned = i % 3 != 2;
                if (i % 3 == 0) {
                    row.authorDisplayName = QStringLiteral("Mme Clarisse Ekwalla");
                    row.authorBadgeText = QStringLiteral("Clarisse");
                    row.authorColorHex = QStringLiteral("#2F80ED");
                }
                row.identityRecognized = i % 2 == 1;
                row.missingPdf = i % 2 == 0;
                row.registeredInPeriod = i % 4 == 2;
                row.products = i % 3 == 0 ? QStringList() : QStringList{"Formation QVTR 2026"};
                row.labels = {QStringLiteral("Form"), QStringLiteral("Client VIP")};
                row.labelColors = {{QStringLiteral("Form"), QStringLiteral("#9B51E0")}, {QStringLiteral("Client VIP"), QStringLiteral("#F2994A")}};
                // Odd rows wrote an hour ago and even ones two days ago, so the picture shows
                // label chips both in colour and greyed.
                row.lastInboundAt = i % 2 ? now.plusMicros(-3600LL * 1'000'000) : now.plusMicros(-48 * 3600LL * 1'000'000);
                // From seven hours ago down to one, oldest first.
                row.signalAt = now.plusMicros(-qint64(7 - i) * 3600LL * 1'000'000);
            }
            co_return page;
        };
        deps.actor = [this]() { return _actor; };
        deps.clock = &_fx.clock;
        deps.now = [now]() { return now; };
        deps.notify = [](QString) {};
        auto *dialog = new PendingPaymentDialog(std::move(deps));
        const bool panel = state == QLatin1String("country-panel");
        QVERIFY(kavelin::theme::offscreen_render::renderToPng(
            dialog, QSize(1200, 760), mode, renderPath(QStringLiteral("queue-form-") + state, kavelin::theme::kavelinThemeModeName(mode)),
            [dialog, panel](QWidget *) {
                // The first wait lets the load finish before the panel opens; the second lets the
                // opened panel settle before the picture is taken.
                settle();
                if (panel) dialog->countryFilter().openPanel();
                settle();
            }));
    }
};

KAVELIN_TEST(PendingPaymentDialogTest)
#include "pending_payment_dialog_test.moc"
