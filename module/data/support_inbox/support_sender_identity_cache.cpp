/*
 * Finds out which business number a support conversation runs on and remembers it by conversation
 * id. Inbox rows take the batch path: candidates are collected, read in one RPC and merged back
 * into the rows, with failures only logged. A single conversation takes a path with retries that
 * throws on failure, and the refresh and prefetch wrappers turn those errors into nothing. A
 * successful single read stores its identity in the shared cache, which the prefetch consults
 * first to avoid a needless request.
 */
#include "support_inbox/support_sender_identity_cache.h"

#include "errors/error_sanitizer.h"
#include "support_inbox/support_inbox_remote_page.h"
#include "support_inbox/support_remote_settings.h"
#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QHash>

namespace kavelin::message {

using namespace kavelin::core;
using namespace kavelin::services;

namespace sender_identity_cache_detail {

// Log lines take the failure's short text from here instead of the raw exception message.
QString sanitizedText(std::exception_ptr error) {
    return SafeSupabaseFailure::from(error).shortText();
}

} // namespace sender_identity_cache_detail

// An absent value and an empty string both count as not filled, and one filled value is enough. An
// entry may therefore be cached and still fail this test, which makes the prefetch read it again.
bool SupportSenderIdentityCacheEntry::hasRoutingIdentity() const {
    const auto filled = [](const std::optional<QString> &value) { return value && !value->isEmpty(); };
    return filled(identity.effectivePhoneNumberId()) || filled(identity.effectiveProfileCode(QStringLiteral("whatsapp"))) ||
           filled(identity.effectiveWabaId());
}

// The instance belongs to the current composition scope, so entries are not shared between scopes.
SupportSenderIdentityCache &SupportSenderIdentityCache::instance() {
    return compositionScoped<SupportSenderIdentityCache>();
}

namespace sender_cache_detail {

// The text itself when it owns its whole allocation (made on its own, or a program literal);
// else its own copy: a slice of a text block shares the block, which it would keep alive.
QString keptText(const QString &text) {
    // A 12-unit text is kept when its allocation holds at most 20 units. A 12-unit slice at the
    // start of a 4000-unit block exceeds that and is copied.
    constexpr qsizetype kRoundUp = 8; // an allocation may hold a few units more than asked
    const QString::DataPointer &data = text.data_ptr();
    // Text without an allocation of its own is not mutable and has no capacity to judge, so it is
    // returned as it is. Free space at the beginning reveals a slice that starts further into a
    // block, which the capacity test alone could miss near the block's end.
    if (!data.isMutable() || (data.freeSpaceAtBegin() == 0 && data.constAllocatedCapacity() <= text.size() + kRoundUp))
        return text;
    // Built from pointer and length to force a new allocation; copying the QString would only
    // share the block again.
    return QString(text.constData(), text.size());
}

} // namespace sender_cache_detail

// For an identity that was read just now. A blank id returns before the clock is asked.
void SupportSenderIdentityCache::store(const QString &conversationId, const InboxSenderIdentity &identity,
                                       const QString &source) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    store(id, identity, source, Clock::shared().now());
}

// The id is trimmed here and in entry(), so " 42 " and "42" are the same key. Blank ids are
// ignored, since they would put unrelated conversations under one key.
void SupportSenderIdentityCache::store(const QString &conversationId, const InboxSenderIdentity &identity,
                                       const QString &source, Instant fetchedAt) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    // The cache outlives the page its ids were read from: its key and texts are its own, never
    // ones sharing a page's text block (which they would keep alive).
    const auto own = [](const std::optional<QString> &text) -> std::optional<QString> {
        if (!text) return std::nullopt;
        return sender_cache_detail::keptText(*text);
    };
    // Rebuilt field by field because copying the identity would copy strings that still share the
    // page's block. The generic flag is passed along explicitly, as it is not one of the texts.
    InboxSenderIdentity kept = InboxSenderIdentity::fromFields(
        own(identity.profileCode()), own(identity.effectiveDisplayNumber()), own(identity.effectiveDisplayName()),
        own(identity.effectivePhoneNumberId()), own(identity.effectiveWabaId()), identity.isGenericWhatsapp());
    // An existing entry of this id is replaced whole, not merged: fields the new identity lacks
    // are gone. The last store wins, whatever its `fetchedAt` says.
    _entries.emplace(sender_cache_detail::keptText(id),
                              SupportSenderIdentityCacheEntry{std::move(kept), source, fetchedAt});
}

