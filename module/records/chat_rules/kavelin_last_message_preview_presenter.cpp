/*
 * Reduces the text and type of a conversation's last message to one line. The text is cleaned and,
 * if it is a JSON object, read as a payload; type hints from the caller and the payload are then
 * matched against a fixed priority of kinds. visibleText looks for words worth showing, and
 * present chooses between those words and the label of the kind. The steps must run in that order,
 * since the kind decides which texts count as mere labels.
 */
#include "chat_rules/kavelin_last_message_preview_presenter.h"

#include "chat_values/json_values.h"
#include "runtime/json/json_document.h"
#include "runtime/text/text.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::message {

namespace preview_detail {

enum class Kind { sticker, image, video, voice, audio, document, pdf, file, contact, location, reaction, interactive,
                  templ, deleted, unsupported, text };

constexpr int kMaxPayloadDepth = 32;

QString collapsed(const QString &value) {
    static const QRegularExpression runs = text::unicodeRegex(QStringLiteral("\\s+"));
    QString result = value;
    result.replace(runs, QStringLiteral(" "));
    return result.trimmed();
}

// Gives nothing for blank text and for the word "null" in any case, so a null that was turned into
// text upstream never reaches the preview.
std::optional<QString> cleaned(const QString &value) {
    const QString result = collapsed(value);
    if (result.isEmpty() || result.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return result;
}

// Lowercases and replaces é, è, ê and ç so that French labels compare with plain ASCII: "Réaction"
// becomes "reaction" and "Sticker reçu" becomes "sticker recu". Other accents are left in place.
QString folded(const QString &value) {
    QString result = value.trimmed().toLower();
    result.replace(QChar(0xE9), QLatin1Char('e')).replace(QChar(0xE8), QLatin1Char('e')).replace(QChar(0xEA), QLatin1Char('e'));
    result.replace(QChar(0xE7), QLatin1Char('c'));
    return result;
}

bool isStickerLabel(const QString &value) {
    const QString v = folded(value);
    // The trailing space in the prefix test matters: "sticker reçu" is a label, but "stickers" is
    // ordinary text.
    return v == QLatin1String("sticker") || v == QLatin1String("[sticker]") || v.startsWith(QLatin1String("sticker "));
}

bool isReactionLabel(const QString &value) {
    const QString v = folded(value);
    return v == QLatin1String("reaction") || v == QLatin1String("[reaction]") || v.startsWith(QLatin1String("reaction "));
}

bool isGenericPlaceholder(const QString &value) {
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("nouveau message") || v == QLatin1String("new message") || v == QLatin1String("[message]")
           || v == QLatin1String("message");
}

// Text and numbers only: a map or list under a hint key says nothing about the kind.
std::optional<QString> hintText(json::View value) {
    if (!value.isString() && !value.isNumber()) return std::nullopt;
    return cleaned(json_values::text(value));
}

// Appends the type-like values of the payload and of its nested media, outer level first. Values
// are added without removing duplicates, which is harmless because inferKind only asks whether
// some hint matches.
void collectPayloadHints(json::View payload, QStringList &hints, int depth) {
    // Bounds the recursion for deeply nested media: depths 0 to 32 are read and anything deeper is
    // ignored.
    if (depth > kMaxPayloadDepth) return;
    for (const std::string_view key : {"type", "message_type", "wa_message_type", "wa_type", "mime_type", "mime",
                                       "media_type", "attachment_type", "kind", "format", "content_type"}) {
        if (auto hint = hintText(payload.member(key))) hints.append(*hint);
    }
    const json::View media = payload.member("media");
    // An array of media is represented by its first item alone, and only if that item is an
    // object, so a mixed album takes its hints from the first entry.
    if (media.isObject()) collectPayloadHints(media, hints, depth + 1);
    else if (media.isArray() && !media.empty() && (*media.items().begin()).isObject())
        collectPayloadHints(*media.items().begin(), hints, depth + 1);
}

bool oneOf(const QString &value, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (value == QLatin1String(word)) return true;
    return false;
}

// Picks one kind from all hints together. Priority follows the order of the tests, not the order
// of the hints, so moving a test changes the result for messages whose hints disagree.
Kind inferKind(const QStringList &rawHints, const std::optional<QString> &text) {
    QStringList hints;
    for (QString hint : rawHints) {
        hint = hint.toLower();
        // Removing the suffix lets "image_message" and "image" share one test. A hint made only of
        // the suffix becomes empty and is dropped.
        hint.remove(QStringLiteral("_message")).remove(QStringLiteral("-message"));
        if (!hint.isEmpty()) hints.append(hint);
    }
    const auto any = [&hints](auto test) {
        for (const QString &hint : hints)
            if (test(hint)) return true;
        return false;
    };
    if (any([](const QString &h) { return oneOf(h, {"deleted", "revoked"}); })) return Kind::deleted;
    if (any([](const QString &h) { return oneOf(h, {"unsupported", "unknown"}); })) return Kind::unsupported;
    // Runs before the image test because sticker files can be declared as images: the hints
    // "image" and "image/webp" together give sticker.
    if (any([](const QString &h) { return h.contains(QLatin1String("sticker")) || h.contains(QLatin1String("webp")); }))
        return Kind::sticker;
    if (text && isStickerLabel(*text)) return Kind::sticker;
    if (any([](const QString &h) { return h == QLatin1String("reaction"); })) return Kind::reaction;
    if (text && isReactionLabel(*text)) return Kind::reaction;
    // Voice comes before audio, so the hints "audio/ogg" and "ptt" give a voice note and not plain
    // audio.
    if (any([](const QString &h) { return oneOf(h, {"voice", "voice_note", "ptt", "voice_message", "audio_ptt"}); }))
        return Kind::voice;
    if (any([](const QString &h) {
            return oneOf(h, {"audio", "audio_message"}) || h.startsWith(QLatin1String("audio/"));
        }))
        return Kind::audio;
    if (any([](const QString &h) { return oneOf(h, {"video", "clip"}) || h.startsWith(QLatin1String("video/")); }))
        return Kind::video;
    if (any([](const QString &h) {
            return oneOf(h, {"image", "photo", "picture", "pic"}) || h.startsWith(QLatin1String("image/"));
        }))
        return Kind::image;
    // The specific kinds come before the "application/" prefix in the file test: "application/pdf"
    // is a pdf here, while "application/zip" reaches file.
    if (any([](const QString &h) { return h.contains(QLatin1String("pdf")); })) return Kind::pdf;
    if (any([](const QString &h) { return oneOf(h, {"document", "doc", "docx"}); })) return Kind::document;
    if (any([](const QString &h) {
            return oneOf(h, {"file", "attachment"}) || h.startsWith(QLatin1String("application/"));
        }))
        return Kind::file;
    if (any([](const QString &h) { return oneOf(h, {"contact", "contacts", "vcard"}); })) return Kind::contact;
    if (any([](const QString &h) { return oneOf(h, {"location", "localisation", "geo"}); })) return Kind::location;
    if (any([](const QString &h) { return oneOf(h, {"interactive", "button", "quick_reply", "list_reply"}); }))
        return Kind::interactive;
    if (any([](const QString &h) { return h == QLatin1String("template"); })) return Kind::templ;
    // Hints that match nothing, or no hints at all, mean plain text.
    return Kind::text;
}

// Finds the words a preview may show, or nothing if there are only placeholders. With a payload
// the raw text is never returned, since it is the JSON itself.
std::optional<QString> visibleText(json::View payload, const std::optional<QString> &text, Kind kind) {
    if (payload.exists()) {
        for (const std::string_view key : {"caption", "text", "body", "title", "button_text", "buttonText", "name"}) {
            const json::View value = payload.member(key);
            if (value.isNull()) continue;
            const auto candidate = cleaned(json_values::text(value));
            if (!candidate) continue;
            // The first non-blank key decides. A generic placeholder there ends the search, so
            // {"text":"Message","name":"Devis"} gives nothing and not "Devis".
            if (isGenericPlaceholder(*candidate)) return std::nullopt;
            return candidate;
        }
        return std::nullopt;
    }
    if (!text || isGenericPlaceholder(*text)) return std::nullopt;
    // A text that only names the kind is dropped because label already says it; without the
    // reaction test below, "Réaction" would be shown as "Réaction Réaction".
    if (kind == Kind::sticker && isStickerLabel(*text)) return std::nullopt;
    if (kind == Kind::reaction && isReactionLabel(*text)) return std::nullopt;
    return text;
}

// Gives the wording for a kind. Only reaction, interactive, template and text use the visible
// words; the other kinds ignore them, so a caption has to be handled by the caller.
QString label(Kind kind, bool fromCustomer, const std::optional<QString> &visible) {
    // The literals hold accented UTF-8, hence fromUtf8; a Latin-1 conversion would garble "reçu".
    const auto pick = [fromCustomer](const char *received, const char *sent) {
        return QString::fromUtf8(fromCustomer ? received : sent);
    };
    switch (kind) {
    case Kind::sticker: return pick("Sticker reçu", "Sticker envoyé");
    case Kind::image: return pick("Image reçue", "Image envoyée");
    case Kind::video: return pick("Vidéo reçue", "Vidéo envoyée");
    case Kind::voice: return pick("Note vocale reçue", "Note vocale envoyée");
    case Kind::audio: return pick("Audio reçu", "Audio envoyé");
    case Kind::document:
    case Kind::pdf: return pick("Document reçu", "Document envoyé");
    case Kind::file: return pick("Fichier reçu", "Fichier envoyé");
    case Kind::contact: return pick("Contact reçu", "Contact envoyé");
    case Kind::location: return pick("Localisation reçue", "Localisation envoyée");
    case Kind::reaction: return visible ? QStringLiteral("Réaction ") + *visible : QStringLiteral("Réaction");
    case Kind::interactive: return visible.value_or(QStringLiteral("Réponse interactive"));
    case Kind::templ: return visible.value_or(QStringLiteral("Template WhatsApp"));
    case Kind::deleted: return QStringLiteral("Message supprimé");
    case Kind::unsupported: return QStringLiteral("Message non supporté");
    case Kind::text: return visible.value_or(pick("Message reçu", "Message envoyé"));
    }
    // Reached only if kind holds a value outside the enumerators, since each one returns in the
    // switch.
    return pick("Message reçu", "Message envoyé");
}

} // namespace preview_detail

QString KavelinLastMessagePreviewPresenter::present(bool fromCustomer, const std::optional<QString> &lastText,
                                                    const std::optional<QString> &lastType) {
    namespace d = preview_detail;
    const auto text = lastText ? d::cleaned(*lastText) : std::nullopt;
    // An object text read as a document; the payload is absent for any other text.
    json::DocumentResult decoded;
    // The brace test avoids running the parser on ordinary messages. The text parsed is the
    // cleaned one, so runs of whitespace inside its strings are already collapsed to one space.
    if (text && text->startsWith(QLatin1Char('{')) && text->endsWith(QLatin1Char('}'))) decoded = json::readDocument(text->toUtf8());
    // A braced text that doesn't yield an object leaves the payload absent and is then treated as
    // plain text: "{bonjour}" is shown as written.
    const json::View payload = decoded.root().isObject() ? decoded.root() : json::View();
    QStringList hints;
    if (lastType) {
        if (auto hint = d::cleaned(*lastType)) hints.append(*hint);
    }
    if (payload.exists()) d::collectPayloadHints(payload, hints, 0);
    const d::Kind kind = d::inferKind(hints, text);
    const auto visible = d::visibleText(payload, text, kind);
    // These kinds always use their label, even with visible words: a contact payload carrying a
    // name still reads "Contact reçu". A reaction "👍" passes through label to become "Réaction 👍".
    // The remaining kinds prefer a caption or text and fall back to the label.
    switch (kind) {
    case d::Kind::sticker:
    case d::Kind::reaction:
    case d::Kind::contact:
    case d::Kind::location:
    case d::Kind::deleted:
    case d::Kind::unsupported: break;
    default:
        if (visible) return *visible;
    }
    return d::label(kind, fromCustomer, visible);
}

} // namespace kavelin::message
