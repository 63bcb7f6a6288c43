/*
 * Maps the spellings of a channel to one key through a single lookup table, then maps that key to
 * the list's source filter. The filter lookup goes through the text overload of the normaliser, so
 * a spelling added to the table reaches both. Unknown text gives no key, but still ends as a
 * filter, the unrestricted one.
 */
#include "inbox_rules/kavelin_inbox_channel.h"

#include <QHash>
#include <array>

namespace kavelin::message {

namespace inbox_channel {

const QHash<QString, QString> &aliases() {
    // Built on the first call and only read afterwards; the language runs this initialisation once
    // even when several threads arrive together.
    static const QHash<QString, QString> table = [] {
        // Plain arrays: an initializer_list inside a pair would not outlive this statement.
        struct Row {
            const char *key;
            // Unfilled slots are null pointers, which the loop below skips. The "webvisitor" row
            // fills all five, so a sixth spelling needs a larger array.
            std::array<const char *, 5> spellings;
        };
        const Row keys[] = {
            {"all", {"all", "total", "*"}},
            {"whatsapp", {"whatsapp", "wa"}},
            {"messenger", {"messenger", "facebook_messenger", "fb_messenger", "page_messenger"}},
            {"webvisitor", {"webvisitor", "webvisitors", "visitor", "visitors", "webchat"}},
            {"members", {"members", "member", "support"}},
            {"norvane", {"norvane", "qz", "livechat", "live_chat"}},
        };
        QHash<QString, QString> result;
        for (const Row &row : keys)
            for (const char *spelling : row.spellings)
                if (spelling) result.insert(QString::fromLatin1(spelling), QString::fromLatin1(row.key));
        return result;
    }();
    return table;
}

} // namespace inbox_channel

std::optional<QString> normalizeKavelinChannel(const QString &value) {
    // The table holds lower-case spellings only, so the text is brought to that form first: " WA "
    // finds "whatsapp".
    const auto found = inbox_channel::aliases().constFind(value.trimmed().toLower());
    if (found == inbox_channel::aliases().constEnd()) return std::nullopt;
    return *found;
}

std::optional<QString> normalizeKavelinChannel(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return normalizeKavelinChannel(json::string(value));
}

QString inboxSourceName(InboxSource source) {
    return source == InboxSource::personal ? QStringLiteral("personal") : QStringLiteral("teamSupport");
}

QString teamInboxSourceFilterName(TeamInboxSourceFilter filter) {
    switch (filter) {
    case TeamInboxSourceFilter::all: return QStringLiteral("all");
    case TeamInboxSourceFilter::norvane: return QStringLiteral("norvane");
    case TeamInboxSourceFilter::whatsapp: return QStringLiteral("whatsapp");
    case TeamInboxSourceFilter::messenger: return QStringLiteral("messenger");
    case TeamInboxSourceFilter::members: return QStringLiteral("members");
    }
    return QStringLiteral("all");
}

TeamInboxSourceFilter teamInboxSourceFilterFromKey(const std::optional<QString> &key) {
    const std::optional<QString> channel = key ? normalizeKavelinChannel(*key) : std::nullopt;
    if (!channel) return TeamInboxSourceFilter::all;
    // Two keys share this filter, so the filter's name cannot give "webvisitor" back.
    if (*channel == QLatin1String("norvane") || *channel == QLatin1String("webvisitor")) return TeamInboxSourceFilter::norvane;
    if (*channel == QLatin1String("whatsapp")) return TeamInboxSourceFilter::whatsapp;
    if (*channel == QLatin1String("messenger")) return TeamInboxSourceFilter::messenger;
    if (*channel == QLatin1String("members")) return TeamInboxSourceFilter::members;
    // Of the present keys only "all" arrives here; a new key would too until it gets a test above.
    return TeamInboxSourceFilter::all;
}

} // namespace kavelin::message
