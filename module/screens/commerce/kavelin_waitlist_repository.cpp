/*
 * Turns the waitlist operations into calls of backend functions and the returned rows into display
 * text. list(), save() and cancel() each build a parameter map and await the invoker; save() and
 * cancel() ignore the reply, while list() checks it before returning it. Changes carry the
 * `updated_at` of the row they were based on, so rows have to be handed back with the value they
 * were read with. The free functions work on a single row and need no repository.
 */
#include "commerce/kavelin_waitlist_repository.h"

#include "commerce/kavelin_catalog_amount.h"
#include "runtime/time/instant.h"

namespace kavelin::commerce {

// The default invoker gets the catalog time limit. A caller's own invoker is used as it is, with
// no limit added here.
KavelinWaitlistRepository::KavelinWaitlistRepository(relance::RelanceRpcInvoker invoke)
    : _invoke(invoke ? std::move(invoke) : relance::boundedRelanceRpcInvoker(nullptr, nullptr, relance::kRelanceCatalogTimeoutMicros)) {}

namespace waitlist_repository {

// Keeps the parameter in the call as an explicit JSON null instead of leaving it out.
Json textOrNull(const std::optional<QString> &text) { return text ? Json(*text) : Json(); }

} // namespace waitlist_repository

// Without `afterId` the listing starts at the beginning; without `conversationId` it covers the
// whole workspace.
Task<Json> KavelinWaitlistRepository::list(QString workspaceId, std::optional<QString> afterId, std::optional<QString> conversationId,
                                           bool history) const {
    namespace d = waitlist_repository;
    // The copy lives in the coroutine's frame, so the pending call does not use the repository's
    // member.
    relance::RelanceRpcInvoker invoke = _invoke;
    const QString schema = QStringLiteral("chat");
    const QString function = QStringLiteral("kavelin_waitlist_list_v1");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_conversation_id"] = d::textOrNull(conversationId);
    params["p_after_id"] = d::textOrNull(afterId);
    params["p_history"] = history;
    Json reply = co_await invoke(schema, function, std::move(params));
    if (!reply.is_object()) throw KavelinCatalogTypeError(QStringLiteral("waitlist reply is no map"));
    // A reply naming no workspace passes; one naming another does not.
    const Json &named = json::member(reply, "workspace_id");
    // The name has to be a string equal to the requested id; a number is refused even if its
    // digits match.
    if (!named.is_null() && !(named.is_string() && json::string(named) == workspaceId))
        throw KavelinCatalogFormatError(QStringLiteral("Liste d’attente hors périmètre."));
    co_return reply;
}

Task<void> KavelinWaitlistRepository::save(QString workspaceId, QString conversationId, QString productId, QString shopId, QDateTime until,
                                           QString reason, std::optional<QString> expectedRevision) const {
    namespace d = waitlist_repository;
    relance::RelanceRpcInvoker invoke = _invoke;
    const QString schema = QStringLiteral("chat");
    const QString function = QStringLiteral("kavelin_waitlist_save_v2");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_conversation_id"] = conversationId;
    params["p_product_id"] = productId;
    params["p_shop_id"] = shopId;
    // Local end times are sent in UTC: 10:00 at an offset of +01:00 goes out as 09:00.
    params["p_until_at"] = Instant::fromDateTime(until).toIsoUtc();
    params["p_reason"] = reason;
    params["p_expected_updated_at"] = d::textOrNull(expectedRevision);
    co_await invoke(schema, function, std::move(params));
}

// The id and revision are passed on as the JSON values the row holds, without a detour through
// text, so their type and precision stay unchanged.
Task<void> KavelinWaitlistRepository::cancel(QString workspaceId, Json row) const {
    relance::RelanceRpcInvoker invoke = _invoke;
    const QString schema = QStringLiteral("chat");
    const QString function = QStringLiteral("kavelin_waitlist_cancel_v1");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_id"] = json::member(row, "id");
    params["p_expected_updated_at"] = json::member(row, "updated_at");
    co_await invoke(schema, function, std::move(params));
}

// Integers become digits, so 42 gives "42". Null, booleans, fractions, lists and maps give an
// empty text.
QString kavelinWaitlistText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

QString kavelinWaitlistStatus(const Json &row) {
    const Json &active = json::member(row, "active");
    // Checked first, so an active row reads as waiting whatever `cancelled_at` holds. Anything but
    // a true boolean counts as not active, and `cancelled_at` then tells withdrawn from expired.
    if (active.is_boolean() && active.get<bool>()) return QStringLiteral("En attente");
    return json::member(row, "cancelled_at").is_null() ? QStringLiteral("Expirée") : QStringLiteral("Retirée");
}

QString kavelinWaitlistUntilText(const Json &row) {
    const QString text = kavelinWaitlistText(row, "until_at");
    // A time with its offset is shown in local time; one without is local already.
    QDateTime local;
    qint64 micros = 0;
    if (const std::optional<Instant> at = Instant::parseIso8601(text)) {
        local = at->toDateTime().toLocalTime();
        // The format below stops at milliseconds, so the remaining microseconds are kept apart.
        // Adding 1000 before the second remainder keeps times before 1970 in range: -1 gives 999.
        micros = ((at->micros() % 1000) + 1000) % 1000;
    } else if (const std::optional<Instant> wall = Instant::parseIso8601(text, Instant::MissingOffset::utc)) {
        // UTC is used only to get the text parsed. Date and time are then taken over as local
        // without conversion, so a written 09:07 stays 09:07.
        const QDateTime written = wall->toDateTime();
        local = QDateTime(written.date(), written.time());
        micros = ((wall->micros() % 1000) + 1000) % 1000;
    } else {
        return text;
    }
    QString shown = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Padded to three digits behind the milliseconds: .123 with 7 microseconds left reads .123007.
    // Whole milliseconds get no extra digits.
    if (micros != 0) shown += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return shown;
}

} // namespace kavelin::commerce
