/*
 * Loads the commerce associations of one conversation from the backend and turns the JSON reply
 * into typed records. A load sends the workspace id and a list holding the one conversation id,
 * awaits the answer, and gives it to the parser together with the same two ids. The parser first
 * checks that the reply is about what was asked, then reads the associations one by one through
 * strict field readers. A reader throws rather than filling in a default, so a caller gets the
 * complete list or an exception.
 */
#include "commerce/kavelin_commerce_repository.h"

#include "commerce/kavelin_catalog_amount.h"

#include <limits>

namespace kavelin::commerce {

namespace commerce_repository {

// Only the JSON type is checked here: an empty string passes and reaches the caller as it is.
QString requiredText(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (!value.is_string()) throw KavelinCatalogTypeError(QStringLiteral("%1 is no text").arg(QLatin1String(key)));
    return json::string(value);
}

// Accepts whole JSON integers from 0 up: 3 passes, while 3.0, "3" and -1 throw. A wrong type
// raises the format error here, not the type error that the text reader uses.
qint64 count(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (!value.is_number_integer()) throw KavelinCatalogFormatError(QStringLiteral("Invalid commerce count"));
    // A count beyond the signed range is no count either.
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        throw KavelinCatalogFormatError(QStringLiteral("Invalid commerce count"));
    // The value fits by now, as an unsigned one is at most 9223372036854775807; what is left to
    // refuse is a negative number.
    const qint64 n = value.get<qint64>();
    if (n < 0) throw KavelinCatalogFormatError(QStringLiteral("Invalid commerce count"));
    return n;
}

// Null means that the event has no time and gives nullopt. A time that is present but unreadable
// throws, so it can't pass for an event that did not happen.
std::optional<Instant> time(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw KavelinCatalogTypeError(QStringLiteral("%1 is no text").arg(QLatin1String(key)));
    const std::optional<Instant> at = Instant::parseIso8601(json::string(value), Instant::MissingOffset::local);
    if (!at) throw KavelinCatalogFormatError(QStringLiteral("Invalid commerce time"));
    return at;
}

KavelinCommerceAssociation association(const Json &map) {
    if (!map.is_object()) throw KavelinCatalogTypeError(QStringLiteral("association is no map"));
    KavelinCommerceAssociation read;
    read.shopName = requiredText(map, "shop_name");
    // The name counts only with a product id. With a null product_id the name is not looked at,
    // not even its type; with an id and a null name, productName stays empty too.
    if (!json::member(map, "product_id").is_null()) {
        const Json &name = json::member(map, "product_name");
        if (!name.is_null() && !name.is_string()) throw KavelinCatalogTypeError(QStringLiteral("product_name is no text"));
        if (name.is_string()) read.productName = json::string(name);
    }
    read.associationKind = requiredText(map, "association_kind");
    read.targetedCount = count(map, "targeted_count");
    read.queuedCount = count(map, "queued_count");
    read.acceptedCount = count(map, "accepted_count");
    read.replyCount = count(map, "reply_count");
    read.lastAcceptedAt = time(map, "last_accepted_at");
    read.lastDeliveredAt = time(map, "last_delivered_at");
    read.lastReplyAt = time(map, "last_reply_at");
    // The set of kinds is closed: any third value fails the association, and with it the whole
    // reply. As the test comes last, a bad count or time is reported before an unknown kind.
    if (read.associationKind != QLatin1String("audience_origin") && read.associationKind != QLatin1String("promoted"))
        throw KavelinCatalogFormatError(QStringLiteral("Unknown commerce provenance"));
    return read;
}

} // namespace commerce_repository

QList<KavelinCommerceAssociation> parseKavelinCommerce(const Json &reply, const QString &workspaceId, const QString &conversationId) {
    namespace d = commerce_repository;
    if (!reply.is_object()) throw KavelinCatalogTypeError(QStringLiteral("commerce reply is no map"));
    const Json &workspace = json::member(reply, "workspace_id");
    const Json &coverage = json::member(reply, "coverage");
    // Each is_string test stands before the read of its value, so json::string is not called on
    // another type. Both texts must match exactly, case included.
    if (!workspace.is_string() || json::string(workspace) != workspaceId || !coverage.is_string() ||
        json::string(coverage) != QLatin1String("proven_evidence_only"))
        throw KavelinCatalogFormatError(QStringLiteral("Invalid commerce scope"));
    const Json &rows = json::member(reply, "rows");
    if (!rows.is_array()) throw KavelinCatalogTypeError(QStringLiteral("rows is no array"));
    // One conversation was asked for, so exactly one row must come back. The size test has to come
    // first, because rows[0] of an empty array is undefined. A conversation without associations
    // is therefore a row with an empty array, which gives an empty list; a reply without rows
    // throws.
    if (rows.size() != 1 || !rows[0].is_object() || !json::member(rows[0], "conversation_id").is_string() ||
        json::string(json::member(rows[0], "conversation_id")) != conversationId)
        throw KavelinCatalogFormatError(QStringLiteral("Invalid commerce conversation"));
    const Json &associations = json::member(rows[0], "associations");
    if (!associations.is_array()) throw KavelinCatalogTypeError(QStringLiteral("associations is no array"));
    QList<KavelinCommerceAssociation> list;
    list.reserve(qsizetype(associations.size()));
    for (const Json &association : associations) list.append(d::association(association));
    return list;
}

// The parameter is tested before it is moved from, and an empty invoker selects the bounded
// default.
KavelinCommerceRepository::KavelinCommerceRepository(relance::RelanceRpcInvoker invoke)
    : _invoke(invoke ? std::move(invoke) : relance::boundedRelanceRpcInvoker(nullptr, nullptr, relance::kRelanceCatalogTimeoutMicros)) {}

// The ids are taken by value because they are needed again after the await, when the caller's own
// strings may be gone.
Task<QList<KavelinCommerceAssociation>> KavelinCommerceRepository::load(QString workspaceId, QString conversationId) const {
    // The invoker is copied into the coroutine, and no member is read after the await, so a
    // repository destroyed during the call does no harm to the rest of this method.
    relance::RelanceRpcInvoker invoke = _invoke;
    const QString schema = QStringLiteral("campaign");
    const QString function = QStringLiteral("kavelin_commerce_badges_v1");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_conversation_ids"] = Json::array({conversationId});
    const Json reply = co_await invoke(schema, function, std::move(params));
    co_return parseKavelinCommerce(reply, workspaceId, conversationId);
}

} // namespace kavelin::commerce
