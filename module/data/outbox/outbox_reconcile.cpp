/*
 * Settles outbox entries against the rows of the chat schema's messages_ui_v1. A lookup finds the
 * row, applyRemoteReconciliation() checks that it belongs to the entry and stores the entry as
 * sent or refused, or leaves it untouched and answers false. Messenger messages of several units
 * take their own path, which also sends the units the server lacks once some have arrived. Receipt
 * recovery repeats the lookup for watched conversations and turns an unconfirmed WhatsApp failure
 * into a wait for its receipt. The session token is read before and compared after the awaited
 * calls, so an answer is not applied under another session.
 */
#include "outbox/outbox_reconcile.h"

#include "chat_models/message_status.h"
#include "outbox/messenger_outbox_sender.h"
#include "outbox/outbox_repository.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/time/instant.h"
#include "app_services/supabase_ready.h"
#include "supabase/postgrest_filter.h"
#include "supabase/supabase_client.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kavelin::message {

namespace {

using services::SupabaseReady;

// Numbers are turned into text so ids compare as strings, 42 as "42". Other kinds give an empty
// text, which the callers treat as absent.
QString reconcileTextOf(json::View row, const char *key) {
    const json::View value = row.member(key);
    if (value.isString()) return value.string();
    if (const auto whole = value.integer()) return QString::number(*whole);
    if (const auto large = value.unsignedInteger()) return QString::number(qint64(*large));
    return {};
}

// The member, absent when the row is no object or has none.
json::View reconcileField(json::View row, const char *key) { return row.member(key); }

bool reconcileIsWhatsapp(const OutboxMessage &m) { return m.chatContext.toLower() == QLatin1String("whatsapp"); }
bool reconcileIsMessenger(const OutboxMessage &m) { return m.chatContext.toLower() == QLatin1String("messenger"); }

// Each call that completes a Messenger message is bounded on its own.
constexpr qint64 kUnitCompletionTimeout = 30'000'000;

// Tests presence only and parses nothing: null and an empty text mean no time, while a text that
// is no date still counts as one.
bool reconcileHasTime(json::View value) { return !value.isNull() && !(value.isString() && value.text().empty()); }

// The batch flag exactly as a flag; nothing when it is missing or of another kind.
std::optional<bool> reconcileBatchComplete(json::View metadata) {
    const json::View flag = metadata.member("wa_batch_complete");
    if (!flag.isBool()) return std::nullopt;
    return flag.boolean();
}

bool reconcileMetadataFlag(json::View metadata, const char *key) { return metadata.member(key).boolean(false); }

// A time without an offset is read as local time. A number is parsed by its written digits as ISO
// text, not as a count since the epoch.
std::optional<Instant> reconcileDateOf(json::View value) {
    if (value.isNull()) return std::nullopt;
    QString text;
    if (value.isString()) text = value.string();
    else if (value.isNumber()) text = QString::fromUtf8(json::dump(value));
    else return std::nullopt;
    return Instant::parseIso8601(text.trimmed(), Instant::MissingOffset::local);
}

// Accepts version digits 1 to 5 and variant digits 8, 9, a and b, in either letter case; the
// anchors refuse a UUID inside a longer text.
const QRegularExpression &reconcileUuidShape() {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The token stands for the signed-in user in the before-and-after comparisons. A refreshed token
// therefore counts as a change too; the answer is then dropped and a later check asks again. No
// client and no session both give nothing.
std::optional<QString> reconcileSessionToken(supabase::SupabaseClient *client) {
    if (!client) return std::nullopt;
    auto session = client->auth().currentSession();
    if (!session) return std::nullopt;
    return session->accessToken;
}

const QString kRejectedWhatsappLabel =
    QStringLiteral("Échec WhatsApp confirmé côté serveur. Consultez le diagnostic avant un nouvel envoi.");
const QString kRejectedMessengerLabel =
    QStringLiteral("Envoi refusé par Messenger. Consultez le diagnostic du canal avant un nouvel envoi.");
const QString kAwaitingReceiptLabel = QStringLiteral("Confirmation WhatsApp en attente. Ne renvoyez pas ce message.");

// Receipt recoveries running now, for every watch and manual retry of the process.
QSet<QString> &busyRecoveries() {
    static QSet<QString> busy;
    return busy;
}

} // namespace

// conversation_id is not among the columns because the queries filter on it;
// applyRemoteReconciliation() compares it only when a row carries it.
const QString &OutboxReconcile::selectList() {
    static const QString columns = QStringLiteral(
        "id, client_message_id, external_message_id, media, type, status, delivered_at, read_at, updated_at, "
        "created_at, metadata");
    return columns;
}

// The alternatives are joined with "or" by the callers. The id column is asked only with a key in
// UUID form; any other key is looked for in the external and client id columns alone.
QList<supabase::Filter> OutboxReconcile::lookupFilters(const QString &rawKey) {
    using supabase::Filter;
    const QString key = rawKey.trimmed();
    if (reconcileUuidShape().match(key).hasMatch())
        return {Filter::eq(QStringLiteral("id"), key), Filter::eq(QStringLiteral("client_message_id"), key),
                Filter::eq(QStringLiteral("external_message_id"), key)};
    return {Filter::eq(QStringLiteral("external_message_id"), key), Filter::eq(QStringLiteral("client_message_id"), key)};
}

// Depends on nothing but its arguments, and serves single rows and unit rows alike, so both paths
// apply one test of whether a message went out.
bool OutboxReconcile::messageStatusAtLeastSent(json::View deliveredAt, const QString &externalMessageId,
                                               json::View metadata, json::View readAt, json::View status) {
    MessageDeliveryFacts facts;
    // Only a text spells a status.
    if (status.isString()) facts.status = readDeliveryStatus(status.string());
    facts.deliveredAt = reconcileDateOf(deliveredAt);
    facts.readAt = reconcileDateOf(readAt);
    facts.externalMessageId = externalMessageId;
    // Metadata that is no map counts as none.
    const MetadataDeliveryFacts read = MetadataDeliveryFacts::of(metadata.isObject() ? metadata : json::View());
    return isAtLeastSent(effectiveDeliveryStatus(facts, read));
}

// True means the entry was settled and stored. False means only that nothing was settled: no
// client, no row, an undecided row, a changed session and an error all end that way, so it is no
// proof that the server lacks the message.
Task<bool> OutboxReconcile::reconcileWithRemote(OutboxEntry entry) {
    try {
        supabase::SupabaseClient *client = SupabaseReady::isReady() ? SupabaseReady::clientOrNull() : nullptr;
        const OutboxMessage &m = entry.message;
        if (!client || m.conversationId.isEmpty()) co_return false;
        if (reconcileIsMessenger(m)) {
            // Without media the units come from the body text alone. A message of one unit falls
            // through to the ordinary lookup by its own id.
            QList<MessengerMessageUnit> units =
                messengerMessageUnits(m.parsedMedia().value_or(QList<Json>()), m.localId, m.bodyText.value_or(QString()));
            if (units.size() > 1) co_return co_await reconcileUnits(std::move(entry), std::move(units));
        }
        // An empty server id counts as none. Before the server id is known, the local id finds the
        // row through its client_message_id.
        const QString key = m.serverMessageId && !m.serverMessageId->isEmpty() ? *m.serverMessageId : m.localId;
        const std::optional<QString> session = reconcileSessionToken(client);
        supabase::QueryBuilder query = client->from(QStringLiteral("messages_ui_v1"));
        query.schema(QStringLiteral("chat"))
            .select(selectList())
            .orFilter(lookupFilters(key))
            .eq(QStringLiteral("conversation_id"), m.conversationId)
            .maybeSingle();
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        if (!result.rows.value.isObject()) co_return false;
        // A row read under one signed-in user is never applied after the user changed.
        if (reconcileSessionToken(client) != session) co_return false;
        // The entry may have moved while the row was read: the rules apply to the current copy.
        const OutboxEntry &current = _repository->findByLocalId(m.localId);
        // An entry the repository no longer finds comes back empty; the copy handed in is used
        // then.
        co_return applyRemoteReconciliation(current.isEmpty() ? entry : current, result.rows.value);
    } catch (...) {
        co_return false;
    }
}

// With units A, B and C and rows for A and B that went out, C is sent and A's row then settles the
// entry. With a row for B alone, A and C are sent and the answer is false, since A's row has not
// been read yet; a later check finds it. Errors pass to reconcileWithRemote(), which turns them
// into false.
Task<bool> OutboxReconcile::reconcileUnits(OutboxEntry entry, QList<MessengerMessageUnit> units) {
    supabase::SupabaseClient *client = SupabaseReady::isReady() ? SupabaseReady::clientOrNull() : nullptr;
    if (!client) co_return false;
    const OutboxMessage &m = entry.message;
    const std::optional<QString> session = reconcileSessionToken(client);
    QList<Json> ids;
    for (const MessengerMessageUnit &unit : units) ids.append(Json(unit.clientMessageId.toStdString()));
    supabase::QueryBuilder query = client->from(QStringLiteral("messages_ui_v1"));
    query.schema(QStringLiteral("chat"))
        .select(selectList())
        .in(QStringLiteral("client_message_id"), ids)
        .eq(QStringLiteral("conversation_id"), m.conversationId)
        .limit(units.size());
    const supabase::QueryAnswer result = co_await query.executeAnswer();
    if (!result.rows.value.isArray() || reconcileSessionToken(client) != session) co_return false;
    // Views of the answer's rows, which `result` keeps.
    QHash<QString, json::View> rowOf;
    // Ids are lowered on both sides, so a difference in letter case cannot make a unit look
    // missing and be sent again.
    for (const json::View row : result.rows.value.items()) rowOf.insert(reconcileTextOf(row, "client_message_id").toLower(), row);
    QList<MessengerMessageUnit> missing;
    for (const MessengerMessageUnit &unit : units)
        if (!rowOf.contains(unit.clientMessageId.toLower())) missing.append(unit);
    // Nothing has arrived, so the message is left whole to the ordinary send.
    if (missing.size() == units.size()) co_return false;
    const auto atLeastSent = [](json::View row) {
        return messageStatusAtLeastSent(reconcileField(row, "delivered_at"), reconcileTextOf(row, "external_message_id"),
                                        reconcileField(row, "metadata"), reconcileField(row, "read_at"),
                                        reconcileField(row, "status"));
    };
    const QString first = units.first().clientMessageId.toLower();
    // Looks the entry up at each use, because the awaited query and sends leave time for it to
    // change.
    const auto current = [&]() -> const OutboxEntry & {
        const OutboxEntry &found = _repository->findByLocalId(m.localId);
        return found.isEmpty() ? entry : found;
    };
    // The first unit's row carries the message's own fate (a refusal, a receipt): it decides
    // unless it went out.
    if (rowOf.contains(first) && !atLeastSent(rowOf.value(first)))
        co_return applyRemoteReconciliation(current(), rowOf.value(first));
    for (const json::View row : std::as_const(rowOf))
        if (!atLeastSent(row)) co_return false; // a unit still on its way: looked at again later
    if (!missing.isEmpty()) {
        // Part of the message is on the server: the rest goes out under each unit's own id,
        // each asked for first, so nothing that arrived is sent twice.
        MessengerOutboxSender sender(*client, *_clock, kUnitCompletionTimeout);
        bool pending = false;
        for (const MessengerMessageUnit &unit : missing) {
            Task<MessengerOutboxSendResult> completion = sender.completeUnit(unit, m.conversationId);
            const MessengerOutboxSendResult sent = co_await std::move(completion);
            // One unit still pending keeps the whole message unsettled, but the remaining units
            // are tried all the same.
            pending = pending || sent.pending;
            // Checked after each unit, so the rest are not sent once the session has changed.
            if (reconcileSessionToken(client) != session) co_return false;
        }
        debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("missing units sent"),
                        {{QStringLiteral("localId"), m.localId},
                         {QStringLiteral("units"), QString::number(missing.size())},
                         {QStringLiteral("of"), QString::number(units.size())}});
        // A first unit sent just now has no row in this answer, and the entry can only be settled
        // from that row.
        if (pending || !rowOf.contains(first)) co_return false;
    }
    co_return applyRemoteReconciliation(current(), rowOf.value(first));
}

