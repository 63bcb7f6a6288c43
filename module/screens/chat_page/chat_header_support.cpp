/*
 * Keeps a held conversation row and the sync engine's copies in step when a local change is made,
 * and reads the backend's view of the same conversation. Lookups try the engine first and fall
 * back to the held row; patches go to both and end in rowChanged. fetchConversationMeta yields a
 * plain JSON object, which applyMeta turns into row fields through the loose readers. Coroutines
 * that touch the object after a wait hold a QPointer to it, and a patch counter lets
 * reloadConversationById discard an answer older than a local change.
 */
#include "chat_page/chat_header_support.h"

#include "chat_services/chat_conversation_header.h"
#include "inbox_sync/inbox_sync_service.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QPointer>

namespace kavelin::message {

namespace chat_header_support_detail {

// The column lists of the conversation view, tried in order: older servers lack `label_ids`.
const char *const kMetaColumns[] = {
    "conv_id, channel, conversation_status, is_blacklisted, is_blocked, label_id, label_ids, labels",
    "conv_id, channel, conversation_status, is_blacklisted, is_blocked, label_id, labels_ids, labels",
    "conv_id, channel, conversation_status, is_blacklisted, is_blocked, label_id, labels",
};

// Anything but a string gives none. A text without an offset is read as local time, so one ending
// in 10:00:00 means ten o'clock on this machine's clock.
std::optional<Instant> dateOf(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return Instant::parseIso8601(QString::fromStdString(value.get<std::string>()).trimmed(), Instant::MissingOffset::local);
}

} // namespace chat_header_support_detail

namespace hs = chat_header_support_detail;

// The clock is settled once here, while the client is looked up at each use. The dependencies are
// raw pointers that this object doesn't own, so they must outlive it and its running coroutines.
ChatHeaderSupport::ChatHeaderSupport(QString pageChannel, std::optional<InboxConversationLocal> row,
                                     Dependencies dependencies, QObject *parent)
    : QObject(parent), _pageChannel(std::move(pageChannel)), _row(std::move(row)), _deps(dependencies),
      _clock(_deps.clock ? _deps.clock : &Clock::shared()) {}

// Can be null when no client was given and the application has none to offer;
// fetchConversationMeta checks for that before it reads.
supabase::SupabaseClient *ChatHeaderSupport::client() const {
    return _deps.client ? _deps.client : services::SupabaseReady::clientOrNull();
}

// Ids are compared trimmed on both sides, so " 42 " finds the row held as "42". The engine's copy
// wins over the held row when both exist.
std::optional<InboxConversationLocal> ChatHeaderSupport::peekConversationById(const QString &conversationId) const {
    if (conversationId.trimmed().isEmpty()) return std::nullopt;
    if (_deps.inboxSync)
        if (std::optional<InboxConversationLocal> shown = _deps.inboxSync->peekConversationById(conversationId.trimmed()))
            return shown;
    if (!_row || _row->fields().id.trimmed() != conversationId.trimmed()) return std::nullopt;
    return _row;
}

void ChatHeaderSupport::applySupportPatchByConversationId(const QString &channelHint, const QString &conversationId,
                                                          const Patch &patch, const QString &reason) {
    const QString id = conversationId.trimmed();
    if (!patch || id.isEmpty()) return;
    // Taken once so that the engine's copies and the held row get the same time from the patch.
    const Instant now = _clock->now();
    bool changed = false;
    // The engine's windows first, only where they show the conversation: a patch by id of a
    // conversation no window shows would read it from the backend for nothing.
    if (_deps.inboxSync && _deps.inboxSync->peekConversationById(id)) {
        const QString hint = channelHint.trimmed();
        // The lambda owns a copy of the patch and of the time, because the engine may run it after
        // the caller's reference has ended.
        Task<std::optional<InboxConversationLocal>> patching = _deps.inboxSync->applySupportPatchByConversationId(
            id, [patch, now](InboxConversationLocalFields &row) { patch(row, now); }, reason,
            hint.isEmpty() ? std::nullopt : std::optional<QString>(hint));
        // The windows may take the patch after a cache write: the header reads them again then.
        [](QPointer<ChatHeaderSupport> self, Task<std::optional<InboxConversationLocal>> pending) -> Task<void> {
            try {
                co_await std::move(pending);
            } catch (...) {
                // The held row shows the patch; the engine logs its own failure.
            }
            // This is a second signal for the same patch, after the one at the end of the method,
            // so listeners must cope with being told twice. It is sent even when the engine
            // failed, and the QPointer skips it if the object died during the wait.
            if (self) emit self->rowChanged();
        }(QPointer<ChatHeaderSupport>(this), std::move(patching));
        changed = true;
    }
    if (_row && _row->fields().id.trimmed() == id) {
        // The patch works on a copy of the fields and a new row is built from it, so the held row
        // is replaced whole.
        InboxConversationLocalFields fields = _row->fields();
        patch(fields, now);
        _row = InboxConversationLocal(std::move(fields));
        changed = true;
    }
    if (!changed) return;
    // Counted only when some copy took the patch. A read by id that is under way compares this
    // number to learn that its answer is out of date.
    ++_patchCount;
    _lastReason = reason;
    emit rowChanged();
}

void ChatHeaderSupport::removeConversationLocally(const QString &conversationId, const QString &channel, const QString &reason) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    if (_deps.inboxSync) {
        Task<InboxMutationSummary> removing = _deps.inboxSync->removeConversationLocally(id, channel, reason);
        Q_UNUSED(removing);
    }
    if (!_row || _row->fields().id.trimmed() != id) return;
    // Dropping the held row counts as a patch, so a read by id begun earlier can't bring the
    // deleted conversation back. When the held row is another conversation's, the method has
    // already returned and no signal is sent.
    _row.reset();
    ++_patchCount;
    _lastReason = reason;
    emit rowChanged();
}

