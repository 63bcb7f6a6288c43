/*
 * Answers the offer functions of a sales tool: catalogue and settings, price previews in tranches,
 * saved offers, and owner edits of ladders, variants and relance settings. installOmbrevoRpcs
 * seeds the tables, then registers the handlers behind a guard that can refuse calls outright. A
 * handler checks its parameters with paramsOf, resolves caller, workspace and conversation with
 * scopeOf or ownerScope, and then reads or writes rows; computePreview holds the pricing. The
 * state is the server's tables plus switches kept as dynamic properties of the server object.
 * Bootstrap and preview leave out the parts whose revision the client already holds.
 */
#include "standin/rpc/ombrevo_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/rpc/row_values.h"
#include "standin/seed_workspace.h"
#include "standin/memory_tables.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QCryptographicHash>
#include <QDate>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <variant>

namespace standin {
namespace ombrevorpcs {

const QString kChat = QStringLiteral("chat");
const QString kSettings = QStringLiteral("ombrevo_settings");           // one row per workspace: {workspace_id, settings}
const QString kTargets = QStringLiteral("ombrevo_catalog_targets");     // formations, modules, sub-modules
const QString kPreferences = QStringLiteral("ombrevo_preferences");     // {id, user_id, workspace_id, options}
const QString kSnapshots = QStringLiteral("ombrevo_offer_snapshots");   // saved offers
const QString kLadders = QStringLiteral("ombrevo_price_ladders");       // {id, workspace_id, target_kind, ladder_price_fcfa, is_active}
const QString kVariants = QStringLiteral("ombrevo_text_variants");      // text variants
const QString kRelance = QStringLiteral("ombrevo_relance_settings");    // {workspace_id, payload}
const QString kRates = QStringLiteral("ombrevo_fx_rates");              // {currency, fcfa_per_unit}
// Switches are Qt dynamic properties of the server under this prefix: setSwitch writes
// "kavelin.ombrevo.preview_hangs", and switchOn(server, "preview_hangs") reads it back.
const char *const kSwitchPrefix = "kavelin.ombrevo.";

constexpr auto text = &rows::rawText;

Response refuse(int status, const char *code, const QString &message, const QString &details = {}) {
    return Response::postgrestError(status, QString::fromLatin1(code), message, details);
}

// A switch that was not set reads as an invalid QVariant, whose toBool is false, so switches start
// off.
bool switchOn(StandinServer &server, const char *name) {
    return server.property((QByteArray(kSwitchPrefix) + name).constData()).toBool();
}

// A table that does not exist reads as an empty array, so the lookups below can loop over the
// result without testing for it.
Json rowsOf(StandinServer &server, const QString &table, const QString &schema = QStringLiteral("public")) {
    return server.tables().has(schema, table) ? server.tableRows(table, schema) : Json::array();
}

// Content hash used as a version: the first 16 of the 40 hex digits of the SHA-1 of the dumped
// JSON. No revision is stored, so an edit that alters the dump yields a new one, and putting the
// old content back brings the old one back.
QString revisionOf(const Json &value) {
    return QString::fromLatin1(QCryptographicHash::hash(json::dump(value), QCryptographicHash::Sha1).toHex().left(16));
}

// An empty result stands for both a token that fails verification and one without "sub".
QString callerOf(StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return {};
    return text(claims, "sub");
}

// The caller's agent row in the workspace, if any.
std::optional<Json> agentRow(StandinServer &server, const QString &userId, const QString &workspaceId) {
    // The row's workspace id is lower-cased here but the argument is not, so callers must pass it
    // in lower case. An empty user id matches nothing, not even a row without user_id.
    for (const Json &agent : rowsOf(server, QStringLiteral("agents"), kChat))
        if (!userId.isEmpty() && text(agent, "user_id") == userId && text(agent, "workspace_id").toLower() == workspaceId &&
            rows::activeFlag(agent, "active"))
            return agent;
    return std::nullopt;
}

// A workspace has the tool when it has an active quick action with the code "ombrevo". As in
// agentRow, the id must come in lower case.
bool hasTool(StandinServer &server, const QString &workspaceId) {
    for (const Json &row : rowsOf(server, QStringLiteral("quick_actions"), kChat))
        if (text(row, "workspace_id").toLower() == workspaceId && text(row, "code") == QLatin1String("ombrevo") &&
            rows::activeFlag(row, "is_active"))
            return true;
    return false;
}

// Who calls, for which workspace (and conversation): the conversation's when one is named,
// else the caller's first workspace with the tool.
struct Scope {
    QString userId;
    // Lower case, since the table lookups compare it with the stored text, some of them exactly.
    QString workspaceId;
    // Empty when the call named no conversation; `conversation` is then null.
    QString conversationId;
    Json conversation;
    // Also true for the role "admin".
    bool owner = false;
};

// Fills `scope` and returns nullopt, or returns the refusal; after a refusal `scope` may be half
// filled and must not be used. With a conversation the checks run in a fixed order: token 401,
// malformed id 400, unknown conversation 400, no agent row 403, tool not configured 400.
// `function` serves the text of the permission error.
std::optional<Response> scopeOf(StandinServer &server, const Request &request, const QString &function, const QString &conversationId,
                                Scope &scope) {
    scope.userId = callerOf(server, request);
    if (scope.userId.isEmpty()) return refuse(401, "PGRST301", QStringLiteral("JWT required"));
    if (!conversationId.isEmpty()) {
        if (!uuid::isUuid(conversationId))
            return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(conversationId));
        for (const Json &row : rowsOf(server, QStringLiteral("conversations"), kChat))
            if (text(row, "id").toLower() == conversationId.toLower()) scope.conversation = row;
        if (scope.conversation.is_null()) return refuse(400, "P0001", QStringLiteral("CONVERSATION_NOT_FOUND"));
        scope.conversationId = conversationId.toLower();
        scope.workspaceId = text(scope.conversation, "workspace_id").toLower();
        if (!agentRow(server, scope.userId, scope.workspaceId))
            return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(function));
    } else {
        // Takes the first match in table order, so for an agent of several workspaces with the
        // tool the order of the agent rows decides.
        for (const Json &agent : rowsOf(server, QStringLiteral("agents"), kChat)) {
            const QString workspace = text(agent, "workspace_id").toLower();
            if (text(agent, "user_id") == scope.userId && rows::activeFlag(agent, "active") && hasTool(server, workspace)) {
                scope.workspaceId = workspace;
                break;
            }
        }
        if (scope.workspaceId.isEmpty()) return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(function));
    }
    // Needed for the branch with a conversation; the other one has picked a workspace that has the
    // tool.
    if (!hasTool(server, scope.workspaceId)) return refuse(400, "P0001", QStringLiteral("OMBREVO_TOOL_NOT_CONFIGURED"));
    const std::optional<Json> agent = agentRow(server, scope.userId, scope.workspaceId);
    const QString role = agent ? text(*agent, "role").toLower() : QString();
    scope.owner = role == QLatin1String("owner") || role == QLatin1String("admin");
    return std::nullopt;
}

