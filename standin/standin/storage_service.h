#pragma once

#include "standin/http_message.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>

class Clock;

namespace standin {

class AuthService;

// The storage API: objects on disk in a temporary folder the server owns, signed URLs that
// expire on the server's clock, public buckets.
class StorageService final {
public:
    StorageService(Clock &clock, AuthService &auth);
    ~StorageService();

    void setBucketPublic(const QString &bucket, bool isPublic);
    // Stores an object directly (seeding), as an upsert would.
    bool put(const QString &bucket, const QString &name, const QByteArray &bytes, const QByteArray &contentType);
    // Seeds and tests: stores an object as an upload with upsert would (idempotent per path).
    void putObject(const QString &bucket, const QString &name, const QByteArray &bytes, const QByteArray &contentType);
    // Tests: an object whose access the storage policies refuse (HTTP 403 on sign and read).
    void setObjectForbidden(const QString &bucket, const QString &name, bool forbidden = true);
    // The stored bytes of an object, for scripted functions that work on what a client uploaded.
    std::optional<QByteArray> objectBytes(const QString &bucket, const QString &name) const;
    Response handle(const Request &request, const QString &path);

private:
    struct Object {
        QString id;
        QByteArray contentType;
        qint64 size = 0;
        qint64 updatedAt = 0; // seconds
        qint64 createdAt = 0;
    };
    Response upload(const Request &request, const QString &bucket, const QString &name, bool upsert);
    // `range` is the request's Range header: "bytes=a-b" answers 206 with that slice.
    Response download(const QString &bucket, const QString &name, const QByteArray &range = {}) const;
    std::optional<Response> refusal(const QString &bucket, const QString &name) const;
    Response removeObjects(const Request &request, const QString &bucket);
    Response list(const Request &request, const QString &bucket) const;
    Response signOne(const Request &request, const QString &bucket, const QString &name);
    Response signMany(const Request &request, const QString &bucket);
    Response downloadSigned(const Request &request, const QString &bucket, const QString &name) const;
    QString signedUrl(const QString &bucket, const QString &name, qint64 expiresIn) const;
    QString fileFor(const QString &bucket, const QString &name) const;
    Json objectJson(const QString &bucket, const QString &name, const Object &object) const;

    Clock &_clock;
    AuthService &_auth;
    QTemporaryDir _folder;
    QSet<QString> _publicBuckets;
    QSet<QString> _forbidden; // "bucket/name"
    QHash<QString, QHash<QString, Object>> _objects; // bucket -> name -> object
};

} // namespace standin
