/*
 * Recognises support-AI messages by the identity in their metadata and extracts that identity in
 * minimal form. Origin and schema version are checked first, then the automation kind; queue
 * payments must also show the receipt kind and a well-formed attempt id. The overloads taking a
 * Message apply the same tests to its metadata, so both forms agree.
 */
#include "chat_models/support_ai_identity.h"

#include "chat_models/message.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace {

// The value must be a string and equal to the last character; case and blanks are not forgiven.
bool textIs(json::View map, std::string_view key, const char *expected) {
    const json::View value = json::member(map, key);
    return value.isString() && value.text() == expected;
}

bool hasSupportAiSchema(json::View map) {
    const json::View version = json::member(map, "support_ai_schema_version");
    return textIs(map, "message_origin", "support_ai") && version.integer() == 1;
}

// Anchored at both ends: a trailing line break does not pass.
bool isAttemptId(json::View value) {
    // Hexadecimal digits in groups of 8-4-4-4-12, in either case; the version digit of the UUID is
    // not checked.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}")));
    return value.isString() && pattern.match(json::string(value)).hasMatch();
}

} // namespace

bool isSupportAiReply(json::View metadata) {
    return hasSupportAiSchema(metadata) && textIs(metadata, "automation_kind", "support_ai_reply");
}

bool isSupportAiReply(const Message &message) {
    return isSupportAiReply(message.metadata());
}

// The whole envelope must hold: one missing or malformed field makes the message no queue payment.
bool hasQueuePaymentDispatchEnvelope(json::View value) {
    if (!value.isObject() || !hasSupportAiSchema(value)) return false;
    return textIs(value, "automation_kind", "support_ai_queue_payment")
           && textIs(value, "support_ai_receipt_kind", "provider_acceptance")
           && isAttemptId(json::member(value, "support_ai_queue_payment_attempt_id"));
}

bool isSupportAiQueuePayment(const Message &message) {
    return hasQueuePaymentDispatchEnvelope(message.metadata());
}

bool isSupportAiBubble(const Message &message) {
    return isSupportAiReply(message) || isSupportAiQueuePayment(message);
}

Json safeSupportAiIdentityMetadata(json::View value) {
    // The result is built from literals, never by copying the map, so other metadata cannot slip
    // through. The attempt id is the one value taken over, after its pattern has matched.
    if (!value.isObject() || !hasSupportAiSchema(value)) return Json::object();
    if (textIs(value, "automation_kind", "support_ai_reply"))
        return Json{{"message_origin", "support_ai"}, {"automation_kind", "support_ai_reply"},
                    {"support_ai_schema_version", 1}};
    if (hasQueuePaymentDispatchEnvelope(value))
        return Json{{"message_origin", "support_ai"},
                    {"automation_kind", "support_ai_queue_payment"},
                    {"support_ai_schema_version", 1},
                    {"support_ai_receipt_kind", "provider_acceptance"},
                    {"support_ai_queue_payment_attempt_id", json::member(value, "support_ai_queue_payment_attempt_id").toJson()}};
    // Right origin and version but another automation kind, or an incomplete payment envelope.
    return Json::object();
}

} // namespace kavelin::message
