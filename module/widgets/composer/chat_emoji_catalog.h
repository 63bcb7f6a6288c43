#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kavelin::message {

// The picker's tabs, in their order; the catalog holds no row for `recent`.
enum class ChatEmojiCategory { recent, smileys, animals, foods, activities, travel, objects, symbols, flags };

// One emoji as inserted into a message, with its French keywords (" | " between them; the first is
// its tooltip) and whether it accepts a skin-tone modifier. Entries are equal by their text alone.
struct ChatEmojiEntry {
    QString emoji;
    QString name;
    bool hasSkinTone = false;

    QString firstKeyword() const { return name.section(QStringLiteral(" | "), 0, 0); }
    bool operator==(const ChatEmojiEntry &other) const { return emoji == other.emoji; }
};

// The five emoji modifiers U+1F3FB … U+1F3FF; the default tone is an empty text.
const QStringList &chatEmojiSkinTones();
bool isChatEmojiSkinTone(const QString &tone);
// The entry with `tone` after its first two UTF-16 units (its first character outside the BMP).
ChatEmojiEntry withSkinTone(const ChatEmojiEntry &entry, const QString &tone);

// The built-in catalog (generated from Unicode's emoji lists and CLDR's French annotations), its
// accent folding and its keyword search. The flattened list and folded names are made once.
class ChatEmojiCatalog final {
public:
    static const QList<ChatEmojiEntry> &all();
    static const QList<ChatEmojiEntry> &inCategory(ChatEmojiCategory category);
    // Every entry whose text is the query, or whose folded keywords hold each of its words.
    static QList<ChatEmojiEntry> search(const QString &query);
    // Lower case, French accents folded (à â ä é è ê ë î ï ô ö ù û ü ç); ligatures stay.
    static QString normalize(const QString &text);
};

} // namespace kavelin::message
