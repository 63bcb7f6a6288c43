#pragma once

#include "outbox_records/outbox_entry.h"
#include "plugin_api/subscription.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class Filter;
class SupabaseClient;
} // namespace supabase

namespace kavelin::message {

class OutboxRepository;
struct MessengerMessageUnit;

// Settles an entry from its row in the server's message view: the send's answer may have been
// lost, or a provider receipt is still outstanding. Holds no state of its own.
class OutboxReconcile final {
public:
    // The columns read for one entry's row, exactly.
    static const QString &selectList();

    OutboxReconcile(OutboxRepository &repository, Clock &clock) : _repository(&repository), _clock(&clock) {}

    // True when the entry was saved as sent or provider-rejected from its row; false when the
    // backend is not ready, no row or several rows match, the session changed during the read,
    // a unit of the message is not on the server yet, or on any error. Never fails. A message
    // whose units are on the server in part gets the others sent, each under its own id.
    Task<bool> reconcileWithRemote(OutboxEntry entry);
    // The rules that turn a server row into the entry's new state; true when it was saved.
    // OutboxStoreError passes through.
    bool applyRemoteReconciliation(const OutboxEntry &entry, json::View row);

    // The hook that would mirror an entry into the local chat message store, which keeps no rows.
    void patchLocalMessage(const OutboxMessage &message, json::View patch = {}) const;
    // A best-effort read after a committed send; changes nothing here and never fails.
    Task<void> refreshRemoteMessage(QString conversationId, QString messageId);

    // The or-filter that finds a row by one key: a UUID-shaped key also against the row id, any
    // other only against the external and client ids. Typed filters, so the key never changes
    // the query's shape.
    static QList<supabase::Filter> lookupFilters(const QString &key);
    // The row's effective status is sent, delivered or read; the times are read as dates.
    static bool messageStatusAtLeastSent(json::View deliveredAt, const QString &externalMessageId,
                                         json::View metadata, json::View readAt, json::View status);

private:
    // A message of several Messenger units: sent only when every unit has its row; when some
    // have and others not, the missing ones are completed first.
    Task<bool> reconcileUnits(OutboxEntry entry, QList<MessengerMessageUnit> units);
    qint64 nowMs() const { return _clock->now().millis(); }
    void store(const OutboxEntry &entry, const OutboxMessage &next);

    OutboxRepository *_repository;
    Clock *_clock;
};

// A WhatsApp entry that failed without the provider's word on it ("WA_SEND_FAILED").
bool isUnconfirmedWhatsAppFailure(const OutboxMessage &message);

// Keeps watch over the unconfirmed WhatsApp entries of an open conversation: reconciles them
// when it is opened, after every change and every 10 s, and turns an unconfirmed failure into an
// entry awaiting its receipt, so the agent is not invited to resend what may have gone out.
// It never resends.
class OutboxWhatsappReceiptRecovery final {
public:
    using Listener = std::function<void(const QList<OutboxEntry> &)>;
    static constexpr qint64 passInterval = 10'000'000;

    OutboxWhatsappReceiptRecovery(OutboxRepository &repository, Clock &clock)
        : _repository(&repository), _clock(&clock) {}

    // The conversation's entries now and after every publish, with recovery passes running
    // until the subscription is dropped.
    Subscription watch(const QString &conversationId, Listener listener);
    // True when the entry was settled by reconciliation.
    Task<bool> recover(OutboxEntry entry);

    // Who the receipts are read for: the current session's access token, or nothing without a
    // client or a session.
    static std::optional<QString> currentReceiptActor();

private:
    struct Watch;
    static Task<void> runPass(OutboxWhatsappReceiptRecovery *self, std::shared_ptr<Watch> watch);

    OutboxRepository *_repository;
    Clock *_clock;
};

} // namespace kavelin::message
