#pragma once

#include "runtime/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The immutable records of the offer composer, each built once by its tolerant reader from the
// backend's map. Amounts are FCFA numbers unless a currency code says otherwise.
namespace kavelin::ombrevo {

// Declared order matters: comparisons go by position.
enum class OmbrevoTargetKind { formation, module, submodule };
enum class OmbrevoTrancheMode { t1, t2, t3, t4, t5, all };
enum class OmbrevoPersona { beginner, student };
enum class OmbrevoDetailMode { simple, detailed };
enum class OmbrevoActionStyle { outlined, filled, text };

struct OmbrevoTargetKindX {
    // Trimmed, lower-cased; "module", "submodule", anything else `formation`.
    static OmbrevoTargetKind fromDb(const std::optional<QString> &text);
    static QString wire(OmbrevoTargetKind kind);
};
struct OmbrevoTrancheModeX {
    // Trimmed, upper-cased; "2T".."5T", "ALL", anything else `t1`.
    static OmbrevoTrancheMode fromDb(const std::optional<QString> &text);
    static QString wire(OmbrevoTrancheMode mode);
    // The instalments of a plan: 1..5, and 1 for all plans at once.
    static int trancheCount(OmbrevoTrancheMode mode);
};
struct OmbrevoPersonaX {
    static OmbrevoPersona fromDb(const std::optional<QString> &text);
    static QString wire(OmbrevoPersona persona);
};
QString ombrevoDetailModeWire(OmbrevoDetailMode mode);
// "OmbrevoTargetKind.module" and the like.
QString ombrevoEnumText(OmbrevoTargetKind kind);
QString ombrevoEnumText(OmbrevoTrancheMode mode);

// `template` with every "{{ year }}" (any case, blanks inside allowed) replaced by the year of
// `now` (the current time when absent) in UTC plus one hour.
QString renderOmbrevoYear(const QString &templateText, const std::optional<QDateTime> &now);

// The server-computed offer.
struct OmbrevoPreview {
    Json raw = Json::object();
    QString copyText;
    QStringList lines;
    Json settlementPreview = Json::object();

    static OmbrevoPreview fromMap(const Json &map);
    double selectedEachFcfa() const;
    double selectedTotalFcfa() const;
    double minimumAdvanceFcfa() const;
    double maximumAdvanceFcfa() const;
    bool preservesRequestedAdvance() const;
    // The key of the first of the four amounts above that is given but no price can be
    // (negative, not finite, above 10^12 FCFA); none when all are possible or absent.
    std::optional<QString> impossibleAmount() const;
};

// What the composer shows when the server's offer carries such an amount.
inline QString ombrevoImpossibleAmountText() { return QStringLiteral("Le serveur a retourné un montant impossible pour cette offre."); }

// One sellable target: a formation, a module or a sub-module.
struct OmbrevoTargetOption {
    QString id;
    QString titleTemplate;
    std::function<QDateTime()> now;
    std::optional<QString> formationId;
    std::optional<QString> moduleId;

    static OmbrevoTargetOption fromMap(const Json &map, std::function<QDateTime()> now = {});
    QString title() const;
};

struct OmbrevoCatalog {
    QList<OmbrevoTargetOption> formations;
    QList<OmbrevoTargetOption> modules;
    QList<OmbrevoTargetOption> submodules;

    // Throws OmbrevoFormatError on a malformed JSON text element.
    static OmbrevoCatalog fromMap(const Json &map);
    QList<OmbrevoTargetOption> modulesForFormation(const std::optional<QString> &id) const;
    QList<OmbrevoTargetOption> submodulesForModule(const std::optional<QString> &id) const;
};

struct OmbrevoComposerSettings {
    bool settlementQuickActionsEnabled = true;
    bool requirePersonaOver49 = true;
    QString currencyCode = QStringLiteral("FCFA");
    qint64 plusStepSmallFcfa = 5000;
    qint64 plusStepLargeFcfa = 10000;
    qint64 minDelayOneTrancheDays = 7;
    qint64 minDelayMultiTrancheDays = 14;
    qint64 dayStepDays = 7;
    qint64 maxDelayDays = 30;
    Json raw = Json::object();

    static OmbrevoComposerSettings fromMap(const Json &map);
    // The one shared instance of the defaults; the controller tells loaded settings from it by identity.
    static const OmbrevoComposerSettings &defaults();
};

struct OmbrevoBootstrap {
    OmbrevoComposerSettings settings;
    OmbrevoCatalog catalog;
    Json preferences = Json::object();
};

// A saved offer.
struct OmbrevoSnapshot {
    double discountPercent = 0;
    qint64 trancheCount = 1;
    std::optional<QDateTime> createdAt;
    QString messageText;
    Json pricingPayload = Json::object();

    static OmbrevoSnapshot fromMap(const Json &map);
};

} // namespace kavelin::ombrevo
