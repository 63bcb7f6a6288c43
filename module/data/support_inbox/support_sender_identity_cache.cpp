#include "support_inbox/support_sender_identity_cache.h"

#include "errors/error_sanitizer.h"
#include "support_inbox/support_remote_settings.h"
#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/safe_supabase_failure.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <array>

namespace kavelin::message {

using namespace kavelin::core;
using namespace kavelin::services;

namespace sender_identity_cache_detail {

// A std::array: g++ 12 cannot keep a reference to a plain array in a coroutine's frame.
constexpr std::array<const char *, 5> kSenderKeys = {"sender_profile_code", "sender_display_number", "sender_display_name",
                                                    "sender_phone_number_id", "sender_waba_id"};

std::optional<QString> clean(json::View value) {
    return support_inbox_values::cleanText(value);
}

Json decodedOrEmpty(json::View value) {
    if (value.isObject()) return value.toJson();
    if (value.isString()) {
        const QString text = json::lenient::text(value).trimmed();
        if (!text.isEmpty()) {
            if (auto decoded = json::parse(text.toUtf8()); decoded && decoded->is_object()) return *decoded;
        }
    }
    return Json::object();
}

// The row's conversation id: "conv_id", or "conversation_id" when "conv_id" holds no value at all.
std::optional<QString> conversationIdOf(const SupportInboxRow &row) {
    const json::View convId = row.member("conv_id");
    if (!convId.isNull()) return clean(convId);
    return clean(row.member("conversation_id"));
}

std::optional<QString> conversationIdOf(json::View row) {
    return conversationIdOf(SupportInboxRow(row));
}

QString sanitizedText(std::exception_ptr error) {
    return SafeSupabaseFailure::from(error).shortText();
}

} // namespace sender_identity_cache_detail

bool SupportSenderIdentityCacheEntry::hasRoutingIdentity() const {
    const auto filled = [](const std::optional<QString> &value) { return value && !value->isEmpty(); };
    return filled(identity.effectivePhoneNumberId()) || filled(identity.effectiveProfileCode(QStringLiteral("whatsapp"))) ||
           filled(identity.effectiveWabaId());
}

SupportSenderIdentityCache &SupportSenderIdentityCache::instance() {
    return compositionScoped<SupportSenderIdentityCache>();
}

void SupportSenderIdentityCache::store(const QString &conversationId, const InboxSenderIdentity &identity,
                                       const QString &source) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    store(id, identity, source, Clock::shared().now());
}

void SupportSenderIdentityCache::store(const QString &conversationId, const InboxSenderIdentity &identity,
                                       const QString &source, Instant fetchedAt) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    _entries.insert(id, SupportSenderIdentityCacheEntry{identity, source, fetchedAt});
}

std::optional<SupportSenderIdentityCacheEntry> SupportSenderIdentityCache::entry(const QString &conversationId) const {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return std::nullopt;
    const auto found = _entries.constFind(id);
    if (found == _entries.constEnd()) return std::nullopt;
    return *found;
}

namespace support_sender_identity {

bool needsSenderIdentityHydration(const Json &row) {
    return needsSenderIdentityHydration(SupportInboxRow(json::View(row)));
}

bool needsSenderIdentityHydration(const SupportInboxRow &row) {
    namespace d = sender_identity_cache_detail;
    if (json::lenient::text(row.member("channel")).toLower() != QLatin1String("whatsapp")) return false;
    const auto code = d::clean(row.member("sender_profile_code"));
    if (code && code->toUpper() == QLatin1String("WA")) return true;
    if (support_inbox_values::parseBool(row.member("sender_identity_enriched"))) return false;
    for (const char *key : d::kSenderKeys)
        if (d::clean(row.member(key))) return false;
    return true;
}

SenderCandidates collectSenderCandidates(const std::vector<SupportInboxRow> &rows) {
    namespace d = sender_identity_cache_detail;
    SenderCandidates candidates;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SupportInboxRow &row = rows[i];
        if (!needsSenderIdentityHydration(row)) continue;
        const auto id = d::conversationIdOf(row);
        if (!id) continue;
        if (!candidates.rows.contains(*id)) candidates.order.append(*id);
        candidates.rows.insert(*id, i);
    }
    return candidates;
}

