/*
 * Asks the server to put the "Queue Payment" label on a conversation, accepts the answer only if
 * it proves the label is there, and writes confirmed labels into local inbox rows. An attempt
 * starts in `queuePaymentSelected`, which records the user, actor and revisions it began with,
 * then runs `markAndConfirm` in the conversation's mutation lane. That calls `mark` and hands the
 * result to the scope's `onConfirmed`. `projectQueuePaymentSelection` is a separate entry that
 * patches the sync engines. After each wait the context is checked again, so an overtaken attempt
 * stops quietly.
 */
#include "queue_forms/kavelin_queue_payment_selection.h"

#include "cache/actor_cache_key.h"
#include "queue_delay/relances_repository.h"
#include "chat_models/inbox_conversation_local.h"
#include "inbox_sync/inbox_sync_service.h"
#include "labels/queue_form_label_revision.h"
#include "inbox_mutations/conversation_mutation_lane.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/supabase_client.h"

#include <QSet>

namespace kavelin::queue_forms {

namespace queue_payment_detail {

// A value as text: a string as it is, a number or boolean as written, nothing for null.
QString asText(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_null()) return QString();
    // An id sent as the number 42 becomes "42", so ids compare equal whether the server writes
    // them as numbers or strings.
    return QString::fromUtf8(json::dump(value));
}

// A label's id: "id", or "label_id" where "id" is absent.
QString labelIdOf(const Json &label) {
    // Presence decides, not content: an "id" that is present but null gives an empty text, and
    // "label_id" is not consulted.
    if (label.is_object() && label.contains("id")) return asText(label["id"]);
    return asText(json::member(label, "label_id"));
}

// Keeps the labels named exactly "Queue Payment", case included. With an `id` the label must carry
// that id too; without one the name alone is enough.
QList<Json> paymentLabels(const QList<Json> &labels, const std::optional<QString> &id) {
    QList<Json> out;
    for (const Json &label : labels) {
        const Json &name = json::member(label, "name");
        if (!name.is_string() || json::string(name) != QLatin1String("Queue Payment")) continue;
        if (id && labelIdOf(label) != *id) continue;
        out.append(label);
    }
    return out;
}

// Reads the list under `key` strictly: anything but an array, or a single element that is not an
// object, refuses the whole answer. An empty array passes here and is left for `mark` to judge.
QList<Json> labelMaps(const Json &answer, const char *key) {
    const Json &list = json::member(answer, key);
    if (!list.is_array()) throw QueuePaymentSelectionError(kQueuePaymentLabelsRequired);
    QList<Json> out;
    out.reserve(qsizetype(list.size()));
    for (const Json &element : list) {
        if (!element.is_object()) throw QueuePaymentSelectionError(kQueuePaymentLabelsRequired);
        out.append(element);
    }
    return out;
}

// Null becomes "no id", which makes `paymentLabels` match by name alone. An empty string remains
// an id and is compared like one.
std::optional<QString> optionalId(const Json &answer, const char *key) {
    const Json &value = json::member(answer, key);
    if (value.is_null()) return std::nullopt;
    return asText(value);
}

// The attempt's run in the lane: marked, then shown through the scope while still the latest,
// then every Queue Form list told that labels changed.
Task<void> markAndConfirm(QueuePaymentSelectionScope scope, QueuePaymentSelectionService service, QString conversationId,
                          std::function<bool()> latest) {
    // The attempt may have been overtaken before its run began; stopping here means nothing is
    // sent to the server.
    if (!latest()) co_return;
    Task<QueuePaymentSelectionResult> marking = service.mark(conversationId, latest, scope.workspaceId);
    const QueuePaymentSelectionResult result = co_await std::move(marking);
    // The context can change during the call. Returning normally, rather than throwing, keeps an
    // overtaken attempt from being reported as a failure.
    if (!latest()) co_return;
    if (scope.onConfirmed) {
        Task<void> confirming = scope.onConfirmed(result, latest);
        co_await std::move(confirming);
    }
    // Reached only once `onConfirmed` has finished; an exception from the call or from
    // `onConfirmed` skips this notice and surfaces in `queuePaymentSelected`.
    message::QFormLabelRevision::saved();
}

// The engine may take the label: it shows the support inbox, and only to this actor.
bool queuePaymentActorMatches(const message::InboxSyncService &engine, const QString &actorKey) {
    // Stays false for an engine with no support inbox loaded, so such an engine is refused as
    // well. One support filter of another actor refuses the whole engine.
    bool any = false;
    for (const message::InboxSyncFilter &filter : engine.loadedFilters()) {
        if (filter.source != message::InboxSource::teamSupport) continue;
        if (filter.actorKey != actorKey) return false;
        any = true;
    }
    return any;
}

} // namespace queue_payment_detail

