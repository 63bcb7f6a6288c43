/*
 * Reads which message a row replies to, by internal id and by external id, and writes the two back
 * as metadata. Each id is taken from the first place that has a non-null value, then cleaned and
 * checked; one that fails the check is left unset instead of raising an error.
 */
#include "workspace_inbox/kavelin_workspace_message_quote.h"

#include <QRegularExpression>

namespace kavelin::workspace_inbox {

namespace {

// Accepts a string of 1 to 512 characters after trimming, with no "://" and no whitespace or
// control character inside. Everything else, numbers included, counts as no reference.
std::optional<QString> safeQuoteReference(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = json::string(value).trimmed();
    if (text.isEmpty() || text.size() > 512 || text.contains(QLatin1String("://"))) return std::nullopt;
    static const QRegularExpression unsafe(QStringLiteral("[\\s\\x{0}-\\x{1f}\\x{7f}]"));
    if (unsafe.match(text).hasMatch()) return std::nullopt;
    return text;
}

// Only null is passed over. An empty or malformed value in the row still wins, so the metadata
// behind it is not tried.
const Json &firstPresentQuoteValue(std::initializer_list<const Json *> values) {
    for (const Json *value : values)
        if (!value->is_null()) return *value;
    static const Json none;
    return none;
}

} // namespace

KavelinWorkspaceMessageQuote KavelinWorkspaceMessageQuote::fromRow(const Json &row) {
    const Json &metadata = json::member(row, "metadata");
    const Json &wa = json::member(metadata, "wa");
    const Json &context = json::member(wa, "context");
    KavelinWorkspaceMessageQuote quote;
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const Json &replyId = firstPresentQuoteValue({&json::member(row, "reply_to_message_id"),
                                        &json::member(metadata, "reply_to_message_id")});
    // The internal id must be a UUID and is lowercased, so that ids compare equal whatever their
    // case. The external id below keeps its case.
    if (auto reference = safeQuoteReference(replyId); reference && uuid.match(*reference).hasMatch())
        quote.replyToMessageId = reference->toLower();
    const Json &externalId = firstPresentQuoteValue({&json::member(row, "reply_to_external_message_id"),
                                           &json::member(metadata, "reply_to_external_message_id"),
                                           &json::member(context, "id")});
    quote.replyToExternalMessageId = safeQuoteReference(externalId);
    return quote;
}

// Unset ids are left out rather than written as null, so a quote without ids gives an empty
// object.
Json KavelinWorkspaceMessageQuote::toMetadata() const {
    Json map = Json::object();
    if (replyToMessageId) map["reply_to_message_id"] = *replyToMessageId;
    if (replyToExternalMessageId) map["reply_to_external_message_id"] = *replyToExternalMessageId;
    return map;
}

} // namespace kavelin::workspace_inbox
