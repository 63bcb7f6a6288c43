#pragma once

#include <QString>
#include <exception>
#include <optional>

// Every failure of the follow-up queue becomes a French message for the agent, cleaned
// technical details and a short class for the diagnostic lines. First matching rule wins;
// nothing here fails.
namespace kavelin::relance {

struct QueueDelayFormErrorSupport {
    // The backend refused the call because the follow-up schema is not exposed.
    static bool isSchemaExposureError(const std::exception_ptr &error);
    static QString errorClass(const std::exception_ptr &error);
    // Under "Détails techniques": none for a blank text or a schema exposure.
    static std::optional<QString> technicalErrorDetails(const std::exception_ptr &error);
    // `fallback`: the caller's own message for what no rule recognises.
    static QString friendlyErrorMessage(const std::exception_ptr &error, const QString &fallback, bool isManualEntry);
};

// Whether a lower-cased error text tells of a network failure.
bool queueDelayIsNetworkMessage(const QString &lowerText);

} // namespace kavelin::relance
