#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "queue_delay/relances_repository.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::commerce {

// The workspace's own shop list (each shop a map of `id`, `name` and `source_connection_id`,
// keys it does not know kept), in schema "chat". Holds no state. Backend failures reach the
// caller as they are.
class KavelinShopRepository final {
public:
    // No invoker: the process's backend client, each call bounded.
    explicit KavelinShopRepository(relance::RelanceRpcInvoker invoke = {});

    // A reply without a `shops` array, or naming another workspace, fails.
    Task<QList<Json>> list(QString workspaceId) const;
    // `list`, any failure as none: for screens that show one message whatever went wrong.
    Task<std::optional<QList<Json>>> listOrNone(QString workspaceId) const;
    // `shop` holds only `name` to create a shop, the stored map with a new name to rename one.
    Task<void> save(QString workspaceId, Json shop) const;

private:
    relance::RelanceRpcInvoker _invoke;
};

} // namespace kavelin::commerce
