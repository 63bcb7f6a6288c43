#pragma once

#include "ai_tray/owner_inbound_records.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// One recent job of the backend's country-yes worker.
struct OwnerCountryYesJobDebug {
    QString status; // trimmed, lower case
    qint64 attempts = 0;
    QString reason; // its own, else its result's

    static OwnerCountryYesJobDebug fromMap(json::View map);
};

// The owner's global automation controls as the backend reports them: the automatic "OUI"
// sending with its worker and queue, the support AI's mode and switches, the internal follow-up
// runtime, and the WhatsApp inbound profiles, rules and quick-reply catalogue.
struct OwnerGlobalControls {
    bool countryYesEnabled = false;
    qint64 pendingCountryYesJobs = 0;
    qint64 countryYesProcessingJobs = 0;
    qint64 countryYesSentJobs = 0;
    qint64 countryYesSkippedJobs = 0;
    qint64 countryYesFailedJobs = 0;
    qint64 countryYesDuePendingJobs = 0;
    qint64 countryYesStuckProcessingJobs = 0;
    QString countryYesWorkerUrl;
    bool countryYesWorkerUrlConfigured = false;
    bool countryYesWorkerTokenConfigured = false;
    QString workerTokenMasked;
    std::optional<QString> countryYesLastError;
    std::optional<QString> countryYesLastWorkerReason;
    std::optional<QString> countryYesLastWorkerStatus;
    Json countryYesLastWorkerResponse = Json::object();
    bool countryYesCronActive = false;
    bool countryYesTriggerActive = false;
    bool countryYesQueueGrowing = false;
    bool countryYesProcessingStuck = false;
    QList<OwnerCountryYesJobDebug> countryYesRecentJobs;
    Json relanceDebug = Json::object();
    QString supportAiProviderMode = QStringLiteral("disabled");
    bool supportAiSuggestionEnabled = false;
    bool supportAiAutopilotEnabled = false;
    qint64 autopilotDelaySeconds = 300;
    OwnerInboundProfiles whatsappInboundResponseProfiles;
    OwnerInboundRules whatsappInboundRules;
    OwnerQuickReplyCatalog whatsappQuickReplyCatalog;

    // A value that is no object reads as an empty one.
    static OwnerGlobalControls fromMap(json::View map);

    struct Changes {
        std::optional<bool> countryYesEnabled, supportAiAutopilotEnabled;
        std::optional<QString> supportAiProviderMode;
        std::optional<bool> supportAiSuggestionEnabled;
        std::optional<OwnerInboundProfiles> whatsappInboundResponseProfiles;
        std::optional<OwnerInboundRules> whatsappInboundRules;
        std::optional<OwnerQuickReplyCatalog> whatsappQuickReplyCatalog;
    };
    // The mode comes out trimmed and in lower case; "disabled" turns both AI switches off.
    OwnerGlobalControls copyWith(const Changes &changes) const;

    bool isDisabledMode() const { return supportAiProviderMode == QLatin1String("disabled"); }
    bool isOpenAiMode() const { return supportAiProviderMode == QLatin1String("openai"); }
    bool isStubMode() const { return supportAiProviderMode == QLatin1String("stub"); }
    // An entry of the follow-up runtime's counts; 0 when missing.
    qint64 relanceCount(const char *key) const;
};

// Where the owner section stands: "expanded", "collapsed" (the default) or "hidden".
struct OwnerControlsVisibilityState {
    static inline const QString expanded = QStringLiteral("expanded");
    static inline const QString collapsed = QStringLiteral("collapsed");
    static inline const QString hidden = QStringLiteral("hidden");
    // Trimmed and in lower case; anything unknown gives "collapsed".
    static QString normalize(const std::optional<QString> &value);
};

} // namespace kavelin::message
