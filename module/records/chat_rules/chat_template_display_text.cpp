/*
 * Turns the stored text of a chat message into the text its bubble draws, changing it only when
 * strict patterns match and otherwise returning it untouched. chatTemplateBubbleDisplayText
 * decides the route: body-only templates pass through, ordinary messages go to plainChatText, and
 * template mirrors lose either a mirror title or a debug prelude. Each helper signals "not my
 * case" by returning its input, so callers can compare the result with the original to see whether
 * it acted.
 */
#include "chat_rules/chat_template_display_text.h"

#include "chat_models/message.h"
#include "chat_rules/chat_template_bubble_kind.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace kavelin::message {

namespace {

// Drops a known debug line and the blank line under it: "Template Mirlak - x\n\nBonjour" gives
// "Bonjour". A text that fails a check comes back as stored, with its CRLF line ends, because
// normalization works on a copy.
QString stripTemplateDebugPrelude(const QString &text) {
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    // The prelude, its blank separator and at least one body line make three lines, so the reads
    // of lines[1] and mid(2) below stay in range.
    if (lines.size() <= 2) return text;
    const QString first = lines.first().trimmed().toLower();
    const bool prelude = first.startsWith(QLatin1String("relance queue delay -"))
                         || first.startsWith(QLatin1String("template mirlak -"))
                         || first.startsWith(QLatin1String("template quendo -"))
                         || first.startsWith(QLatin1String("template whatsapp -"));
    // The blank second line is required as well as the prefix, so a real message that merely opens
    // with one of these phrases keeps its first line.
    if (!prelude || !lines[1].trimmed().isEmpty()) return text;
    QString rest = lines.mid(2).join(QLatin1Char('\n'));
    qsizetype start = 0;
    while (start < rest.size() && rest[start].isSpace()) ++start;
    return rest.mid(start);
}

bool isAutomatedRole(const QString &role) {
    const QString normalized = role.trimmed().toLower();
    return normalized == QLatin1String("assistant") || normalized == QLatin1String("system");
}

} // namespace

QString relanceTemplateDisplayText(bool automated, const Json &metadata, const QString &text) {
    if (!automated || templateBodyOnlyMetadata(metadata)) return text;
    // Collects the distinct names under both keys: the same name twice counts once, while two
    // different names leave the text alone because the title can't be checked against a single
    // template.
    QStringList names;
    for (const char *key : {"template_name", "meta_template_name"}) {
        const Json &value = json::member(metadata, key);
        if (!value.is_string()) continue;
        const QString name = json::string(value);
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    if (names.size() != 1) return text;
    static const QRegularExpression templateName(QStringLiteral("^norvane_relance_[a-z0-9_]+$"));
    static const QRegularExpression mirrorTitle(QStringLiteral("^Tovardine - [^\\r\\n]+ - (norvane_relance_[a-z0-9_]+)$"));
    if (!templateName.match(names.first()).hasMatch()) return text;
    const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
    if (lineBreak < 0) return text;
    // Trimming removes the "\r" of a CRLF line end, which would otherwise stop the pattern from
    // matching at its end anchor.
    const QRegularExpressionMatch title = mirrorTitle.match(text.left(lineBreak).trimmed());
    // The name at the end of the title must equal the one in the metadata, so a title that quotes
    // another template is kept.
    if (!title.hasMatch() || title.captured(1) != names.first()) return text;
    QString rest = text.mid(lineBreak + 1);
    const qsizetype next = rest.indexOf(QLatin1Char('\n'));
    // Removes at most one blank line after the title; further blank lines belong to the body and
    // stay.
    if (next >= 0 && rest.left(next).trimmed().isEmpty()) rest = rest.mid(next + 1);
    // A title with nothing but whitespace below it is shown whole, so the bubble isn't left empty.
    return rest.trimmed().isEmpty() ? text : rest;
}

QString plainChatText(const Message &message) {
    const QString text = message.text();
    // The provider type comes from the first non-empty source: the message field, then the
    // metadata, then the general message type.
    QString providerType = message.waMessageType().value_or(QString());
    if (providerType.isEmpty()) {
        const Json &fromMetadata = json::member(message.metadata(), "wa_message_type");
        providerType = fromMetadata.is_string() ? json::string(fromMetadata) : QString();
    }
    if (providerType.isEmpty()) providerType = message.type();
    providerType = providerType.trimmed().toLower();
    static const QRegularExpression unsupportedText(
        QStringLiteral("^\\[unsupported whatsapp message type:\\s*(unsupported|unknown)\\]$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    // Either the stored text is the bracketed placeholder, or it is blank and the type says
    // unsupported or unknown. A blank text of another type is not a placeholder and is returned as
    // it is.
    const bool placeholder = unsupportedText.match(trimmed).hasMatch()
                             || (trimmed.isEmpty()
                                 && (providerType == QLatin1String("unsupported") || providerType == QLatin1String("unknown")));
    if (message.channel().toLower() != QLatin1String("whatsapp") || message.fromUser() || !message.media().isEmpty()
        || !placeholder)
        return text;
    const Json &unsupported = json::member(json::member(message.metadata(), "wa"), "unsupported");
    for (const char *key : {"type", "raw_type"}) {
        const Json &kind = json::member(unsupported, key);
        if (kind.is_string() && json::string(kind) == QLatin1String("album"))
            return QStringLiteral("Album WhatsApp : les photos et vidéos reçues sont affichées séparément dans la "
                                  "conversation.");
    }
    return QStringLiteral("Message non transmis par WhatsApp. Son contenu n\u2019est pas disponible dans Kavelin.");
}

QString chatTemplateBubbleDisplayText(const Message &message) {
    if (templateBodyOnlyMetadata(message.metadata())) return message.text();
    if (!isTemplateMirrorMessage(message)) return plainChatText(message);
    const QString relance = relanceTemplateDisplayText(isAutomatedRole(message.senderRole()), message.metadata(), message.text());
    // A difference means the mirror title was removed, so the debug prelude is looked for only
    // when relanceTemplateDisplayText changed nothing.
    if (relance != message.text()) return relance;
    return stripTemplateDebugPrelude(message.text());
}

} // namespace kavelin::message
