#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "queue_delay/relances_repository.h"
#include "runtime/json/json.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kavelin::commerce {

// The customer waitlist of schema "chat": a customer's wait for one product in one shop until a
// date. Rows stay the maps the backend sends. Holds no state; each screen makes its own.
// Backend failures reach the caller as they are.
class KavelinWaitlistRepository final {
public:
    // No invoker: the process's backend client, each call bounded.
    explicit KavelinWaitlistRepository(relance::RelanceRpcInvoker invoke = {});

    // The answer map (`rows`, `has_more`): the entries after `afterId` of the workspace, or of
    // one conversation; with `history`, the due and withdrawn ones too. A reply that is no map,
    // or names another workspace, fails.
    Task<Json> list(QString workspaceId, std::optional<QString> afterId, std::optional<QString> conversationId, bool history) const;
    // Creates the entry (no expected revision) or changes the one of that revision.
    Task<void> save(QString workspaceId, QString conversationId, QString productId, QString shopId, QDateTime until, QString reason,
                    std::optional<QString> expectedRevision) const;
    // Withdraws `row` at its revision.
    Task<void> cancel(QString workspaceId, Json row) const;

private:
    relance::RelanceRpcInvoker _invoke;
};

// The status a row shows: "En attente", "Expirée" or "Retirée".
QString kavelinWaitlistStatus(const Json &row);
// `until_at` as the list writes it (2026-03-05 09:07:00.000, local time), the text as it is when
// it does not read as a time.
QString kavelinWaitlistUntilText(const Json &row);
// A key of a row as text (a number as its digits), empty when missing.
QString kavelinWaitlistText(const Json &row, const char *key);

} // namespace kavelin::commerce
