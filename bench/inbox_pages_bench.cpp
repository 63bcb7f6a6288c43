// What the message pages on disk cost the UI thread: writing one (encode, write, size prune)
// and reading it back (read, decode), for a 5,000-message page and with a full box of 32 pages;
// and the history merge of a 500-row live page into a 10,000-row window.
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"
#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include "records_bench_support.h"
#include "bench_tasks.h"

#include <QSet>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <algorithm>
#include <vector>

using namespace kavelin::workspace_inbox;

namespace inboxpagesbench {

// The page faults of this thread so far: a merge that lands in fresh memory pays for each page.
long threadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The thread time of a first read of every merged message, as the view would go over the page:
// a list the merge left in memory the kernel has just remapped costs its reader more than the
// same list read where it was written. Untimed in the figure; printed as reader_ns.
double readerSeconds(const KavelinWorkspaceMessagePage &page) {
    const double start = recordsbench::threadSeconds();
    qint64 sum = 0;
    for (const auto &m : page.messages) sum += m.createdAt ? m.createdAt->micros() : 0;
    benchmark::DoNotOptimize(sum);
    return recordsbench::threadSeconds() - start;
}

const QString kWorkspace = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
const QString kActor = QStringLiteral("5b1c0a52-0000-4000-8000-00000000aaaa");

// The box in memory: the floor under any store, so the figures are the cache's own work.
class MemoryPageBackend final : public KavelinWorkspaceMessagePersistentBackend {
public:
    QMap<QString, QString> entries;
    Task<QMap<QString, QString>> readAll() override {
        QMap<QString, QString> copy = entries;
        co_return copy;
    }
    Task<std::optional<QString>> read(QString key) override {
        std::optional<QString> value;
        if (entries.contains(key)) value = entries.value(key);
        co_return value;
    }
    Task<void> write(QString key, QString value) override {
        entries.insert(key, value);
        co_return;
    }
    Task<void> remove(QStringList keys) override {
        for (const QString &key : keys) entries.remove(key);
        co_return;
    }
};

KavelinConfidentialClientProjection plainProjection() {
    return KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspace}}, kWorkspace);
}

KavelinWorkspaceMessagePage pageOf(int count, const QString &conversation, qint64 startMicros = 1'767'000'000'000'000) {
    KavelinWorkspaceMessagePage page;
    const auto projection = plainProjection();
    page.messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        KavelinWorkspaceMessage m;
        m.id = QStringLiteral("6f1c0a52-1111-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        m.workspaceId = kWorkspace;
        m.conversationId = conversation;
        m.direction = i % 2 ? QStringLiteral("outbound") : QStringLiteral("inbound");
        m.setText(QStringLiteral("Bonjour, je voudrais savoir si la commande %1 est prête à être livrée.").arg(i));
        m.status = QStringLiteral("read");
        m.senderDisplayName = QStringLiteral("Awa Ndiaye");
        m.createdAt = Instant::fromMicros(startMicros + qint64(i) * 60'000'000);
        m.confidentialProjection = projection;
        if (i % 10 == 0) {
            KavelinWorkspaceMediaDescriptor media;
            media.mimeType = QStringLiteral("image/jpeg");
            media.fileName = QStringLiteral("photo.jpg");
            media.size = 120'000;
            m.media.append(media);
        }
        page.messages.append(m);
    }
    return page;
}

KavelinWorkspaceMessageCacheAddress addressOf(const QString &conversation) {
    return {kActor, kWorkspace, conversation, plainProjection().securityRevision(), QStringLiteral("100::null::null")};
}

using benchsupport::settle;
using benchsupport::settleVoid;

struct Box {
    std::shared_ptr<MemoryPageBackend> backend = std::make_shared<MemoryPageBackend>();
    KavelinWorkspaceMessagePersistentCache cache{backend};
    std::function<bool()> always = [] { return true; };

    // Fills the box with `pages` pages of `messages` messages each.
    void fill(int pages, int messages) {
        for (int i = 0; i < pages; ++i) {
            const QString conversation = QStringLiteral("c%1").arg(i);
            settleVoid(cache.remember(addressOf(conversation), pageOf(messages, conversation), always));
        }
    }
    qint64 bytes() const {
        qint64 total = 0;
        for (const QString &value : backend->entries) total += value.toUtf8().size();
        return total;
    }
};

} // namespace inboxpagesbench

