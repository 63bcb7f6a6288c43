/*
 * Reads the reply references of a message out of JSON and writes them back. fromRow and fromParts
 * only collect candidates in order of preference; fromFound picks one for each reference and
 * checks it. The keys written by toMetadata are among those fromParts looks up in its metadata, so
 * a stored quote can be read by the same path.
 */
#include "workspace_inbox/kavelin_workspace_message_quote.h"

#include <QRegularExpression>

namespace kavelin::workspace_inbox {

namespace {

// Trimmed before the checks, so outer blanks are forgiven but inner ones are not: " A1 " gives
// "A1", "A 1" gives nothing.
std::optional<QString> safeQuoteReference(json::View value) {
    if (!value.isString()) return std::nullopt;
    const QString text = json::string(value).trimmed();
    if (text.isEmpty() || text.size() > 512 || text.contains(QLatin1String("://"))) return std::nullopt;
    static const QRegularExpression unsafe(QStringLiteral("[\\s\\x{0}-\\x{1f}\\x{7f}]"));
    if (unsafe.match(text).hasMatch()) return std::nullopt;
    return text;
}

json::View firstPresentQuoteValue(std::initializer_list<json::View> values) {
    for (const json::View value : values)
        if (!value.isNull()) return value;
    return {};
}

} // namespace

KavelinWorkspaceMessageQuote KavelinWorkspaceMessageQuote::fromRow(json::View row) {
    return fromParts(row.member("reply_to_message_id"), row.member("reply_to_external_message_id"), json::member(row, "metadata"));
}

KavelinWorkspaceMessageQuote KavelinWorkspaceMessageQuote::fromParts(json::View replyToMessageId,
                                                                     json::View replyToExternalMessageId, json::View metadata) {
    return fromFound({replyToMessageId, metadata.member("reply_to_message_id")},
                     {replyToExternalMessageId, metadata.member("reply_to_external_message_id"),
                      metadata.member("wa").member("context").member("id")});
}

KavelinWorkspaceMessageQuote KavelinWorkspaceMessageQuote::fromFound(std::initializer_list<json::View> replyToMessageId,
                                                                     std::initializer_list<json::View> replyToExternalMessageId) {
    KavelinWorkspaceMessageQuote quote;
    // The first candidate that is not null decides, even if it then fails the check: a column
    // holding the number 5 hides a valid UUID in the metadata.
    const json::View replyId = firstPresentQuoteValue(replyToMessageId);
    if (!replyId.isNull()) {
        static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}$"),
                                             QRegularExpression::CaseInsensitiveOption);
        // Upper-case UUIDs are accepted and lower-cased, so equal ids compare equal.
        if (auto reference = safeQuoteReference(replyId); reference && uuid.match(*reference).hasMatch())
            quote.replyToMessageId = reference->toLower();
    }
    const json::View externalId = firstPresentQuoteValue(replyToExternalMessageId);
    if (!externalId.isNull()) quote.replyToExternalMessageId = safeQuoteReference(externalId);
    return quote;
}

Json KavelinWorkspaceMessageQuote::toMetadata() const {
    Json map = Json::object();
    if (replyToMessageId) map["reply_to_message_id"] = *replyToMessageId;
    if (replyToExternalMessageId) map["reply_to_external_message_id"] = *replyToExternalMessageId;
    return map;
}

} // namespace kavelin::workspace_inbox
