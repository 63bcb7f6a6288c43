#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace supabase {

struct ServiceContext;

struct UploadOptions {
    QString contentType = QStringLiteral("application/octet-stream");
    bool upsert = false;
    QString cacheControl = QStringLiteral("3600");
    qint64 timeoutMicros = 0;
};

struct SignedUrl {
    QString path;
    QString signedUrl; // absolute; empty when `error` is set
    QString error;
};

// The objects of one bucket under /storage/v1/object/. Failures throw StorageException with
// the service's message, its error name and the status. A bucket or path with a "." or ".."
// segment is refused before anything is sent (error "invalid_path", status 0); its public
// address is empty.
class StorageBucket final {
public:
    static constexpr qint64 kDefaultMaxDownloadBytes = 32 * 1024 * 1024;

    StorageBucket(std::shared_ptr<const ServiceContext> context, QString bucket);

    Task<Json> upload(const QString &path, const QByteArray &bytes, UploadOptions options = {}) const;
    // The object's bytes, at most `maxBytes` (0: kDefaultMaxDownloadBytes); a larger object fails
    // with TransportException (tooLarge) once that many bytes arrived, a cut one (incomplete).
    Task<QByteArray> download(const QString &path, qint64 timeoutMicros = 0, qint64 maxBytes = 0) const;
    Task<Json> remove(const QStringList &paths, qint64 timeoutMicros = 0) const;
    Task<QString> createSignedUrl(const QString &path, qint64 expiresInSeconds, qint64 timeoutMicros = 0) const;
    Task<QList<SignedUrl>> createSignedUrls(const QStringList &paths, qint64 expiresInSeconds,
                                            qint64 timeoutMicros = 0) const;
    QString getPublicUrl(const QString &path) const;

private:
    std::shared_ptr<const ServiceContext> _context;
    QString _bucket;
};

// The absolute signed address of `path` in `bucket` from the service's relative answer
// ("/object/sign/<bucket>/<path>?token=…"): the path percent-encoded once, segment by segment
// ("#", "?", "%" and spaces included), the answer's query kept. Empty without an answer, or
// when the path has a "." or ".." segment.
QString signedObjectUrl(const ServiceContext &context, const QString &bucket, const QString &path,
                        const QString &relative);

class StorageClient final {
public:
    explicit StorageClient(std::shared_ptr<const ServiceContext> context);
    StorageBucket from(const QString &bucket) const;

private:
    std::shared_ptr<const ServiceContext> _context;
};

} // namespace supabase
