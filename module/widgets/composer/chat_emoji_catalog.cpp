/*
 * Builds an in-memory emoji table from an included row list and answers category lookups and
 * keyword searches from it. The table is made on first use and shared by reference afterwards.
 * Names are folded by normalize once at build time and queries are folded the same way, so both
 * sides compare alike. Skin tones are separate strings that withSkinTone splices into an entry.
 */
#include "composer/chat_emoji_catalog.h"

#include <QHash>
#include <QRegularExpression>
#include <array>

namespace kavelin::message {

namespace {

struct ChatEmojiRow {
    const char8_t *emoji;
    const char8_t *name;
    bool hasSkinTone;
    ChatEmojiCategory category;
};

constexpr ChatEmojiRow kChatEmojiRows[] = {
#include "composer/chat_emoji_catalog_rows.inc"
};

// searchNames[i] is the folded name of all[i], so the two lists must grow together; categories is
// indexed by the enum's value.
struct ChatEmojiTable {
    QList<ChatEmojiEntry> all;
    QList<QString> searchNames;
    std::array<QList<ChatEmojiEntry>, 9> categories;
};

const ChatEmojiTable &chatEmojiTable() {
    static const ChatEmojiTable table = []() {
        ChatEmojiTable t;
        t.all.reserve(int(std::size(kChatEmojiRows)));
        t.searchNames.reserve(int(std::size(kChatEmojiRows)));
        for (const ChatEmojiRow &row : kChatEmojiRows) {
            ChatEmojiEntry entry{QString::fromUtf8(row.emoji), QString::fromUtf8(row.name), row.hasSkinTone};
            // normalize must not reach for the table: it runs while the static is still being
            // initialised.
            t.searchNames.append(ChatEmojiCatalog::normalize(entry.name));
            t.categories[std::size_t(row.category)].append(entry);
            t.all.append(std::move(entry));
        }
        return t;
    }();
    return table;
}

} // namespace

const QStringList &chatEmojiSkinTones() {
    static const QStringList tones = []() {
        QStringList out;
        for (char32_t c = 0x1F3FB; c <= 0x1F3FF; ++c) out.append(QString::fromUcs4(&c, 1));
        return out;
    }();
    return tones;
}

bool isChatEmojiSkinTone(const QString &tone) { return chatEmojiSkinTones().contains(tone); }

ChatEmojiEntry withSkinTone(const ChatEmojiEntry &entry, const QString &tone) {
    // The two units are the surrogate pair of a character such as U+1F44D: the tone lands right
    // after it and before any joiner or selector that follows. An empty tone returns the same
    // text.
    const qsizetype head = qMin<qsizetype>(2, entry.emoji.size());
    return ChatEmojiEntry{entry.emoji.left(head) + tone + entry.emoji.mid(head), entry.name, entry.hasSkinTone};
}

const QList<ChatEmojiEntry> &ChatEmojiCatalog::all() { return chatEmojiTable().all; }

const QList<ChatEmojiEntry> &ChatEmojiCatalog::inCategory(ChatEmojiCategory category) {
    return chatEmojiTable().categories[std::size_t(category)];
}

QString ChatEmojiCatalog::normalize(const QString &text) {
    QString out = text.toLower();
    for (QChar &c : out) {
        switch (c.unicode()) {
        case u'à': case u'â': case u'ä': c = u'a'; break;
        case u'é': case u'è': case u'ê': case u'ë': c = u'e'; break;
        case u'î': case u'ï': c = u'i'; break;
        case u'ô': case u'ö': c = u'o'; break;
        case u'ù': case u'û': case u'ü': c = u'u'; break;
        case u'ç': c = u'c'; break;
        default: break;
        }
    }
    return out;
}

QList<ChatEmojiEntry> ChatEmojiCatalog::search(const QString &query) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString raw = query.trimmed();
    const QStringList tokens = normalize(query).trimmed().split(spaces, Qt::SkipEmptyParts);
    const ChatEmojiTable &table = chatEmojiTable();
    QList<ChatEmojiEntry> matches;
    for (qsizetype i = 0; i < table.all.size(); ++i) {
        const ChatEmojiEntry &entry = table.all[i];
        // Compared before folding, so a pasted emoji finds itself.
        bool match = entry.emoji == raw;
        if (!match) {
            // Words are matched as substrings and all must be found: "cha noi" fits a name holding
            // "chat noir". A blank query has no words, so it matches every row.
            match = true;
            for (const QString &token : tokens)
                if (!table.searchNames[i].contains(token)) {
                    match = false;
                    break;
                }
        }
        if (match) matches.append(entry);
    }
    return matches;
}

} // namespace kavelin::message