QList<Json> QueuePaymentSelectionResult::paymentLegacy() const {
    return queue_payment_detail::paymentLabels(legacyLabels, legacyPaymentLabelId);
}

QList<Json> QueuePaymentSelectionResult::paymentWorkspace() const {
    return queue_payment_detail::paymentLabels(workspaceLabels, workspacePaymentLabelId);
}

// Without a key of its own, conversation "42" runs in lane "conversation-labels:42".
QString QueuePaymentSelectionScope::effectiveLaneKey(const QString &conversation) const {
    return laneKey ? *laneKey : QStringLiteral("conversation-labels:") + conversation;
}

// The default is the bare conversation id, the same key `queuePaymentRevision` reads when it has
// no scope.
QString QueuePaymentSelectionScope::effectiveRevisionKey(const QString &conversation) const {
    return revisionKey ? *revisionKey : conversation;
}

// Both closures outlive this call, so they hold copies. `backend` is kept as a plain pointer and
// must live as long as the service and its copies.
QueuePaymentSelectionService QueuePaymentSelectionService::client(supabase::SupabaseClient *backend, Clock *clock) {
    QueuePaymentSelectionService service;
    const relance::RelanceRpcInvoker invoke = relance::boundedRelanceRpcInvoker(backend, clock, kCallTimeoutMicros);
    service.rpc = [invoke](Json params) {
        return invoke(QStringLiteral("chat"), QStringLiteral("kavelin_queue_payment_selected_v1"), std::move(params));
    };
    // The session is read afresh on each call, which lets `mark` notice an account change between
    // sending and receiving. An empty user id counts as signed out.
    service.identity = [backend]() -> std::optional<QString> {
        supabase::SupabaseClient *client = backend ? backend : supabase::SupabaseClient::shared();
        if (!client) return std::nullopt;
        const auto session = client->auth().currentSession();
        if (!session || session->userId().isEmpty()) return std::nullopt;
        return session->userId();
    };
    return service;
}

Task<QueuePaymentSelectionResult> QueuePaymentSelectionService::mark(QString conversationId, std::function<bool()> isLatest,
                                                                     QString workspaceId) const {
    namespace d = queue_payment_detail;
    const std::optional<QString> actor = identity ? identity() : std::nullopt;
    const QString id = conversationId.trimmed();
    // Trimming serves only to refuse a blank id; the id is sent, and later compared, exactly as it
    // was given.
    if (!actor || id.isEmpty() || (isLatest && !isLatest())) throw QueuePaymentSelectionError(kQueuePaymentIdentityRequired);
    // An empty workspace selects the integrated case, where the legacy labels must prove the
    // selection; otherwise the workspace labels must.
    const bool integrated = workspaceId.isEmpty();
    Json params{{"p_conversation_id", conversationId}, {"p_integrated", integrated}};
    params["p_workspace_id"] = integrated ? Json() : Json(workspaceId);
    Task<Json> calling = rpc(std::move(params));
    const Json answer = co_await std::move(calling);
    // An answer that arrives after the user changed or the attempt was overtaken is dropped, even
    // though the server may already have applied the label.
    if (identity() != actor || (isLatest && !isLatest())) throw QueuePaymentSelectionError(kQueuePaymentContextChanged);
    // The answer must name the conversation that was asked about, and the workspace too when one
    // was given, so labels of another conversation are never taken over.
    if (!answer.is_object() || d::asText(json::member(answer, "conversation_id")) != conversationId ||
        (!integrated && d::asText(json::member(answer, "workspace_id")) != workspaceId))
        throw QueuePaymentSelectionError(kQueuePaymentResponseScope);
    QueuePaymentSelectionResult result;
    result.legacyLabels = d::labelMaps(answer, "legacy_labels");
    result.workspaceLabels = d::labelMaps(answer, "workspace_labels");
    result.legacyPaymentLabelId = d::optionalId(answer, "legacy_payment_label_id");
    result.workspacePaymentLabelId = d::optionalId(answer, "workspace_payment_label_id");
    // The returned list itself has to contain the label. With payment id "7", a "Queue Payment"
    // label of id "7" confirms; if the only one has id "8", the attempt ends as unconfirmed.
    for (const Json &candidate : integrated ? result.paymentLegacy() : result.paymentWorkspace())
        if (d::asText(json::member(candidate, "name")).toLower() == QLatin1String("queue payment")) co_return result;
    throw QueuePaymentSelectionError(kQueuePaymentUnconfirmed);
}