// The order matters: listeners are told last, when saved data and cache already agree. If saving
// throws, the cache keeps the old message and nothing is published.
void OutboxReconcile::store(const OutboxEntry &entry, const OutboxMessage &next) {
    _repository->saveMessage(next);
    _repository->replaceInCache(next, entry.attachments);
    _repository->publish();
}

// The checks go from identity to batch completeness, then refusal, then proof of sending. Each
// false leaves the entry as it was; each true follows a stored change.
bool OutboxReconcile::applyRemoteReconciliation(const OutboxEntry &entry, json::View row) {
    const OutboxMessage &m = entry.message;
    if (row.isObject() && row.contains("conversation_id") && reconcileTextOf(row, "conversation_id") != m.conversationId)
        return false;
    const QString rowId = reconcileTextOf(row, "id");
    const QString rowClientId = reconcileTextOf(row, "client_message_id");
    const QString expected = m.serverMessageId.value_or(m.localId);
    // Empty ids never match, so a row without ids cannot claim an entry. A row found only through
    // its external id is not accepted either: its own id or client id must fit.
    const auto matches = [&](const QString &id) { return !id.isEmpty() && (id == m.localId || id == expected); };
    if (!matches(rowId) && !matches(rowClientId)) return false;

    const bool whatsapp = reconcileIsWhatsapp(m);
    const json::View metadata = reconcileField(row, "metadata");
    const std::optional<bool> complete = reconcileBatchComplete(metadata);
    // A WhatsApp batch is sent only once its row says every unit went out: a row of several
    // media that does not say so is not proof of the others.
    const bool batch = m.parsedMedia().value_or(QList<Json>()).size() > 1;
    // A missing flag differs from true, so two images without the flag stop here, as does an entry
    // awaiting its receipt. A single image not awaiting one goes on without the flag.
    if (whatsapp && (m.status == OutboxMessageStatus::awaitingReceipt || batch) && complete != true) return false;
    // Reached with a single medium or none: an explicit false still stops it, whereas a missing
    // flag does not equal false and passes.
    if (whatsapp && complete == false) return false;

    const QString status = reconcileTextOf(row, "status").trimmed().toLower();
    // A delivery or read time contradicts a failed status, so such a row is not taken as a refusal
    // below.
    const bool noReceipt = !reconcileHasTime(reconcileField(row, "delivered_at")) && !reconcileHasTime(reconcileField(row, "read_at"));
    const qint64 now = nowMs();
    // The refusal counts as settled: the entry leaves the queued state, and the true result keeps
    // the queue from sending it again in this pass.
    if (whatsapp && status == QLatin1String("failed") && noReceipt) {
        store(entry, m.copyWith([&](OutboxMessage &n) {
            n.status = OutboxMessageStatus::providerRejected;
            n.serverMessageId = rowId;
            n.nextRetryAtMs = 0;
            n.lastError = QStringLiteral("WA_SEND_PREVIOUS_PROVIDER_FAILURE");
            n.lastErrorLabel = kRejectedWhatsappLabel;
            n.updatedAtMs = now;
        }));
        return true;
    }
    // A failed status alone is not enough for Messenger. The row must carry the explicit refusal
    // flag, neither side may know an external id, and the entry must not be marked sent; otherwise
    // the sent test below decides.
    if (m.chatContext.toLower() == QLatin1String("messenger") && status == QLatin1String("failed") &&
        reconcileMetadataFlag(metadata, "messenger_provider_rejected") && noReceipt &&
        reconcileTextOf(row, "external_message_id").trimmed().isEmpty() &&
        (!m.externalMessageId || m.externalMessageId->isEmpty()) && m.status != OutboxMessageStatus::sent) {
        store(entry, m.copyWith([&](OutboxMessage &n) {
            n.status = OutboxMessageStatus::providerRejected;
            n.nextRetryAtMs = 0;
            n.lastError = QStringLiteral("KAVELIN_PROVIDER_REJECTED");
            n.lastErrorLabel = kRejectedMessengerLabel;
            n.updatedAtMs = now;
        }));
        return true;
    }

    // The entry's own id is the last resort, so one already known is not lost when the row has
    // none. The id found here is both evidence for the test below and the value stored.
    QString external = reconcileTextOf(row, "external_message_id");
    if (external.isEmpty()) external = reconcileTextOf(row, "wa_message_id");
    if (external.isEmpty()) external = m.externalMessageId.value_or(QString());
    if (!messageStatusAtLeastSent(reconcileField(row, "delivered_at"), external, metadata, reconcileField(row, "read_at"),
                                  reconcileField(row, "status")))
        return false;

    // The row's media list as written, else the entry's own.
    const json::View rowMedia = reconcileField(row, "media");
    QString mediaJson;
    // An array in the row wins even when it is empty; only a missing or different kind of value
    // falls back to the entry's list.
    if (rowMedia.isArray()) {
        mediaJson = QString::fromUtf8(json::dump(rowMedia));
    } else {
        Json media = Json::array();
        if (auto parsed = m.parsedMedia())
            for (const Json &item : *parsed)
                media.push_back(item);
        mediaJson = QString::fromStdString(media.dump());
    }
    const QString rowType = reconcileTextOf(row, "type");
    const OutboxMessage sent = m.copyWith([&](OutboxMessage &n) {
        n.status = OutboxMessageStatus::sent;
        // Without a row id the entry keeps the server id it had, or takes its local id, so the
        // field is filled either way.
        n.serverMessageId = rowId.isEmpty() ? expected : rowId;
        n.externalMessageId = external.isEmpty() ? std::optional<QString>() : std::optional<QString>(external);
        n.mediaJson = mediaJson;
        n.type = rowType.isEmpty() ? m.type : rowType;
        n.nextRetryAtMs = 0;
        n.updatedAtMs = now;
    });
    store(entry, sent);
    patchLocalMessage(sent, row);
    return true;
}

