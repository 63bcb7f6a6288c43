/*
 * Measures what a conversation list costs in two ways: running the name, search and order rules
 * over rows directly, and painting a scrolled tile view filled from the same rows. Both benchmarks
 * take their rows from one generator that uses no randomness, so equal counts give equal data in
 * each run. The first keeps separate timers for the rules and the two sorts and turns their sums
 * into per-row counters. The second converts the rows to tiles, hands them to a model and view in
 * a shown window, and times each frame on its own to report percentiles.
 */
#include "bench_support.h"
#include "conversation_list/conversation_tile_delegate.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "display_names/kavelin_display_name_presentation.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "inbox_rules/kavelin_display_name_rules.h"
#include "inbox_search/kavelin_search_normalization.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

// A fixed instant rather than the current time: the rows are dated backwards from it and the
// scroll benchmark's clock is set to it, so row ages are the same in each run.
const Instant kNow = Instant::fromMicros(1'780'000'000'000'000LL);

// The names the list meets: clean ones, countries to shorten, age suffixes, invoice prefixes on
// members, placeholders, phones only; and times with ties so the order's later keys work too.
QList<InboxConversationLocal> rulesBenchRows(int count) {
    static const char *customers[] = {"Awa Ngono", "Boutique Plus - cameroun - 4521", "Jean Test 3d", "Client",
                                      "Crème Brûlée & Cie", "Mme Carine Eyenga 12 W", "support", "Sénégal 77 123"};
    static const char *members[] = {"Facture n° 12345 - CM - Boutique Plus", "004512 -ML- Awa Traoré", "B7K2X - Paul"};
    QList<InboxConversationLocal> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        InboxConversationLocalFields f;
        // Multiplying by the prime 7919 and wrapping at count scatters the ids while keeping them
        // distinct for the 10,000 rows used here: rows 0, 1, 2 get 0, 7919, 5838. Sorting by id
        // therefore has real work to do. A count that is a multiple of 7919 would produce
        // duplicates.
        f.id = QStringLiteral("c0a80001-0000-4000-8000-%1").arg((i * 7919) % count, 12, 10, QLatin1Char('0'));
        f.channel = QStringLiteral("whatsapp");
        const bool member = i % 9 == 0;
        f.displayName = QString::fromUtf8(member ? members[i % 3] : customers[i % 8]);
        // The other rows leave this unset, which is why the scroll benchmark falls back to the
        // display name.
        if (i % 3 == 0) f.rawDisplayName = f.displayName + QStringLiteral(" 2D");
        if (member) {
            f.memberDisplayName = f.displayName;
            f.isMemberResolved = true;
        }
        f.phone = QStringLiteral("+2376%1").arg(70000000 + i);
        f.countryIso = QStringLiteral("CM");
        f.lastText = QStringLiteral("Bonjour, ma commande numéro %1 est-elle bien partie ?").arg(i);
        // Integer division makes the ties: rows 0 to 2 share kNow, rows 3 to 5 are one minute
        // older.
        f.lastTime = kNow.plusMicros(-qint64(i / 3) * 60'000'000LL);
        // Odd rows only, in steps of six, so rows 1, 3 and 5 tie here although row 1 has a later
        // lastTime than the other two.
        if (i % 2) f.latestMessageUpdatedAt = kNow.plusMicros(-qint64(i / 6) * 60'000'000LL);
        f.updateTime = kNow.plusMicros(-qint64(i % 17) * 1'000'000LL);
        rows << InboxConversationLocal(std::move(f));
    }
    return rows;
}

// Copies field by field under the same names, except that rawDisplayName becomes
// rawWhatsappDisplayName. Fields the generator never sets pass through with their defaults.
KavelinDisplayNameInputs presenterInputs(const InboxConversationLocalFields &f) {
    KavelinDisplayNameInputs in;
    in.channel = f.channel;
    in.computedDisplayName = f.computedDisplayName;
    in.contactAgeLabel = f.contactAgeLabel;
    in.countryIso = f.countryIso;
    in.displayName = f.displayName;
    in.isMemberResolved = f.isMemberResolved;
    in.memberDisplayName = f.memberDisplayName;
    in.phone = f.phone;
    in.phoneNorm = f.phoneNorm;
    in.profileKind = f.profileKind;
    in.rawWhatsappDisplayName = f.rawDisplayName;
    in.unknownContactDisplayName = f.unknownContactDisplayName;
    return in;
}

