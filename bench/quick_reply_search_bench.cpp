#include "records_bench_support.h"

#include "workspace_actions/kavelin_quick_reply_search.h"

#include <benchmark/benchmark.h>

using namespace kavelin::workspace_actions;

namespace quickreplysearchbench {

// 500 replies with 2 KB French bodies, accents and irregular spacing included.
QList<KavelinQuickReply> catalogue(int count) {
    static const QString sentence = QStringLiteral(
        "Bonjour Madame,  merci pour votre commande. La livraison à Bonabéri coûte 1 000 FCFA ; "
        "le prix   de l'été reste garanti. Réponse rapide n° ");
    QList<KavelinQuickReply> replies;
    for (int i = 0; i < count; ++i) {
        KavelinQuickReply reply;
        reply.id = QString::number(i);
        reply.shortcut = QStringLiteral("/reponse-%1").arg(i);
        reply.title = QStringLiteral("Réponse %1").arg(i);
        QString body;
        while (body.size() < 2048) body += sentence + QString::number(i) + QLatin1Char(' ');
        reply.body = body.left(2048);
        replies.append(std::move(reply));
    }
    return replies;
}

} // namespace quickreplysearchbench

// One keystroke of the page's search, beside the floor of finding the same words in the raw
// texts with no normalisation. Goal: the whole filter at most 2 ms (1/8 of a 16 ms frame);
// figure_ns is per reply. Arg 0: two words every reply holds near its start (the search stops at
// the first hit); arg 1: the second word is in no reply, so every body is read to its end.
static void quickReplySearchKeystrokeBesideFloor(benchmark::State &state) {
    const QList<KavelinQuickReply> replies = quickreplysearchbench::catalogue(500);
    const bool miss = state.range(0) == 1;
    const QString query = miss ? QStringLiteral("Été  introuvable") : QStringLiteral("Été  livraison");
    const QString second = miss ? QStringLiteral("introuvable") : QStringLiteral("livraison");
    recordsbench::sideBySide(
        state, double(replies.size()),
        [&] {
            int kept = 0;
            for (const KavelinQuickReply &reply : replies)
                kept += reply.body.contains(QStringLiteral("été"), Qt::CaseInsensitive) &&
                        reply.body.contains(second, Qt::CaseInsensitive);
            benchmark::DoNotOptimize(kept);
        },
        [&] { benchmark::DoNotOptimize(KavelinQuickReplySearch::filter(replies, query)); });
    state.counters["filter_ms"] = benchmark::Counter(state.counters["figure_ns"] * double(replies.size()) / 1e6);
}
BENCHMARK(quickReplySearchKeystrokeBesideFloor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
