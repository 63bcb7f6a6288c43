/*
 * Turns the backend's loosely shaped JSON into the composer's records and maps enums to and from
 * their wire texts. Absent fields become fallbacks rather than errors, and unknown enum texts fall
 * to a default value. A preview keeps its raw map and reads amounts from it on demand, while the
 * settings copy their values into typed fields. Catalog options keep their title as a template,
 * which is rendered with the year only when the title is asked for.
 */
#include "offers/ombrevo_records.h"
#include "server_numbers/server_number.h"

#include "offers/ombrevo_values.h"
#include "queue_delay_values/relance_values.h"
#include "runtime/json/json_lenient.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kavelin::ombrevo {

namespace ombrevo_records_detail {

// An id sent as the text "null" in any case counts as absent, just like JSON null and an empty
// text, so it cannot be matched against a real parent id.
std::optional<QString> cleanId(const Json &value) {
    if (value.is_null()) return std::nullopt;
    const QString text = ombrevoAsString(value);
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

// An absent text becomes an empty one, which matches no code, so the readers below land on their
// default.
QString trimmedLower(const std::optional<QString> &text) { return text ? text->trimmed().toLower() : QString(); }

QList<OmbrevoTargetOption> targets(const Json &map, const char *key) {
    QList<OmbrevoTargetOption> out;
    // Options are built without a clock of their own, so catalog titles use the current time.
    for (const Json &row : ombrevoAsListOfMap(json::member(map, key))) out.append(OmbrevoTargetOption::fromMap(row));
    return out;
}

} // namespace ombrevo_records_detail

OmbrevoTargetKind OmbrevoTargetKindX::fromDb(const std::optional<QString> &text) {
    const QString code = ombrevo_records_detail::trimmedLower(text);
    if (code == QLatin1String("module")) return OmbrevoTargetKind::module;
    if (code == QLatin1String("submodule")) return OmbrevoTargetKind::submodule;
    return OmbrevoTargetKind::formation;
}

QString OmbrevoTargetKindX::wire(OmbrevoTargetKind kind) {
    switch (kind) {
    case OmbrevoTargetKind::module: return QStringLiteral("module");
    case OmbrevoTargetKind::submodule: return QStringLiteral("submodule");
    case OmbrevoTargetKind::formation: break;
    }
    return QStringLiteral("formation");
}

OmbrevoTrancheMode OmbrevoTrancheModeX::fromDb(const std::optional<QString> &text) {
    const QString code = text ? text->trimmed().toUpper() : QString();
    if (code == QLatin1String("2T")) return OmbrevoTrancheMode::t2;
    if (code == QLatin1String("3T")) return OmbrevoTrancheMode::t3;
    if (code == QLatin1String("4T")) return OmbrevoTrancheMode::t4;
    if (code == QLatin1String("5T")) return OmbrevoTrancheMode::t5;
    if (code == QLatin1String("ALL")) return OmbrevoTrancheMode::all;
    return OmbrevoTrancheMode::t1;
}

QString OmbrevoTrancheModeX::wire(OmbrevoTrancheMode mode) {
    // Handled apart because trancheCount gives 1 for `all`, which would otherwise come out as
    // "1T". The other modes round-trip: `t3` gives "3T", which fromDb reads back as `t3`.
    if (mode == OmbrevoTrancheMode::all) return QStringLiteral("ALL");
    return QStringLiteral("%1T").arg(trancheCount(mode));
}

int OmbrevoTrancheModeX::trancheCount(OmbrevoTrancheMode mode) {
    switch (mode) {
    case OmbrevoTrancheMode::t2: return 2;
    case OmbrevoTrancheMode::t3: return 3;
    case OmbrevoTrancheMode::t4: return 4;
    case OmbrevoTrancheMode::t5: return 5;
    case OmbrevoTrancheMode::t1:
    case OmbrevoTrancheMode::all: break;
    }
    return 1;
}

// Only "student", trimmed and in any case, selects that persona; an absent or unknown text gives
// `beginner`.
OmbrevoPersona OmbrevoPersonaX::fromDb(const std::optional<QString> &text) {
    return ombrevo_records_detail::trimmedLower(text) == QLatin1String("student") ? OmbrevoPersona::student : OmbrevoPersona::beginner;
}

QString OmbrevoPersonaX::wire(OmbrevoPersona persona) {
    return persona == OmbrevoPersona::student ? QStringLiteral("student") : QStringLiteral("beginner");
}

QString ombrevoDetailModeWire(OmbrevoDetailMode mode) {
    return mode == OmbrevoDetailMode::simple ? QStringLiteral("simple") : QStringLiteral("detailed");
}

QString ombrevoEnumText(OmbrevoTargetKind kind) { return QStringLiteral("OmbrevoTargetKind.") + OmbrevoTargetKindX::wire(kind); }

QString ombrevoEnumText(OmbrevoTrancheMode mode) {
    // Indexed by the enum's position, so the order must follow the declaration and a new mode
    // needs its name here too: `t3` has position 2 and gives "t3".
    static const char *const names[] = {"t1", "t2", "t3", "t4", "t5", "all"};
    return QStringLiteral("OmbrevoTrancheMode.") + QLatin1String(names[int(mode)]);
}

QString renderOmbrevoYear(const QString &templateText, const std::optional<QDateTime> &now) {
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{\\s*year\\s*\\}\\}"), QRegularExpression::CaseInsensitiveOption);
    const QDateTime at = now ? *now : QDateTime::currentDateTime();
    // Going through UTC makes the year independent of the device's time zone. At 23:30 UTC on 31
    // December 2025 the shifted time is 00:30 on 1 January, so the year is 2026.
    const int year = at.toUTC().addSecs(3600).date().year();
    QString out = templateText;
    out.replace(placeholder, QString::number(year));
    return out;
}