void OutboxReconcile::patchLocalMessage(const OutboxMessage &, json::View) const {
    // The local chat message store keeps no rows: there is nothing to mirror into.
}

// Best effort: a missing client, an empty id and any error all end it quietly, so the caller
// cannot tell whether the query ran.
Task<void> OutboxReconcile::refreshRemoteMessage(QString conversationId, QString messageId) {
    try {
        supabase::SupabaseClient *client = SupabaseReady::isReady() ? SupabaseReady::clientOrNull() : nullptr;
        if (!client || conversationId.isEmpty() || messageId.isEmpty()) co_return;
        supabase::QueryBuilder query = client->from(QStringLiteral("messages_ui_v1"));
        query.schema(QStringLiteral("chat"))
            .select()
            .orFilter(lookupFilters(messageId))
            .eq(QStringLiteral("conversation_id"), conversationId)
            .maybeSingle();
        co_await query.executeAnswer();
        // The row would go to the local chat message store, which keeps nothing.
    } catch (...) {
    }
}

// The code is searched for within the error text in any letter case, so it may be part of a longer
// message. A failure with another code does not qualify.
bool isUnconfirmedWhatsAppFailure(const OutboxMessage &message) {
    return message.chatContext.toLower() == QLatin1String("whatsapp") && message.status == OutboxMessageStatus::failed &&
           message.lastError.value_or(QString()).toUpper().contains(QLatin1String("WA_SEND_FAILED"));
}