// Writing one 5,000-message page: encode, write and the size prune.
void inboxPageRemember5000(benchmark::State &state) {
    inboxpagesbench::Box box;
    const auto page = inboxpagesbench::pageOf(5000, QStringLiteral("c0"));
    for (auto _ : state)
        inboxpagesbench::settleVoid(box.cache.remember(inboxpagesbench::addressOf(QStringLiteral("c0")), page, box.always));
    state.counters["bytes"] = double(box.bytes());
}
BENCHMARK(inboxPageRemember5000)->Unit(benchmark::kMillisecond);

// Reading the same page back: read, envelope and page decoding.
void inboxPageRead5000(benchmark::State &state) {
    inboxpagesbench::Box box;
    box.fill(1, 5000);
    const auto address = inboxpagesbench::addressOf(QStringLiteral("c0"));
    std::size_t messages = 0;
    for (auto _ : state) {
        const auto page = inboxpagesbench::settle(box.cache.read(address));
        messages = page ? std::size_t(page->messages.size()) : 0;
        benchmark::DoNotOptimize(messages);
    }
    state.counters["bytes"] = double(box.bytes());
    state.counters["messages"] = double(messages);
}
BENCHMARK(inboxPageRead5000)->Unit(benchmark::kMillisecond);

// A full box (32 pages of 100 messages): one more page written, then prune back to 32.
void inboxPageRememberFullBox(benchmark::State &state) {
    inboxpagesbench::Box box;
    box.fill(32, 100);
    int next = 32;
    for (auto _ : state) {
        const QString conversation = QStringLiteral("c%1").arg(next++);
        inboxpagesbench::settleVoid(box.cache.remember(inboxpagesbench::addressOf(conversation),
                                                       inboxpagesbench::pageOf(100, conversation), box.always));
    }
    state.counters["bytes"] = double(box.bytes());
}
BENCHMARK(inboxPageRememberFullBox)->Unit(benchmark::kMillisecond);

void inboxPageReadFullBox(benchmark::State &state) {
    inboxpagesbench::Box box;
    box.fill(32, 100);
    const auto address = inboxpagesbench::addressOf(QStringLiteral("c31"));
    for (auto _ : state) benchmark::DoNotOptimize(inboxpagesbench::settle(box.cache.read(address)));
    state.counters["bytes"] = double(box.bytes());
}
BENCHMARK(inboxPageReadFullBox)->Unit(benchmark::kMicrosecond);