Task<bool> ChatHeaderSupport::refreshConversationById(QString conversationId, QString channel, QString reason) {
    QPointer<ChatHeaderSupport> self(this);
    InboxSyncService *engine = _deps.inboxSync;
    const QString id = conversationId.trimmed();
    bool ok = false;
    if (engine && !id.isEmpty()) {
        const QString hint = channel.trimmed();
        Task<bool> refreshing = engine->refreshConversation(id, hint.isEmpty() ? std::nullopt : std::optional<QString>(hint), reason);
        ok = co_await std::move(refreshing);
    }
    // Runs before the check on self, so it may use only locals and parameters, which live in the
    // coroutine's frame and not in the object.
    debuglog::writeLine(QStringLiteral("[InboxSync] mutation-refresh[%1] conv=%2 ok=%3")
                            .arg(reason, id, ok ? QStringLiteral("true") : QStringLiteral("false")));
    if (self && ok) emit self->rowChanged();
    co_return ok;
}

Task<bool> ChatHeaderSupport::reloadConversationById(QString conversationId, QString channel) {
    QPointer<ChatHeaderSupport> self(this);
    InboxSyncService *engine = _deps.inboxSync;
    const QString id = conversationId.trimmed();
    if (!engine || id.isEmpty()) co_return false;
    // Remembered before the wait: if it is 4 here and a patch makes it 5 while the read runs, the
    // loaded row is dropped and the patched one stays.
    const quint64 patchesBefore = _patchCount;
    Task<std::optional<InboxConversationLocal>> loading = engine->loadConversationFromAnySource(id, channel.trimmed());
    const std::optional<InboxConversationLocal> loaded = co_await std::move(loading);
    if (!self || !loaded || loaded->fields().id.trimmed() != id) co_return false;
    // A patch made while the read ran is newer than its answer; the next read brings both.
    if (self->_patchCount != patchesBefore) co_return false;
    InboxConversationLocalFields fields = loaded->fields();
    // An answer without a channel borrows the held one. This must come before the comparison
    // below, or an empty channel alone would count as a change and wipe the known value.
    if (fields.channel.trimmed().isEmpty() && self->_row) fields.channel = self->_row->fields().channel;
    if (self->_row && self->_row->fields() == fields) co_return false;
    self->_row = InboxConversationLocal(std::move(fields));
    emit self->rowChanged();
    co_return true;
}

Task<void> ChatHeaderSupport::markRead(QString conversationId, QString channel) {
    if (!_deps.inboxSync) co_return;
    Task<InboxReadOutcome> marking = _deps.inboxSync->markRead(std::move(conversationId), std::move(channel), InboxSource::teamSupport);
    co_await std::move(marking);
}

Task<void> ChatHeaderSupport::markUnread(QString conversationId, QString channel) {
    if (!_deps.inboxSync) co_return;
    Task<InboxReadOutcome> marking = _deps.inboxSync->markUnread(std::move(conversationId), std::move(channel), InboxSource::teamSupport);
    co_await std::move(marking);
}