namespace sender_merge {

// The map held under `key` of `holder`, taken out to be edited (a JSON object text decoded,
// anything else the empty map); put back with `holder.set(key, ...)`, at its old place.
Json takeMap(SupportInboxRow &holder, const char *key) {
    namespace d = sender_identity_cache_detail;
    std::optional<Json> found = holder.take(key);
    if (!found) return Json::object();
    if (found->is_object()) return std::move(*found);
    return d::decodedOrEmpty(json::View(*found));
}

// The same of a map held in an ordered value, put back with `holder[key] = ...`.
Json takeMap(Json &holder, const char *key) {
    namespace d = sender_identity_cache_detail;
    if (!holder.is_object()) return Json::object();
    const auto found = holder.find(key);
    if (found == holder.end()) return Json::object();
    if (found->is_object()) return std::move(*found);
    return d::decodedOrEmpty(*found);
}

// Room for `extra` more members: the reader sizes each object to what it read, and a full one
// that grows copies every member it holds (its keys are const, so the members cannot move).
void reserveSenderMembers(Json &map, std::size_t extra) {
    if (!map.is_object()) return;
    auto &members = map.get_ref<Json::object_t &>();
    if (members.capacity() < members.size() + extra) members.reserve(members.size() + extra);
}

// One answer row merged into its candidate row, written over it.
void mergeSenderAnswer(SupportInboxRow &row, json::View answerRow) {
    namespace d = sender_identity_cache_detail;
    Json metadata = takeMap(row, "conversation_metadata");
    Json nested = takeMap(metadata, "sender_identity");
    // The five keys and the flag in both maps; the metadata holds the nested map.
    reserveSenderMembers(metadata, 7);
    reserveSenderMembers(nested, 6);
    bool anyValue = false;
    for (const char *key : d::kSenderKeys) {
        std::optional<Json> text;
        if (std::string_view(key) == "sender_profile_code") {
            // A generic "WA" gives way to the answer's own code.
            std::optional<QString> value = d::clean(row.member(key));
            const std::optional<QString> incoming = d::clean(answerRow.member(key));
            if (value && value->toUpper() == QLatin1String("WA") && incoming && incoming->toUpper() != QLatin1String("WA"))
                value = incoming;
            if (!value) value = incoming;
            if (value) text = Json(*value);
        } else {
            text = support_inbox_values::cleanJson(row.member(key));
            if (!text) text = support_inbox_values::cleanJson(answerRow.member(key));
        }
        if (!text) continue;
        anyValue = true;
        metadata[key] = *text;
        nested[key] = *text;
        row.set(key, std::move(*text));
    }
    const bool enriched = support_inbox_values::parseBool(row.member("sender_identity_enriched")) ||
                          support_inbox_values::parseBool(answerRow.member("sender_identity_enriched")) || anyValue;
    row.set("sender_identity_enriched", enriched);
    metadata["sender_identity_enriched"] = enriched;
    metadata["sender_identity"] = std::move(nested);
    row.set("conversation_metadata", std::move(metadata));
}

} // namespace sender_merge

std::vector<SupportInboxRow> applySenderIdentities(std::vector<SupportInboxRow> rows, SenderCandidates candidates,
                                                   json::View answer) {
    namespace d = sender_identity_cache_detail;
    // The answer's rows by conversation id, read where they stand.
    QHash<QString, json::View> answers;
    const auto addAnswer = [&answers](json::View answerRow) {
        if (!answerRow.isObject()) return;
        if (const auto id = d::conversationIdOf(answerRow)) answers.insert(*id, answerRow);
    };
    if (answer.isArray())
        for (const json::View answerRow : answer.items()) addAnswer(answerRow);
    else addAnswer(answer);
    if (answers.isEmpty()) return rows;
    const Instant now = Clock::shared().now(); // one read for the whole page
    for (const QString &id : candidates.order) {
        const auto found = answers.constFind(id);
        const std::size_t index = candidates.rows.value(id);
        if (found == answers.constEnd() || index >= rows.size()) continue;
        SupportInboxRow &row = rows[index];
        sender_merge::mergeSenderAnswer(row, *found);
        const InboxSenderIdentity identity =
            InboxSenderIdentity::fromMembers([&row](std::string_view key) { return row.member(key); }, QStringLiteral("whatsapp"));
        SupportSenderIdentityCache::instance().store(id, identity, QStringLiteral("support_inbox_remote"), now);
    }
    // Every other row of a candidate's id becomes that candidate's row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto id = d::conversationIdOf(rows[i]);
        if (!id) continue;
        const auto found = candidates.rows.constFind(*id);
        if (found != candidates.rows.constEnd() && *found != i && *found < rows.size()) rows[i] = rows[*found];
    }
    return rows;
}

SenderCandidates collectSenderCandidates(const std::vector<Json> &rows) {
    return collectSenderCandidates(supportInboxRowsOver(rows));
}

std::vector<Json> applySenderIdentities(std::vector<Json> rows, SenderCandidates candidates, const Json &answer) {
    std::vector<SupportInboxRow> read = supportInboxRowsOver(rows);
    read = applySenderIdentities(std::move(read), std::move(candidates), json::View(answer));
    return supportInboxRowsWritten(std::move(rows), read);
}

Task<void> readSenderIdentities(supabase::SupabaseClient *client, const SenderCandidates &candidates, qint64 timeoutMicros,
                                std::function<void(json::View answer)> apply) {
    namespace d = sender_identity_cache_detail;
    try {
        Json ids = Json::array();
        for (const QString &id : candidates.order) ids.push_back(id);
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.timeoutMicros = timeoutMicros;
        Json params = Json::object();
        params["p_conv_ids"] = ids;
        const json::Document answer =
            co_await client->rpcDocument(QStringLiteral("support_sender_identity_by_conversation_ids_v1"), params, options);
        apply(answer.root());
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[SupportInboxRemote] sender identity hydration failed: ") +
                            d::sanitizedText(std::current_exception()));
    }
}

