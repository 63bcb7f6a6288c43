/*
 * Turns the last message of a conversation into one preview line and paints it. The resolver picks
 * a kind from the message type and the cleaned text; the builder then chooses the icon, the French
 * wording and, for outgoing messages, the delivery mark. Painting works from that finished row,
 * and textRect shares its geometry, so the text box used for hit tests matches what is drawn. No
 * state is kept between calls apart from constant tables and patterns.
 */
#include "conversation_list/conversation_tile_preview.h"

#include "theme/kavelin_theme.h"
#include "text_rules/masking_rules.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::utils;

namespace tile_preview {

// The zero-width joiner U+200D and the variation selector U+FE0F count as emoji, because they
// occur inside composed ones: a red heart is U+2764 followed by U+FE0F and must pass as a whole.
bool isEmojiCodePoint(char32_t c) {
    return c == 0x00A9 || c == 0x00AE || (c >= 0x203C && c <= 0x3299) || (c >= 0x1F000 && c <= 0x1FAFF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF) || c == 0x200D || c == 0xFE0F;
}

// The comparison is exact and the options are read as Latin-1, so callers pass values already
// lower-cased and, where needed, stripped of accents. An empty option matches an empty value.
bool isOneOf(const QString &value, std::initializer_list<const char *> options) {
    for (const char *o : options)
        if (value == QLatin1String(o)) return true;
    return false;
}

bool startsWith(const QString &value, const char *prefix) {
    return value.startsWith(QLatin1String(prefix));
}

// Pads with a zero to at least two digits: 5 gives "05", while 123 stays "123".
QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The wordings contain accents, so they are decoded as UTF-8 rather than Latin-1.
QString received(bool r, const char *feminineOrPlain, const char *sent) {
    return QString::fromUtf8(r ? feminineOrPlain : sent);
}

} // namespace tile_preview