OmbrevoPreview OmbrevoPreview::fromMap(const Json &map) {
    OmbrevoPreview preview;
    // Anything but an object becomes an empty one, so the amount getters find no keys and return
    // their fallbacks.
    preview.raw = map.is_object() ? map : Json::object();
    const Json blocks = ombrevoAsMap(json::member(preview.raw, "message_blocks"));
    for (const Json &line : ombrevoAsList(json::member(blocks, "lines"))) {
        // Text lines are taken as they stand and other values are rendered to text. Blank lines
        // are dropped, but the kept ones are not trimmed.
        const QString text = line.is_string() ? QString::fromStdString(line.get<std::string>()) : json::lenient::text(line);
        if (!text.trimmed().isEmpty()) preview.lines.append(text);
    }
    // message_text is consulted only when copy_text is null or absent, not when it is an empty
    // text. The joined lines serve as the last fallback: "Bonjour", " " and "Prix" give "Bonjour",
    // a blank line, then "Prix".
    const Json &copy = json::member(preview.raw, "copy_text");
    const Json &source = copy.is_null() ? json::member(preview.raw, "message_text") : copy;
    preview.copyText = ombrevoAsString(source, preview.lines.join(QStringLiteral("\n\n")));
    preview.settlementPreview = ombrevoAsMap(json::member(preview.raw, "settlement_preview"));
    return preview;
}

double OmbrevoPreview::selectedEachFcfa() const { return ombrevoAsNum(json::member(raw, "selected_each_fcfa")).value_or(0); }
double OmbrevoPreview::selectedTotalFcfa() const { return ombrevoAsNum(json::member(raw, "selected_total_fcfa")).value_or(0); }
double OmbrevoPreview::minimumAdvanceFcfa() const { return ombrevoAsNum(json::member(raw, "minimum_advance_fcfa")).value_or(0); }
// Without a given maximum the whole selected total may be advanced: a total of 45000 and no
// max_advance_fcfa give 45000. With neither key the result is 0.
double OmbrevoPreview::maximumAdvanceFcfa() const {
    return ombrevoAsNum(json::member(raw, "max_advance_fcfa")).value_or(selectedTotalFcfa());
}
// Reads the raw keys instead of the getters, because those turn an absent amount into 0 and a
// missing key could no longer be told from a given one. When several are impossible, the order of
// this list decides which key is returned.
std::optional<QString> OmbrevoPreview::impossibleAmount() const {
    for (const char *key : {"selected_each_fcfa", "selected_total_fcfa", "minimum_advance_fcfa", "max_advance_fcfa"})
        if (const std::optional<double> amount = ombrevoAsNum(json::member(raw, key)); amount && !utils::isPossibleAmount(*amount))
            return QString::fromLatin1(key);
    return std::nullopt;
}

// Needs this exact policy text; an absent or different policy, or one that is not a text, gives
// false.
bool OmbrevoPreview::preservesRequestedAdvance() const {
    const Json &policy = json::member(raw, "advance_policy");
    return policy.is_string() && policy.get<std::string>() == "initial_payment_total_v1";
}

OmbrevoTargetOption OmbrevoTargetOption::fromMap(const Json &map, std::function<QDateTime()> now) {
    namespace d = ombrevo_records_detail;
    OmbrevoTargetOption option;
    option.id = ombrevoAsString(json::member(map, "id"));
    // The plain title stands in for a missing template; without a year placeholder it is rendered
    // unchanged.
    const Json &titleTemplate = json::member(map, "title_template");
    option.titleTemplate = ombrevoAsString(titleTemplate.is_null() ? json::member(map, "title") : titleTemplate);
    option.now = std::move(now);
    option.formationId = d::cleanId(json::member(map, "formation_id"));
    option.moduleId = d::cleanId(json::member(map, "module_id"));
    return option;
}

