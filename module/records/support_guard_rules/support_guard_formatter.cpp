/*
 * Finds support guard codes in backend error texts and turns them into French messages that can
 * name the blocking conversation. Parsing matches a text against one table of codes and takes the
 * id after the colon; the message lookup accepts that code and adds a label, or the id when there
 * is no label. The exception holds the same code and id and writes them in the "CODE:id" form that
 * parsing reads. A separate path reads an inbox row into a summary and formats it as such a label.
 * Nothing here keeps state between calls.
 */
#include "support_guard_rules/support_guard_formatter.h"

#include <QDate>
#include <QStringList>
#include <array>

namespace kavelin::message {

namespace {

struct SupportGuardEntry {
    const char *code;
    const char *message;
};

// Shared by the four workspace codes in guardMessageOf, so their wording changes in one place.
const QString workspaceReplyDenied = QStringLiteral("Votre compte n'est pas autorisé à répondre dans ce workspace.");

// The order decides which code wins when a text holds several, whatever their position in the
// text. A code listed here also needs a branch in guardMessageOf, or guardUserMessage shows the
// bare code.
const std::array<const char *, 16> &supportGuardCodes() {
    static const std::array<const char *, 16> codes = {
        "OLDER_PENDING_CONVERSATION_FIRST", "OLDER_UNASSIGNED_PENDING_FIRST", "REPLY_REQUIRES_ASSIGNMENT",
        "ALREADY_ASSIGNED", "CONVERSATION_CLOSED", "AGENT_OFF_SHIFT", "WHATSAPP_WINDOW_EXPIRED",
        "MESSENGER_WINDOW_EXPIRED", "WORKSPACE_REPLY_DENIED", "WORKSPACE_CONVERSATION_REPLY_DENIED",
        "WORKSPACE_REPLY_AGENT_NOT_FOUND", "WORKSPACE_REPLY_AUTO_ASSIGN_FAILED", "NOT_A_PARTICIPANT",
        "RECIPIENT_BLOCKED", "VOICE_FORMAT_INVALID", "WA_SEND_FAILED"};
    return codes;
}

// Compares exactly, so the caller upper-cases first. An unknown code gives an empty string, which
// guardUserMessage takes as the sign to return the code itself.
QString guardMessageOf(const QString &code) {
    if (code == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST"))
        return QStringLiteral("Répondez d'abord à la conversation client la plus ancienne avant de continuer.");
    if (code == QLatin1String("OLDER_UNASSIGNED_PENDING_FIRST"))
        return QStringLiteral("Attribuez et traitez d’abord la conversation client la plus ancienne.");
    if (code == QLatin1String("REPLY_REQUIRES_ASSIGNMENT"))
        return QStringLiteral("Vous devez vous attribuer cette conversation avant de répondre.");
    if (code == QLatin1String("ALREADY_ASSIGNED"))
        return QStringLiteral("Cette conversation est actuellement attribuée à un autre agent.");
    if (code == QLatin1String("CONVERSATION_CLOSED")) return QStringLiteral("Cette conversation est fermée.");
    if (code == QLatin1String("AGENT_OFF_SHIFT")) return QStringLiteral("Vous êtes hors shift Kavelin.");
    if (code == QLatin1String("WHATSAPP_WINDOW_EXPIRED"))
        return QStringLiteral("Fenêtre WhatsApp de 24 h expirée. Utilisez un modèle approuvé pour reprendre la conversation.");
    if (code == QLatin1String("MESSENGER_WINDOW_EXPIRED"))
        return QStringLiteral("Fenêtre Messenger de 24 h expirée. Attendez un nouveau message du client.");
    if (code == QLatin1String("WORKSPACE_REPLY_DENIED") || code == QLatin1String("WORKSPACE_CONVERSATION_REPLY_DENIED") ||
        code == QLatin1String("WORKSPACE_REPLY_AGENT_NOT_FOUND") || code == QLatin1String("WORKSPACE_REPLY_AUTO_ASSIGN_FAILED"))
        return workspaceReplyDenied;
    if (code == QLatin1String("NOT_A_PARTICIPANT"))
        return QStringLiteral("Vous n'êtes pas autorisé à envoyer un message dans cette conversation.");
    if (code == QLatin1String("RECIPIENT_BLOCKED")) return QStringLiteral("Impossible d'envoyer : destinataire bloqué.");
    if (code == QLatin1String("VOICE_FORMAT_INVALID")) return QStringLiteral("Note vocale invalide (OGG/Opus requis).");
    if (code == QLatin1String("WA_SEND_FAILED")) return QStringLiteral("Échec d'envoi WhatsApp. Réessayez.");
    return {};
}

} // namespace

// The whole text must be a code, in any letter case: "already_assigned" passes,
// "ALREADY_ASSIGNED:42" does not.
bool SupportGuardFormatter::isGuardCode(const QString &text) {
    if (text.isEmpty()) return false;
    const QString upper = text.toUpper();
    for (const char *code : supportGuardCodes())
        if (upper == QLatin1String(code)) return true;
    return false;
}

std::optional<SupportGuardInfo> SupportGuardFormatter::parseGuardInfo(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    const QString upper = text.toUpper();
    QString code;
    for (const char *candidate : supportGuardCodes()) {
        if (upper.contains(QLatin1String(candidate))) {
            code = QLatin1String(candidate);
            break;
        }
    }
    if (code.isEmpty()) return std::nullopt;
    SupportGuardInfo info{code, std::nullopt};
    // Searches the original text, not the upper-cased one, so the id keeps its letter case. In
    // "Error: ALREADY_ASSIGNED: c42" the code starts at 7, its 16 characters and the colon are
    // skipped, and trimming leaves "c42".
    const qsizetype at = text.indexOf(code + QLatin1Char(':'));
    if (at >= 0) {
        const QString rest = text.mid(at + code.size() + 1).trimmed();
        if (!rest.isEmpty()) info.blockerConversationId = rest;
    }
    // Second try, for a code not written in upper case: it must be all that stands before the
    // first colon. "already_assigned:a:b" gives "a:b", because the remaining parts are joined
    // again with their colons.
    if (!info.blockerConversationId) {
        QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() > 1 && parts.first().toUpper() == code) {
            parts.removeFirst();
            const QString rest = parts.join(QLatin1Char(':')).trimmed();
            if (!rest.isEmpty()) info.blockerConversationId = rest;
        }
    }
    return info;
}

std::optional<QString> SupportGuardFormatter::parseGuardCode(const QString &text) {
    const auto info = parseGuardInfo(text);
    if (!info) return std::nullopt;
    return info->code;
}

QString SupportGuardFormatter::guardUserMessage(const QString &code, const std::optional<QString> &blockerConversationId,
                                                const std::optional<QString> &blockerLabel) {
    const QString upper = code.toUpper();
    const QString message = guardMessageOf(upper);
    if (message.isEmpty()) return upper;
    std::optional<QString> label;
    // The label is preferred to the id. Only the two codes tested below show either of them; for
    // the others both are ignored.
    if (blockerLabel && !blockerLabel->isEmpty()) label = blockerLabel;
    else if (blockerConversationId && !blockerConversationId->trimmed().isEmpty()) label = blockerConversationId;
    if (label && upper == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST"))
        return message + QStringLiteral("\nConversation bloquante : \"") + *label + QLatin1Char('"');
    if (label && upper == QLatin1String("OLDER_UNASSIGNED_PENDING_FIRST"))
        return message + QStringLiteral("\nConversation non attribuée bloquante : \"") + *label + QLatin1Char('"');
    return message;
}

// A padded id is trimmed, so ALREADY_ASSIGNED with " 42 " gives "ALREADY_ASSIGNED:42". A blank id
// leaves the code alone, without a trailing colon.
QString SupportGuardFormatter::normalizeLastError(const std::optional<QString> &blockerConversationId, const QString &code) {
    if (blockerConversationId && !blockerConversationId->trimmed().isEmpty())
        return code + QLatin1Char(':') + blockerConversationId->trimmed();
    return code;
}

namespace {

// A value that is not a string is kept as its JSON text, so a numeric id 42 becomes "42". Null is
// absent, while an empty string stays present.
std::optional<QString> guardText(json::View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isString()) return value.string();
    return QString::fromUtf8(json::dump(value));
}

std::optional<Instant> guardTime(json::View value) {
    const std::optional<QString> text = guardText(value);
    if (!text) return std::nullopt;
    return Instant::parseIso8601(*text, Instant::MissingOffset::local);
}

} // namespace

// _what is built by text(), which reads _code and _blockerConversationId, so it must stay declared
// after both: members are initialised in declaration order. Keeping the string lets what() return
// a pointer that lives as long as the exception.
SupportGuardException::SupportGuardException(QString code, std::optional<QString> blockerConversationId,
                                             std::optional<QString> blockerLabel)
    : _code(std::move(code)), _blockerConversationId(std::move(blockerConversationId)),
      _blockerLabel(std::move(blockerLabel)), _what(text().toStdString()) {}

// Unlike normalizeLastError, this writes the id as held: one that is present but empty gives
// "CODE:".
QString SupportGuardException::text() const {
    return _blockerConversationId ? _code + QLatin1Char(':') + *_blockerConversationId : _code;
}

SupportGuardException SupportGuardException::copyWith(std::optional<QString> blockerLabel) const {
    return SupportGuardException(_code, _blockerConversationId, std::move(blockerLabel));
}

SupportBlockerSummary SupportBlockerSummary::fromMap(json::View row) {
    SupportBlockerSummary summary;
    // The second key is read only when the first is null; an empty "conv_id" still wins. The
    // activity time below is chosen the same way.
    const json::View id = row["conv_id"].isNull() ? row["conversation_id"] : row["conv_id"];
    summary.conversationId = guardText(id).value_or(QString());
    summary.displayName = guardText(json::member(row, "display_name"));
    summary.lastMessageAt = guardTime(json::member(row, "last_message_at"));
    const json::View activity = row["last_created_at"].isNull() ? row["last_time"] : row["last_created_at"];
    summary.lastActivityAt = guardTime(activity);
    summary.lastText = guardText(json::member(row, "last_text"));
    return summary;
}

std::optional<QString> SupportGuardFormatter::formatBlockerLabel(const SupportBlockerSummary &summary, Instant now,
                                                                 const QTimeZone &zone) {
    const QString lastText = summary.lastText.value_or(QString()).trimmed();
    if (!lastText.isEmpty()) return lastText;
    const std::optional<Instant> at = summary.lastMessageAt ? summary.lastMessageAt : summary.lastActivityAt;
    const QString name = summary.displayName.value_or(QString()).trimmed();
    // Without a time only the name can serve as the label, and a blank name gives none.
    if (!at) return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    const QDateTime local = at->toZone(zone);
    const QDate today = now.toZone(zone).date();
    // Counts calendar days in the given zone, not elapsed hours: a message from 23:50 seen at
    // 00:10 the next day gives 1, hence "Hier à 23:50".
    const qint64 days = local.date().daysTo(today);
    const QString time = local.toString(QStringLiteral("HH:mm"));
    static const char *const kWeekdays[] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
    QString label;
    if (days == 0) label = time;
    else if (days == 1) label = QStringLiteral("Hier à ") + time;
    else if (days == 2) label = QStringLiteral("Avant-hier à ") + time;
    else if (days > 6) label = local.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" à ") + time;
    else label = QString::fromLatin1(kWeekdays[local.date().dayOfWeek() - 1]) + QStringLiteral(" à ") + time;
    if (!name.isEmpty()) label += QStringLiteral(" (") + name + QLatin1Char(')');
    return label;
}

} // namespace kavelin::message