// Answers a copy, so a later store cannot change or invalidate what the caller holds. The entry is
// returned at any age.
std::optional<SupportSenderIdentityCacheEntry> SupportSenderIdentityCache::entry(const QString &conversationId) const {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return std::nullopt;
    const auto found = _entries.constFind(id);
    if (found == _entries.constEnd()) return std::nullopt;
    return *found;
}

namespace support_sender_identity {

bool needsSenderIdentityHydration(const Json &row) {
    return support_inbox_page::needsSenderIdentity(SupportInboxRowRead(json::View(row)));
}

SenderCandidates collectSenderCandidates(const std::vector<Json> &rows) {
    return support_inbox_page::collectSenderCandidates(support_inbox_page::readsOver(rows));
}

// The candidates hold row indexes, so rows inserted, removed or reordered since the collection
// would receive another conversation's identity.
std::vector<Json> applySenderIdentities(std::vector<Json> rows, SenderCandidates candidates, const Json &answer) {
    support_inbox_page::Page page;
    page.rows = support_inbox_page::readsOver(rows);
    support_inbox_page::applySenderIdentities(page.rows, candidates, json::View(answer), page.recordOf);
    // Moved, the rows keep their places, which the reads view.
    return support_inbox_page::writtenRows(std::move(rows), page);
}

// `client` must not be null here, and both it and `candidates` must outlive the task, which keeps
// only a pointer and a reference to them.
Task<void> readSenderIdentities(supabase::SupabaseClient *client, const SenderCandidates &candidates, qint64 timeoutMicros,
                                std::function<void(json::View answer)> apply) {
    namespace d = sender_identity_cache_detail;
    try {
        Json ids = Json::array();
        // Ids are sent in order of first appearance, not in the hash's order, which keeps the
        // request the same for the same rows.
        for (const QString &id : candidates.order) ids.push_back(id);
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.timeoutMicros = timeoutMicros;
        Json params = Json::object();
        params["p_conv_ids"] = ids;
        const json::Document answer =
            co_await client->rpcDocument(QStringLiteral("support_sender_identity_by_conversation_ids_v1"), params, options);
        // Called while `answer` is still alive. The view ends with this function, so `apply` must
        // copy whatever it wants to keep.
        apply(answer.root());
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[SupportInboxRemote] sender identity hydration failed: ") +
                            d::sanitizedText(std::current_exception()));
    }
}

Task<std::vector<Json>> hydrateSenderIdentityRows(supabase::SupabaseClient *client, std::vector<Json> rows,
                                                  qint64 timeoutMicros) {
    // Without a client the rows go back untouched; this is also what meets the non-null rule of
    // readSenderIdentities.
    if (!client || rows.empty()) co_return rows;
    // The reads hold views into `rows`, which stays in place until they are written back.
    support_inbox_page::Page page;
    page.rows = support_inbox_page::readsOver(rows);
    const SenderCandidates candidates = support_inbox_page::collectSenderCandidates(page.rows);
    // No row lacks its sender, so no request is made.
    if (candidates.rows.isEmpty()) co_return rows;
    // The lambda refers to locals of this coroutine. That holds because the read is awaited below
    // before any of them goes away.
    Task<void> read = readSenderIdentities(client, candidates, timeoutMicros, [&page, &candidates](json::View answer) {
        support_inbox_page::applySenderIdentities(page.rows, candidates, answer, page.recordOf);
    });
    co_await std::move(read);
    // Runs after a failed read as well, since readSenderIdentities swallows its errors.
    co_return support_inbox_page::writtenRows(std::move(rows), page);
}