int queuePaymentRevision(const QueuePaymentSelectionScope *scope, const QString &conversationId) {
    const QString key = scope ? scope->effectiveRevisionKey(conversationId) : conversationId;
    return message::ConversationMutationLane::instance().revision(key);
}

// Answers nothing both when the label was confirmed and when the attempt was abandoned; a text
// comes back only for a missing scope or a failure that still concerns the current context.
Task<std::optional<QString>> queuePaymentSelected(std::optional<QueuePaymentSelectionScope> scope,
                                                  QueuePaymentSelectionService service, QString conversationId,
                                                  std::function<bool()> isCurrent) {
    if (conversationId.trimmed().isEmpty()) co_return std::nullopt;
    if (!scope) co_return kQueuePaymentScopeRequired;
    const std::optional<QString> user = service.identity ? service.identity() : std::nullopt;
    const QString actorKey = cache::ActorCacheKey::resolveStable();
    const auto scopeHeld = std::make_shared<QueuePaymentSelectionScope>(*scope);
    // Holds while the same signed-in user, actor and conversation are in place. With no user at
    // the start it is false at once, so the attempt ends without an error.
    const std::function<bool()> current = [scopeHeld, service, user, actorKey, conversationId, isCurrent]() {
        return (!isCurrent || isCurrent()) && user && service.identity && service.identity() == user &&
               cache::ActorCacheKey::resolveStable() == actorKey && scopeHeld->conversationId == conversationId &&
               (!scopeHeld->isActive || scopeHeld->isActive());
    };
    if (!current()) co_return std::nullopt;
    message::ConversationMutationLane &lane = message::ConversationMutationLane::instance();
    const QString revisionKey = scope->effectiveRevisionKey(conversationId);
    // The lane bumps the key's revision by one as the run starts: anything more is a newer change.
    const int expected = lane.revision(revisionKey) + 1;
    const int labelSnapshot = message::QFormLabelRevision::instance().changed();
    // With the lane revision at 4, `expected` is 5: this is false until the run starts, true
    // during it, and false again once another change makes it 6. A label change announced
    // elsewhere also ends it.
    const std::function<bool()> latest = [current, revisionKey, expected, labelSnapshot]() {
        return current() && message::ConversationMutationLane::instance().revision(revisionKey) == expected &&
               message::QFormLabelRevision::instance().changed() == labelSnapshot;
    };
    // The values are passed by copy into the coroutine's parameters, so the run does not depend on
    // this closure or on the caller's arguments staying alive.
    std::function<Task<void>()> change = [scope = *scope, service, conversationId, latest]() {
        return queue_payment_detail::markAndConfirm(scope, service, conversationId, latest);
    };
    try {
        Task<void> running = lane.run<void>(scope->effectiveLaneKey(conversationId), revisionKey, std::move(change));
        co_await std::move(running);
        co_return std::nullopt;
    } catch (const std::exception &e) {
        debuglog::writeLine(QStringLiteral("[QueuePayment] not confirmed: ") + QString::fromUtf8(e.what()).left(200));
    } catch (...) {
    }
    // A failure is reported only by the attempt that is still the latest; an overtaken one stays
    // silent.
    if (!latest()) co_return std::nullopt;
    co_return kQueuePaymentNotConfirmed;
}