// The parameters, exactly `allowed`; else PostgREST's refusal of an unknown signature.
std::optional<Response> paramsOf(const Request &request, const QStringList &allowed, Json &params) {
    const auto body = request.json();
    if (!body || !body->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    // Refuses just the names outside `allowed`. A missing parameter passes here and takes its
    // default where it is read, for example 50 for p_limit. With an empty `allowed`, the body must
    // still be a JSON object, with no members.
    for (auto entry = body->begin(); entry != body->end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return refuse(404, "PGRST202", QStringLiteral("Could not find the function with parameter %1 in the schema cache")
                                               .arg(QString::fromStdString(entry.key())));
    params = *body;
    return std::nullopt;
}

// The stored id is compared as it is with the scope's lower-case one, so rows must be seeded in
// lower case. A workspace without a row gets an empty object and, with it, the default rules of
// computePreview.
Json settingsOf(StandinServer &server, const QString &workspaceId) {
    for (const Json &row : rowsOf(server, kSettings))
        if (text(row, "workspace_id") == workspaceId) return row.value("settings", Json::object());
    return Json::object();
}

// The settings object as the client reads it, with the workspace's active price ladder.
Json composerSettings(StandinServer &server, const QString &workspaceId) {
    Json settings = settingsOf(server, workspaceId);
    // Inactive steps of the ladder are passed on as well, with their is_active value; a row
    // without the column counts as active. The result overwrites a price_ladder stored in the
    // settings.
    Json ladder = Json::array();
    for (const Json &row : rowsOf(server, kLadders))
        if (text(row, "workspace_id") == workspaceId)
            ladder.push_back(Json{{"target_kind", row.value("target_kind", Json())},
                                  {"ladder_price_fcfa", row.value("ladder_price_fcfa", Json())},
                                  {"is_active", row.value("is_active", Json(true))}});
    settings["price_ladder"] = ladder;
    return settings;
}

// Groups the targets by kind; a kind other than "module" or "submodule" lands in formations.
// Prices are left out, so a price change alone does not move the catalogue's revision.
Json catalogOf(StandinServer &server, const QString &workspaceId) {
    Json catalog{{"formations", Json::array()}, {"modules", Json::array()}, {"submodules", Json::array()}};
    for (const Json &row : rowsOf(server, kTargets)) {
        if (text(row, "workspace_id") != workspaceId) continue;
        const QString kind = text(row, "kind");
        Json target{{"id", row.value("id", Json())}, {"title_template", row.value("title_template", Json())},
                    {"formation_id", row.value("formation_id", Json())}, {"module_id", row.value("module_id", Json())},
                    {"display_order", row.value("display_order", Json(0))}};
        catalog[kind == QLatin1String("module") ? "modules" : kind == QLatin1String("submodule") ? "submodules" : "formations"].push_back(target);
    }
    return catalog;
}

// Options belong to a user within a workspace: two agents of one workspace keep separate ones.
Json preferencesOf(StandinServer &server, const Scope &scope) {
    for (const Json &row : rowsOf(server, kPreferences))
        if (text(row, "user_id") == scope.userId && text(row, "workspace_id") == scope.workspaceId) return row.value("options", Json::object());
    return Json::object();
}

// `iso` must come in upper case; just the stored code is converted.
std::optional<Json> galbernCountry(StandinServer &server, const QString &iso) {
    for (const Json &row : rowsOf(server, QStringLiteral("vw_countries_active"), QStringLiteral("galbern_api")))
        if (text(row, "code_iso2").toUpper() == iso) return row;
    return std::nullopt;
}

// FCFA for one unit of the currency, used as a divisor: 450000 FCFA at 655.957 is shown as 686
// EUR. The CFA codes are worth 1 without a table row; an unknown currency gives nullopt, which
// computePreview refuses.
std::optional<double> rateOf(StandinServer &server, const QString &currency) {
    if (currency == QLatin1String("FCFA") || currency == QLatin1String("XAF") || currency == QLatin1String("XOF")) return 1.0;
    for (const Json &row : rowsOf(server, kRates))
        if (text(row, "currency") == currency) return row.value("fcfa_per_unit", Json(0)).get<double>();
    return std::nullopt;
}

// Accepts a number or text that holds one, so 14 and "14" read alike. Missing, null, unreadable
// text and other types give `fallback`.
double number(const Json &map, const char *key, double fallback = 0) {
    const Json value = map.value(key, Json());
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).toDouble(&ok);
        if (ok) return parsed;
    }
    return fallback;
}

// Rounds to a whole number, halves away from zero, and stores it as an integer, so the JSON shows
// 437500 and not 437500.0.
Json amount(double value) { return Json(qint64(std::llround(value))); }

// Up to the next multiple of `step`, after dropping what floating point adds below a centime.
double roundTo(double value, double step) { return std::ceil(std::round(value * 100) / 100 / step) * step; }

// Writes 437500 as "437 500 FCFA". The locale may group digits with a narrow or an ordinary
// no-break space; both become plain spaces. `value` must already be converted to `currency`.
QString fcfa(double value, const QString &currency) {
    QLocale french(QLocale::French, QLocale::France);
    return french.toString(qint64(std::llround(value))).replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0xA0), QLatin1Char(' ')) +
           QLatin1Char(' ') + currency;
}

// Returns the full stored row, including the price and settlement_seed, which catalogOf leaves
// out.
std::optional<Json> targetRow(StandinServer &server, const QString &workspaceId, const QString &id) {
    for (const Json &row : rowsOf(server, kTargets))
        if (text(row, "workspace_id") == workspaceId && text(row, "id") == id) return row;
    return std::nullopt;
}

