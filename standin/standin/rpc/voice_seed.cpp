/*
 * Appends two inbound voice messages to one seeded conversation, both naming a media path that
 * yields no playable audio. Their times hang on the newest message already stored there, so the
 * conversation's messages have to be seeded first.
 */
#include "standin/rpc/voice_seed.h"

#include "standin/rpc/rich_media_seed.h"

#include "runtime/time/instant.h"
#include "standin/seed_workspace.h"
#include "standin/memory_tables.h"
#include "standin/standin_server.h"

namespace standin {

namespace voice_seed {
namespace {

constexpr const char *kJeanConversation = "c0a80001-0000-4000-8000-000000000001";

// The body is JSON null rather than an empty string, and `duration` is in milliseconds: 6000 is a
// six-second note.
Json voiceRow(const QString &id, const QString &conversation, const QString &path, const Instant &at, qint64 duration) {
    return Json{{"id", id},
                {"conversation_id", conversation},
                {"workspace_id", seed_workspace::kBoutiqueDouala},
                {"direction", "inbound"},
                {"channel", "whatsapp"},
                {"type", "voice"},
                {"status", "read"},
                {"body", Json()},
                {"created_at", at.toIsoUtc()},
                {"media_path", path},
                {"mime_type", "audio/ogg; codecs=opus"},
                {"duration_ms", duration},
                {"metadata", Json::object()}};
}

} // namespace
} // namespace voice_seed

void installVoiceSeed(StandinServer &server) {
    using namespace voice_seed;
    const QString conversation = QString::fromLatin1(kJeanConversation);
    const auto newest =
        newestSeededMessageAt(server.tables().view(QStringLiteral("chat"), QStringLiteral("messages")), conversation);
    // With no message to date from, nothing is stored at all, neither the object nor the rows.
    if (!newest) return;
    const QString folder = QString::fromLatin1(seed_workspace::kBoutiqueDouala) + QLatin1Char('/') + conversation +
                           QStringLiteral("/voice-seed/");
    // The object of the first is never stored; the second is text under an audio name.
    Json messages = Json::array();
    // 400 seconds, or 6 min 40 s, before the newest message, so the conversation's last message
    // stays the same.
    messages.push_back(voiceRow(QStringLiteral("c0a80001-7a11-4000-8000-000000000001"), conversation,
                                folder + QStringLiteral("missing.ogg"), newest->plusMicros(-400'000'000), 6000));
    const QString notAudio = folder + QStringLiteral("not-audio.ogg");
    server.putObject(QString::fromLatin1(seed_workspace::kMediaBucket), notAudio,
                     QByteArray("ceci n'est pas un fichier audio"), "audio/ogg");
    // Ten seconds after the first, 6 min 30 s before the newest; the rows are thus added oldest
    // first.
    messages.push_back(voiceRow(QStringLiteral("c0a80001-7a11-4000-8000-000000000002"), conversation, notAudio,
                                newest->plusMicros(-390'000'000), 4000));
    server.tables().append(QStringLiteral("chat"), QStringLiteral("messages"), std::move(messages));
}

} // namespace standin
