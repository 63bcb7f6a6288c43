#include "chat_page/chat_header_support.h"

#include "chat_services/chat_conversation_header.h"
#include "inbox_sync/inbox_sync_service.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace chat_header_support_detail {

// The column lists of the conversation view, tried in order: older servers lack `label_ids`.
const char *const kMetaColumns[] = {
    "conv_id, channel, conversation_status, is_blacklisted, is_blocked, label_id, label_ids, labels",
    "conv_id, channel, conversation_status, is_blacklisted, is_blocked, label_id, labels_ids, labels",
    "conv_id, channel, conversation_status, is_blacklisted, is_blocked, label_id, labels",
};

std::optional<Instant> dateOf(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return Instant::parseIso8601(QString::fromStdString(value.get<std::string>()).trimmed(), Instant::MissingOffset::local);
}

} // namespace chat_header_support_detail

namespace hs = chat_header_support_detail;

ChatHeaderSupport::ChatHeaderSupport(QString pageChannel, std::optional<InboxConversationLocal> row,
                                     Dependencies dependencies, QObject *parent)
    : QObject(parent), _pageChannel(std::move(pageChannel)), _row(std::move(row)), _deps(dependencies),
      _clock(_deps.clock ? _deps.clock : &Clock::shared()) {}

supabase::SupabaseClient *ChatHeaderSupport::client() const {
    return _deps.client ? _deps.client : services::SupabaseReady::clientOrNull();
}

std::optional<InboxConversationLocal> ChatHeaderSupport::peekConversationById(const QString &conversationId) const {
    if (!_row || _row->fields().id.trimmed() != conversationId.trimmed()) return std::nullopt;
    return _row;
}

void ChatHeaderSupport::applySupportPatchByConversationId(const QString &, const QString &conversationId,
                                                          const Patch &patch, const QString &reason) {
    if (!_row || !patch || _row->fields().id.trimmed() != conversationId.trimmed()) return;
    InboxConversationLocalFields fields = _row->fields();
    patch(fields, _clock->now());
    _row = InboxConversationLocal(std::move(fields));
    _lastReason = reason;
    emit rowChanged();
}

void ChatHeaderSupport::removeConversationLocally(const QString &conversationId, const QString &, const QString &reason) {
    if (!_row || _row->fields().id.trimmed() != conversationId.trimmed()) return;
    _row.reset();
    _lastReason = reason;
    emit rowChanged();
}

Task<bool> ChatHeaderSupport::refreshConversationById(QString, QString, QString) { co_return false; }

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

Task<std::optional<Json>> ChatHeaderSupport::fetchConversationMeta(QString conversationId) {
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return std::nullopt;
    std::optional<Json> header;
    try {
        Task<std::optional<Json>> reading = fetchChatConversationHeaderRow(*backend, conversationId, kHeaderReadTimeoutMicros);
        header = co_await std::move(reading);
    } catch (...) {
        header.reset();
    }
    std::optional<Json> listRow;
    for (const char *columns : hs::kMetaColumns) {
        try {
            const QString view = QStringLiteral("support_inbox_conversations_v1");
            const QString schema = QStringLiteral("chat");
            const QString key = QStringLiteral("conv_id");
            supabase::QueryBuilder query = backend->from(view);
            query.schema(schema).select(QString::fromLatin1(columns)).eq(key, Json(conversationId)).limit(1).timeout(
                kListReadTimeoutMicros);
            Task<supabase::QueryResult> running = query.execute();
            const supabase::QueryResult result = co_await std::move(running);
            if (result.rows.is_array() && !result.rows.empty() && result.rows[0].is_object()) {
                listRow = result.rows[0];
                break;
            }
        } catch (...) {
            // A column this server lacks: the next list.
        }
    }
    if (!header && !listRow) co_return std::nullopt;
    Json meta = listRow ? *listRow : Json::object();
    if (header && header->is_object())
        for (auto it = header->begin(); it != header->end(); ++it) meta[it.key()] = it.value();
    co_return meta;
}

Json ChatHeaderSupport::metaValue(const Json &meta, std::initializer_list<const char *> keys) {
    if (!meta.is_object()) return nullptr;
    for (const char *key : keys) {
        const auto found = meta.find(key);
        if (found != meta.end()) return *found;
    }
    return nullptr;
}

bool ChatHeaderSupport::parseBool(const Json &value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed().toLower() == QLatin1String("true");
    return false;
}

std::optional<QString> ChatHeaderSupport::parseText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

bool ChatHeaderSupport::metaHas(const Json &meta, std::initializer_list<const char *> keys) {
    if (!meta.is_object()) return false;
    for (const char *key : keys)
        if (meta.contains(key)) return true;
    return false;
}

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