// The immediate settlement of a plan of 2 to 5 tranches: the rest paid at once at the one-payment
// price, once the advance (or the first tranche) is taken as paid. The target's seed may mark it
// as payment evidence, as a recorded payment, or leave the assumption unspecified.
Json settlementOf(const Json &target, int tranches, double total, double first, double advance, double oneTotal, double rate,
                  const QString &currency) {
    Json settlement{{"simulation_only", true}, {"is_payment_evidence", false}, {"payment_recorded", false}};
    // A single payment leaves nothing to settle early, so the answer has just the three flags.
    if (tranches < 2) return settlement;
    const bool byAdvance = advance > 0;
    const double paid = byAdvance ? advance : first;
    const double rest = std::max(0.0, total - paid);
    // The one-payment total less what is paid, rounded up to 500. With a plan total of 437500, a
    // one-payment total of 405000 and a first tranche of 146000: rest 291500, immediate 259000,
    // saving 32500. The floor of 0 covers an advance above the one-payment total, which is
    // possible because a plan costs more.
    const double immediate = std::max(0.0, roundTo(oneTotal - paid, 500));
    const QString seedFlag = text(target, "settlement_seed");
    settlement["is_payment_evidence"] = seedFlag == QLatin1String("evidence");
    settlement["payment_recorded"] = seedFlag == QLatin1String("recorded");
    // "unspecified" drops the two fields that name the assumption; the amounts and the text are
    // still computed from it.
    if (seedFlag != QLatin1String("unspecified")) {
        settlement["assumed_paid_fcfa"] = amount(paid);
        settlement["payment_assumption"] = byAdvance ? "advance" : "first_installment";
    }
    settlement["rest_fcfa"] = amount(rest);
    settlement["immediate_fcfa"] = amount(immediate);
    // The text is in the offer's currency, each FCFA amount divided by the rate before formatting,
    // whereas the *_fcfa fields stay in FCFA.
    const QStringList lines{QStringLiteral("*FERLUND · règlement immédiat*"),
                            QStringLiteral("%1 déjà réglé (hypothèse) : %2").arg(byAdvance ? QStringLiteral("Avance") : QStringLiteral("Première tranche"),
                                                                              fcfa(paid / rate, currency)),
                            QStringLiteral("Reste en %1 tranches : %2").arg(tranches - 1).arg(fcfa(rest / rate, currency)),
                            QStringLiteral("Réglé en une fois aujourd’hui : %1").arg(fcfa(immediate / rate, currency)),
                            QStringLiteral("Économie : %1").arg(fcfa(std::max(0.0, rest - immediate) / rate, currency))};
    settlement["copy_text"] = lines.join(QStringLiteral("\n\n")).toStdString();
    return settlement;
}

