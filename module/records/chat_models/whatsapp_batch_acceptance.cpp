/*
 * Turns the JSON answer to a split send into an acceptance record, or into nothing as soon as one
 * check fails. The counts are read before the unit list, because the loop measures each index
 * against them and the closing checks compare the two summary flags with them. The record is built
 * after the last check, so no partial result gets out.
 */
#include "chat_models/whatsapp_batch_acceptance.h"

#include "chat_values/json_values.h"

#include <QSet>

namespace kavelin::message {

namespace {

// Trimming serves the blank test alone; the text comes back with its outer spaces.
std::optional<QString> nonBlankText(json::View value) {
    if (!value.isString()) return std::nullopt;
    QString text = json::string(value);
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

bool isFlag(json::View value, bool expected) {
    return value.isBool() && value.boolean() == expected;
}

} // namespace

std::optional<WhatsappBatchAcceptance> WhatsappBatchAcceptance::parse(json::View answer) {
    if (!answer.isObject()) return std::nullopt;
    // The version is compared as a number (2 and 2.0 alike); the counts below must be integers.
    const json::View version = json::member(answer, "contract_version");
    if (!version.isNumber() || version.number() != 2.0) return std::nullopt;
    if (!isFlag(json::member(answer, "may_resend"), false)) return std::nullopt;

    const auto messageId = nonBlankText(json::member(answer, "message_id"));
    if (!messageId) return std::nullopt;
    const auto unitCount = json_values::wholeNumber(json::member(answer, "unit_count"));
    if (!unitCount || *unitCount < 1) return std::nullopt;
    const auto acceptedCount = json_values::wholeNumber(json::member(answer, "accepted_unit_count"));
    if (!acceptedCount || *acceptedCount < 0 || *acceptedCount > *unitCount) return std::nullopt;
    const json::View units = json::member(answer, "accepted_units");
    if (!units.isArray() || qint64(units.size()) != *acceptedCount) return std::nullopt;

    QMap<qint64, QString> accepted;
    QSet<QString> providerIds;
    for (const json::View unit : units.items()) {
        if (!unit.isObject()) return std::nullopt;
        const auto index = json_values::wholeNumber(json::member(unit, "unit_index"));
        // Refusing a repeated index lets the check after the loop rule out gaps: two distinct
        // indexes below an accepted count of 2 can only be 0 and 1, while 0 and 2 out of 3 units
        // fail there.
        if (!index || *index < 0 || *index >= *unitCount || accepted.contains(*index)) return std::nullopt;
        const auto providerId = nonBlankText(json::member(unit, "provider_message_id"));
        if (!providerId || providerIds.contains(*providerId)) return std::nullopt;
        providerIds.insert(*providerId);
        accepted.insert(*index, *providerId);
    }
    // The accepted units are always the leading ones: 0 .. accepted - 1.
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it)
        if (it.key() >= *acceptedCount) return std::nullopt;

    // With 2 of 3 units accepted, this flag must be false and provider_accepted true. An accepted
    // count of 0 with an empty list passes when both are false.
    if (!isFlag(json::member(answer, "all_units_accepted"), *acceptedCount == *unitCount)) return std::nullopt;
    if (!isFlag(json::member(answer, "provider_accepted"), *acceptedCount > 0)) return std::nullopt;

    return WhatsappBatchAcceptance{*messageId, *unitCount, accepted};
}

} // namespace kavelin::message