// Puts the first label named "queue payment", ignoring case and outer spaces, into the row.
// Without such a label the row is left untouched.
void applyQueuePaymentSelectionLabels(message::InboxConversationLocalFields &row, const QList<Json> &labels) {
    namespace d = queue_payment_detail;
    const Json *chosen = nullptr;
    for (const Json &label : labels)
        if (d::asText(json::member(label, "name")).trimmed().toLower() == QLatin1String("queue payment")) {
            chosen = &label;
            break;
        }
    if (!chosen) return;
    const QString labelId = d::asText(json::member(*chosen, "id"));
    // An empty field is read as an empty list. Text that does not decode to an array contributes
    // nothing, so the chosen label then stands alone.
    const std::optional<Json> decoded = json::parse(row.labels.isEmpty() ? QByteArray("[]") : row.labels.toUtf8());
    Json list = Json::array();
    if (decoded && decoded->is_array())
        for (const Json &entry : *decoded) {
            // Entries may be label objects or bare ids. The old copy is dropped and the new one
            // appended: with chosen id "7", [{"id":7},"9"] becomes "9" followed by the chosen
            // label, so applying twice adds no duplicate.
            const QString entryId = entry.is_object() ? d::labelIdOf(entry) : d::asText(entry);
            if (entryId != labelId) list.push_back(entry);
        }
    list.push_back(*chosen);
    // Ids keep their first position and lose repeats: 3, 7, 3 with label 7 gives 3, 7; with label
    // 9 it gives 3, 7, 9.
    QStringList ids;
    QSet<QString> seen;
    for (const QString &existing : row.labelIds)
        if (!seen.contains(existing)) {
            seen.insert(existing);
            ids.append(existing);
        }
    if (!seen.contains(labelId)) ids.append(labelId);
    row.labelIds = ids;
    row.labels = QString::fromUtf8(json::dump(list));
    // A row showing another label's name keeps that name and color. Otherwise "color_hex" wins
    // over "color", and with neither the old color is cleared.
    if (!row.labelName || row.labelName->toLower() == QLatin1String("queue payment")) {
        row.labelName = d::asText(json::member(*chosen, "name"));
        const Json &hex = json::member(*chosen, "color_hex");
        const Json &color = json::member(*chosen, "color");
        if (!hex.is_null()) row.labelColor = d::asText(hex);
        else if (!color.is_null()) row.labelColor = d::asText(color);
        else row.labelColor = std::nullopt;
    }
}

Task<void> projectQueuePaymentSelection(message::InboxSyncService *engine, QString conversationId, QList<Json> labels,
                                        std::function<bool()> isCurrent) {
    const QString actorKey = cache::ActorCacheKey::resolveStable();
    QList<message::InboxSyncService *> engines;
    // The caller's engine goes first and is not patched twice if it is also among the active ones.
    // It is exempt from the liveness check below, so the caller must keep it alive until this task
    // ends.
    if (engine) engines.append(engine);
    for (message::InboxSyncService *live : message::InboxSyncService::activeInstances())
        if (!engines.contains(live)) engines.append(live);
    for (message::InboxSyncService *target : std::as_const(engines)) {
        // Each patch suspends this task, so the context is checked again before every engine.
        if (isCurrent && !isCurrent()) co_return;
        // An engine may have ended while an earlier one patched.
        if (target != engine && !message::InboxSyncService::activeInstances().contains(target)) continue;
        if (!queue_payment_detail::queuePaymentActorMatches(*target, actorKey)) continue;
        if (!target->peekConversationById(conversationId)) continue;
        try {
            Task<std::optional<message::InboxConversationLocal>> patching = target->applySupportPatchByConversationId(
                conversationId,
                [labels, isCurrent](message::InboxConversationLocalFields &row) {
                    // Checked once more at the moment the row is edited; if the context has
                    // changed by then, the row stays as it was.
                    if (!isCurrent || isCurrent()) applyQueuePaymentSelectionLabels(row, labels);
                },
                QStringLiteral("queue_payment_selected_confirmed"));
            co_await std::move(patching);
        } catch (...) {
            // One engine's failure leaves the others to patch.
        }
    }
}

} // namespace kavelin::queue_forms