// The offer of `request` under the workspace's rules, or the backend's refusal.
std::variant<Json, Response> computePreview(StandinServer &server, const Scope &scope, const Json &request) {
    // Uses the stored settings, not composerSettings: the price ladder plays no part in the
    // computation.
    const Json settings = settingsOf(server, scope.workspaceId);
    const Json rules = settings.value("advance_rules", Json::object());
    // The kind chooses which id of the request is read: for "module" the module_id counts, and a
    // formation_id sent along is ignored.
    const QString kind = text(request, "target_kind").isEmpty() ? QStringLiteral("formation") : text(request, "target_kind");
    const QString targetId = text(request, kind == QLatin1String("module")      ? "module_id"
                                           : kind == QLatin1String("submodule") ? "submodule_id"
                                                                                : "formation_id");
    const std::optional<Json> target = targetRow(server, scope.workspaceId, targetId);
    if (!target) return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_TARGET"));
    // Just a JSON number overrides the catalogue price; text is ignored. price_basis.source later
    // tells which of the two was used.
    const Json override = request.value("site_price_override_fcfa", Json());
    const double basePrice = override.is_number() ? override.get<double>() : number(*target, "price_fcfa");
    // Catches the seeded sub-module without a price as well as an override of 0.
    if (basePrice <= 0) return refuse(400, "22023", QStringLiteral("OMBREVO_MISSING_TARGET_WEIGHTS"));
    // Out-of-range discounts are pulled into 0 to 75 without an error: 90 is computed, and
    // answered, as 75.
    const double discount = std::clamp(number(request, "discount_percent"), 0.0, 75.0);
    const QString modeCode = text(request, "tranche_mode").toUpper();
    // The leading digit gives the count: "3T" is 3, "9T" becomes 5, and empty or unreadable text,
    // which toInt reads as 0, becomes 1. "ALL" prices a single payment and lists other plans in
    // the text.
    const int tranches = modeCode == QLatin1String("ALL") ? 1 : std::clamp(modeCode.left(1).toInt(), 1, 5);
    const double delay = number(request, "delay_days", 14);
    const double offset = number(request, "first_payment_offset_days");
    // A single payment has its own lower bound. Under the seeded rules a delay of 10 days passes
    // for one tranche (7 to 45) and is refused for three (14 to 45).
    const double minDelay = number(rules, tranches == 1 ? "min_delay_one_tranche_days" : "min_delay_multi_tranche_days", tranches == 1 ? 7 : 14);
    const double maxDelay = number(rules, "max_delay_days", 30);
    if (delay < minDelay || delay > maxDelay) return refuse(400, "23514", QStringLiteral("OMBREVO_INVALID_DELAY"));

    QString iso = text(request, "country_iso2").toUpper();
    QString currency = text(request, "currency_code").isEmpty() ? QStringLiteral("FCFA") : text(request, "currency_code");
    const bool galbern = request.value("galbern_enabled", Json(false)) == Json(true);
    // With galbern_enabled the country must exist and be active, and its currency replaces the
    // requested one. Without it, country and currency are taken from the request and the country
    // is not looked up.
    if (galbern) {
        const std::optional<Json> country = galbernCountry(server, iso);
        if (!country || !rows::activeFlag(*country, "is_active")) return refuse(400, "P0001", QStringLiteral("OMBREVO_COUNTRY_UNAVAILABLE"));
        currency = text(*country, "currency").isEmpty() ? QStringLiteral("FCFA") : text(*country, "currency");
    }
    const std::optional<double> rate = rateOf(server, currency);
    // The rate divides the displayed amounts, so a missing or zero one must stop here.
    if (!rate || *rate <= 0) return refuse(400, "P0001", QStringLiteral("GALBERN_MISSING_FX_RATE: %1").arg(currency));
    // Runs after the currency and rate are settled, so the switch changes the country_iso2 of the
    // answer but not its prices.
    if (switchOn(server, "preview_other_country")) iso = iso == QLatin1String("SN") ? QStringLiteral("CI") : QStringLiteral("SN");

    // A plan of n tranches costs 4 % more per extra tranche; amounts rounded up to 500 FCFA.
    const auto planTotal = [&](int n) { return roundTo(basePrice * (1 - discount / 100) * (1 + 0.04 * (n - 1)), 500); };
    // For 450000 with 10 % off in 3 tranches: 450000 × 0.9 × 1.08 = 437400, rounded up to 437500.
    // A third of it, 145833.33, makes tranches of 146000.
    const double total = planTotal(tranches);
    const double each = roundTo(total / tranches, 500);
    const double requestedAdvance = number(request, "advance_fcfa");
    // Under this policy the requested advance becomes the first payment of the plan, and the
    // answer carries advance_fcfa. Without it, the advance still serves the limit check and the
    // settlement.
    const bool preserves = text(settings, "advance_policy") == QLatin1String("initial_payment_total_v1");
    if (requestedAdvance > total)
        return refuse(400, "22023", QStringLiteral("OMBREVO_ADVANCE_EXCEEDS_TOTAL"),
                      QStringLiteral("maximum_advance_fcfa=%1; requested_advance_fcfa=%2").arg(qint64(total)).arg(qint64(requestedAdvance)));
    // Answered as information; this function does not compare the request with it. With the seeded
    // ratio 0.2 and a total of 437500 it is 87500.
    const double minimumAdvance = tranches > 1 ? roundTo(total * number(rules, "minimum_advance_ratio", 0.1), 500) : 0;
    // Due dates count from the UTC date of the server's own clock, so a clock set by a test moves
    // them.
    const QDate start = server.clock().now().toDateTime().toUTC().date().addDays(qint64(offset));
    const double first = preserves && requestedAdvance > 0 ? requestedAdvance : each;
    Json schedule = Json::array(), installments = Json::array();
    double left = total;
    for (int k = 0; k < tranches; ++k) {
        // The last tranche takes what is left, so the schedule adds up to the total although
        // tranches are rounded up: 146000, 146000, 145500 for 437500. With an advance of 100000 it
        // is 100000, 146000, 191500. The min keeps small plans from going below zero: 1000 in five
        // gives 500, 500, 0, 0, 0.
        const double due = k == tranches - 1 ? left : (k == 0 ? first : std::min(each, left));
        left -= due;
        // With a delay of 14 and an offset of 1, the tranches fall 1, 15 and 29 days after today.
        const QDate date = start.addDays(qint64(delay) * k);
        Json row{{"index", k + 1}, {"amount_fcfa", amount(due)}, {"amount_display", fcfa(due / *rate, currency).toStdString()},
                 {"due_date", date.toString(Qt::ISODate).toStdString()}};
        // Every due form: now (or at the offset: tomorrow, in n days), in n days, and the last
        // tranche of a five-tranche plan left to confirm.
        if (tranches == 5 && k == tranches - 1) row["due_after_days"] = nullptr;
        else row["due_after_days"] = qint64(delay) * k + qint64(offset);
        schedule.push_back(row);
    }
    // Compares the plans of 1 to 5 tranches at the same discount, whichever was chosen. The
    // tranche times n may exceed the total, 3 × 146000 = 438000 against 437500, because of the
    // rounding up.
    for (int n = 1; n <= 5; ++n) {
        const double planEach = roundTo(planTotal(n) / n, 500);
        installments.push_back(Json{{"tranche_count", n}, {"each_fcfa", amount(planEach)}, {"total_fcfa", amount(planTotal(n))},
                                    {"each_display", fcfa(planEach / *rate, currency).toStdString()},
                                    {"total_display", fcfa(planTotal(n) / *rate, currency).toStdString()}});
    }
    // The year is taken one hour ahead of UTC: from 23:00 UTC on 31 December the title already
    // shows the next year.
    const QString title = text(*target, "title_template")
                              .replace(QStringLiteral("{{year}}"), QString::number(server.clock().now().toDateTime().toUTC().addSecs(3600).date().year()));
    QStringList lines;
    // Shown unless the request says false outright; a missing or null value keeps the title.
    const bool showLabel = request.value("show_target_label", Json(true)) != Json(false);
    if (showLabel) lines << QStringLiteral("*%1*").arg(title);
    lines << QStringLiteral("Prix : %1").arg(fcfa(basePrice / *rate, currency));
    if (discount > 0) lines << QStringLiteral("Remise : %1 %, soit %2").arg(qint64(discount)).arg(fcfa(total / *rate, currency));
    if (tranches == 1) lines << QStringLiteral("Paiement en une fois : %1").arg(fcfa(total / *rate, currency));
    else lines << QStringLiteral("%1 tranches de %2, tous les %3 jours").arg(tranches).arg(fcfa(each / *rate, currency)).arg(qint64(delay));
    if (modeCode == QLatin1String("ALL")) {
        // The line above prices the single payment; these add the totals of 3 and 5 tranches, or
        // of 2 to 5 with show_two_and_four.
        const bool twoAndFour = request.value("show_two_and_four", Json(false)) == Json(true);
        for (int n : twoAndFour ? QList<int>{2, 3, 4, 5} : QList<int>{3, 5})
            lines << QStringLiteral("%1 tranches : %2 au total").arg(n).arg(fcfa(planTotal(n) / *rate, currency));
    }
    if (galbern && request.value("include_payment", Json(false)) == Json(true))
        lines << QStringLiteral("*MOYEN DE PAIEMENT* 💰\nMobile Money ou virement");
    // copy_text and message_blocks hold the same lines. The compare total is the chosen plan
    // without its discount, 486000 against 437500 in the example above, and the settlement is
    // given the one-payment total to compare with.
    Json preview{{"copy_text", lines.join(QStringLiteral("\n\n")).toStdString()},
                 {"message_blocks", Json{{"lines", Json(lines)}}},
                 {"target_kind", kind.toStdString()},
                 {"target_title", title.toStdString()},
                 {"country_iso2", iso.toStdString()},
                 {"currency_code", currency.toStdString()},
                 {"fx_rate_fcfa", *rate},
                 {"tranche_count", tranches},
                 {"selected_each_fcfa", amount(each)},
                 {"selected_total_fcfa", amount(total)},
                 {"compare_total_fcfa", amount(roundTo(basePrice * (1 + 0.04 * (tranches - 1)), 500))},
                 {"minimum_advance_fcfa", amount(minimumAdvance)},
                 {"max_advance_fcfa", amount(total)},
                 {"discount_percent", amount(discount)},
                 {"installments", installments},
                 {"payment_schedule", schedule},
                 {"payment_schedule_tranche_count", tranches},
                 {"tranche_mode", modeCode.toStdString()},
                 {"site_price_fcfa", amount(basePrice)},
                 {"delay_normal_days", amount(minDelay)},
                 {"delay_max_days", amount(maxDelay)},
                 {"delay_advance_max_days", amount(std::min(maxDelay, number(rules, "advance_max_delay_days", 21)))},
                 {"price_basis", Json{{"source", override.is_number() ? "explicit_override" : "catalog"}, {"base_price_fcfa", amount(basePrice)},
                                      {"configured_at", settings.value("configured_at", Json(nullptr))}}},
                 {"settlement_preview", settlementOf(*target, tranches, total, first, requestedAdvance, planTotal(1), *rate, currency)}};
    if (preserves) {
        preview["advance_policy"] = "initial_payment_total_v1";
        preview["advance_fcfa"] = amount(requestedAdvance);
    }
    return preview;
}

