/*
 * Finds support guard codes in error texts and turns them into French messages. parseGuardInfo()
 * takes the code and the blocking conversation out of a text, and guardUserMessage() words them
 * for the user. normalizeLastError() goes the other way and joins code and id into a form that
 * parseGuardInfo() can read. The code table drives recognition, while the wording sits in a
 * separate chain of comparisons.
 */
#include "message/chat/services/support_guard_formatter.h"

#include <QStringList>
#include <array>

namespace kavelin::message {

namespace {

struct SupportGuardEntry {
    const char *code;
    const char *message;
};

// Shared by the four workspace reply codes, which the user sees as one and the same refusal.
const QString workspaceReplyDenied = QStringLiteral("Votre compte n'est pas autorisé à répondre dans ce workspace.");

// The order sets the priority when a text holds several codes: "CONVERSATION_CLOSED,
// ALREADY_ASSIGNED" gives ALREADY_ASSIGNED, which stands earlier here. A new code also needs a
// branch in guardMessageOf(), or the user sees the bare code.
const std::array<const char *, 16> &supportGuardCodes() {
    static const std::array<const char *, 16> codes = {
        "OLDER_PENDING_CONVERSATION_FIRST", "OLDER_UNASSIGNED_PENDING_FIRST", "REPLY_REQUIRES_ASSIGNMENT",
        "ALREADY_ASSIGNED", "CONVERSATION_CLOSED", "AGENT_OFF_SHIFT", "WHATSAPP_WINDOW_EXPIRED",
        "MESSENGER_WINDOW_EXPIRED", "WORKSPACE_REPLY_DENIED", "WORKSPACE_CONVERSATION_REPLY_DENIED",
        "WORKSPACE_REPLY_AGENT_NOT_FOUND", "WORKSPACE_REPLY_AUTO_ASSIGN_FAILED", "NOT_A_PARTICIPANT",
        "RECIPIENT_BLOCKED", "VOICE_FORMAT_INVALID", "WA_SEND_FAILED"};
    return codes;
}

// Expects an upper-case code, as the comparisons are case-sensitive. An empty result tells
// guardUserMessage() that the code has no message.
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

// The whole text must be the code, in any letter case. "Error: ALREADY_ASSIGNED" fails here,
// though parseGuardCode() finds the code in it.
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
    // Searches the original text, not the upper-cased copy, so that the id keeps its letter case.
    // This finds only a code written in capitals: "Error ALREADY_ASSIGNED: 42" gives "42". All the
    // text after the colon is taken as the id.
    const qsizetype at = text.indexOf(code + QLatin1Char(':'));
    if (at >= 0) {
        const QString rest = text.mid(at + code.size() + 1).trimmed();
        if (!rest.isEmpty()) info.blockerConversationId = rest;
    }
    // Covers a code in other letter case, provided that it opens the text and a colon follows
    // directly. "already_assigned:a:b" splits into three parts; the first is dropped and the rest
    // rejoined, so the id "a:b" keeps its colon.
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

// Drops the blocking id and keeps the rules of parseGuardInfo().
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
    // A label that is not empty comes before the id. The id is trimmed only for the blank test and
    // is shown as given.
    if (blockerLabel && !blockerLabel->isEmpty()) label = blockerLabel;
    else if (blockerConversationId && !blockerConversationId->trimmed().isEmpty()) label = blockerConversationId;
    // Only the two codes about an older conversation name the blocker; for the others the label is
    // ignored.
    if (label && upper == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST"))
        return message + QStringLiteral("\nConversation bloquante : \"") + *label + QLatin1Char('"');
    if (label && upper == QLatin1String("OLDER_UNASSIGNED_PENDING_FIRST"))
        return message + QStringLiteral("\nConversation non attribuée bloquante : \"") + *label + QLatin1Char('"');
    return message;
}

// With " 42 " and ALREADY_ASSIGNED the result is "ALREADY_ASSIGNED:42"; with a missing or blank id
// the code stands alone.
QString SupportGuardFormatter::normalizeLastError(const std::optional<QString> &blockerConversationId, const QString &code) {
    if (blockerConversationId && !blockerConversationId->trimmed().isEmpty())
        return code + QLatin1Char(':') + blockerConversationId->trimmed();
    return code;
}

} // namespace kavelin::message
