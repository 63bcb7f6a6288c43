// Realtime message payloads into records, beside decoding the same frames (goal: ratio at most 2):
//   build-rel/bench/kavelin_bench --benchmark_filter=realtimeMessage
// A frame is what the socket hands the realtime client: an inserted chat message with its
// metadata, as the message view's columns come. The figure does what the client and the chat
// repository do with it: the frame decoded as the client decodes it (a document), its record
// found in place (as the channel does) and read by the row mapper with the repository's
// defaults. The floor decodes the same bytes into the ordered tree.
#include "chat_repository/chat_message_row_mapper.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "supabase/realtime_message.h"

#include "records_bench_support.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace kavelin::message;

namespace realtimerecordsbench {

const QString kConversation = QStringLiteral("c0a80001-0000-4000-8000-000000000001");

QList<QByteArray> frames(int count) {
    QList<QByteArray> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("6f1c0a52-4444-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        Json record{{"id", id},
                    {"conversation_id", kConversation},
                    {"client_message_id", QStringLiteral("local-%1").arg(i)},
                    {"direction", i % 2 ? "outbound" : "inbound"},
                    {"channel", "whatsapp"},
                    {"type", i % 7 ? "text" : "image"},
                    {"text", QStringLiteral("Bonjour, la commande %1 est prête, vous pouvez passer la prendre.").arg(i)},
                    {"status", i % 3 ? "delivered" : "sent"},
                    {"external_message_id", QStringLiteral("wamid.HBgM%1").arg(i)},
                    {"sender_role", i % 2 ? "agent" : "customer"},
                    {"created_at", QStringLiteral("2026-03-02T11:%1:00.000001Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
                    {"updated_at", QStringLiteral("2026-03-02T11:%1:01Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
                    {"metadata", Json{{"wa_status", "delivered"}, {"wa_message_id", QStringLiteral("wamid.HBgM%1").arg(i)}}}};
        if (i % 7 == 0) {
            record["file_url"] = QStringLiteral("chat-media/%1/photo.jpg").arg(id);
            record["mime_type"] = "image/jpeg";
        }
        const Json frame{{"event", "postgres_changes"},
                         {"topic", "realtime:chat-messages"},
                         {"ref", nullptr},
                         {"payload",
                          Json{{"ids", Json::array({41})},
                               {"data", Json{{"schema", "chat"},
                                             {"table", "messages"},
                                             {"type", "INSERT"},
                                             {"commit_timestamp", "2026-03-02T11:00:00.000Z"},
                                             {"record", record},
                                             {"old_record", Json::object()}}}}}};
        out.append(json::dump(frame));
    }
    return out;
}

} // namespace realtimerecordsbench

// Per frame: floor_ns decodes it; figure_ns decodes it and reads its record.
static void realtimeMessageRecordsBesideDecoding(benchmark::State &state) {
    namespace b = realtimerecordsbench;
    const QList<QByteArray> frames = b::frames(int(state.range(0)));
    FakeClock clock;
    const ChatMessageRowMapper mapper(clock);
    std::vector<ChatMessageLocal> records;
    records.reserve(std::size_t(frames.size()));
    recordsbench::sideBySide(
        state, double(frames.size()),
        [&] {
            for (const QByteArray &frame : frames) benchmark::DoNotOptimize(json::parse(frame));
        },
        [&] {
            records.clear();
            for (const QByteArray &frame : frames) {
                const std::optional<supabase::RealtimeMessage> message = supabase::RealtimeMessage::decode(frame);
                if (!message) continue;
                const json::View record = message->body().member("data").member("record");
                if (!record.isObject()) continue;
                const QString key = record.member("id").string();
                auto mapped = mapper.map(record, {.conversationId = b::kConversation, .clientMessageId = key});
                if (mapped) records.push_back(std::move(*mapped));
            }
            benchmark::DoNotOptimize(records);
        });
}
BENCHMARK(realtimeMessageRecordsBesideDecoding)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