// Per row: the name presented, the display name cleaned, the name and preview folded for the
// search, then the rows sorted in the list's stable order. Beside it, in the same run, the floor:
// a plain std::sort of the same rows by id (`floor_us_per_row`).
void BM_TeamInboxListRules(benchmark::State &state) {
    const int count = int(state.range(0));
    const QList<InboxConversationLocal> rows = rulesBenchRows(count);
    double rulesNs = 0;
    double sortNs = 0;
    double floorNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        qsizetype chars = 0;
        for (const InboxConversationLocal &row : rows) {
            const KavelinPresentedName name = presentKavelinDisplayName(presenterInputs(row.fields()));
            const QString cleaned = cleanKavelinDisplayName(row.fields().displayName);
            const QString folded = normalizeKavelinSearchText(name.text + QLatin1Char(' ') + row.fields().lastText);
            // Summing the lengths gives each result a use, and DoNotOptimize on the sum keeps the
            // compiler from dropping the work being timed.
            chars += name.tooltip.size() + cleaned.size() + folded.size();
        }
        benchmark::DoNotOptimize(chars);
        rulesNs += double(timer.nsecsElapsed());

        // Each iteration sorts a fresh copy, since rows must stay unsorted for the next one. QList
        // shares its data until the non-const begin() detaches it, so the element copy falls
        // inside the timed part, here and in the floor sort alike.
        QList<InboxConversationLocal> sorted = rows;
        timer.restart();
        std::stable_sort(sorted.begin(), sorted.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
            // The comparison is three-way, while the sort needs a strict "comes before", hence the
            // test for below zero.
            return compareInboxConversationStableDesc(a, b) < 0;
        });
        sortNs += double(timer.nsecsElapsed());
        benchmark::DoNotOptimize(sorted.constData());

        QList<InboxConversationLocal> plain = rows;
        timer.restart();
        std::sort(plain.begin(), plain.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
            return a.fields().id < b.fields().id;
        });
        floorNs += double(timer.nsecsElapsed());
        benchmark::DoNotOptimize(plain.constData());
    }
    // Turns summed nanoseconds into microseconds per row: 100 ms over 5 iterations of 10,000 rows
    // is 1e8 / 5e7 = 2. The minimum of 1 avoids dividing by zero.
    const double perRun = double(std::max<benchmark::IterationCount>(1, state.iterations())) * count * 1000.0;
    state.counters["rules_us_per_row"] = rulesNs / perRun;
    state.counters["stable_sort_us_per_row"] = sortNs / perRun;
    state.counters["floor_sort_us_per_row"] = floorNs / perRun;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TeamInboxListRules)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 10,000-row list whose names go through the cleaning rules and the presenter while it draws:
// each frame scrolls and paints the viewport, as the screen would.
void BM_TeamInboxNamedListScroll(benchmark::State &state) {
    // Qt widgets need an application object first, so this check must stay ahead of the window.
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    const int count = int(state.range(0));
    const QList<InboxConversationLocal> source = rulesBenchRows(count);
    QList<ConversationTileRow> rows;
    rows.reserve(count);
    for (const InboxConversationLocal &row : source) {
        const InboxConversationLocalFields &f = row.fields();
        ConversationTile t;
        t.conversationId = f.id;
        t.channel = f.channel;
        t.title = f.displayName;
        (f.isMemberResolved ? t.memberTitle : t.contactTitle) = f.rawDisplayName.value_or(f.displayName);
        t.isMemberIdentity = f.isMemberResolved;
        t.profileKind = f.isMemberResolved ? QStringLiteral("member") : QString();
        t.phone = f.phone.value_or(QString());
        t.countryIso = f.countryIso.value_or(QString());
        t.previewText = f.lastText;
        t.lastMessageType = QStringLiteral("text");
        t.lastMessageTime = f.lastTime;
        // rows.size() is the index of the row being built, so the badges cycle WA1, WA2, WA3.
        t.senderBadgeCode = QStringLiteral("WA%1").arg(rows.size() % 3 + 1);
        ConversationTileRow tileRow;
        tileRow.tile = std::move(t);
        rows << std::move(tileRow);
    }
    QWidget window;
    KavelinThemeController controller;
    FakeClock clock{kNow};
    KavelinThemeScope::install(&window, &controller);
    ConversationTileListModel model;
    auto *view = new ConversationTileListView(&window, &clock);
    view->setTileModel(&model);
    view->setWindowWidth(1280);
    view->setGeometry(0, 0, 480, 900);
    window.resize(480, 900);
    window.show();
    model.setRows(std::move(rows));
    // Several passes, because handling one event can post others; showing and filling the list
    // should settle before the viewport is measured for the image.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QImage target(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // An untimed first paint, so one-time costs stay out of the frame figures.
    view->viewport()->render(&target);
    QScrollBar *bar = view->verticalScrollBar();
    std::vector<double> frames;
    int position = 0;
    for (auto _ : state) {
        // The step wraps before the end of the range: with a maximum of 1000, 959 goes to 96. The
        // lower bound of 1 avoids a modulo by zero when there is nothing to scroll.
        position = (position + 137) % std::max(1, bar->maximum());
        QElapsedTimer timer;
        timer.start();
        bar->setValue(position);
        // Runs the events the scroll queued, so their cost counts in this frame and the render
        // below sees the result.
        QCoreApplication::processEvents();
        // Rendering draws over what the image holds, so translucent pixels would build up from
        // frame to frame without this.
        target.fill(Qt::transparent);
        view->viewport()->render(&target);
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(frames.begin(), frames.end());
    // With no frames, size() - 1 would wrap round and the indexing would read past the end.
    if (!frames.empty()) {
        state.counters["p50_ms"] = frames[frames.size() / 2];
        // Picks by rank in the sorted times: 250 frames give index 247.
        state.counters["p99_ms"] = frames[std::min(frames.size() - 1, size_t(double(frames.size()) * 0.99))];
        state.counters["p99_goal_ms"] = 4;
    }
}
BENCHMARK(BM_TeamInboxNamedListScroll)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
