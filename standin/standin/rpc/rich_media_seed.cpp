#include "standin/rpc/rich_media_seed.h"

#include "runtime/time/instant.h"
#include "standin/seed_media.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

namespace standin {

namespace rich_media_seed {

// The newest message time of a conversation in the seeded rows.
std::optional<Instant> newestOf(const Json &messages, const QString &conversation) {
    std::optional<Instant> newest;
    for (const Json &row : messages) {
        if (!row.is_object() || QString::fromStdString(row.value("conversation_id", std::string())) != conversation) continue;
        const auto at = Instant::parseIso8601(QString::fromStdString(row.value("created_at", std::string())));
        if (at && (!newest || *newest < *at)) newest = at;
    }
    return newest;
}

void addGallery(StandinServer &server, Json &messages, const QString &conversation, const QString &channel,
                const QString &id, int pictures, const QString &caption, bool repeatOne) {
    const auto newest = newestOf(messages, conversation);
    if (!newest) return;
    const QString bucket = QString::fromLatin1(seed_workspace::kMediaBucket);
    const QString folder = QString::fromLatin1(seed_workspace::kBoutiqueDouala) + QLatin1Char('/') + conversation +
                           QStringLiteral("/gallery-") + id + QLatin1Char('/');
    Json media = Json::array();
    for (int i = 0; i < pictures; ++i) {
        const QString path = folder + QStringLiteral("%1.png").arg(i);
        const QByteArray bytes = seed_media::png(320, 240, 3 + i);
        server.putObject(bucket, path, bytes, "image/png");
        media.push_back(Json{{"bucket", bucket}, {"path", path}, {"mime_type", "image/png"},
                             {"file_name", QStringLiteral("photo-%1.png").arg(i + 1)}, {"size", bytes.size()}});
    }
    // The same picture once more under its address with a query: one picture.
    if (repeatOne)
        media.push_back(Json{{"bucket", bucket}, {"path", folder + QStringLiteral("0.png")}, {"mime_type", "image/png"},
                             {"file_name", "photo-1.png"}});
    messages.push_back(Json{{"id", QStringLiteral("c0a80001-6a11-4000-8000-0000000000%1").arg(id)},
                          {"conversation_id", conversation},
                          {"workspace_id", seed_workspace::kBoutiqueDouala},
                          {"direction", "inbound"},
                          {"channel", channel},
                          {"type", "image"},
                          {"status", "read"},
                          {"body", caption.isEmpty() ? Json() : Json(caption)},
                          {"created_at", newest->plusMicros(-90'000'000).toIsoUtc()},
                          {"media", media},
                          {"metadata", Json::object()}});
}

} // namespace rich_media_seed

void installRichMediaSeed(StandinServer &server) {
    // The rows gain a "media" column of descriptor lists, which an insert would refuse.
    Json messages = server.tableRows(QStringLiteral("messages"), QStringLiteral("chat"));
    rich_media_seed::addGallery(server, messages, QStringLiteral("c0a80001-0000-4000-8000-000000000001"),
                                QStringLiteral("whatsapp"), QStringLiteral("01"), 5,
                                QStringLiteral("Voici les modèles disponibles"), true);
    rich_media_seed::addGallery(server, messages, QStringLiteral("c0a80001-0000-4000-8000-000000000002"),
                                QStringLiteral("messenger"), QStringLiteral("02"), 2, QString(), false);
    server.setTable(QStringLiteral("messages"), std::move(messages), QStringLiteral("chat"));
}

} // namespace standin
