#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "queue_delay/relances_repository.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::commerce {

// A shop, and maybe a product, whose sends are proven to have reached a conversation's customer,
// with what became of them.
struct KavelinCommerceAssociation {
    QString shopName;
    std::optional<QString> productName; // none: the product is not determined
    QString associationKind;            // "audience_origin" or "promoted"
    qint64 targetedCount = 0;
    qint64 queuedCount = 0;
    qint64 acceptedCount = 0; // accepted by the messaging provider
    qint64 replyCount = 0;    // customer replies correlated with the sends
    std::optional<Instant> lastAcceptedAt;
    std::optional<Instant> lastDeliveredAt;
    std::optional<Instant> lastReplyAt;
    bool operator==(const KavelinCommerceAssociation &) const = default;
};

// The associations of one conversation from a reply of `kavelin_commerce_badges_v1`, in its order.
// A reply for another workspace or conversation, or with one bad association, fails whole.
QList<KavelinCommerceAssociation> parseKavelinCommerce(const Json &reply, const QString &workspaceId, const QString &conversationId);

// The proven associations of schema "campaign". Holds no state.
class KavelinCommerceRepository final {
public:
    // No invoker: the process's backend client, each call bounded.
    explicit KavelinCommerceRepository(relance::RelanceRpcInvoker invoke = {});
    Task<QList<KavelinCommerceAssociation>> load(QString workspaceId, QString conversationId) const;

private:
    relance::RelanceRpcInvoker _invoke;
};

} // namespace kavelin::commerce
