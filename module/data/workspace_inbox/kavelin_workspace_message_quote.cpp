#include "workspace_inbox/kavelin_workspace_message_quote.h"

#include <QRegularExpression>

namespace kavelin::workspace_inbox {

namespace {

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
    const json::View metadata = json::member(row, "metadata");
    const json::View wa = json::member(metadata, "wa");
    const json::View context = json::member(wa, "context");
    KavelinWorkspaceMessageQuote quote;
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const json::View replyId = firstPresentQuoteValue({row.member("reply_to_message_id"), metadata.member("reply_to_message_id")});
    if (auto reference = safeQuoteReference(replyId); reference && uuid.match(*reference).hasMatch())
        quote.replyToMessageId = reference->toLower();
    const json::View externalId = firstPresentQuoteValue({row.member("reply_to_external_message_id"),
                                                         metadata.member("reply_to_external_message_id"), context.member("id")});
    quote.replyToExternalMessageId = safeQuoteReference(externalId);
    return quote;
}

Json KavelinWorkspaceMessageQuote::toMetadata() const {
    Json map = Json::object();
    if (replyToMessageId) map["reply_to_message_id"] = *replyToMessageId;
    if (replyToExternalMessageId) map["reply_to_external_message_id"] = *replyToExternalMessageId;
    return map;
}

} // namespace kavelin::workspace_inbox