std::optional<QString> OutboxWhatsappReceiptRecovery::currentReceiptActor() {
    return reconcileSessionToken(SupabaseReady::clientOrNull());
}

// The subscription handed out owns this state, and a running pass shares it until it ends. The
// timer and source callbacks hold it weakly: the watch owns them, and a strong hold would keep all
// of it alive forever.
struct OutboxWhatsappReceiptRecovery::Watch {
    QString conversationId;
    bool active = true;
    Timer timer;
    Subscription source;
};

// Passes start from the periodic timer and from each forwarded list, so two may overlap;
// busyRecoveries() keeps them from working on the same message at once. The callbacks use this
// object directly, so it must outlive the subscription.
Subscription OutboxWhatsappReceiptRecovery::watch(const QString &conversationId, Listener listener) {
    auto watch = std::make_shared<Watch>();
    watch->conversationId = conversationId;
    watch->timer = _clock->periodic(passInterval, [this, weak = std::weak_ptr<Watch>(watch)] {
        if (auto w = weak.lock()) runPass(this, w);
    });
    // The first list forwarded starts the first pass.
    watch->source = _repository->watchConversation(
        conversationId, [this, weak = std::weak_ptr<Watch>(watch), listener](const QList<OutboxEntry> &entries) {
            // The listener gets the list before a pass can change it. It may also end the watch,
            // which is why the active flag is read afterwards.
            listener(entries);
            if (auto w = weak.lock(); w && w->active) runPass(this, w);
        });
    return Subscription([watch] {
        // A running pass sees this before its next entry and stops; the lookup it is waiting for
        // is not interrupted.
        watch->active = false;
        watch->timer.cancel();
        watch->source.reset();
    });
}