// Rendered anew on each call, so a title held over New Year follows the clock.
QString OmbrevoTargetOption::title() const {
    return renderOmbrevoYear(titleTemplate, now ? std::optional<QDateTime>(now()) : std::nullopt);
}

OmbrevoCatalog OmbrevoCatalog::fromMap(const Json &map) {
    namespace d = ombrevo_records_detail;
    OmbrevoCatalog catalog;
    catalog.formations = d::targets(map, "formations");
    catalog.modules = d::targets(map, "modules");
    catalog.submodules = d::targets(map, "submodules");
    return catalog;
}

QList<OmbrevoTargetOption> OmbrevoCatalog::modulesForFormation(const std::optional<QString> &id) const {
    QList<OmbrevoTargetOption> out;
    // Without this guard an absent id would equal the absent formationId of modules that name no
    // formation, and those would be listed as if they belonged to the selection.
    if (!id || id->isEmpty()) return out;
    for (const OmbrevoTargetOption &module : modules)
        if (module.formationId == id) out.append(module);
    return out;
}

QList<OmbrevoTargetOption> OmbrevoCatalog::submodulesForModule(const std::optional<QString> &id) const {
    QList<OmbrevoTargetOption> out;
    // Same guard as for modules: no selected module means no sub-modules, not the ones without a
    // parent.
    if (!id || id->isEmpty()) return out;
    for (const OmbrevoTargetOption &submodule : submodules)
        if (submodule.moduleId == id) out.append(submodule);
    return out;
}

// Reads two groups of the reply, "settings" and "advance_rules". The fallbacks repeat the member
// defaults in the header, so an empty object yields the same values as defaults(); change both
// together.
OmbrevoComposerSettings OmbrevoComposerSettings::fromMap(const Json &map) {
    OmbrevoComposerSettings settings;
    const Json s = ombrevoAsMap(json::member(map, "settings"));
    const Json a = ombrevoAsMap(json::member(map, "advance_rules"));
    settings.settlementQuickActionsEnabled = ombrevoAsBool(json::member(s, "settlement_quick_actions_enabled"), true);
    settings.requirePersonaOver49 = ombrevoAsBool(json::member(s, "require_persona_over_49"), true);
    settings.currencyCode = ombrevoAsString(json::member(s, "default_currency_code"), QStringLiteral("FCFA"));
    settings.plusStepSmallFcfa = ombrevoAsInt(json::member(a, "plus_step_small_fcfa"), 5000);
    settings.plusStepLargeFcfa = ombrevoAsInt(json::member(a, "plus_step_large_fcfa"), 10000);
    // The delays are not checked against each other here, so a minimum may exceed the maximum;
    // OmbrevoQuickOffer::prepare tests the pair before it clamps.
    settings.minDelayOneTrancheDays = ombrevoAsInt(json::member(a, "min_delay_one_tranche_days"), 7);
    settings.minDelayMultiTrancheDays = ombrevoAsInt(json::member(a, "min_delay_multi_tranche_days"), 14);
    settings.dayStepDays = ombrevoAsInt(json::member(a, "day_step_days"), 7);
    settings.maxDelayDays = ombrevoAsInt(json::member(a, "max_delay_days"), 30);
    settings.raw = map.is_object() ? map : Json::object();
    return settings;
}

const OmbrevoComposerSettings &OmbrevoComposerSettings::defaults() {
    // Returned by reference: a copy has equal values but another address, and so would no longer
    // be recognised as the defaults.
    static const OmbrevoComposerSettings instance;
    return instance;
}

OmbrevoSnapshot OmbrevoSnapshot::fromMap(const Json &map) {
    OmbrevoSnapshot snapshot;
    // An absent discount reads as 0 and an absent tranche count as 1, the same as a default-built
    // snapshot.
    snapshot.discountPercent = ombrevoAsNum(json::member(map, "discount_percent")).value_or(0);
    snapshot.trancheCount = ombrevoAsInt(json::member(map, "tranche_count"), 1);
    snapshot.createdAt = relance::relanceReadDateTime(json::member(map, "created_at"));
    snapshot.messageText = ombrevoAsString(json::member(map, "message_text"));
    snapshot.pricingPayload = ombrevoAsMap(json::member(map, "pricing_payload"));
    return snapshot;
}

} // namespace kavelin::ombrevo
