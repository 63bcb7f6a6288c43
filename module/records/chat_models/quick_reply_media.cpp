/*
 * Reads one media row leniently and turns it back into a payload. fromMap() takes each field from
 * the first of several alternative keys and keeps the whole row beside them; toPayload() starts
 * from that row and fills in what is blank, so keys unknown to this code travel through unchanged.
 */
#include "chat_models/quick_reply_media.h"

#include "chat_values/json_values.h"

namespace kavelin::message {

namespace quick_reply_media {

// The first of the keys whose value is present and not null, as text (an empty text counts).
std::optional<QString> firstPresentText(const Json &row, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const Json &value = json::member(row, key);
        if (!value.is_null()) return json_values::text(value);
    }
    return std::nullopt;
}

// Blank covers absent, null and white-space text, whereas firstPresentText() stops at an empty
// text.
bool blankValue(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_null() || json_values::text(value).trimmed().isEmpty();
}

} // namespace quick_reply_media

std::optional<QuickReplyMedia> QuickReplyMedia::fromMap(const Json &row) {
    if (!row.is_object()) return std::nullopt;
    QuickReplyMedia media;
    const Json &order = json::member(row, "sort_order");
    if (!order.is_null()) {
        // An absent or null order keeps the default 0; one that is present but not whole rejects
        // the element.
        const auto whole = json_values::wholeNumber(order);
        if (!whole) return std::nullopt;
        media._sortOrder = *whole;
    }
    media._path = quick_reply_media::firstPresentText(row, {"url", "media_url", "path"}).value_or(QString());
    // The two fields read the same keys in opposite order, so a row with just one of them fills
    // both.
    media._type = quick_reply_media::firstPresentText(row, {"type", "media_type"}).value_or(QStringLiteral("image"));
    media._mediaType =
        quick_reply_media::firstPresentText(row, {"media_type", "type"}).value_or(QStringLiteral("image"));
    media._extra = row;
    return media;
}

QString QuickReplyMedia::effectiveType() const {
    // An empty "type" with "media_type" "video/mp4" gives "video".
    const QString value = (_type.isEmpty() ? _mediaType : _type).toLower();
    if (value.isEmpty()) return QStringLiteral("file");
    if (value.startsWith(QLatin1String("video"))) return QStringLiteral("video");
    if (value.startsWith(QLatin1String("image"))) return QStringLiteral("image");
    return value;
}

Json QuickReplyMedia::toPayload() const {
    Json payload = _extra.is_object() ? _extra : Json::object();
    // Values the row already has win over the derived ones.
    const auto fill = [&payload](const char *key, const QString &value) {
        if (quick_reply_media::blankValue(payload, key)) payload[key] = value.toStdString();
    };
    fill("bucket", QStringLiteral("chat_media"));
    fill("path", _path);
    fill("url", _path);
    // The name is what follows the last slash: "a/b/c.jpg" gives "c.jpg".
    fill("name", _path.section(QLatin1Char('/'), -1));
    fill("type", effectiveType());
    fill("media_type", _mediaType);
    if (!payload.contains("sort_order")) payload["sort_order"] = _sortOrder;
    return payload;
}

} // namespace kavelin::message