// Sends settings and catalogue just when their revision differs from the one the client holds. A
// first call without revisions gets both, since an empty text cannot equal a hash; preferences
// come each time. The ladder is part of the settings, so saving a changed one changes their
// revision.
Response bootstrap(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_conversation_id", "p_settings_revision", "p_catalog_revision"}, params)) return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, QStringLiteral("ombrevo_bootstrap_cached_v1"), text(params, "p_conversation_id"), scope))
        return *refusal;
    const Json settings = composerSettings(server, scope.workspaceId);
    const Json catalog = catalogOf(server, scope.workspaceId);
    const QString settingsRevision = revisionOf(settings), catalogRevision = revisionOf(catalog);
    Json reply{{"settings_revision", settingsRevision.toStdString()},
               {"catalog_revision", catalogRevision.toStdString()},
               {"preferences", preferencesOf(server, scope)}};
    if (text(params, "p_settings_revision") != settingsRevision) reply["settings"] = settings;
    if (text(params, "p_catalog_revision") != catalogRevision) reply["catalog"] = catalog;
    return Response::json(reply);
}

// The conversation is named inside p_request, not as a parameter of its own. As in bootstrap, the
// offer is left out when p_revision matches.
Response preview(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_request", "p_revision"}, params)) return *refusal;
    const Json body = params.value("p_request", Json());
    if (!body.is_object()) return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_REQUEST"));
    Scope scope;
    if (auto refusal = scopeOf(server, request, QStringLiteral("ombrevo_preview_cached_v1"), text(body, "conversation_id"), scope)) return *refusal;
    // Placed after the parameter and scope checks, so a bad call is still refused at once while a
    // good one is held.
    if (switchOn(server, "preview_hangs")) return Response::held();
    auto computed = computePreview(server, scope, body);
    if (auto *refusal = std::get_if<Response>(&computed)) return *refusal;
    const Json &offer = std::get<Json>(computed);
    // validated_at stays outside the hash because it moves with the clock. Due dates are inside
    // it, so the same request made on another UTC day has another revision.
    const QString revision = revisionOf(offer);
    Json reply{{"revision", revision.toStdString()}, {"validated_at", server.clock().now().toIsoUtc().toStdString()}};
    if (text(params, "p_revision") != revision) reply["preview"] = offer;
    return Response::json(reply);
}

// Keeps one row of options per user and workspace, and answers JSON null on success.
Response savePreferences(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_options", "p_conversation_id"}, params)) return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, QStringLiteral("ombrevo_save_preferences_v1"), text(params, "p_conversation_id"), scope))
        return *refusal;
    if (!params.value("p_options", Json()).is_object()) return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_OPTIONS"));
    const QString user = scope.userId, workspace = scope.workspaceId;
    const auto mine = [user, workspace](const Json &row) {
        return rows::rawText(row, "user_id") == user && rows::rawText(row, "workspace_id") == workspace;
    };
    // An update that changed no row means none exists yet, so one is inserted.
    if (server.updateRows(kPreferences, mine, Json{{"options", params["p_options"]}}).empty())
        server.insertRow(kPreferences, Json{{"id", uuid::v4().toStdString()}, {"user_id", user.toStdString()},
                                            {"workspace_id", workspace.toStdString()}, {"options", params["p_options"]}});
    return Response::json(Json(nullptr));
}

// Stores an offer the client has already received; the payload is kept as sent and not priced
// again. Discount, tranche count and text are copied to columns of their own, with defaults of 0,
// 1 and empty text, and the answer is the new id.
Response createSnapshot(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_conversation_id", "p_preview_payload", "p_is_automation", "p_sent_message_id"}, params))
        return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, QStringLiteral("ombrevo_create_offer_snapshot_v1"), text(params, "p_conversation_id"), scope))
        return *refusal;
    const Json payload = params.value("p_preview_payload", Json());
    if (!payload.is_object()) return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_SNAPSHOT"));
    const QString id = uuid::v4();
    // The request the offer was computed for, read back by a restore.
    Json input = payload.value("request", Json::object());
    server.insertRow(kSnapshots, Json{{"id", id.toStdString()},
                                      {"conversation_id", scope.conversationId.toStdString()},
                                      {"workspace_id", scope.workspaceId.toStdString()},
                                      {"created_at", server.clock().now().toIsoUtc().toStdString()},
                                      {"discount_percent", payload.value("discount_percent", Json(0))},
                                      {"tranche_count", payload.value("tranche_count", Json(1))},
                                      {"message_text", payload.value("copy_text", Json(""))},
                                      {"is_automation", params.value("p_is_automation", Json(false))},
                                      {"pricing_payload", Json{{"input_payload", input}, {"preview", payload}}}});
    return Response::json(Json(id.toStdString()));
}

Response listSnapshots(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_conversation_id", "p_limit"}, params)) return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, QStringLiteral("ombrevo_list_offer_snapshots_v1"), text(params, "p_conversation_id"), scope))
        return *refusal;
    QList<Json> found;
    for (const Json &row : rowsOf(server, kSnapshots))
        if (text(row, "conversation_id") == scope.conversationId) found.append(row);
    // Newest first, by comparing created_at as text, which works because the rows share the ISO
    // UTC format.
    std::sort(found.begin(), found.end(), [](const Json &a, const Json &b) { return text(a, "created_at") > text(b, "created_at"); });
    // Kept within 1 to 200, and 50 when absent; a limit of 0 is read as 1.
    const int limit = std::clamp(int(number(params, "p_limit", 50)), 1, 200);
    Json out = Json::array();
    for (const Json &row : found.mid(0, limit)) out.push_back(row);
    return Response::json(out);
}