namespace ConversationTilePreviewResolver {

QString sanitize(const QString &text) {
    return text.simplified();
}

// Lower-casing comes first because the table lists lower-case letters only; "Réaction" becomes
// "reaction". The table matches single precomposed characters, so a letter followed by a separate
// combining accent keeps that accent.
QString normalizeMatch(const QString &text) {
    QString n = text.trimmed().toLower();
    static const std::pair<QChar, QChar> folds[] = {
        {u'é', u'e'}, {u'è', u'e'}, {u'ê', u'e'}, {u'ë', u'e'}, {u'à', u'a'}, {u'â', u'a'}, {u'ä', u'a'},
        {u'î', u'i'}, {u'ï', u'i'}, {u'ô', u'o'}, {u'ö', u'o'}, {u'ù', u'u'}, {u'û', u'u'}, {u'ü', u'u'},
        {u'ç', u'c'},
    };
    for (QChar &c : n)
        for (const auto &[from, to] : folds)
            if (c == from) c = to;
    return n;
}

bool looksEmojiOnly(const QString &text) {
    bool any = false;
    // Working on UCS-4 makes an emoji outside the basic plane one code point instead of two
    // surrogates, which the range check would reject.
    const QList<uint> points = text.toUcs4();
    for (uint p : points) {
        if (QChar::isSpace(p)) continue;
        any = true;
        if (!tile_preview::isEmojiCodePoint(char32_t(p))) return false;
    }
    // Stays false for empty or blank text, so a message without text is not taken for an emoji.
    return any;
}

// An empty type counts as text, so a message without a type gets the strict placeholder matching
// in resolve.
bool isTextType(const QString &messageType) {
    const QString ty = messageType.trimmed().toLower();
    return tile_preview::isOneOf(ty, {"", "text", "chat", "conversation", "extended_text", "extendedtextmessage",
                                     "template", "interactive", "button", "system"});
}

namespace {
// Expects text from normalizeMatch, which is why "[Image]" matches here. The whole text must equal
// the placeholder; "[image] devis" stays text.
std::optional<ConversationPreviewKind> fromPlaceholder(const QString &n) {
    using K = ConversationPreviewKind;
    if (n == QLatin1String("[note vocale]")) return K::voice;
    if (n == QLatin1String("[sticker]")) return K::sticker;
    if (n == QLatin1String("[emoji]")) return K::emoji;
    if (n == QLatin1String("[image]")) return K::image;
    if (n == QLatin1String("[video]")) return K::video;
    if (n == QLatin1String("[pdf]")) return K::pdf;
    if (n == QLatin1String("[fichier]") || n == QLatin1String("[file]")) return K::file;
    return std::nullopt;
}

// Looser matching for messages whose type is not text: bare words and leading words count too. The
// prefixes end in a space so that a longer word does not match: "image 3" is an image, "imagerie"
// is not. The order of the tests decides when several would match.
std::optional<ConversationPreviewKind> fromPreviewText(const QString &n) {
    using K = ConversationPreviewKind;
    using tile_preview::isOneOf;
    using tile_preview::startsWith;
    if (isOneOf(n, {"[note vocale]", "note vocale"}) || startsWith(n, "note vocale ") || n.contains(QLatin1String("voice")))
        return K::voice;
    if (isOneOf(n, {"[sticker]", "sticker"}) || startsWith(n, "sticker ")) return K::sticker;
    if (n == QLatin1String("[emoji]") || startsWith(n, "emoji ") || startsWith(n, "reaction ") ||
        n == QLatin1String("reaction") || looksEmojiOnly(n))
        return K::emoji;
    if (isOneOf(n, {"[image]", "image", "photo", "picture", "pic"}) || startsWith(n, "image ")) return K::image;
    if (isOneOf(n, {"[video]", "video", "clip"}) || startsWith(n, "video ")) return K::video;
    if (isOneOf(n, {"[pdf]", "pdf"}) || startsWith(n, "pdf ")) return K::pdf;
    if (isOneOf(n, {"[fichier]", "fichier", "[file]", "file"}) || startsWith(n, "fichier ") || startsWith(n, "file "))
        return K::file;
    return std::nullopt;
}
} // namespace

// The order sets the priority. Voice, sticker and emoji types win over any text; then the text is
// consulted; the image, video, pdf and file types come last. So type "document" with the text
// "[pdf]" gives pdf, while the same type with no text gives file.
ConversationPreviewKind resolve(const QString &sanitized, const QString &messageType) {
    using K = ConversationPreviewKind;
    using tile_preview::isOneOf;
    const QString ty = messageType.trimmed().toLower();
    const QString n = normalizeMatch(sanitized);
    if (isOneOf(ty, {"voice", "voice_note", "audio", "ptt", "audio_message", "voice_message"})) return K::voice;
    // A type such as "image/webp" is caught here as a sticker, before the image checks are
    // reached.
    if (ty.contains(QLatin1String("sticker")) || ty.contains(QLatin1String("webp"))) return K::sticker;
    if (isOneOf(ty, {"emoji", "emoticon", "reaction"}) || ty.contains(QLatin1String("emoji"))) return K::emoji;
    if (!n.isEmpty()) {
        // A text message keeps its words: "Image de marque" is no image.
        const auto kind = isTextType(ty) ? fromPlaceholder(n) : fromPreviewText(n);
        if (kind) return *kind;
    }
    if (isOneOf(ty, {"image", "image_message", "photo", "photo_message", "picture", "pic"})) return K::image;
    if (isOneOf(ty, {"video", "video_message", "clip"})) return K::video;
    if (ty.contains(QLatin1String("pdf"))) return K::pdf;
    if (isOneOf(ty, {"file", "document"})) return K::file;
    // An unknown type whose text gives no hint falls back to text, which build drops if the text
    // is empty.
    return K::text;
}

// A positive duration wins over any time written in the text. With 3,729,000 ms, s is 3729, h is 1
// and m is 62, so the label is "1:02:09"; 42,400 ms gives "0:42".
std::optional<QString> voiceDurationLabel(const QString &text, std::optional<qint64> durationMs) {
    if (durationMs && *durationMs > 0) {
        // Rounding to whole seconds happens before the split, so 59,500 ms becomes 60 s and reads
        // "1:00", never "0:60".
        const qint64 s = std::llround(double(*durationMs) / 1000.0);
        const qint64 h = s / 3600;
        // These are total minutes; the branch with hours reduces them modulo 60.
        const qint64 m = s / 60;
        const QString ss = tile_preview::twoDigits(s % 60);
        if (h == 0) return QString::number(m) + QLatin1Char(':') + ss;
        return QString::number(h) + QLatin1Char(':') + tile_preview::twoDigits(m % 60) + QLatin1Char(':') + ss;
    }
    // The optional last group is greedy, so "1:02:09" is captured whole rather than as "1:02".
    static const QRegularExpression pattern(QStringLiteral("(\\d{1,2}:\\d{2}(?::\\d{2})?)"));
    const auto match = pattern.match(text);
    if (match.hasMatch()) return match.captured(1);
    return std::nullopt;
}

} // namespace ConversationTilePreviewResolver

