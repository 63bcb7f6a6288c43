/*
 * Reads one media entry of a quick reply from a JSON row and writes it back as a payload. fromMap
 * takes each field from the first of several accepted keys and keeps the whole row; toPayload
 * starts from that row and fills only what is blank, so unknown members survive the round trip.
 */
#include "message/chat/models/quick_reply_media.h"

#include "message/chat/utils/json_values.h"

namespace quickreplymedia {

// The first of the keys whose value is present and not null, as text (an empty text counts).
std::optional<QString> firstPresentText(const Json &row, std::initializer_list<const char *> keys) {
    // The order of the keys is their priority.
    for (const char *key : keys) {
        const Json &value = json::member(row, key);
        if (!value.is_null()) return jsonvalues::text(value);
    }
    return std::nullopt;
}

bool blankValue(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_null() || jsonvalues::text(value).trimmed().isEmpty();
}

} // namespace quickreplymedia

std::optional<QuickReplyMedia> QuickReplyMedia::fromMap(const Json &row) {
    if (!row.is_object()) return std::nullopt;
    QuickReplyMedia media;
    const Json &order = json::member(row, "sort_order");
    if (!order.is_null()) {
        const auto whole = jsonvalues::wholeNumber(order);
        // A sort order that is present but not a whole number rejects the entire entry; an absent
        // or null one keeps the default.
        if (!whole) return std::nullopt;
        media._sortOrder = *whole;
    }
    media._path = quickreplymedia::firstPresentText(row, {"url", "media_url", "path"}).value_or(QString());
    media._type = quickreplymedia::firstPresentText(row, {"type", "media_type"}).value_or(QStringLiteral("image"));
    // Same keys as for the type, in reverse order: with "type" "image" and "media_type"
    // "image/png", each field gets its own value.
    media._mediaType =
        quickreplymedia::firstPresentText(row, {"media_type", "type"}).value_or(QStringLiteral("image"));
    media._extra = row;
    return media;
}

QString QuickReplyMedia::effectiveType() const {
    // An empty type falls back to the media type: "" with "Video/MP4" gives "video". Other kinds,
    // such as "application/pdf", pass through in lower case.
    const QString value = (_type.isEmpty() ? _mediaType : _type).toLower();
    if (value.isEmpty()) return QStringLiteral("file");
    if (value.startsWith(QLatin1String("video"))) return QStringLiteral("video");
    if (value.startsWith(QLatin1String("image"))) return QStringLiteral("image");
    return value;
}

Json QuickReplyMedia::toPayload() const {
    Json payload = _extra.is_object() ? _extra : Json::object();
    const auto fill = [&payload](const char *key, const QString &value) {
        if (quickreplymedia::blankValue(payload, key)) payload[key] = value.toStdString();
    };
    fill("bucket", QStringLiteral("chat_media"));
    fill("path", _path);
    fill("url", _path);
    // The part after the last slash: "a/b/c.png" gives "c.png", and a path without a slash is the
    // name itself.
    fill("name", _path.section(QLatin1Char('/'), -1));
    fill("type", effectiveType());
    fill("media_type", _mediaType);
    if (!payload.contains("sort_order")) payload["sort_order"] = _sortOrder;
    return payload;
}