// The owner RPCs: a scope whose caller owns the workspace.
std::optional<Response> ownerScope(StandinServer &server, const Request &request, const QString &function, Scope &scope) {
    // No conversation is named, so the workspace is the caller's first one with the tool. The role
    // is judged there: an owner of some other workspace is still refused.
    if (auto refusal = scopeOf(server, request, function, QString(), scope)) return refusal;
    if (!scope.owner) return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(function));
    return std::nullopt;
}

// The composer's settings plus text_variants, which the bootstrap reply does not carry.
Response ownerSettings(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {}, params)) return *refusal;
    Scope scope;
    if (auto refusal = ownerScope(server, request, QStringLiteral("ombrevo_settings_v1"), scope)) return *refusal;
    Json reply = composerSettings(server, scope.workspaceId);
    Json variants = Json::array();
    for (const Json &row : rowsOf(server, kVariants))
        if (text(row, "workspace_id") == scope.workspaceId) variants.push_back(row);
    reply["text_variants"] = variants;
    return Response::json(reply);
}

// An empty object stands for a workspace that has no relance settings row.
Json relanceOf(StandinServer &server, const QString &workspaceId) {
    for (const Json &row : rowsOf(server, kRelance))
        if (text(row, "workspace_id") == workspaceId) return row.value("payload", Json::object());
    return Json::object();
}

Response relanceSettings(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {}, params)) return *refusal;
    Scope scope;
    if (auto refusal = ownerScope(server, request, QStringLiteral("ombrevo_internal_relance_settings_v1"), scope)) return *refusal;
    return Response::json(relanceOf(server, scope.workspaceId));
}

// Updates the workspace's row or inserts the first one, then answers what a read would now return.
Response saveRelanceSettings(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_payload"}, params)) return *refusal;
    Scope scope;
    if (auto refusal = ownerScope(server, request, QStringLiteral("ombrevo_save_internal_relance_settings_v1"), scope)) return *refusal;
    const Json payload = params.value("p_payload", Json());
    if (!payload.is_object()) return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_RELANCE_SETTINGS"));
    const QString workspace = scope.workspaceId;
    const auto mine = [workspace](const Json &row) { return rows::rawText(row, "workspace_id") == workspace; };
    if (server.updateRows(kRelance, mine, Json{{"payload", payload}}).empty())
        server.insertRow(kRelance, Json{{"id", uuid::v4().toStdString()}, {"workspace_id", workspace.toStdString()}, {"payload", payload}});
    return Response::json(relanceOf(server, workspace));
}

Response listLadder(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_target_kind"}, params)) return *refusal;
    Scope scope;
    if (auto refusal = ownerScope(server, request, QStringLiteral("ombrevo_list_price_ladder_v1"), scope)) return *refusal;
    // Whole rows are returned, inactive ones included, cheapest first; the kind must match
    // exactly, and one without rows gives an empty list.
    QList<Json> found;
    for (const Json &row : rowsOf(server, kLadders))
        if (text(row, "workspace_id") == scope.workspaceId && text(row, "target_kind") == text(params, "p_target_kind")) found.append(row);
    std::sort(found.begin(), found.end(), [](const Json &a, const Json &b) { return number(a, "ladder_price_fcfa") < number(b, "ladder_price_fcfa"); });
    Json out = Json::array();
    for (const Json &row : found) out.push_back(row);
    return Response::json(out);
}

Response saveLadder(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = paramsOf(request, {"p_target_kind", "p_prices"}, params)) return *refusal;
    Scope scope;
    if (auto refusal = ownerScope(server, request, QStringLiteral("ombrevo_save_price_ladder_v1"), scope)) return *refusal;
    const QString kind = text(params, "p_target_kind");
    if (kind != QLatin1String("formation") && kind != QLatin1String("module") && kind != QLatin1String("submodule"))
        return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_TARGET_KIND"));
    const Json prices = params.value("p_prices", Json());
    if (!prices.is_array()) return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_PRICE"));
    // All prices are checked before the delete below, so one bad price leaves the old ladder
    // untouched.
    for (const Json &price : prices)
        if (!price.is_number() || price.get<double>() <= 0) return refuse(400, "23514", QStringLiteral("OMBREVO_INVALID_PRICE"));
    const QString workspace = scope.workspaceId;
    // Replaces the ladder of this one kind. [350000, 400000] leaves two active rows and answers 2;
    // an empty array clears the kind and answers 0.
    server.deleteRows(kLadders, [workspace, kind](const Json &row) {
        return rows::rawText(row, "workspace_id") == workspace && rows::rawText(row, "target_kind") == kind;
    });
    for (const Json &price : prices)
        server.insertRow(kLadders, Json{{"id", uuid::v4().toStdString()}, {"workspace_id", workspace.toStdString()},
                                        {"target_kind", kind.toStdString()}, {"ladder_price_fcfa", price}, {"is_active", true}});
    return Response::json(Json(qint64(prices.size())));
}

Response saveVariant(StandinServer &server, const Request &request) {
    Json params;
    const QStringList allowed{"p_variant_key", "p_template_text", "p_locale",        "p_audience", "p_channel",
                              "p_detail_mode", "p_persona_code",  "p_style_mode",    "p_gender_mode", "p_tranche_count",
                              "p_has_advance", "p_metadata",      "p_is_active"};
    if (auto refusal = paramsOf(request, allowed, params)) return *refusal;
    Scope scope;
    if (auto refusal = ownerScope(server, request, QStringLiteral("ombrevo_save_text_variant_v1"), scope)) return *refusal;
    const QString key = text(params, "p_variant_key").trimmed();
    if (key.isEmpty() || text(params, "p_template_text").trimmed().isEmpty())
        return refuse(400, "22023", QStringLiteral("OMBREVO_INVALID_VARIANT"));
    Json row = Json::object();
    // Column names are the parameter names without "p_": p_locale fills locale. Parameters not
    // sent become null, so saving over an existing variant clears the fields left out.
    for (const QString &name : allowed) row[name.mid(2).toStdString()] = params.value(name.toStdString(), Json(nullptr));
    row["workspace_id"] = scope.workspaceId.toStdString();
    const QString workspace = scope.workspaceId;
    const auto same = [workspace, key](const Json &r) { return rows::rawText(r, "workspace_id") == workspace && rows::rawText(r, "variant_key") == key; };
    // The row has no id at this point, so the patch leaves the stored id alone; a new one is made
    // just before an insert. Workspace and key together identify a variant.
    Json updated = server.updateRows(kVariants, same, row);
    if (updated.empty()) {
        row["id"] = uuid::v4().toStdString();
        server.insertRow(kVariants, row);
        return Response::json(row);
    }
    return Response::json(updated.at(0));
}