// The reads run one after another, so the time-outs handed out add up to 1 + 3 × 15 = 46 seconds.
// A failed header read is treated like an empty one and the list view is still tried.
Task<std::optional<Json>> ChatHeaderSupport::fetchConversationMeta(QString conversationId) {
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return std::nullopt;
    std::optional<supabase::Answer> header;
    try {
        Task<std::optional<supabase::Answer>> reading =
            fetchChatConversationHeaderRow(*backend, conversationId, kHeaderReadTimeoutMicros);
        header = co_await std::move(reading);
    } catch (...) {
        header.reset();
    }
    std::optional<Json> listRow;
    for (const char *columns : hs::kMetaColumns) {
        // The try sits inside the loop so that one refused column list leads to the next. An
        // answer with no row also moves on, so an id the view doesn't know costs three queries.
        try {
            const QString view = QStringLiteral("support_inbox_conversations_v1");
            const QString schema = QStringLiteral("chat");
            const QString key = QStringLiteral("conv_id");
            supabase::QueryBuilder query = backend->from(view);
            query.schema(schema).select(QString::fromLatin1(columns)).eq(key, Json(conversationId)).limit(1).timeout(
                kListReadTimeoutMicros);
            Task<supabase::QueryAnswer> running = query.executeAnswer();
            const supabase::QueryAnswer result = co_await std::move(running);
            const json::View rows = result.rows.value;
            const json::View first = rows.isArray() && !rows.empty() ? *rows.items().begin() : json::View();
            if (first.isObject()) {
                // The header's members are merged into it below.
                listRow = first.toJson();
                break;
            }
        } catch (...) {
            // A column this server lacks: the next list.
        }
    }
    if (!header && !listRow) co_return std::nullopt;
    // The header is written over the list row: is_blocked false in the list and true in the header
    // ends as true, while labels that only the list gave are kept.
    Json meta = listRow ? *listRow : Json::object();
    // A member written twice takes its last value, as the header's own reading keeps it.
    if (header)
        for (const json::View::Member member : header->value.members()) meta[std::string(member.key)] = member.value.toJson();
    co_return meta;
}

// The order of the keys is their priority, and a key that holds null still counts as found, so
// later keys aren't consulted.
Json ChatHeaderSupport::metaValue(const Json &meta, std::initializer_list<const char *> keys) {
    if (!meta.is_object()) return nullptr;
    for (const char *key : keys) {
        const auto found = meta.find(key);
        if (found != meta.end()) return *found;
    }
    return nullptr;
}

// Of the texts only "true" counts, in any case and with spaces around it; "1" as text is false,
// while the number 1 is true.
bool ChatHeaderSupport::parseBool(const Json &value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed().toLower() == QLatin1String("true");
    return false;
}

// Blank text and the word "null" in any case both count as no value.
std::optional<QString> ChatHeaderSupport::parseText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

// Tells an absent key from one holding null, which metaValue answers alike. applyMeta needs the
// difference to know whether to clear a field or leave it.
bool ChatHeaderSupport::metaHas(const Json &meta, std::initializer_list<const char *> keys) {
    if (!meta.is_object()) return false;
    for (const char *key : keys)
        if (meta.contains(key)) return true;
    return false;
}

// A key present with null clears its field: blocked_at null empties the date, and is_blocked null
// gives false. Status and update time are guarded by their parsed value instead, so null leaves
// them alone; " Open " is stored as "open".
void ChatHeaderSupport::applyMeta(InboxConversationLocalFields &row, const Json &meta) {
    // Only what the meta holds: a key neither read gave leaves the row's value.
    if (metaHas(meta, {"is_blacklisted", "blacklisted"}))
        row.isBlacklisted = parseBool(metaValue(meta, {"is_blacklisted", "blacklisted"}));
    if (metaHas(meta, {"blacklisted_at"})) row.blacklistedAt = hs::dateOf(metaValue(meta, {"blacklisted_at"}));
    if (metaHas(meta, {"blacklisted_reason"})) row.blacklistedReason = parseText(metaValue(meta, {"blacklisted_reason"}));
    if (metaHas(meta, {"is_blocked", "blocked"})) row.isBlocked = parseBool(metaValue(meta, {"is_blocked", "blocked"}));
    if (metaHas(meta, {"blocked_at"})) row.blockedAt = hs::dateOf(metaValue(meta, {"blocked_at"}));
    if (metaHas(meta, {"blocked_reason"})) row.blockedReason = parseText(metaValue(meta, {"blocked_reason"}));
    if (const std::optional<QString> status = parseText(metaValue(meta, {"conversation_status", "status"})))
        row.conversationStatus = status->toLower();
    if (const std::optional<Instant> updated = hs::dateOf(metaValue(meta, {"conversation_updated_at", "updated_at"})))
        row.updateTime = updated;
}

} // namespace kavelin::message
