#pragma once

#include "local_rows/chat_message_local.h"
#include "chat_repository/chat_message_row_cache.h"
#include "chat_repository/chat_message_row_mapper.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock_guard.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
class RealtimeChannel;
} // namespace supabase

namespace kavelin::message {

// One window of messages, oldest first, with the cursors of the next older window.
struct ChatWindowResult {
    QList<ChatMessageLocal> messages;
    std::optional<Instant> nextBefore;
    std::optional<QString> nextBeforeMessageId; // member conversations only
    bool exhausted = false;

    static ChatWindowResult empty(bool exhausted = false, std::optional<Instant> nextBefore = std::nullopt) {
        ChatWindowResult result;
        result.exhausted = exhausted;
        result.nextBefore = nextBefore;
        return result;
    }
};

struct ChatMessageWindowRead {
    ChatWindowResult result;
    bool ok = false;
    static ChatMessageWindowRead failed(std::optional<Instant> before) {
        return {ChatWindowResult::empty(false, before), false};
    }
};

// Reads one window through the backend's window RPCs: the archive, the keyset window of member
// conversations (no fallback), else the v2 window with the v1 window as its fallback.
class ChatMessageWindowReader final {
public:
    // `clock`: the repository's own guard; the reader keeps a guard of it, since a read still under
    // way when its repository goes must neither read the repository nor the clock it was handed.
    ChatMessageWindowReader(supabase::SupabaseClient &client, Clock &clock);
    ChatMessageWindowReader(const ChatMessageWindowReader &) = delete;
    ChatMessageWindowReader &operator=(const ChatMessageWindowReader &) = delete;

    Task<ChatMessageWindowRead> fetch(bool archived, std::optional<Instant> before, QString conversationId, int limit,
                                      bool membersLike, int windowDays,
                                      std::optional<QString> beforeMessageId = std::nullopt);

    static constexpr qint64 kTimeoutMicros = 6'000'000;
    static constexpr int kArchiveMaxLimit = 100;

private:
    // The client may end while a read waits (the program closing): the read then fails.
    QPointer<supabase::SupabaseClient> _client;
    ClockGuard _clock;
    ChatMessageRowMapper _mapper; // maps with the reader's own guard, never the repository's
};

// The message data of one conversation for the life of one view model: bounded windows, the
// archive, a catch-up sync, every row read kept once per logical key, and the conversation's
// realtime channel whose changed rows it re-reads and publishes. It never writes messages.
// No read, sync or watch happens without a conversation id.
class ChatRepo final : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const ChatMessageLocal &)>;
    using Scope = ChatMessageRowCache::Scope;

    // nullptr: the application's client when it may be touched (every read then answers empty).
    ChatRepo(supabase::SupabaseClient *client, QString conversationId, QString channel, Clock &clock = Clock::shared());
    ~ChatRepo() override;

    static std::unique_ptr<ChatRepo> openConversation(const QString &channel, const QString &conversationId,
                                                      supabase::SupabaseClient *client = nullptr,
                                                      Clock &clock = Clock::shared());

    Task<ChatWindowResult> fetchWindow(std::optional<Instant> before, Scope scope, int limit, int windowDays,
                                       std::optional<QString> beforeMessageId = std::nullopt);
    Task<ChatWindowResult> fetchArchivedWindow(int limit, int windowDays, std::optional<Instant> before = std::nullopt,
                                               bool replaceViewportCache = false);
    // The whole memory list after catching up; never fails.
    Task<QList<ChatMessageLocal>> sync(QString channel);
    QList<ChatMessageLocal> getAll() const { return _rows; }
    const QList<ChatMessageLocal> &rows() const { return _rows; }

    // Rows changed through realtime, for listeners that subscribed before they were emitted.
    int listen(Listener listener);
    void unlisten(int id);

    void watchConversation(int attempt = 0, std::optional<int> token = std::nullopt);
    void stopRealtime();
    void dispose();

    const QString &conversationId() const { return _conversationId; }
    const QString &channel() const { return _channel; }
    void setChannel(const QString &channel) { _channel = channel; }
    std::optional<Instant> lastReadTime() const { return _lastReadTime; }
    bool hasChannel() const { return bool(_realtime); }
    bool realtimeJoined() const;
    int watchToken() const { return _watchToken; }
    ChatMessageRowCache &messageCache() { return _cache; }

    // Handles one row change of the conversation's channel (public for the channel's callback).
    void handleRealtimePayload(json::View newRecord, json::View oldRecord);

    static constexpr int kSyncLimit = 400;
    static constexpr int kFingerprintCapacity = 256;

private:
    supabase::SupabaseClient *client() const;
    void mergeIntoMemory(const QList<ChatMessageLocal> &incoming);
    void persist(const QList<ChatMessageLocal> &rows, bool replace, Scope scope);
    Task<void> refetchKey(QString key);
    void emitRow(const ChatMessageLocal &row);
    bool passesDuplicateTest(const ChatMessageLocal &row);
    static QString logicalKey(const ChatMessageLocal &row);
    static QString fingerprint(const ChatMessageLocal &row);

    supabase::SupabaseClient *_client;
    QString _conversationId;
    QString _channel;
    ClockGuard _clock; // a sync under way may end after the owner of the clock
    ChatMessageRowMapper _mapper;
    ChatMessageRowCache _cache;
    QList<ChatMessageLocal> _rows;
    QHash<QString, qsizetype> _rowIndex; // logical key -> position in _rows less _rowOrigin
    qsizetype _rowOrigin = 0;            // rows put in front since the index was built
    std::shared_ptr<supabase::RealtimeChannel> _realtime;
    QString _realtimeConversationId;
    int _watchToken = 0;
    Timer _retry;
    QHash<QString, QString> _fingerprints;
    QList<QString> _fingerprintOrder;
    std::optional<Instant> _lastReadTime;
    QHash<int, Listener> _listeners;
    int _nextListener = 1;
    bool _disposed = false;
};

} // namespace kavelin::message
