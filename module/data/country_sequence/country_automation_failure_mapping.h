#pragma once

#include "outbox_records/outbox_entry.h"
#include "country_sequence/country_automation_records.h"

#include <QString>
#include <exception>
#include <optional>

namespace kavelin::message {

// The transport a sequence's items go through, for describing failures: "rpc_chat_send_message_v2"
// for a web visitor, "wa-send" on WhatsApp, else "send_message_v1".
QString countryAutomationTransport(const QString &channel, const QString &senderContext);

// A thrown error of a country sequence as its French failure. Every user message has passed the
// chat's screen-text check: no raw backend text reaches the screen.
CountryAutomationFailure mapCountryAutomationException(const QString &iso, const QString &name, std::exception_ptr error,
                                                       const QString &stage, const QString &transport,
                                                       const std::optional<QString> &edgeFunction = std::nullopt,
                                                       const std::optional<QString> &rpcName = std::nullopt);
// A sequence item the outbox failed or the provider refused, as its French failure.
CountryAutomationFailure mapCountryAutomationOutboxFailure(const OutboxEntry &entry, const QString &transport);
// The diagnostic fields found in the failure's texts, else the transport's defaults.
CountryAutomationFailure enrichCountryAutomationFailure(CountryAutomationFailure failure, const QString &transport);
bool isCountrySharedPlanFailure(const QString &text);

} // namespace kavelin::message