// "delivered" and "read" share the double tick, so the tone and the tooltip tell them apart.
std::optional<ConversationDeliveryIcon> ConversationDeliveryIcon::forStatus(const QString &status) {
    using I = ConversationTileIcon;
    using T = ConversationDeliveryIcon::Tone;
    if (status == QLatin1String("queued")) return ConversationDeliveryIcon{I::clock, QStringLiteral("Message en attente"), T::muted};
    if (status == QLatin1String("sending"))
        return ConversationDeliveryIcon{I::clock, QStringLiteral("Message en cours d’envoi"), T::muted};
    if (status == QLatin1String("sent")) return ConversationDeliveryIcon{I::singleTick, QStringLiteral("Message envoyé"), T::muted};
    if (status == QLatin1String("delivered"))
        return ConversationDeliveryIcon{I::doubleTick, QStringLiteral("Message livré"), T::muted};
    if (status == QLatin1String("read")) return ConversationDeliveryIcon{I::doubleTick, QStringLiteral("Message lu"), T::primary};
    if (status == QLatin1String("failed"))
        return ConversationDeliveryIcon{I::errorOutline, QStringLiteral("Échec de l’envoi"), T::error};
    return std::nullopt;
}

QColor ConversationDeliveryIcon::color(const KavelinColorScheme &scheme) const {
    switch (tone) {
    case Tone::primary: return scheme.primary;
    case Tone::error: return scheme.error;
    // The muted tone leaves the switch for the fallback below, which uses onSurface when the
    // scheme has no valid onSurfaceVariant.
    case Tone::muted: break;
    }
    return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
}

