/*
 * Derives the one-line French preview of a conversation's last message. previewSeedText supplies
 * the stored text or, when that is blank, a small JSON object of type hints gathered from the row.
 * previewFromType takes that seed, lets its hints and the look of the text correct the given type,
 * and then picks a label, the text itself or nothing. The type tests compare lower-case names, so
 * their input must be lower-cased first.
 */
#include "chat_models/inbox_conversation_preview.h"

#include "chat_values/support_inbox_last_type.h"
#include "runtime/json/json_lenient.h"

#include <QRegularExpression>
#include <cmath>

namespace kavelin::message::inbox_conversation_preview {

namespace {

bool isVoiceType(const QString &t) {
    return t == QLatin1String("voice") || t == QLatin1String("voice_note") || t == QLatin1String("audio")
           || t == QLatin1String("ptt") || t == QLatin1String("audio_message") || t == QLatin1String("voice_message");
}

bool isImageType(const QString &t) {
    return t == QLatin1String("image") || t == QLatin1String("photo") || t == QLatin1String("picture")
           || t == QLatin1String("image_message") || t == QLatin1String("photo_message") || t == QLatin1String("pic");
}

bool isVideoType(const QString &t) {
    return t == QLatin1String("video") || t == QLatin1String("video_message") || t == QLatin1String("clip");
}

// The "webp" test makes "image/webp" a sticker, which is why stickers have to be tested before
// images.
bool isStickerLike(const QString &t) {
    return !t.isEmpty() && (t == QLatin1String("sticker") || t.contains(QLatin1String("sticker")) || t.contains(QLatin1String("webp")));
}

bool isEmojiLike(const QString &t) {
    return !t.isEmpty() && (t == QLatin1String("emoji") || t == QLatin1String("emoticon") || t.contains(QLatin1String("emoji")));
}

// The type a payload hint stands for, or nothing when it matches no test.
std::optional<QString> typeOfHint(const QString &hint) {
    // The order matters where names overlap: "sticker_emoji" is a sticker because that test comes
    // first. "application/pdf" gives "pdf" through the substring test.
    if (isStickerLike(hint)) return QStringLiteral("sticker");
    if (hint == QLatin1String("reaction")) return QStringLiteral("reaction");
    if (isEmojiLike(hint)) return QStringLiteral("emoji");
    if (isVoiceType(hint)) return QStringLiteral("voice");
    if (isVideoType(hint)) return QStringLiteral("video");
    if (isImageType(hint)) return QStringLiteral("image");
    if (hint == QLatin1String("pdf") || hint.contains(QLatin1String("pdf"))) return QStringLiteral("pdf");
    if (hint == QLatin1String("file") || hint == QLatin1String("document")) return QStringLiteral("file");
    return std::nullopt;
}

// The joiner U+200D and the variation selector U+FE0F count too, so that emoji built from several
// code points pass as a whole.
bool isEmojiCodePoint(char32_t c) {
    return c == 0x00A9 || c == 0x00AE || (c >= 0x203C && c <= 0x3299) || (c >= 0x1F000 && c <= 0x1FAFF)
           || (c >= 0x1F1E6 && c <= 0x1F1FF) || c == 0x200D || c == 0xFE0F;
}

bool isOnlyEmoji(const QString &text) {
    bool any = false;
    // Goes by full code points, since most emoji lie above U+FFFF and take two QChars. Spaces are
    // skipped, and `any` keeps a blank text from counting as emoji.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c)) continue;
        if (!isEmojiCodePoint(c)) return false;
        any = true;
    }
    return any;
}

std::optional<QString> reactionEmoji(const QString &text) {
    // A JSON object is tried first, under "emoji" and then "reaction". Otherwise a text such as
    // "Reaction: 👍" gives what follows the colon or equals sign; an empty rest gives nothing.
    if (const json::DocumentResult object = json::readDocument(text.toUtf8()); object.root().isObject()) {
        for (const char *key : {"emoji", "reaction"}) {
            const json::View value = object.root()[key];
            if (value.isString()) {
                const QString found = value.string().trimmed();
                if (!found.isEmpty()) return found;
            }
        }
    }
    static const QRegularExpression pattern(QStringLiteral("^reaction[:=]\\s*(.*)$"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    const auto match = pattern.match(text);
    if (match.hasMatch()) {
        const QString rest = match.captured(1).trimmed();
        if (!rest.isEmpty()) return rest;
    }
    return std::nullopt;
}

// A customer's label stays bare and one's own gets the suffix: "0:07" becomes "0:07 envoyée".
// Labels that need the masculine form are written out by the caller instead.
QString sent(const QString &label, bool fromCustomer) {
    return fromCustomer ? label : label + QStringLiteral(" envoyée");
}

} // namespace

QString formatDuration(qint64 ms) {
    // Rounds to the nearest second before splitting, so a carry reaches the minutes: 59,600 ms
    // gives 60 s and "1:00". 65,000 ms gives "1:05" and 3,661,000 ms gives "1:01:01".
    const qint64 seconds = qint64(std::llround(double(ms) / 1000.0));
    const qint64 h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h == 0) return QString::number(m) + QLatin1Char(':') + two(s);
    return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

std::optional<QString> previewSeedText(const std::optional<QString> &lastText, json::View row) {
    // A text that is not blank is returned untouched, and the row's hints are then not looked at.
    if (lastText && !lastText->trimmed().isEmpty()) return lastText;
    struct Hint {
        const char *name;
        std::initializer_list<const char *> keys;
    };
    static const Hint hints[] = {
        {"type", {"last_type", "lastMessageType"}},
        {"message_type", {"message_type"}},
        {"wa_message_type", {"wa_message_type", "last_wa_message_type"}},
        {"mime_type", {"mime_type", "last_mime_type", "last_mime"}},
        {"mime", {"mime", "media_mime", "last_media_mime"}},
        {"media_type", {"media_type", "last_media_type"}},
        {"kind", {"kind", "last_kind"}},
    };
    // Built by hand so that the keys keep this order.
    QString encoded;
    for (const Hint &hint : hints) {
        for (const char *key : hint.keys) {
            const json::View value = row.member(key);
            // Within one hint the first key that is not null decides; if its text is blank or
            // "null" the hint is left out and its other keys are not tried.
            if (value.isNull()) continue;
            const QString text = json::lenient::text(value).trimmed();
            if (!text.isEmpty() && text.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0) {
                // Name and text go through the JSON writer so that quotes and backslashes are
                // escaped. last_type "media" with mime_type "image/webp" gives
                // {"type":"media","mime_type":"image/webp"}.
                encoded += (encoded.isEmpty() ? QStringLiteral("{") : QStringLiteral(","))
                           + QString::fromUtf8(json::dump(Json(hint.name))) + QLatin1Char(':')
                           + QString::fromUtf8(json::dump(Json(text)));
            }
            break;
        }
    }
    // Without a usable hint the result is the blank or missing text that came in.
    if (encoded.isEmpty()) return lastText;
    return encoded + QLatin1Char('}');
}

std::optional<QString> previewFromType(const std::optional<QString> &type, bool fromCustomer,
                                       const std::optional<QString> &seed, std::optional<qint64> durationMs) {
    const std::optional<QString> text = seed ? std::optional<QString>(seed->trimmed()) : std::nullopt;
    QString t = type ? type->trimmed().toLower() : QString();

    json::DocumentResult decoded;
    // Only a text in braces is parsed. One that fails to parse, such as "{hello}", is treated as
    // ordinary text.
    if (text && text->startsWith(QLatin1Char('{')) && text->endsWith(QLatin1Char('}'))) decoded = json::readDocument(text->toUtf8());
    // Only an object is a payload.
    const bool payload = decoded.root().isObject();
    if (payload) {
        // The first hint that names a known type replaces the given one. In
        // {"type":"media","mime_type":"image/webp"} "media" matches nothing, so the second key
        // decides and the type becomes "sticker".
        for (const char *key : {"type", "message_type", "wa_message_type", "mime_type", "mime", "media_type", "kind", "format"}) {
            const json::View value = decoded.root()[key];
            if (value.isNull()) continue;
            const QString hint = json::lenient::text(value).trimmed().toLower();
            if (hint.isEmpty()) continue;
            if (const auto matched = typeOfHint(hint)) {
                t = *matched;
                break;
            }
        }
    }
    const bool tIsNothing = t.isEmpty();

    if (text) {
        // A known sticker or emoji label corrects only an empty, related or image type, so a voice
        // message keeps its type. A text made of emoji alone overrides other types but leaves a
        // reaction a reaction.
        if (isSupportInboxStickerLabel(*text)) {
            if (tIsNothing || isStickerLike(t) || isImageType(t)) t = QStringLiteral("sticker");
        } else if (isSupportInboxEmojiLabel(*text)) {
            if (tIsNothing || t == QLatin1String("reaction") || isEmojiLike(t) || isImageType(t)) t = QStringLiteral("emoji");
        } else if (isOnlyEmoji(*text) && t != QLatin1String("reaction") && t != QLatin1String("emoji")) {
            t = QStringLiteral("emoji");
        }
    }

    const bool plainText = text && !text->isEmpty() && !payload;
    // Stickers, images and videos show their label even when a caption exists, so these tests must
    // stand before the one that returns plain text.
    if (isStickerLike(t)) return fromCustomer ? QStringLiteral("Sticker reçu") : QStringLiteral("Sticker envoyé");
    if (isImageType(t)) return fromCustomer ? QStringLiteral("Image reçue") : QStringLiteral("Image envoyée");
    if (isVideoType(t)) return fromCustomer ? QStringLiteral("Vidéo reçue") : QStringLiteral("Vidéo envoyée");
    // For other types the text itself is the preview, a voice message's included. Past this line,
    // plain text is left only for reactions and emoji.
    if (t != QLatin1String("reaction") && t != QLatin1String("emoji") && plainText) return text;
    if (isVoiceType(t)) {
        // A missing, zero or negative duration shows "Note vocale"; 7000 ms from the customer
        // shows "0:07".
        const QString label = durationMs && *durationMs >= 1 ? formatDuration(*durationMs) : QStringLiteral("Note vocale");
        return sent(label, fromCustomer);
    }
    if (t == QLatin1String("button")) return sent(plainText ? *text : QStringLiteral("Réponse bouton"), fromCustomer);
    if (t == QLatin1String("pdf")) return fromCustomer ? QStringLiteral("PDF reçu") : QStringLiteral("PDF envoyé");
    if (t == QLatin1String("file") || t == QLatin1String("document"))
        return fromCustomer ? QStringLiteral("Fichier reçu") : QStringLiteral("Fichier envoyé");
    if (t == QLatin1String("reaction")) {
        // The payload text is searched as well, so {"type":"reaction","emoji":"👍"} from the
        // customer gives "Réaction 👍".
        const auto emoji = text ? reactionEmoji(*text) : std::nullopt;
        return sent(emoji ? QStringLiteral("Réaction ") + *emoji : QStringLiteral("Réaction"), fromCustomer);
    }
    if (t == QLatin1String("emoji")) {
        QString label = QStringLiteral("Emoji");
        // A text that already is an emoji label is not prefixed again; "👍" from the customer
        // becomes "Emoji 👍".
        if (plainText) label = isSupportInboxEmojiLabel(*text) ? *text : QStringLiteral("Emoji ") + *text;
        return sent(label, fromCustomer);
    }
    // A payload of a type without a label gives nothing, which keeps raw JSON out of the list.
    // Otherwise only an empty or missing text is left to return.
    if (payload) return std::nullopt;
    return text;
}

} // namespace kavelin::message::inbox_conversation_preview
