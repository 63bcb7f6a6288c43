/*
 * Keeps quick-reply rows by scope, in memory alone or also in one gzipped JSON file. The file
 * store starts decoding on a pool thread when it is made; a read prefers rows written in this run
 * and falls back to the decoded file. A write lands in memory at once and restarts a timer, whose
 * flush encodes on the pool and commits the file back on the flushing thread. The pool tasks work
 * on copies and never touch the store's fields, so those need no lock. QuickRepliesCache only adds
 * the scope, asked for anew at each call.
 */
#include "chat_services/quick_reply_cache.h"

#include "runtime/composition/composition_scope.h"
#include "text_rules/local_data_folder.h"
#include "runtime/async/work_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <zlib.h>

namespace kavelin::message {

std::optional<QuickReplyRows> QuickRepliesMemoryStore::read(const QString &scope) const {
    const auto found = _rows.constFind(scope);
    // A scope stored with an empty list is still found here; QuickRepliesCache is what turns an
    // empty list into none.
    if (found == _rows.constEnd()) return std::nullopt;
    return *found;
}

void QuickRepliesMemoryStore::write(const QString &scope, const QuickReplyRows &rows) { _rows.insert(scope, rows); }

namespace {

// The one store of a composition root: every composer of it shares the rows and the file; the
// next root (a restart, a test's own) reads the file again.
struct SharedQuickReplies {
    std::shared_ptr<QuickRepliesCacheStore> store =
        std::make_shared<QuickRepliesFileStore>(utils::kavelinLocalDataFolder(), Clock::shared());
};

} // namespace

std::shared_ptr<QuickRepliesCacheStore> createQuickRepliesCacheStore() { return compositionScoped<SharedQuickReplies>().store; }

namespace quick_reply_file_detail {

constexpr int kLevel = 6;
constexpr qsizetype kMaxInflated = 32 * 1024 * 1024; // far above any workspace's quick replies

// gzip with a standard header (windowBits 15 + 16).
std::optional<QByteArray> gzip(const QByteArray &bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    QByteArray out;
    // The bound covers the whole input, so one deflate call with Z_FINISH can complete; the 32
    // bytes are slack on top of it.
    out.resize(qsizetype(deflateBound(&stream, uLong(bytes.size()))) + 32);
    // zlib's input pointer is not const by default, but deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    out.resize(written);
    return out;
}

// Only a whole gzip stream: no raw deflate, no zlib header, nothing truncated.
std::optional<QByteArray> gunzip(const QByteArray &bytes) {
    // A gzip stream has at least a 10-byte header and an 8-byte trailer, 18 bytes together, and
    // begins with 1f 8b.
    if (bytes.size() < 18 || quint8(bytes.at(0)) != 0x1f || quint8(bytes.at(1)) != 0x8b) return std::nullopt;
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    QByteArray out;
    char chunk[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        // Checked after each chunk, so a small file that inflates enormously is given up at most
        // one 16 KiB chunk past the limit.
        if (out.size() > kMaxInflated) {
            result = Z_DATA_ERROR;
            break;
        }
        // Input used up with room left in the chunk means inflate has nothing more to give. A full
        // chunk may still have output waiting, so the loop goes round again in that case.
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            result = Z_BUF_ERROR; // the stream ends before its end: truncated
            break;
        }
    }
    inflateEnd(&stream);
    // Leaving the loop by any way but the stream's own end, which includes zlib's check of the
    // trailer, discards the partial output.
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

// Runs `work` on a pool thread and hands its result to `done` on the calling thread's loop.
template<typename Result>
void onPool(std::function<Result()> work, std::function<void(Result)> done) {
    auto *home = new QObject; // lives in this thread; only the queued call deletes it
    workPool().start([home, work = std::move(work), done = std::move(done)]() mutable {
        Result result = work();
        QMetaObject::invokeMethod(
            home,
            [home, done = std::move(done), result = std::move(result)]() mutable {
                // `done` belongs to the running call and not to `home`, so it can still be used
                // after the deletion. Deleting first frees `home` even if `done` throws.
                delete home;
                done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace quick_reply_file_detail

// Empty bytes mean that compression failed; a real payload is never empty, since even empty
// content has a gzip header. flush() relies on this to tell the two apart.
QByteArray QuickRepliesFileStore::encodePayload(const QString &scope, const QuickReplyRows &rows, qint64 updatedAtMs) {
    Json items = Json::array();
    for (const Json &row : rows) items.push_back(row);
    Json payload = Json::object();
    payload["v"] = 1;
    payload["updatedAtMs"] = updatedAtMs;
    payload["scope"] = scope.toStdString();
    payload["items"] = std::move(items);
    return quick_reply_file_detail::gzip(json::dump(payload)).value_or(QByteArray());
}

// None means unreadable bytes or text. Readable JSON without an items array still decodes, with no
// rows, and entries that are not objects are skipped: items of [{…}, 3] give one row.
std::optional<QuickRepliesFileStore::Decoded> QuickRepliesFileStore::decodePayload(const QByteArray &bytes) {
    const std::optional<QByteArray> text = quick_reply_file_detail::gunzip(bytes);
    if (!text) return std::nullopt;
    const std::optional<Json> value = json::parse(*text);
    if (!value) return std::nullopt;
    Decoded decoded;
    // Any other value (an array) is the items of a payload that records no scope.
    const Json &items = value->is_object() ? json::member(*value, "items") : *value;
    // A bare array leaves the scope empty, and read() refuses empty scopes, so its rows are
    // decoded but never returned.
    if (value->is_object()) decoded.scope = json::string(json::member(*value, "scope"));
    if (items.is_array())
        for (const Json &item : items)
            if (item.is_object()) decoded.items.append(item);
    return decoded;
}

QuickRepliesFileStore::QuickRepliesFileStore(QString supportFolder, Clock &clock)
    : _folder(QDir(supportFolder).filePath(QString::fromLatin1(kFolderName))), _clock(clock) {
    _file = QDir(_folder).filePath(QString::fromLatin1(kFileName));
    QDir().mkpath(_folder);
    // Shared because the pool task must be copyable and std::promise is not. The task holds the
    // promise and a copy of the path, never `this`.
    auto promise = std::make_shared<std::promise<std::optional<Decoded>>>();
    _decoding = promise->get_future().share();
    const QString file = _file;
    workPool().start([promise, file]() {
        // Stays none when the file cannot be opened. The promise is set in either case, because
        // read(), clearAll() and the destructor wait on it.
        std::optional<Decoded> decoded;
        QFile in(file);
        if (in.open(QIODevice::ReadOnly)) decoded = decodePayload(in.readAll());
        promise->set_value(std::move(decoded));
    });
}

// Lowering the flag makes a flush still encoding on the pool return before it touches the
// destroyed store.
QuickRepliesFileStore::~QuickRepliesFileStore() {
    *_alive = false;
    // The decode must not outlive what it reads into; it reads a small file.
    if (_decoding.valid()) _decoding.wait();
}

// Blocks until the decode has ended, on the first call only. The flag also keeps a later read from
// bringing back rows that clearAll() has dropped.
void QuickRepliesFileStore::takeDecoded() const {
    if (_decodedTaken) return;
    _decodedTaken = true;
    _fromFile = _decoding.get();
}

std::optional<QuickReplyRows> QuickRepliesFileStore::read(const QString &scope) const {
    if (scope.isEmpty()) return std::nullopt;
    const auto written = _written.constFind(scope);
    // Rows written in this run win over the file and are answered without waiting for the decode.
    if (written != _written.constEnd()) return *written;
    takeDecoded();
    if (!_fromFile || _fromFile->scope != scope || _fromFile->items.isEmpty()) return std::nullopt;
    return _fromFile->items;
}

void QuickRepliesFileStore::write(const QString &scope, const QuickReplyRows &rows) {
    // An empty answer keeps the rows the file has.
    if (rows.isEmpty() || scope.isEmpty()) return;
    _written.insert(scope, rows);
    // Only the latest write is kept for the file, which holds a single scope; rows of other scopes
    // stay readable from _written.
    _pending = Pending{scope, rows};
    _flushTimer.cancel();
    // Each write restarts the delay: writes at 0 ms and 500 ms give one flush, at 1300 ms.
    _flushTimer = _clock.singleShot(kFlushDelayMicros, [this]() { flush(); });
}

void QuickRepliesFileStore::clearAll() {
    _flushTimer.cancel();
    _pending.reset();
    _written.clear();
    // The decoded rows must be taken before they are dropped; otherwise the next read would fetch
    // them from the future and offer cleared rows again.
    takeDecoded();
    _fromFile.reset();
    // A flush already encoding holds the old number and will not recreate the file removed below.
    ++_generation;
    QFile::remove(_file);
}

void QuickRepliesFileStore::flush() {
    _flushTimer.cancel();
    if (!_pending) return;
    // Moved out before the encoding starts, so a write arriving meanwhile sets a new _pending and
    // gets its own flush.
    const Pending pending = std::move(*_pending);
    _pending.reset();
    const qint64 now = _clock.now().millis();
    // The generation and the flag are captured now and compared when the bytes come back, since a
    // clear or the destructor may run in between.
    const int generation = _generation;
    const std::shared_ptr<bool> alive = _alive;
    quick_reply_file_detail::onPool<QByteArray>(
        [pending, now]() { return encodePayload(pending.scope, pending.rows, now); },
        [this, alive, generation, pending, now](QByteArray bytes) {
            // Must come first: everything after it uses `this`. The flag is shared, so it outlives
            // the store.
            if (!*alive) return;
            // A pool that could not encode leaves it to this thread.
            if (bytes.isEmpty()) bytes = encodePayload(pending.scope, pending.rows, now);
            bool written = false;
            if (generation == _generation && !bytes.isEmpty()) {
                QDir().mkpath(_folder); // the folder may have been removed meanwhile
                // QSaveFile writes a temporary file and replaces the target only on commit, so a
                // failed or short write leaves the previous file whole.
                QSaveFile out(_file);
                if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) written = out.commit();
                else out.cancelWriting();
            }
            // Also emitted, with false, when a clear made this flush stale.
            emit flushed(written);
        });
}

QuickRepliesCache::QuickRepliesCache(std::shared_ptr<QuickRepliesCacheStore> store, ScopeSource scope)
    : _store(std::move(store)), _scope(std::move(scope)) {}

std::optional<QuickReplyRows> QuickRepliesCache::getCached() const {
    if (!_store || !_scope) return std::nullopt;
    auto rows = _store->read(_scope());
    if (!rows || rows->isEmpty()) return std::nullopt;
    return rows;
}

void QuickRepliesCache::setCached(const QuickReplyRows &rows) {
    if (!_store || !_scope) return;
    _store->write(_scope(), rows);
}

// For example, actor "u1" and workspace " ABC " give "u1|ws:abc". The actor key is used exactly as
// given.
QString QuickRepliesCache::scopeFor(const QString &stableActorKey, const QString &workspaceId) {
    return stableActorKey + QStringLiteral("|ws:") + workspaceId.trimmed().toLower();
}

} // namespace kavelin::message
