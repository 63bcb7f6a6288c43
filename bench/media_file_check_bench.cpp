#include "records_bench_support.h"

#include "automation/kavelin_automation_media_input.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kavelin::workspace_automation;

// `inspect` of a 25 MiB video (one read of the file, its SHA-256, its signature) beside the
// floor of hashing the same bytes already in memory. Goal: ratio at most 1.3.
static void workspaceMediaInspectBesideHashInMemory(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    QByteArray bytes(26214400, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131) ^ (i >> 7));
    bytes.replace(0, 12, QByteArray("\0\0\0\x18" "ftypisom", 12));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the fixture");
            return;
        }
    }
    const KavelinAutomationLocalFile file = KavelinAutomationLocalFile::fromPath(path);
    recordsbench::sideBySide(
        state, 1.0,
        [&] { benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)); },
        [&] {
            benchmark::DoNotOptimize(KavelinAutomationMediaInput::inspect(file, KavelinAutomationStepType::video,
                                                                          KavelinAutomationAudioMode::voice));
        });
}
BENCHMARK(workspaceMediaInspectBesideHashInMemory)->UseManualTime()->Unit(benchmark::kMillisecond);
