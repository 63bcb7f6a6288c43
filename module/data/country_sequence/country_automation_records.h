#pragma once

#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace kavelin::message {

// A refusal of the country tools with its French message; its text form is "Bad state: " and
// the message, as every caller that maps errors reads it.
class CountryStateError final : public std::runtime_error {
public:
    explicit CountryStateError(const QString &message)
        : std::runtime_error(QStringLiteral("Bad state: %1").arg(message).toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// A backend reply of the wrong shape (a required text missing, a reply that is no object).
class CountryTypeError final : public std::runtime_error {
public:
    explicit CountryTypeError(const QString &what) : std::runtime_error(what.toStdString()) {}
};

// An error of the country-sequence steps, carrying one French message.
class CountryAutomationException final : public std::exception {
public:
    explicit CountryAutomationException(QString message) : _message(std::move(message)), _what(_message.toStdString()) {}
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    std::string _what;
};

// One medium of a country sequence, as the manifest describes it.
struct AutomationAsset {
    QString storagePath;
    QString name;
    std::optional<QString> bucket;
    std::optional<QString> sourceStoragePath;
    std::optional<QString> url;
    std::optional<QString> mime;
    std::optional<QString> manifestVersion;
    bool prepared = false;
    Json cacheMetadata = Json::object();

    static AutomationAsset fromMap(json::View map, const QString &defaultBucket, const QString &defaultVersion);
    Json toJson() const;
    AutomationAsset copyWith(std::optional<QString> manifestVersion, std::optional<QString> bucket,
                             std::optional<QString> url) const;
    bool operator==(const AutomationAsset &) const = default;
};

// The `manifest` object of a "country_sequence" payload.
struct CountryAutomationManifest {
    QString version;
    QString bucket;
    AutomationAsset introVideo;
    Json voiceNoteSource = Json::object(); // the voice note, normalised
    AutomationAsset voiceNote;
    QList<AutomationAsset> proofs;
    qint64 expectedSequenceSteps = 11;
    qint64 expectedProofCount = 0;

    static CountryAutomationManifest fromMap(json::View map);
    Json toJson() const;
};

struct CountryAutomationPlan {
    QString manifestVersion;
    AutomationAsset introVideo;
    AutomationAsset voiceNote;
    QString text;
    QList<AutomationAsset> proofs;
    QStringList warnings;
};

struct CountryPaymentBlockResult {
    QString text;
};

// Where a country action failed and why, with the French text shown for it.
struct CountryAutomationFailure {
    QString stage; // "guard", "preflight", "plan_build", "enqueue", "send" or "unknown"
    QString userMessage;
    QString code;
    std::optional<QString> cause;
    std::optional<QString> rpcName, edgeFunction, attemptedRpcName, attemptedRpcPath;
    std::optional<QString> postgrestCode, postgrestDetails, postgrestHint;
    bool alreadyNotified = false;
    bool operator==(const CountryAutomationFailure &) const = default;
};

struct CountryAutomationOutcome {
    bool success = false;
    int videos = 0, audios = 0, texts = 0, proofs = 0;
    std::optional<QString> notice;
    std::optional<CountryAutomationFailure> failure;

    static CountryAutomationOutcome failed(CountryAutomationFailure failure) {
        CountryAutomationOutcome outcome;
        outcome.failure = std::move(failure);
        return outcome;
    }
    // The text the composer shows: the failure's message, else the notice.
    std::optional<QString> shownText() const;
};

// The country robot's view of one conversation.
struct CountryYesConversationStatus {
    QString conversationId;
    QString robotState = QStringLiteral("idle");
    bool manualSendBlocked = false;
    qint64 existingSequenceMessageCount = 0;
    std::optional<QString> jobErrorText, sourceMessageId, manualBlockReason, latestControlKind, latestControlMessageId;
    bool inRelanceList = false;
    bool relanceActiveForContact = false;
    std::optional<QString> relanceReason, activeRuleCode, activeRuleLabel, activeResponseProfileCode,
        activeResponseProfileLabel, lastAutomationKind, actionErrorText;

    static CountryYesConversationStatus fromMap(json::View map);
    bool isIdle() const { return robotState == QLatin1String("idle"); }
};

// The French failure of a refused manual sequence request: only a backend error of code "P0001"
// or "42501" whose trimmed message is a known reason; nothing otherwise.
std::optional<CountryAutomationFailure> countrySequenceRequestRejection(std::exception_ptr error);
// The French failure of a request the backend took but did not admit (never nothing).
CountryAutomationFailure countrySequenceAdmissionRefusal(json::View reply);

} // namespace kavelin::message