// Needs a non-null exception. Texts are compared in lower case, so a message "Statement Timeout"
// is retryable, while the word "timeout" found only in the hint is not. Other exception types are
// final.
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
    // A retry limit of 2 gives 3 attempts; zero or a negative limit still gives one. The time-out
    // applies to each attempt, so the whole wait can be that many times longer.
    const qint64 attempts = settings.senderIdentityRetryLimit > 0 ? settings.senderIdentityRetryLimit + 1 : 1;
    std::exception_ptr earlier;
    supabase::Answer answer;
    bool answered = false;
    for (qint64 attempt = 0; attempt < attempts && !answered; ++attempt) {
        try {
            supabase::RpcOptions options;
            options.schema = QStringLiteral("chat");
            options.timeoutMicros = timeoutMicros;
            Json params = Json::object();
            params["p_conv_ids"] = Json::array({conversationId});
            answer = co_await client->rpcAnswer(QStringLiteral("support_sender_identity_by_conversation_ids_v1"), params, options);
            answered = true;
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            // The last attempt and any error that is not retryable leave by the rethrow below, so
            // the code after the loop runs only with an answer. The next attempt follows without a
            // pause.
            if (attempt + 1 < attempts && isRetryableSenderIdentityError(error)) {
                earlier = error;
                continue;
            }
            std::rethrow_exception(error);
        }
    }
    const json::View value = answer.value;
    // A null answer after a failed attempt is not taken as "no such conversation": the earlier
    // error is thrown instead. A null on the first attempt falls through and answers nothing.
    if (value.isNull() && earlier) std::rethrow_exception(earlier);
    json::View row;
    // Only the first element of a list is considered. An empty list, or one whose first element is
    // not an object, leaves `row` unset.
    if (value.isArray() && !value.empty() && (*value.items().begin()).isObject()) row = *value.items().begin();
    else if (value.isObject()) row = value;
    // No row: the backend does not know this conversation's sender. The generic "WA" would
    // route a send through a number the conversation may not run on, so nothing is answered.
    if (!row.isObject()) co_return std::nullopt;
    // The row's own members, its channel "whatsapp" when it names none.
    static const Json whatsapp = "whatsapp";
    const InboxSenderIdentity identity = InboxSenderIdentity::fromMembers(
        [row](std::string_view key) {
            const json::View member = row.member(key);
            // Only an absent channel is replaced; one that is present but null is passed on as it
            // stands.
            return member.exists() || key != "channel" ? member : json::View(whatsapp);
        },
        QStringLiteral("whatsapp"));
    // Stored only once a row was found, so an unknown conversation leaves an earlier entry in
    // place.
    SupportSenderIdentityCache::instance().store(conversationId, identity, QStringLiteral("support_sender_identity_rpc"));
    co_return identity;
}

Task<std::optional<InboxSenderIdentity>> tryRefreshSupportConversationSenderIdentity(supabase::SupabaseClient *client,
                                                                                     QString conversationId, QString source,
                                                                                     qint64 timeoutMicros) {
    Q_UNUSED(source);
    try {
        // Awaited inside the try so that the fetch's exceptions arrive here. The caller cannot
        // tell a failure from a conversation without a row, since both give nothing.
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
            // Both conditions must hold to skip the read: an entry without a routing identity is
            // read again however young it is. An age equal to the limit already counts as stale.
            if (cached->hasRoutingIdentity() && age < settings.senderIdentityPrefetchTtl()) co_return;
        }
        co_await tryRefreshSupportConversationSenderIdentity(client, conversationId, QStringLiteral("chat_view_model_open"),
                                                             timeoutMicros);
    } catch (...) {
    }
}

} // namespace support_sender_identity

} // namespace kavelin::message
