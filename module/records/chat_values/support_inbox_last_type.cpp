/*
 * Settles one message type from many loose row fields by passes in a fixed order of priority. A
 * JSON row is wrapped as a look-up, the look-up fills slots in kKeys order, and the overload
 * taking the slots makes the decision. It finds the declared type first, then checks sticker
 * emoji, then label texts, and last runs the remaining type and MIME hints through a table of
 * tests. Values are trimmed and lower-cased on entry, which the comparisons further down depend
 * on.
 */
#include "chat_values/support_inbox_last_type.h"

#include "chat_values/json_values.h"

#include <QStringList>
#include <QVarLengthArray>
#include <iterator>

namespace kavelin::message {

namespace last_type_detail {

// Trimmed, lower-cased text; blank or "null" gives nothing.
std::optional<QString> normalised(json::View value) {
    if (!value.isString() && !value.isNumber()) return std::nullopt;
    const QString text = json_values::text(value).trimmed().toLower();
    if (text.isEmpty() || text == QLatin1String("null")) return std::nullopt;
    return text;
}

using RowMember = std::function<json::View(std::string_view)>;

std::optional<QString> normalisedKey(const RowMember &row, std::string_view key) {
    return normalised(row(key));
}

QString folded(const QString &value) {
    // Lower-casing comes before the accents, so a capital É is folded too: "Émoji" gives "emoji".
    QString result = value.trimmed().toLower();
    result.replace(QChar(0xE9), QLatin1Char('e')).replace(QChar(0xE8), QLatin1Char('e')).replace(QChar(0xEA), QLatin1Char('e'));
    result.replace(QChar(0xE7), QLatin1Char('c'));
    return result;
}

// folded() of a text that is trimmed and lower-cased already (normalised gives such): only the
// accents are left to fold, and most texts have none.
QString accentsFolded(const QString &value) {
    bool accented = false;
    for (const QChar c : value)
        if (c == QChar(0xE9) || c == QChar(0xE8) || c == QChar(0xEA) || c == QChar(0xE7)) {
            accented = true;
            break;
        }
    if (!accented) return value;
    QString result = value;
    result.replace(QChar(0xE9), QLatin1Char('e')).replace(QChar(0xE8), QLatin1Char('e')).replace(QChar(0xEA), QLatin1Char('e'));
    result.replace(QChar(0xE7), QLatin1Char('c'));
    return result;
}

// The prefix ends in a blank so that a label with something after it matches, as "sticker 12"
// does, while "stickers" does not.
bool isStickerFolded(const QString &v) {
    return v == QLatin1String("sticker") || v == QLatin1String("[sticker]") || v.startsWith(QLatin1String("sticker "));
}

// A label text that says "reaction" counts as an emoji here; the type "reaction" comes from the
// hints instead.
bool isEmojiFolded(const QString &v) {
    return v == QLatin1String("emoji") || v == QLatin1String("[emoji]") || v.startsWith(QLatin1String("emoji "))
           || v == QLatin1String("reaction") || v == QLatin1String("[reaction]") || v.startsWith(QLatin1String("reaction "));
}

// Expects lower-cased input, as normalised gives it: "Image/PNG" as typed would not match.
bool isImageType(const QString &value) {
    static const QStringList types{QStringLiteral("image"), QStringLiteral("photo"), QStringLiteral("picture"),
                                   QStringLiteral("pic"), QStringLiteral("image_message"), QStringLiteral("photo_message")};
    return types.contains(value) || value.startsWith(QLatin1String("image/"));
}

bool oneOf(const QString &value, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (value == QLatin1String(word)) return true;
    return false;
}

} // namespace last_type_detail

bool isSupportInboxStickerLabel(const QString &value) {
    return last_type_detail::isStickerFolded(last_type_detail::folded(value));
}

bool isSupportInboxEmojiLabel(const QString &value) {
    return last_type_detail::isEmojiFolded(last_type_detail::folded(value));
}

std::optional<QString> resolveSupportInboxLastType(const Json &row) {
    return resolveSupportInboxLastType([&row](std::string_view key) { return json::View(json::member(row, key)); });
}

std::optional<QString> resolveSupportInboxLastType(const std::function<json::View(std::string_view)> &row) {
    SupportLastTypeInputs inputs;
    // Slot i holds the value of key i, so the order of kKeys is part of the contract with the
    // overload below.
    for (std::size_t i = 0; i < std::size(SupportLastTypeInputs::kKeys); ++i) inputs.values[i] = row(SupportLastTypeInputs::kKeys[i]);
    return resolveSupportInboxLastType(inputs);
}

std::optional<QString> resolveSupportInboxLastType(const SupportLastTypeInputs &inputs) {
    namespace d = last_type_detail;
    // Places in SupportLastTypeInputs::kKeys.
    constexpr std::size_t kDeclared = 0, kDeclaredCount = 3, kStickerEmoji = 3, kLastStickerEmoji = 4, kTexts = 5,
                          kTextCount = 4, kHints = 9;
    // Slots 0 to 2 are declared types, 3 and 4 sticker emoji, 5 to 8 texts, and 9 to 20 further
    // hints. A key added or moved in kKeys must be matched in these constants, or values are read
    // in the wrong role.
    const auto &values = inputs.values;
    std::optional<QString> declared;
    for (std::size_t i = kDeclared; i < kDeclared + kDeclaredCount; ++i) {
        const json::View value = values[i];
        if (value.isNull()) continue;
        // The first slot that is not null decides, even when its text is blank: a blank last_type
        // beside a message_type of "image" leaves nothing declared.
        declared = d::normalised(value);
        break;
    }

    // A declared type such as "text" shuts out the label texts, so a customer who simply writes
    // "sticker" does not turn the message into one.
    const bool stickerTextAllowed = !declared || declared->contains(QLatin1String("sticker")) || d::isImageType(*declared);

    // A sticker emoji of its own makes the row a sticker; the texts can then match none.
    if (d::normalised(values[kStickerEmoji]) || d::normalised(values[kLastStickerEmoji])) return QStringLiteral("sticker");
    // The texts are read once, and their folded forms made once, for both the sticker and the
    // emoji passes (a sticker among them wins over an emoji before it).
    if (stickerTextAllowed) {
        std::optional<QString> folded[kTextCount];
        for (std::size_t i = 0; i < kTextCount; ++i)
            if (const auto text = d::normalised(values[kTexts + i])) folded[i] = d::accentsFolded(*text);
        for (const std::optional<QString> &text : folded)
            if (text && d::isStickerFolded(*text)) return QStringLiteral("sticker");
        for (const std::optional<QString> &text : folded)
            if (text && d::isEmojiFolded(*text)) return QStringLiteral("emoji");
    }

    QVarLengthArray<QString, 4> hints;
    // "text", the most common type, matches none of the passes below.
    if (declared && *declared != QLatin1String("text")) hints.append(*declared);
    for (std::size_t i = kHints; i < std::size(SupportLastTypeInputs::kKeys); ++i)
        if (auto value = d::normalised(values[i])) hints.append(std::move(*value));
    // With "text" declared and no further hint, "text" is returned from here.
    if (hints.isEmpty()) return declared;

    using Pass = bool (*)(const QString &);
    // The order of this table is the priority. "image" with the MIME type "image/webp" gives
    // "sticker", because "webp" is tested before the image pass; "audio" with "ptt" gives "voice".
    static const std::pair<const char *, Pass> passes[] = {
        {"sticker", [](const QString &h) { return h.contains(QLatin1String("sticker")) || h.contains(QLatin1String("webp")); }},
        {"reaction", [](const QString &h) { return h == QLatin1String("reaction"); }},
        {"emoji", [](const QString &h) { return h.contains(QLatin1String("emoji")); }},
        {"voice", [](const QString &h) { return d::oneOf(h, {"voice", "voice_note", "ptt", "voice_message", "audio_ptt"}); }},
        {"audio", [](const QString &h) { return h == QLatin1String("audio") || h.startsWith(QLatin1String("audio/")); }},
        {"video", [](const QString &h) {
             return d::oneOf(h, {"video", "video_message", "clip"}) || h.startsWith(QLatin1String("video/"));
         }},
        {"image", [](const QString &h) { return d::isImageType(h); }},
        {"pdf", [](const QString &h) { return h.contains(QLatin1String("pdf")); }},
        {"file", [](const QString &h) {
             // "application/pdf" does not reach this test, as the pdf pass before it has already
             // matched.
             return d::oneOf(h, {"file", "document"}) || h.startsWith(QLatin1String("application/"));
         }},
    };
    // Each pass looks at all the hints before the next pass starts, so a strong type in a late
    // hint beats a weaker one in the declared type.
    for (const auto &[type, matches] : passes)
        for (const QString &hint : hints)
            if (matches(hint)) return QString::fromLatin1(type);
    // No hint was recognised: a declared "location" is returned as it is, and without a declared
    // type the answer is nothing.
    return declared;
}

} // namespace kavelin::message