namespace ConversationTilePreviewBuilder {

// The text is empty by the time the voice branch runs, so the label there can come only from
// durationMs. In build the result is used for the text kind alone; the media kinds write their own
// wording.
QString shownText(ConversationPreviewKind kind, const QString &sanitized, std::optional<qint64> durationMs) {
    if (!sanitized.isEmpty()) return sanitized;
    if (kind == ConversationPreviewKind::voice)
        return ConversationTilePreviewResolver::voiceDurationLabel(sanitized, durationMs)
            .value_or(QStringLiteral("Note vocale"));
    return {};
}

// For a received message, empty text gives "Emoji reçu", "👍" gives "Emoji reçu 👍" and "Réaction 👍"
// gives "Emoji 👍". Text that already starts with "emoji " and any other wording come back
// unchanged.
QString emojiPreviewText(const QString &sanitized, bool received) {
    using ConversationTilePreviewResolver::looksEmojiOnly;
    using ConversationTilePreviewResolver::normalizeMatch;
    const QString r = sanitized.trimmed();
    const QString n = normalizeMatch(r);
    const QString word = received ? QStringLiteral("reçu") : QStringLiteral("envoyé");
    if (r.isEmpty() || tile_preview::isOneOf(n, {"[emoji]", "[reaction]", "reaction"})) return QStringLiteral("Emoji ") + word;
    if (n.startsWith(QLatin1String("emoji "))) return r;
    if (n.startsWith(QLatin1String("reaction "))) {
        // The tests run on the folded copy, but the word is removed from the original so that the
        // rest keeps its case and accents. The pattern therefore has to accept both é and e.
        static const QRegularExpression lead(QStringLiteral("^r[ée]action\\s*"), QRegularExpression::CaseInsensitiveOption);
        QString x = r;
        x.remove(lead);
        return QStringLiteral("Emoji ") + x;
    }
    if (looksEmojiOnly(r)) return QStringLiteral("Emoji ") + word + QLatin1Char(' ') + r;
    return r;
}

// The kind is resolved from the cleaned text and then drives everything else in the row. Only an
// empty text message gives no row; a media message without text still gets its fixed wording.
std::optional<ConversationTilePreviewRow> build(const ConversationTilePreviewInputs &inputs) {
    using K = ConversationPreviewKind;
    using I = ConversationTileIcon;
    const QString sanitized = ConversationTilePreviewResolver::sanitize(inputs.previewText);
    const K kind = ConversationTilePreviewResolver::resolve(sanitized, inputs.lastMessageType);
    const QString text = shownText(kind, sanitized, inputs.voiceDurationMs);
    const bool r = inputs.lastFromCustomer;

    ConversationTilePreviewRow row;
    row.kind = kind;
    row.received = r;
    // An incoming message carries no delivery mark, whatever its status says. An outgoing one with
    // a status outside the table has none either, and the geometry then reserves no space for it.
    if (!r) row.delivery = ConversationDeliveryIcon::forStatus(inputs.deliveryStatus);
    switch (kind) {
    case K::text:
        if (text.isEmpty()) return std::nullopt;
        row.text = text;
        row.maskable = true;
        row.tooltip = text;
        break;
    case K::voice: {
        row.icon = I::microphone;
        row.text = QStringLiteral("Note vocale ") + (r ? QStringLiteral("reçue") : QStringLiteral("envoyée"));
        // The duration may come from the preview itself: a received voice message with the text
        // "0:42" and no duration in ms reads "Note vocale reçue - 0:42".
        const auto duration = ConversationTilePreviewResolver::voiceDurationLabel(inputs.previewText, inputs.voiceDurationMs);
        if (duration) row.text += QStringLiteral(" - ") + *duration;
        break;
    }
    case K::image: row.icon = I::image; row.text = tile_preview::received(r, "Image reçue", "Image envoyée"); break;
    case K::video: row.icon = I::videoCamera; row.text = tile_preview::received(r, "Vidéo reçue", "Vidéo envoyée"); break;
    case K::sticker: row.icon = I::stickyNote; row.text = tile_preview::received(r, "Sticker reçu", "Sticker envoyé"); break;
    case K::emoji: row.icon = I::smilingFace; row.text = emojiPreviewText(sanitized, r); break;
    case K::pdf: row.icon = I::pdfDocument; row.text = tile_preview::received(r, "PDF reçu", "PDF envoyé"); break;
    case K::file: row.icon = I::paperClip; row.text = tile_preview::received(r, "Fichier reçu", "Fichier envoyé"); break;
    }
    return row;
}

// The clamp keeps the icon between 14.4 and 20.8 however far the scale goes; a scale of 2 still
// gives 20.8.
double iconSize(double t) {
    return 16 * std::clamp(t, 0.9, 1.3);
}

double arrowSize(double t) {
    return 15 * std::clamp(t, 0.9, 1.3);
}

namespace {
// The delivery and icon boxes stay empty when the row lacks them, so check the row before using
// either.
struct PreviewGeometry {
    QRectF delivery, icon, text, arrow;
};

// Places the parts from the left, pins the arrow to the right edge and gives the text what
// remains. With left 0, width 200, scale 1 and both icons, delivery starts at 0, the icon at 22,
// the text at 46 and the arrow at 185; the text is 185 - 6 - 46 = 133 wide.
PreviewGeometry previewGeometry(const QRectF &rect, const ConversationTilePreviewRow &row, double t) {
    PreviewGeometry g;
    const double is = iconSize(t);
    const double as = arrowSize(t);
    double x = rect.left();
    const double cy = rect.center().y();
    if (row.delivery) {
        g.delivery = QRectF(x, cy - is / 2, is, is);
        x += is + 6;
    }
    if (row.icon != ConversationTileIcon::none) {
        g.icon = QRectF(x, cy - is / 2, is, is);
        x += is + 8;
    }
    const double arrowLeft = rect.right() - as;
    g.arrow = QRectF(arrowLeft, cy - as / 2, as, as);
    // In a very narrow rectangle the icons can pass the arrow, so the width stops at 0 instead of
    // going negative.
    g.text = QRectF(x, rect.top(), std::max(0.0, arrowLeft - 6 - x), rect.height());
    return g;
}
} // namespace

QRectF textRect(const QRectF &rect, const ConversationTilePreviewRow &row, double t) {
    return previewGeometry(rect, row, t).text;
}

void paint(QPainter &painter, const QRectF &rect, const ConversationTilePreviewRow &row, const QFont &font,
           const std::optional<QColor> &textColor, const KavelinColorScheme &scheme, double t, bool masked) {
    const PreviewGeometry g = previewGeometry(rect, row, t);
    // This grey is used when the caller gives no text colour. It applies to the kind icon and the
    // text; the delivery mark takes its colour from its own tone.
    const QColor color = textColor.value_or(QColor(0x9E, 0x9E, 0x9E));
    if (row.delivery) ConversationTileIcons::paint(painter, row.delivery->icon, g.delivery, row.delivery->color(scheme));
    if (row.icon != ConversationTileIcon::none) ConversationTileIcons::paint(painter, row.icon, g.icon, color);

    // Keeps the font and pen set for the text from reaching the arrow or the caller's later
    // drawing.
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetricsF metrics(font);
    // Measured with the same font that draws the text, so the shortened line fits its box.
    QString shown = metrics.elidedText(row.text, Qt::ElideRight, g.text.width());
    // The mask covers what is visible of the first line only; the layout does not move.
    if (masked && row.maskable) shown = tutorialMaskWords(shown);
    painter.drawText(g.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();

    // The direction picks red or green, and the blend then brings in the scheme's surface at 0.08
    // opacity, so the final shade also depends on the theme.
    const QColor base = row.received ? QColor(0xE5, 0x39, 0x35) : QColor(0x43, 0xA0, 0x47);
    const QColor arrow = colors::blend(colors::withOpacity(scheme.surface, 0.08), base);
    ConversationTileIcons::paintArrow(painter, g.arrow, row.received, arrow);
}

} // namespace ConversationTilePreviewBuilder

} // namespace kavelin::message