// Shared body of the two reads without parameters; `function` must be the registered name, as it
// appears in the permission error.
Response simple(StandinServer &server, const Request &request, const QString &function, bool catalog) {
    Json params;
    if (auto refusal = paramsOf(request, {}, params)) return *refusal;
    Scope scope;
    if (auto refusal = scopeOf(server, request, function, QString(), scope)) return *refusal;
    return Response::json(catalog ? catalogOf(server, scope.workspaceId) : composerSettings(server, scope.workspaceId));
}

// The Douala business's offer: a formation of the year and two older ones, their modules and
// sub-modules in FCFA (one sub-module without a price), ladders with several prices per kind
// and none for sub-modules, non-default advance rules, saved options, snapshots (one legacy, with
// no input), variants and relance settings.
void seed(StandinServer &server) {
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    // Some values differ from the fallbacks in computePreview: 45 days at most against 30, a
    // minimum advance ratio of 0.2 against 0.1. advance_max_delay_days is not set here, so its
    // fallback of 21 applies.
    const Json settings{{"settings", Json{{"settlement_quick_actions_enabled", true}, {"require_persona_over_49", true},
                                          {"default_currency_code", "FCFA"}}},
                        {"advance_rules", Json{{"plus_step_small_fcfa", 5000}, {"plus_step_large_fcfa", 25000},
                                               {"min_delay_one_tranche_days", 7}, {"min_delay_multi_tranche_days", 14},
                                               {"day_step_days", 7}, {"max_delay_days", 45}, {"minimum_advance_ratio", 0.2}}},
                        {"advance_policy", "initial_payment_total_v1"},
                        {"configured_at", "2026-11-02T09:00:00Z"}};
    server.setTable(kSettings, Json::array({Json{{"id", "0b0e0000-0000-4000-8000-000000000001"}, {"workspace_id", douala.toStdString()},
                                                 {"settings", settings}}}));
    struct TargetSeed {
        const char *id;
        const char *kind;
        const char *title;
        const char *formation;
        const char *module;
        // In FCFA; 0 marks a target without a price.
        double price;
        int order;
        const char *settlement = ""; // "evidence", "recorded" or "unspecified": the Ferlund case it shows
    };
    // The first entry is also the target of the seeded snapshots, through targets[0].id.
    static const TargetSeed targets[] = {
        {"0b0e1000-0000-4000-8000-000000000001", "formation", "Formation START {{year}}", nullptr, nullptr, 450000, 1},
        {"0b0e1000-0000-4000-8000-000000000002", "formation", "Formation QVTR Pro", nullptr, nullptr, 890000, 2, "evidence"},
        {"0b0e1000-0000-4000-8000-000000000003", "formation", "Atelier Vente WhatsApp", nullptr, nullptr, 150000, 3, "recorded"},
        {"0b0e2000-0000-4000-8000-000000000001", "module", "Module 1 : Prospection", "0b0e1000-0000-4000-8000-000000000001", nullptr, 120000, 1},
        {"0b0e2000-0000-4000-8000-000000000002", "module", "Module 2 : Closing", "0b0e1000-0000-4000-8000-000000000001", nullptr, 180000, 2, "unspecified"},
        {"0b0e2000-0000-4000-8000-000000000003", "module", "Module Pro : Équipe", "0b0e1000-0000-4000-8000-000000000002", nullptr, 300000, 1},
        {"0b0e3000-0000-4000-8000-000000000001", "submodule", "Scripts d’appel", "0b0e1000-0000-4000-8000-000000000001",
         "0b0e2000-0000-4000-8000-000000000001", 45000, 1},
        {"0b0e3000-0000-4000-8000-000000000002", "submodule", "Relances écrites", "0b0e1000-0000-4000-8000-000000000001",
         "0b0e2000-0000-4000-8000-000000000001", 0, 2},
    };
    Json targetRows = Json::array();
    // The null pointers are turned into JSON null by hand, because a JSON string cannot be built
    // from one.
    for (const TargetSeed &t : targets)
        targetRows.push_back(Json{{"id", t.id}, {"workspace_id", douala.toStdString()}, {"kind", t.kind}, {"title_template", t.title},
                                  {"formation_id", t.formation ? Json(t.formation) : Json(nullptr)},
                                  {"module_id", t.module ? Json(t.module) : Json(nullptr)}, {"price_fcfa", amount(t.price)},
                                  {"display_order", t.order}, {"settlement_seed", t.settlement}});
    server.setTable(kTargets, targetRows);
    Json ladders = Json::array();
    // Numbers the rows in the last group of their UUID, padded to 12 digits: 000000000001,
    // 000000000002 and so on.
    int n = 0;
    for (const auto &[kind, price] : {std::pair<const char *, int>{"formation", 350000}, {"formation", 400000}, {"formation", 450000},
                                      {"module", 100000}, {"module", 150000}})
        ladders.push_back(Json{{"id", QStringLiteral("0b0e4000-0000-4000-8000-%1").arg(++n, 12, 10, QLatin1Char('0')).toStdString()},
                               {"workspace_id", douala.toStdString()}, {"target_kind", kind}, {"ladder_price_fcfa", price}, {"is_active", true}});
    server.setTable(kLadders, ladders);
    // Starts empty, so preferences read as {} until the first save.
    server.setTable(kPreferences, Json::array());
    server.setTable(kVariants, Json::array({Json{{"id", "0b0e5000-0000-4000-8000-000000000001"}, {"workspace_id", douala.toStdString()},
                                                 {"variant_key", "offer_plain_simple"}, {"template_text", "{{target}} : {{plan}}"},
                                                 {"is_active", true}, {"detail_mode", "simple"}, {"persona_code", nullptr},
                                                 {"style_mode", "offer_plain"}, {"gender_mode", nullptr}, {"tranche_count", nullptr},
                                                 {"has_advance", nullptr}, {"locale", "fr"}, {"audience", "customer"},
                                                 {"channel", "whatsapp"}, {"metadata", Json::object()}}}));
    server.setTable(kRelance, Json::array({Json{{"id", "0b0e6000-0000-4000-8000-000000000001"}, {"workspace_id", douala.toStdString()},
                                                {"payload", Json{{"enabled", true}, {"first_delay_hours", 24}, {"max_followups", 3}}}}}));
    // A currency outside this table, other than the CFA ones, is refused with
    // GALBERN_MISSING_FX_RATE.
    server.setTable(kRates, Json::array({Json{{"id", "0b0e7000-0000-4000-8000-000000000001"}, {"currency", "EUR"}, {"fcfa_per_unit", 655.957}},
                                         Json{{"id", "0b0e7000-0000-4000-8000-000000000002"}, {"currency", "USD"}, {"fcfa_per_unit", 600}}}));
    // Snapshots on the first WhatsApp conversation of the business, more than the history shows
    // (30): one legacy without input. The last one's customer has a phone on the dial code the
    // United States and Canada share (the first ones carry the other seeds' phone cases).
    QString conversation, shared;
    // The first WhatsApp conversation gets the snapshots; `shared` is overwritten on each later
    // one and ends as the last. The ids are copied out so that the update happens after the loop,
    // not while the view is being walked. With a single conversation `shared` stays empty.
    for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations")))
        if (text(row, "workspace_id").toLower() == douala && text(row, "channel") == QLatin1String("whatsapp")) {
            if (conversation.isEmpty()) conversation = text(row, "id").toLower();
            else shared = text(row, "id").toLower();
        }
    if (!shared.isEmpty())
        server.updateRows(
            QStringLiteral("conversations"), [shared](const Json &row) { return text(row, "id").toLower() == shared; },
            Json{{"contact_phone", "+15145550123"}}, kChat);
    Json snapshots = Json::array();
    if (!conversation.isEmpty()) {
        const Instant now = server.clock().now();
        // Snapshot k is k + 1 hours old, so the list is already newest first. Discounts cycle
        // through 10, 15 and 20; the first is a single payment, the others have three tranches.
        for (int k = 0; k < 34; ++k) {
            const bool legacy = k == 2;
            Json input{{"target_kind", "formation"}, {"formation_id", targets[0].id}, {"discount_percent", 10 + 5 * (k % 3)},
                       {"tranche_mode", k == 0 ? "1T" : "3T"}, {"tranche_count", k == 0 ? 1 : 3}, {"delay_days", 14}};
            // The qint64 cast matters: one hour is 3,600,000,000 microseconds, more than a 32-bit
            // int holds.
            snapshots.push_back(Json{{"id", QStringLiteral("0b0e8000-0000-4000-8000-%1").arg(k + 1, 12, 10, QLatin1Char('0')).toStdString()},
                                     {"conversation_id", conversation.toStdString()}, {"workspace_id", douala.toStdString()},
                                     {"created_at", now.plusMicros(-qint64(k + 1) * 3600 * 1000 * 1000).toIsoUtc().toStdString()},
                                     {"discount_percent", 10 + 5 * (k % 3)}, {"tranche_count", k == 0 ? 1 : 3},
                                     {"message_text", QStringLiteral("Offre enregistrée %1").arg(k + 1).toStdString()},
                                     {"pricing_payload", legacy ? Json{{"legacy", true}} : Json{{"input_payload", input}}}});
        }
    }
    server.setTable(kSnapshots, snapshots);
}

} // namespace ombrevorpcs