Task<std::vector<SupportInboxRow>> hydrateSenderIdentities(supabase::SupabaseClient *client, std::vector<SupportInboxRow> rows,
                                                           qint64 timeoutMicros) {
    if (!client || rows.empty()) co_return rows;
    SenderCandidates candidates = collectSenderCandidates(rows);
    if (candidates.rows.isEmpty()) co_return rows;
    Task<void> read = readSenderIdentities(client, candidates, timeoutMicros, [&rows, &candidates](json::View answer) {
        rows = applySenderIdentities(std::move(rows), std::move(candidates), answer);
    });
    co_await std::move(read);
    co_return rows;
}

Task<std::vector<Json>> hydrateSenderIdentityRows(supabase::SupabaseClient *client, std::vector<Json> rows,
                                                  qint64 timeoutMicros) {
    std::vector<SupportInboxRow> read = supportInboxRowsOver(rows);
    read = co_await hydrateSenderIdentities(client, std::move(read), timeoutMicros);
    co_return supportInboxRowsWritten(std::move(rows), read);
}

bool isRetryableSenderIdentityError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (const supabase::PostgrestException &e) {
        const QString code = e.code.toUpper();
        if (code == QLatin1String("PGRST002") || code == QLatin1String("57P03")) return true;
        const QString message = e.message.toLower();
        const QString details = e.details.toLower();
        const QString hint = e.hint.toLower();
        for (const QString *text : {&message, &details, &hint})
            if (text->contains(QLatin1String("schema cache")) || text->contains(QLatin1String("recovery mode"))) return true;
        return message.contains(QLatin1String("timeout")) || details.contains(QLatin1String("timeout"));
    } catch (...) {
        return false;
    }
}

Task<std::optional<InboxSenderIdentity>> fetchSupportConversationSenderIdentity(supabase::SupabaseClient *client,
                                                                                QString conversationId,
                                                                                qint64 timeoutMicros) {
    if (!client) throw ServerUnavailableError();
    const KavelinChatRuntimeSettings settings = co_await KavelinChatRuntimeSettingsStore::instance().get();
    const qint64 attempts = settings.senderIdentityRetryLimit > 0 ? settings.senderIdentityRetryLimit + 1 : 1;
    std::exception_ptr earlier;
    Json answer;
    bool answered = false;
    for (qint64 attempt = 0; attempt < attempts && !answered; ++attempt) {
        try {
            supabase::RpcOptions options;
            options.schema = QStringLiteral("chat");
            options.timeoutMicros = timeoutMicros;
            Json params = Json::object();
            params["p_conv_ids"] = Json::array({conversationId});
            answer = co_await client->rpc(QStringLiteral("support_sender_identity_by_conversation_ids_v1"), params, options);
            answered = true;
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            if (attempt + 1 < attempts && isRetryableSenderIdentityError(error)) {
                earlier = error;
                continue;
            }
            std::rethrow_exception(error);
        }
    }
    if (answer.is_null() && earlier) std::rethrow_exception(earlier);
    Json row;
    if (answer.is_array() && !answer.empty() && answer.front().is_object()) row = answer.front();
    else if (answer.is_object()) row = answer;
    // No row: the backend does not know this conversation's sender. The generic "WA" would
    // route a send through a number the conversation may not run on, so nothing is answered.
    if (!row.is_object()) co_return std::nullopt;
    Json map = Json{{"channel", "whatsapp"}};
    for (auto entry = row.begin(); entry != row.end(); ++entry) map[entry.key()] = entry.value();
    const InboxSenderIdentity identity = InboxSenderIdentity::fromMap(map, QStringLiteral("whatsapp"));
    SupportSenderIdentityCache::instance().store(conversationId, identity, QStringLiteral("support_sender_identity_rpc"));
    co_return identity;
}

Task<std::optional<InboxSenderIdentity>> tryRefreshSupportConversationSenderIdentity(supabase::SupabaseClient *client,
                                                                                     QString conversationId, QString source,
                                                                                     qint64 timeoutMicros) {
    Q_UNUSED(source);
    try {
        co_return co_await fetchSupportConversationSenderIdentity(client, conversationId, timeoutMicros);
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<void> prefetchSupportConversationSenderIdentity(supabase::SupabaseClient *client, QString conversationId,
                                                     qint64 timeoutMicros) {
    try {
        const KavelinChatRuntimeSettings settings = co_await KavelinChatRuntimeSettingsStore::instance().get();
        if (!settings.senderIdentityPrefetchEnabled) co_return;
        if (const auto cached = SupportSenderIdentityCache::instance().entry(conversationId)) {
            const qint64 age = Clock::shared().now().microsSince(cached->fetchedAt);
            if (cached->hasRoutingIdentity() && age < settings.senderIdentityPrefetchTtl()) co_return;
        }
        co_await tryRefreshSupportConversationSenderIdentity(client, conversationId, QStringLiteral("chat_view_model_open"),
                                                             timeoutMicros);
    } catch (...) {
    }
}

} // namespace support_sender_identity

} // namespace kavelin::message
