/*
 * Builds a quick reply from a backend row without ever refusing it: each field is read on its own
 * and falls back to its default. Attachments come from the first source that yields some, a media
 * list or else the row's single "media_url", and are ordered by their sort order.
 */
#include "chat_models/quick_reply_suggestion.h"

#include "chat_values/json_values.h"

#include <algorithm>

namespace kavelin::message {

namespace quick_reply_suggestion {

// The fallback replaces null too, but not an empty text, which is returned as it is.
QString textOr(const Json &row, const char *key, const QString &fallback = {}) {
    const Json &value = json::member(row, key);
    return value.is_null() ? fallback : json_values::text(value);
}

// Map elements only, each read on its own (a bad one is skipped), by ascending sort order.
QList<QuickReplyMedia> mediaList(const Json &list) {
    QList<QuickReplyMedia> result;
    for (const Json &element : list)
        if (auto media = QuickReplyMedia::fromMap(element)) result.append(std::move(*media));
    // Stable, so attachments of equal order keep the order of the list: orders 2, 0, 0 become
    // second, third, first.
    std::stable_sort(result.begin(), result.end(),
                     [](const QuickReplyMedia &a, const QuickReplyMedia &b) { return a.sortOrder() < b.sortOrder(); });
    return result;
}

// The first key that is not null decides alone. A "last_used_at" that is not text gives no date
// and does not fall through to "updated_at". A date without offset is read as UTC.
std::optional<Instant> lastUse(const Json &row) {
    for (const char *key : {"last_used_at", "updated_at"}) {
        const Json &value = json::member(row, key);
        if (value.is_null()) continue;
        if (!value.is_string()) return std::nullopt;
        return Instant::parseIso8601(json::string(value), Instant::MissingOffset::utc);
    }
    return std::nullopt;
}

} // namespace quick_reply_suggestion

QuickReplySuggestion QuickReplySuggestion::fromMap(const Json &row) {
    namespace qrs = quick_reply_suggestion;
    QuickReplySuggestion reply;
    if (!row.is_object()) return reply;
    reply._id = qrs::textOr(row, "id");
    reply._channel = qrs::textOr(row, "channel", QStringLiteral("all"));
    reply._title = qrs::textOr(row, "title");
    reply._shortcut = qrs::textOr(row, "shortcut");
    reply._content = qrs::textOr(row, "content");

    const Json &media = json::member(row, "media");
    const Json &legacy = json::member(row, "quick_reply_media");
    // A "media" list wins even when it is empty; the other list is then not looked at.
    if (media.is_array()) reply._media = qrs::mediaList(media);
    else if (legacy.is_array()) reply._media = qrs::mediaList(legacy);
    // Also reached when all elements of the chosen list were skipped.
    if (reply._media.isEmpty()) {
        const QString url = qrs::textOr(row, "media_url").trimmed();
        if (!url.isEmpty()) {
            // A missing "media_type" goes in as null, which fromMap() reads as "image".
            Json single{{"media_url", url.toStdString()}, {"media_type", json::member(row, "media_type")}, {"sort_order", 0}};
            if (auto one = QuickReplyMedia::fromMap(single)) reply._media.append(std::move(*one));
        }
    }

    if (const auto order = json_values::wholeNumber(json::member(row, "sort_order"))) reply._sortOrder = *order;
    reply._lastUsedAt = qrs::lastUse(row);
    return reply;
}

QString QuickReplySuggestion::titleOrShortcut() const {
    return _title.trimmed().isEmpty() ? _shortcut : _title;
}

} // namespace kavelin::message