void ombrevo_rpcs::setSwitch(StandinServer &server, const QString &name, bool on) {
    server.setProperty((QByteArray(ombrevorpcs::kSwitchPrefix) + name.toLatin1()).constData(), on);
    // This switch is written under a second property as well, so turning it off clears both.
    if (name == QLatin1String("countries_absent")) server.setProperty(kGalbernCountriesAbsentProperty, on);
}

void installOmbrevoRpcs(StandinServer &server) {
    namespace o = ombrevorpcs;
    // Seeding reads the chat conversations, so they must be in the tables by now; without a
    // WhatsApp one for this workspace no snapshots are made.
    o::seed(server);
    StandinServer *self = &server;
    // A backend whose offer schema is not exposed, or whose wrappers are missing, refuses every call.
    const auto guarded = [self](const QString &name, Response (*handler)(StandinServer &, const Request &)) {
        // The switches are read at each call, before the token is looked at, so they can be turned
        // on and off after installation. If both are on, the schema refusal wins. `handler` is a
        // plain function pointer, so a lambda passed in may capture nothing.
        self->onRpc(name, [self, name, handler](const Request &request) {
            if (o::switchOn(*self, "schema_not_exposed"))
                return o::refuse(406, "PGRST106", QStringLiteral("The schema must be one of the following: public"));
            if (o::switchOn(*self, "wrapper_missing"))
                return o::refuse(404, "42883", QStringLiteral("function public.%1 does not exist").arg(name));
            return handler(*self, request);
        });
    };
    guarded(QStringLiteral("ombrevo_bootstrap_cached_v1"), &o::bootstrap);
    guarded(QStringLiteral("ombrevo_preview_cached_v1"), &o::preview);
    guarded(QStringLiteral("ombrevo_composer_settings_v1"),
            [](StandinServer &s, const Request &r) { return o::simple(s, r, QStringLiteral("ombrevo_composer_settings_v1"), false); });
    guarded(QStringLiteral("ombrevo_catalog_targets_v1"),
            [](StandinServer &s, const Request &r) { return o::simple(s, r, QStringLiteral("ombrevo_catalog_targets_v1"), true); });
    guarded(QStringLiteral("ombrevo_save_preferences_v1"), &o::savePreferences);
    guarded(QStringLiteral("ombrevo_create_offer_snapshot_v1"), &o::createSnapshot);
    guarded(QStringLiteral("ombrevo_list_offer_snapshots_v1"), &o::listSnapshots);
    guarded(QStringLiteral("ombrevo_settings_v1"), &o::ownerSettings);
    guarded(QStringLiteral("ombrevo_internal_relance_settings_v1"), &o::relanceSettings);
    guarded(QStringLiteral("ombrevo_save_internal_relance_settings_v1"), &o::saveRelanceSettings);
    guarded(QStringLiteral("ombrevo_list_price_ladder_v1"), &o::listLadder);
    guarded(QStringLiteral("ombrevo_save_price_ladder_v1"), &o::saveLadder);
    guarded(QStringLiteral("ombrevo_save_text_variant_v1"), &o::saveVariant);
}

} // namespace standin