// Works on the list as it stood at the start, one entry after another. Changes made meanwhile are
// caught in recover(), which looks the entry up again before it holds it.
Task<void> OutboxWhatsappReceiptRecovery::runPass(OutboxWhatsappReceiptRecovery *self, std::shared_ptr<Watch> watch) {
    const QList<OutboxEntry> entries = self->_repository->snapshotForConversation(watch->conversationId);
    for (const OutboxEntry &entry : entries) {
        if (!watch->active) co_return;
        co_await self->recover(entry);
    }
}

// Takes WhatsApp entries that are sending, awaiting their receipt, or failed without certainty.
// True means the lookup settled the entry; putting it on hold changes it too but still answers
// false.
Task<bool> OutboxWhatsappReceiptRecovery::recover(OutboxEntry entry) {
    const OutboxMessage &m = entry.message;
    if (m.chatContext.toLower() != QLatin1String("whatsapp")) co_return false;
    const bool failed = m.status == OutboxMessageStatus::failed;
    if (!failed && m.status != OutboxMessageStatus::sending && m.status != OutboxMessageStatus::awaitingReceipt)
        co_return false;
    // A failed entry qualifies by an unconfirmed send error or by a known external id, since
    // either leaves room for the message having gone out.
    if (failed && !isUnconfirmedWhatsAppFailure(m) && !(m.externalMessageId && !m.externalMessageId->isEmpty()))
        co_return false;
    const std::optional<QString> actor = currentReceiptActor();
    if (!actor) co_return false;
    const QString localId = m.localId;
    // Nothing is awaited between this test and the insertion, so a second recovery of the message
    // cannot slip in between them.
    if (busyRecoveries().contains(localId)) co_return false;
    busyRecoveries().insert(localId);
    bool settled = false;
    try {
        OutboxReconcile reconcile(*_repository, *_clock);
        Task<bool> lookup = reconcile.reconcileWithRemote(entry);
        settled = co_await std::move(lookup);
        if (!settled && currentReceiptActor() == actor) {
            const OutboxEntry current = _repository->findByLocalId(localId);
            // The equal update time shows the entry is still the one looked up: had a manual retry
            // stamped it meanwhile, the hold would overwrite that. An entry that qualified only by
            // its external id stays failed.
            if (!current.isEmpty() && current.message.conversationId == m.conversationId &&
                current.message.updatedAtMs == m.updatedAtMs && isUnconfirmedWhatsAppFailure(current.message)) {
                const qint64 now = _clock->now().millis();
                const OutboxMessage held = current.message.copyWith([&](OutboxMessage &n) {
                    // nextPending() offers queued entries only, so a held message is not sent
                    // again, while the queue and later passes keep asking for its receipt.
                    n.status = OutboxMessageStatus::awaitingReceipt;
                    n.nextRetryAtMs = 0;
                    n.lastError = QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED");
                    n.lastErrorLabel = kAwaitingReceiptLabel;
                    n.updatedAtMs = now;
                });
                _repository->saveMessage(held);
                _repository->replaceInCache(held, current.attachments);
                _repository->publish();
            }
        }
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("receipt recovery failed"),
                        {{QStringLiteral("localId"), localId}, {QStringLiteral("error"), QString::fromUtf8(error.what())}});
        settled = false;
    }
    // Released after the last await, so the next pass or a manual retry can take the message up
    // again.
    busyRecoveries().remove(localId);
    co_return settled;
}

} // namespace kavelin::message
