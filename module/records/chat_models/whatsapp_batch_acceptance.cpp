#include "chat_models/whatsapp_batch_acceptance.h"

#include "chat_values/json_values.h"

#include <QSet>

namespace kavelin::message {

namespace {

std::optional<QString> nonBlankText(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    QString text = json::string(value);
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

bool isFlag(const Json &value, bool expected) {
    return value.is_boolean() && value.get<bool>() == expected;
}

} // namespace

std::optional<WhatsappBatchAcceptance> WhatsappBatchAcceptance::parse(const Json &answer) {
    if (!answer.is_object()) return std::nullopt;
    // The version is compared as a number (2 and 2.0 alike); the counts below must be integers.
    const Json &version = json::member(answer, "contract_version");
    if (!version.is_number() || version.get<double>() != 2.0) return std::nullopt;
    if (!isFlag(json::member(answer, "may_resend"), false)) return std::nullopt;

    const auto messageId = nonBlankText(json::member(answer, "message_id"));
    if (!messageId) return std::nullopt;
    const auto unitCount = json_values::wholeNumber(json::member(answer, "unit_count"));
    if (!unitCount || *unitCount < 1) return std::nullopt;
    const auto acceptedCount = json_values::wholeNumber(json::member(answer, "accepted_unit_count"));
    if (!acceptedCount || *acceptedCount < 0 || *acceptedCount > *unitCount) return std::nullopt;
    const Json &units = json::member(answer, "accepted_units");
    if (!units.is_array() || qint64(units.size()) != *acceptedCount) return std::nullopt;

    QMap<qint64, QString> accepted;
    QSet<QString> providerIds;
    for (const Json &unit : units) {
        if (!unit.is_object()) return std::nullopt;
        const auto index = json_values::wholeNumber(json::member(unit, "unit_index"));
        if (!index || *index < 0 || *index >= *unitCount || accepted.contains(*index)) return std::nullopt;
        const auto providerId = nonBlankText(json::member(unit, "provider_message_id"));
        if (!providerId || providerIds.contains(*providerId)) return std::nullopt;
        providerIds.insert(*providerId);
        accepted.insert(*index, *providerId);
    }
    // The accepted units are always the leading ones: 0 .. accepted - 1.
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it)
        if (it.key() >= *acceptedCount) return std::nullopt;

    if (!isFlag(json::member(answer, "all_units_accepted"), *acceptedCount == *unitCount)) return std::nullopt;
    if (!isFlag(json::member(answer, "provider_accepted"), *acceptedCount > 0)) return std::nullopt;

    return WhatsappBatchAcceptance{*messageId, *unitCount, accepted};
}

} // namespace kavelin::message
