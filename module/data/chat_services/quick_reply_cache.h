#pragma once

#include "chat_models/quick_reply_rules.h"

#include "runtime/clock/clock.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace kavelin::message {

// Where quick-reply rows are kept between lookups, one list per scope (the signed-in actor's
// stable key and the workspace). Cleared whole when the actor signs out.
class QuickRepliesCacheStore {
public:
    virtual ~QuickRepliesCacheStore() = default;
    virtual std::optional<QuickReplyRows> read(const QString &scope) const = 0;
    virtual void write(const QString &scope, const QuickReplyRows &rows) = 0;
    virtual void clearAll() = 0;
};

// The store of the composers of a composition root: the file store in the program's local data
// folder, so that quick replies are still offered when the backend does not answer, also after a
// restart.
std::shared_ptr<QuickRepliesCacheStore> createQuickRepliesCacheStore();

// The last rows one scope stored, in "QuickReplies/cache.json.gz" under a folder: the gzip of
// {"v":1,"updatedAtMs":…,"scope":…,"items":[…]}. The file is decoded once, on a pool thread,
// when the store is made, and reads answer from memory (a read before the decode ended waits for
// it). A file is read only for the scope it records: rows of one actor or workspace are never
// offered to another, and a file without a scope is offered to none. Writes are kept in memory at
// once and reach the file 800 ms after the last one, encoded on a pool thread. A missing,
// truncated, non-gzip or non-JSON file reads as none; a failed write leaves the previous file.
class QuickRepliesFileStore final : public QObject, public QuickRepliesCacheStore {
    Q_OBJECT
public:
    static constexpr qint64 kFlushDelayMicros = 800'000;
    static constexpr const char *kFolderName = "QuickReplies";
    static constexpr const char *kFileName = "cache.json.gz";

    QuickRepliesFileStore(QString supportFolder, Clock &clock);
    ~QuickRepliesFileStore() override;

    std::optional<QuickReplyRows> read(const QString &scope) const override;
    void write(const QString &scope, const QuickReplyRows &rows) override;
    // Forgets every row, pending ones included, and removes the file.
    void clearAll() override;

    QString filePath() const { return _file; }
    bool flushPending() const { return _pending.has_value(); }

    // The file's payload and its reading, for tests and the pool threads.
    static QByteArray encodePayload(const QString &scope, const QuickReplyRows &rows, qint64 updatedAtMs);
    struct Decoded {
        QString scope;
        QuickReplyRows items;
    };
    static std::optional<Decoded> decodePayload(const QByteArray &bytes);

signals:
    // A flush ended: written (true) or left the previous file (false).
    void flushed(bool written);

private:
    struct Pending {
        QString scope;
        QuickReplyRows rows;
    };
    void takeDecoded() const;
    void flush();

    QString _folder;
    QString _file;
    Clock &_clock;
    mutable std::shared_future<std::optional<Decoded>> _decoding;
    mutable bool _decodedTaken = false;
    mutable std::optional<Decoded> _fromFile;
    QHash<QString, QuickReplyRows> _written; // rows this store was given, by scope
    std::optional<Pending> _pending;
    Timer _flushTimer;
    int _generation = 0; // a clear makes a flush in flight write nothing
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// In memory, for the process's lifetime (and for tests).
class QuickRepliesMemoryStore final : public QuickRepliesCacheStore {
public:
    std::optional<QuickReplyRows> read(const QString &scope) const override;
    void write(const QString &scope, const QuickReplyRows &rows) override;
    void clearAll() override { _rows.clear(); }

private:
    QHash<QString, QuickReplyRows> _rows;
};

// The cache one composer reads and writes: the store seen through the scope in force at each
// call, so that rows written for one actor or workspace are never read for another.
class QuickRepliesCache final {
public:
    using ScopeSource = std::function<QString()>;
    QuickRepliesCache(std::shared_ptr<QuickRepliesCacheStore> store, ScopeSource scope);

    // Nothing when the list is missing or empty.
    std::optional<QuickReplyRows> getCached() const;
    void setCached(const QuickReplyRows &rows);

    // "<stable actor key>|ws:<workspace id, trimmed and lower-cased>".
    static QString scopeFor(const QString &stableActorKey, const QString &workspaceId);

private:
    std::shared_ptr<QuickRepliesCacheStore> _store;
    ScopeSource _scope;
};

} // namespace kavelin::message