// The history merge: a 500-row live page into a 10,000-row window read from the archive, both
// given up as the history read gives them. Their copies are made, and the last merge's page let
// go, outside the timed region (goal: at most 5 ms).
void inboxHistoryMerge500Into10000(benchmark::State &state) {
    const auto window = inboxpagesbench::pageOf(10'000, QStringLiteral("c1"));
    const auto live = inboxpagesbench::pageOf(500, QStringLiteral("c1"), 1'767'000'000'000'000 + 9'800LL * 60'000'000);
    KavelinWorkspaceMessagePage archiveCopy, liveCopy, merged;
    for (auto _ : state) {
        state.PauseTiming();
        merged = {};
        archiveCopy = window;
        archiveCopy.messages.detach();
        liveCopy = live;
        liveCopy.messages.detach();
        state.ResumeTiming();
        merged = mergeKavelinConfidentialHistoryPages(std::move(archiveCopy), std::move(liveCopy), 10'500);
        benchmark::DoNotOptimize(merged);
    }
    state.counters["messages"] = double(merged.messages.size());
}
BENCHMARK(inboxHistoryMerge500Into10000)->Unit(benchmark::kMillisecond);

// The same merge beside one std::sort of both pages' keys (time, id) as they come (goal: ratio
// at most 2).
void inboxHistoryMergeMovingBesideKeySort(benchmark::State &state) {
    const auto window = inboxpagesbench::pageOf(10'000, QStringLiteral("c1"));
    const auto live = inboxpagesbench::pageOf(500, QStringLiteral("c1"), 1'767'000'000'000'000 + 9'800LL * 60'000'000);
    using Key = std::pair<Instant, QString>;
    std::vector<Key> keys;
    for (const auto *page : {&window, &live})
        for (const auto &m : page->messages) keys.emplace_back(*m.createdAt, m.id);
    KavelinWorkspaceMessagePage archiveCopy, liveCopy;
    recordsbench::sideBySidePrepared(
        state, 1,
        [&] {
            archiveCopy = window;
            archiveCopy.messages.detach();
            liveCopy = live;
            liveCopy.messages.detach();
        },
        [&] {
            std::vector<Key> sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted);
        },
        [&] {
            benchmark::DoNotOptimize(
                mergeKavelinConfidentialHistoryPages(std::move(archiveCopy), std::move(liveCopy), 10'500));
        });
}
BENCHMARK(inboxHistoryMergeMovingBesideKeySort)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same, each side's result kept until the next iteration's preparation: the sorted keys and
// the merged page are what the caller goes on with, so their release is not part of either
// figure (goal: ratio at most 2). figure_faults and floor_faults: the page faults of each side
// per run; a list that grows into fresh pages pays for every one of them.
void inboxHistoryMergeMovingKeptBesideKeySort(benchmark::State &state) {
    const auto window = inboxpagesbench::pageOf(10'000, QStringLiteral("c1"));
    const auto live = inboxpagesbench::pageOf(500, QStringLiteral("c1"), 1'767'000'000'000'000 + 9'800LL * 60'000'000);
    using Key = std::pair<Instant, QString>;
    std::vector<Key> keys;
    for (const auto *page : {&window, &live})
        for (const auto &m : page->messages) keys.emplace_back(*m.createdAt, m.id);
    KavelinWorkspaceMessagePage archiveCopy, liveCopy, merged;
    std::vector<Key> sorted;
    std::size_t messages = 0;
    long faults = 0, floorFaults = 0;
    double reader = 0;
    recordsbench::sideBySidePrepared(
        state, 1,
        [&] {
            reader += inboxpagesbench::readerSeconds(merged);
            sorted = {};
            merged = {};
            archiveCopy = window;
            archiveCopy.messages.detach();
            liveCopy = live;
            liveCopy.messages.detach();
        },
        [&] {
            const long before = inboxpagesbench::threadFaults();
            sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted);
            floorFaults += inboxpagesbench::threadFaults() - before;
        },
        [&] {
            const long before = inboxpagesbench::threadFaults();
            merged = mergeKavelinConfidentialHistoryPages(std::move(archiveCopy), std::move(liveCopy), 10'500);
            benchmark::DoNotOptimize(merged);
            faults += inboxpagesbench::threadFaults() - before;
        });
    messages = std::size_t(merged.messages.size());
    state.counters["messages"] = double(messages);
    state.counters["figure_faults"] = double(faults) / double(state.iterations());
    state.counters["floor_faults"] = double(floorFaults) / double(state.iterations());
    // The first iteration's preparation finds no merged page yet.
    state.counters["reader_ns"] = state.iterations() > 1 ? reader / double(state.iterations() - 1) * 1e9 : 0;
}
BENCHMARK(inboxHistoryMergeMovingKeptBesideKeySort)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with the live page as the backend answers it beside the archive: its 500 newest
// messages, of which the oldest 200 are the archive's newest 200 (same ids and times), so the
// replaced archived messages sit at the window's newest end (goal: ratio at most 2).
void inboxHistoryMergeOverlappingKeptBesideKeySort(benchmark::State &state) {
    const auto window = inboxpagesbench::pageOf(10'000, QStringLiteral("c1"));
    auto live = inboxpagesbench::pageOf(10'300, QStringLiteral("c1"));
    live.messages = live.messages.mid(9'800);
    using Key = std::pair<Instant, QString>;
    std::vector<Key> keys;
    for (const KavelinWorkspaceMessagePage *page : {&window, const_cast<const KavelinWorkspaceMessagePage *>(&live)})
        for (const auto &m : page->messages) keys.emplace_back(*m.createdAt, m.id);
    KavelinWorkspaceMessagePage archiveCopy, liveCopy, merged;
    std::vector<Key> sorted;
    long faults = 0, floorFaults = 0;
    double reader = 0;
    recordsbench::sideBySidePrepared(
        state, 1,
        [&] {
            reader += inboxpagesbench::readerSeconds(merged);
            sorted = {};
            merged = {};
            archiveCopy = window;
            archiveCopy.messages.detach();
            liveCopy = live;
            liveCopy.messages.detach();
        },
        [&] {
            const long before = inboxpagesbench::threadFaults();
            sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted);
            floorFaults += inboxpagesbench::threadFaults() - before;
        },
        [&] {
            const long before = inboxpagesbench::threadFaults();
            merged = mergeKavelinConfidentialHistoryPages(std::move(archiveCopy), std::move(liveCopy), 10'500);
            benchmark::DoNotOptimize(merged);
            faults += inboxpagesbench::threadFaults() - before;
        });
    state.counters["messages"] = double(merged.messages.size());
    state.counters["figure_faults"] = double(faults) / double(state.iterations());
    state.counters["floor_faults"] = double(floorFaults) / double(state.iterations());
    // The first iteration's preparation finds no merged page yet.
    state.counters["reader_ns"] = state.iterations() > 1 ? reader / double(state.iterations() - 1) * 1e9 : 0;
}
BENCHMARK(inboxHistoryMergeOverlappingKeptBesideKeySort)->UseManualTime()->Unit(benchmark::kMillisecond);

// As the history read hands the pages over: the live page's 500 newest messages, the oldest 200
// of them also in the archive's answer, which the read drops from the archive page (goal: ratio
// at most 2, at most 5 ms).
void inboxHistoryMergeAsReadBesideKeySort(benchmark::State &state) {
    const auto window = inboxpagesbench::pageOf(10'000, QStringLiteral("c1"));
    auto live = inboxpagesbench::pageOf(10'300, QStringLiteral("c1"));
    live.messages = live.messages.mid(9'800);
    QSet<QString> liveIds;
    for (const auto &m : live.messages) liveIds.insert(m.id);
    using Key = std::pair<Instant, QString>;
    std::vector<Key> keys;
    for (const KavelinWorkspaceMessagePage *page : {&window, const_cast<const KavelinWorkspaceMessagePage *>(&live)})
        for (const auto &m : page->messages) keys.emplace_back(*m.createdAt, m.id);
    KavelinWorkspaceMessagePage archiveCopy, liveCopy, merged;
    std::vector<Key> sorted;
    long faults = 0, floorFaults = 0;
    recordsbench::sideBySidePrepared(
        state, 1,
        [&] {
            sorted = {};
            merged = {};
            archiveCopy = window;
            archiveCopy.messages.detach();
            archiveCopy.messages.removeIf([&liveIds](const KavelinWorkspaceMessage &m) { return liveIds.contains(m.id); });
            liveCopy = live;
            liveCopy.messages.detach();
        },
        [&] {
            const long before = inboxpagesbench::threadFaults();
            sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted);
            floorFaults += inboxpagesbench::threadFaults() - before;
        },
        [&] {
            const long before = inboxpagesbench::threadFaults();
            merged = mergeKavelinConfidentialHistoryPages(std::move(archiveCopy), std::move(liveCopy), 10'500);
            benchmark::DoNotOptimize(merged);
            faults += inboxpagesbench::threadFaults() - before;
        });
    state.counters["messages"] = double(merged.messages.size());
    state.counters["figure_faults"] = double(faults) / double(state.iterations());
    state.counters["floor_faults"] = double(floorFaults) / double(state.iterations());
}
BENCHMARK(inboxHistoryMergeAsReadBesideKeySort)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace inboxpagesbench {

// A live answer of 5,000 message rows (newest first) as bytes.
QByteArray liveAnswerBytes() {
    Json rows = Json::array();
    for (int i = 4999; i >= 0; --i) {
        Json row{{"id", QStringLiteral("6f1c0a52-1111-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                 {"workspace_id", inboxpagesbench::kWorkspace},
                 {"conversation_id", "c0a80001-0000-4000-8000-000000000001"},
                 {"direction", i % 2 ? "outbound" : "inbound"},
                 {"channel", "whatsapp"},
                 {"type", "text"},
                 {"text", QStringLiteral("Bonjour, je voudrais savoir si la commande %1 est prête à être livrée.").arg(i)},
                 {"status", "read"},
                 {"sender_display_name", "Awa Ndiaye"},
                 {"external_message_id", QStringLiteral("wamid.%1").arg(i)},
                 {"created_at", Instant::fromMicros(1'767'000'000'000'000 + qint64(i) * 60'000'000).toIsoUtcMicros()},
                 {"delivered_at", Instant::fromMicros(1'767'000'000'500'000 + qint64(i) * 60'000'000).toIsoUtcMicros()},
                 {"metadata", Json{{"wa_message_type", "text"}, {"wa_last_status", "read"}}}};
        rows.push_back(std::move(row));
    }
    return json::dump(Json{{"rows", rows}, {"has_more", true}});
}

} // namespace inboxpagesbench

// The live answer read into a page, beside the same bytes decoded alone (goal: ratio at most 2).
void inboxMessagePageRecordsBesideDecoding(benchmark::State &state) {
    const QByteArray bytes = inboxpagesbench::liveAnswerBytes();
    const auto projection = inboxpagesbench::plainProjection();
    std::size_t messages = 0;
    recordsbench::sideBySide(
        state, 5000, [&] { benchmark::DoNotOptimize(json::parse(bytes)); },
        [&] {
            const auto page = KavelinWorkspaceMessagePage::fromRpc(*json::parse(bytes), inboxpagesbench::kWorkspace, projection);
            messages = std::size_t(page.messages.size());
            benchmark::DoNotOptimize(page);
        });
    state.counters["bytes"] = double(bytes.size());
    state.counters["messages"] = double(messages);
}
BENCHMARK(inboxMessagePageRecordsBesideDecoding)->UseManualTime()->Unit(benchmark::kMillisecond);

// As the message reader reads a page: the answer read in place into a document, the messages
// made from its views; floor_ns decodes the bytes into the ordered value (goal: ratio at most 2).
void inboxMessagePageFromDocumentBesideDecoding(benchmark::State &state) {
    const QByteArray bytes = inboxpagesbench::liveAnswerBytes();
    const auto projection = inboxpagesbench::plainProjection();
    recordsbench::sideBySide(
        state, 5000, [&] { benchmark::DoNotOptimize(json::parse(bytes)); },
        [&] {
            const json::DocumentResult document = json::readDocument(bytes);
            benchmark::DoNotOptimize(
                KavelinWorkspaceMessagePage::fromRpc(document.document->root(), inboxpagesbench::kWorkspace, projection));
        });
}
BENCHMARK(inboxMessagePageFromDocumentBesideDecoding)->UseManualTime()->Unit(benchmark::kMillisecond);

// Messages from the document beside the stricter floor of reading the document alone; with
// `everyText`, each message's own texts made as well, as the chat list makes them for the rows
// it shows (texts kept as bytes until asked are counted there).
void messagePageBesideDocument(benchmark::State &state, bool everyText) {
    const QByteArray bytes = inboxpagesbench::liveAnswerBytes();
    const auto projection = inboxpagesbench::plainProjection();
    recordsbench::sideBySide(
        state, 5000, [&] { benchmark::DoNotOptimize(json::readDocument(bytes)); },
        [&] {
            const json::DocumentResult document = json::readDocument(bytes);
            const KavelinWorkspaceMessagePage page =
                KavelinWorkspaceMessagePage::fromRpc(document.document->root(), inboxpagesbench::kWorkspace, projection);
            if (everyText)
                for (const KavelinWorkspaceMessage &message : page.messages) {
                    benchmark::DoNotOptimize(message.body());
                    benchmark::DoNotOptimize(message.text());
                    benchmark::DoNotOptimize(message.externalMessageId());
                    benchmark::DoNotOptimize(message.clientMessageId());
                    benchmark::DoNotOptimize(message.senderMemberId());
                }
            benchmark::DoNotOptimize(page);
        });
    recordsbench::reportTextsReference(state, 5000, {bytes});
}
void inboxMessagePageFromDocumentBesideDocument(benchmark::State &state) { messagePageBesideDocument(state, false); }
BENCHMARK(inboxMessagePageFromDocumentBesideDocument)->UseManualTime()->Unit(benchmark::kMillisecond);
void inboxMessagePageEveryTextMadeBesideDocument(benchmark::State &state) { messagePageBesideDocument(state, true); }
BENCHMARK(inboxMessagePageEveryTextMadeBesideDocument)->UseManualTime()->Unit(benchmark::kMillisecond);
