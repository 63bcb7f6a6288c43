/*
 * Brings one outbox attachment into storage and records the outcome on it through the repository.
 * The entry point settles bucket and object path, then picks a route: visitors post a multipart
 * form to the webvisitor-media function with their session token, other senders use the storage
 * client under the signed-in session. Both routes first try to reuse an object marked as uploaded;
 * failing that, they read the local file, upload it under a time limit that grows with its size,
 * and save the resulting addresses. Upload errors are saved on the attachment before they are
 * thrown, so a retry with that record keeps the same object path.
 */
#include "outbox/outbox_uploader.h"

#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_repository.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/http_transport.h"
#include "supabase/supabase_client.h"
#include "runtime/async/work_pool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

namespace kavelin::message {

namespace {

using services::SupabaseReady;

// Time spans in this code are counted in microseconds, the unit the timeoutMicros request fields
// take.
constexpr qint64 kUploadSecond = 1'000'000;
constexpr qint64 kUploadMiB = 1 << 20;

// The whole file, read on a pool thread; settled on the event loop's thread.
SharedCompletion<QByteArray> uploadReadFileOffThread(const QString &path) {
    // The copies captured by the lambdas settle the same completion that is returned here, so the
    // caller can wait on it while the pool thread works.
    SharedCompletion<QByteArray> done;
    workPool().start([path, done]() mutable {
        QFile file(path);
        std::exception_ptr error;
        QByteArray bytes;
        // An exception cannot travel out of the pool job to the waiter by itself, so the open
        // error is packed into an exception_ptr and raised through the completion.
        if (!file.open(QIODevice::ReadOnly))
            error = std::make_exception_ptr(OutboxUploadError(QStringLiteral("Attachment read failed: ") + file.errorString()));
        else
            bytes = file.readAll();
        // The application object lives on another thread than this job, so invokeMethod queues the
        // lambda there instead of running it on the pool thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, bytes = std::move(bytes), error]() mutable {
            if (error) done.fail(error);
            else done.complete(std::move(bytes));
        });
    });
    return done;
}

// Takes the completion by value, so the coroutine frame owns its copy. A lambda that was itself a
// coroutine would reach its captures through the lambda object and break once that object was
// gone.
Task<QByteArray> uploadAwaitRead(SharedCompletion<QByteArray> read) { co_return co_await read; }

// Reads a field that may arrive as text or as a whole number: "abc" gives abc and 42 gives "42". A
// missing key or a value of another kind gives an empty string, which callers treat as no answer.
QString uploadTextOf(json::View object, const char *key) {
    const json::View found = object[key];
    if (found.isString()) return found.string();
    if (const auto number = found.integer()) return QString::number(*number);
    if (const auto number = found.unsignedInteger()) return QString::number(qint64(*number));
    return {};
}

// A present but empty string counts as absent, so an empty stored bucket, path or address falls
// back just like a null one.
bool uploadHasText(const std::optional<QString> &value) { return value && !value->isEmpty(); }

// The division drops fractions of a second: 50'000'000 becomes "upload_timeout_50s". The same text
// is saved on the attachment and thrown.
QString uploadTimeoutText(qint64 micros) { return QStringLiteral("upload_timeout_%1s").arg(micros / kUploadSecond); }

void uploadLogAsset(const char *what, const OutboxAttachment &attachment, const QString &bucket, qint64 bytes) {
    debuglog::write(QStringLiteral("[Outbox]"), QString::fromLatin1(what),
                    {{QStringLiteral("localId"), attachment.messageLocalId},
                     {QStringLiteral("bucket"), bucket},
                     {QStringLiteral("bytes"), QString::number(bytes)}});
}

// An attachment stored before with an address of its own is sent as it is, at this path and bucket.
std::optional<OutboxAttachment> uploadReusedAsset(const OutboxAttachment &attachment, const QString &bucket,
                                                  const QString &path) {
    // The remote address wins over the signed one. The returned copy is not written to the
    // repository, and with neither address the caller has to obtain a fresh one.
    const std::optional<QString> known = uploadHasText(attachment.remoteUrl) ? attachment.remoteUrl : attachment.signedUrl;
    if (!uploadHasText(known)) return std::nullopt;
    uploadLogAsset("remote_asset_reuse_hit", attachment, bucket, 0);
    return attachment.copyWith([&](OutboxAttachment &a) {
        a.remotePath = path;
        a.remoteBucket = bucket;
    });
}

// One text part of the form, closed by its own line break so that the next boundary starts on a
// new line. The value goes in as UTF-8 without escaping.
QByteArray uploadMultipartField(const QByteArray &boundary, const char *name, const QString &value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value.toUtf8() + "\r\n";
}

// A form file name cannot close its quotes or end the header.
QByteArray uploadQuotedFileName(const QString &name) {
    QByteArray out = name.toUtf8();
    // The name a"b.png turns into a%22b.png, and line breaks are dropped without a substitute.
    out.replace('"', "%22").replace('\r', "").replace('\n', "");
    return out;
}

// Accepts a bare type/subtype such as image/png. Parameters fail the pattern, as in "text/plain;
// charset=utf-8", because neither the semicolon nor the space is allowed; an empty type fails as
// well.
bool uploadIsValidMediaType(const QString &mime) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    return shape.match(mime.trimmed()).hasMatch();
}

} // namespace

// Keeps the addresses of the repository, reader and clock, so these must outlive the uploader. The
// client may be null; it is then looked up at each use.
OutboxUploader::OutboxUploader(OutboxRepository &repository, const OutboxAttachmentReader &reader, Clock &clock,
                               supabase::SupabaseClient *client)
    : _repository(&repository), _reader(&reader), _clock(&clock), _client(client),
      _http(std::make_unique<supabase::HttpTransport>(clock, 30 * kUploadSecond)) {}

// Defined where HttpTransport is a complete type, which a unique_ptr needs in order to delete it.
OutboxUploader::~OutboxUploader() = default;

// Looks the shared client up anew on each call, so an uploader built before Supabase is ready can
// still work later. The result may be null and callers check it.
supabase::SupabaseClient *OutboxUploader::client() const {
    if (_client) return _client;
    return SupabaseReady::isReady() ? SupabaseReady::clientOrNull() : nullptr;
}

bool OutboxUploader::hasMainSession() const {
    supabase::SupabaseClient *c = client();
    return c && c->auth().currentSession().has_value();
}

// Turns a local file name into a plain ASCII base for the object name, without folder or last
// extension. Each run of other characters becomes one underscore, and underscores at both ends are
// cut: "My photo (1).png" gives My_photo_1. A name with no usable character, such as one written
// wholly in Cyrillic letters, ends up empty and yields the fallback.
QString OutboxUploader::sanitizeRemoteBaseName(const QString &fileName, const QString &fallback) {
    QString base = QFileInfo(fileName).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // Strictly greater than zero, so a name like .env keeps its text instead of being cut to
    // nothing. Just the last extension goes: a.tar.gz leaves a.tar.
    if (dot > 0) base = base.left(dot);
    base = base.trimmed();
    QString out;
    out.reserve(base.size());
    for (const QChar c : base) {
        const bool allowed = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                             c == QLatin1Char('_') || c == QLatin1Char('-');
        const QChar next = allowed ? c : QLatin1Char('_');
        // Compares with what was already written, so underscores of the original name collapse
        // too: a__b becomes a_b.
        if (next == QLatin1Char('_') && out.endsWith(QLatin1Char('_'))) continue;
        out.append(next);
    }
    while (out.startsWith(QLatin1Char('_'))) out.remove(0, 1);
    while (out.endsWith(QLatin1Char('_'))) out.chop(1);
    return out.isEmpty() ? fallback : out;
}

// Makes a new object path under the conversation's folder. The random UUID makes two calls with
// the same arguments give different paths, so a retry has to use the stored path to reach the same
// object. The extension is appended as it is and must bring its own dot.
QString OutboxUploader::buildRemotePath(const QString &conversationId, const QString &extension, const QString &fileName,
                                        int index, bool isVisitor) {
    if (conversationId.isEmpty()) throw std::invalid_argument("Conversation id required for chat media path.");
    // The id becomes the first folder of the object: only a UUID may stand there.
    if (!uuid::isUuid(conversationId)) throw std::invalid_argument("Conversation id must be a UUID for chat media path.");
    const QString u = uuid::v4();
    // Visitor objects carry no part of the local file name; for other senders the cleaned name
    // follows the UUID, or "file" plus the index when nothing of it remains.
    if (isVisitor) return conversationId + QLatin1Char('/') + u + extension;
    return conversationId + QLatin1Char('/') + u + QLatin1Char('_') +
           sanitizeRemoteBaseName(fileName, QStringLiteral("file") + QString::number(index)) + extension;
}

// Brings a stored or new path into the form the bucket expects. For the chat media bucket,
// "/chat_media/ID/a.png" and "a.png" both become "ID/a.png", where ID is the conversation id.
// Running it again changes nothing, so paths already normalized and saved can pass through. Other
// buckets just lose the leading slashes.
QString OutboxUploader::normalizeRemotePath(const QString &rawPath, const QString &conversationId, bool isChatMediaBucket) {
    QString path = rawPath;
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    if (!isChatMediaBucket) return path;
    // The 11 is the length of "chat_media/". The bucket is chosen separately, so its name must not
    // also appear as a folder in the path.
    if (path.startsWith(QLatin1String("chat_media/"))) path.remove(0, 11);
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    const QString prefix = conversationId + QLatin1Char('/');
    // A path below some other folder is nested rather than rejected: "x/a.png" becomes
    // "ID/x/a.png", which keeps the object inside this conversation's folder.
    if (!path.startsWith(prefix)) path.prepend(prefix);
    return path;
}

qint64 OutboxUploader::uploadTimeoutFor(const OutboxAttachment &attachment, qint64 byteCount) {
    const qint64 length = attachment.bytesLength > 0 ? attachment.bytesLength : byteCount;
    const qint64 mib = (std::max<qint64>(0, length) + kUploadMiB - 1) / kUploadMiB;
    return 20 * kUploadSecond + std::min<qint64>(mib * 10, 90) * kUploadSecond;
}

// Entry point for one attachment. The index matters just for naming a file whose own name has no
// usable characters. Errors reach the caller as exceptions when the task is awaited.
Task<OutboxAttachment> OutboxUploader::uploadAttachment(OutboxMessage message, OutboxAttachment attachment, int index) {
    if (message.conversationId.isEmpty())
        throw OutboxUploadError(QStringLiteral("Missing conversationId for attachment upload (type=") + attachment.kind +
                                QStringLiteral(")."));
    // Checked here as well as in buildRemotePath, because an attachment with a stored path skips
    // that method while the id still becomes the folder prefix.
    if (!uuid::isUuid(message.conversationId))
        throw OutboxUploadError(QStringLiteral("Invalid conversationId for attachment upload."));
    const QString bucket = uploadHasText(attachment.remoteBucket) ? *attachment.remoteBucket : QString::fromLatin1(defaultBucket);
    const bool visitor = message.senderContext == QLatin1String("visitor");
    const QString extension = OutboxAttachmentReader::resolveExtension(attachment);
    // A stored path is kept so that a retry addresses the same object instead of leaving a second
    // one under a new UUID.
    QString path = uploadHasText(attachment.remotePath)
                       ? *attachment.remotePath
                       : buildRemotePath(message.conversationId, extension, attachment.fileName, index, visitor);
    path = normalizeRemotePath(path, message.conversationId, bucket == QLatin1String(defaultBucket));
    if (visitor) co_return co_await uploadVisitor(attachment, bucket, message, path);
    co_return co_await uploadAuthenticated(attachment, bucket, message, path);
}

// Waits for the pool read with a time limit. On a timeout just the waiting ends: the abort signal
// is not used, so the pool thread carries on and its result goes unread.
Task<QByteArray> OutboxUploader::readAttachmentBytes(OutboxAttachment attachment) {
    const QString path = attachment.localPath;
    if (!QFileInfo(path).isFile()) throw OutboxUploadError(QStringLiteral("Attachment file missing"));
    SharedCompletion<QByteArray> read = uploadReadFileOffThread(path);
    auto work = [read](AbortSignal) { return uploadAwaitRead(read); };
    try {
        co_return co_await withTimeout<QByteArray>(*_clock, readTimeout, work, QStringLiteral("outbox_attachment_read"));
    } catch (const TimeoutError &) {
        // The seconds are written out in the text, so a change of readTimeout needs a change here
        // too.
        throw OutboxUploadError(QStringLiteral("Attachment read timeout after 15s"));
    }
}

// Fills in a length that was not known before, and saves only in that case. Callers must go on
// with the returned copy, or a later save would write the old length back.
OutboxAttachment OutboxUploader::ensureBytesLength(const OutboxAttachment &attachment, const QByteArray &bytes) {
    if (attachment.bytesLength >= 1 || bytes.isEmpty()) return attachment;
    OutboxAttachment next = attachment.copyWith([&](OutboxAttachment &a) { a.bytesLength = bytes.size(); });
    _repository->saveAttachment(next);
    return next;
}

// Records success. The two groups of optionals behave differently: a null address clears the
// stored one, while a null length or type leaves the stored value alone.
OutboxAttachment OutboxUploader::saveUploaded(const OutboxAttachment &attachment, const QString &bucket,
                                              const QString &path, std::optional<QString> remoteUrl,
                                              std::optional<QString> signedUrl, std::optional<qint64> bytesLength,
                                              std::optional<QString> mimeType) {
    OutboxAttachment next = attachment.copyWith([&](OutboxAttachment &a) {
        a.uploadStatus = QStringLiteral("uploaded");
        a.remoteBucket = bucket;
        a.remotePath = path;
        a.remoteUrl = remoteUrl;
        a.signedUrl = signedUrl;
        if (bytesLength) a.bytesLength = *bytesLength;
        if (mimeType) a.mimeType = *mimeType;
        a.lastError.reset();
    });
    _repository->saveAttachment(next);
    return next;
}

// Records a failure while keeping bucket and path for the next attempt. With the status "failed",
// that attempt reads and uploads the file again instead of merely asking for a new address, even
// when the failure was a signed URL timeout.
OutboxAttachment OutboxUploader::saveFailed(const OutboxAttachment &attachment, const QString &bucket,
                                            const QString &lastError, const QString &path) {
    OutboxAttachment next = attachment.copyWith([&](OutboxAttachment &a) {
        a.uploadStatus = QStringLiteral("failed");
        a.remoteBucket = bucket;
        a.remotePath = path;
        a.remoteUrl.reset();
        a.signedUrl.reset();
        a.lastError = lastError;
    });
    _repository->saveAttachment(next);
    return next;
}

// Upload route for a signed-in sender. Transfer and signed URL are two steps with separate time
// limits, and the attachment becomes "uploaded" after both are done.
Task<OutboxAttachment> OutboxUploader::uploadAuthenticated(OutboxAttachment attachment, QString bucket,
                                                           OutboxMessage message, QString path) {
    supabase::SupabaseClient *c = client();
    if (message.senderContext == QLatin1String("visitor") || !c || !hasMainSession())
        throw OutboxUploadError(QStringLiteral("ChatStorageClient not configured. Call configure(...) during bootstrap."));
    supabase::StorageBucket storage = c->storage().from(bucket);
    // The object is already stored, so the local file is not needed and may be gone by now.
    if (attachment.uploadStatus == QLatin1String("uploaded") && uploadHasText(attachment.remotePath))
        co_return co_await refreshExistingAuthenticatedUrls(attachment, storage, bucket, path);

    const QByteArray bytes = co_await readAttachmentBytes(attachment);
    attachment = ensureBytesLength(attachment, bytes);
    const qint64 t = uploadTimeoutFor(attachment, bytes.size());
    supabase::UploadOptions options;
    options.cacheControl = QStringLiteral("3600");
    // An earlier attempt may have stored the object although its answer came too late. Without
    // upsert, storage would refuse a second upload to the same path.
    options.upsert = true;
    options.contentType = attachment.mimeType;
    auto work = [storage, path, bytes, options](AbortSignal) { return storage.upload(path, bytes, options); };
    std::optional<QString> failure;
    bool timedOut = false;
    try {
        co_await withTimeout<Json>(*_clock, t, work, QStringLiteral("outbox_upload"));
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (const supabase::StorageException &error) {
        // Prefers the short error field over the longer message; this handler stands before the
        // general one, which would save the what() text instead.
        saveFailed(attachment, bucket, error.error.isEmpty() ? error.message : error.error, path);
        throw;
    } catch (const std::exception &error) {
        saveFailed(attachment, bucket, QString::fromUtf8(error.what()), path);
        throw;
    }
    if (timedOut) {
        saveFailed(attachment, bucket, uploadTimeoutText(t), path);
        throw OutboxUploadError(uploadTimeoutText(t));
    }
    uploadLogAsset("remote_asset_upload", attachment, bucket, bytes.size());
    try {
        const UploadSignedUrls urls = co_await createSignedUrlOrFallback(storage, path);
        co_return saveUploaded(attachment, bucket, path, urls.remoteUrl, urls.signedUrl);
    } catch (const OutboxUploadError &error) {
        // The bytes are stored at this point, but the attachment has no address yet, so it is
        // saved as failed and the error goes on to the caller.
        if (error.text().contains(QLatin1String("signed_url_timeout")))
            saveFailed(attachment, bucket, QStringLiteral("signed_url_timeout"), path);
        throw;
    }
}

// Asks for a signed URL and treats two kinds of trouble differently: a timeout is thrown, any
// other failure falls back to the public URL. On success both fields hold the same address. After
// a fallback signedUrl stays empty, and remoteUrl may be empty too.
Task<OutboxUploader::UploadSignedUrls> OutboxUploader::createSignedUrlOrFallback(supabase::StorageBucket storage,
                                                                                 QString path) {
    auto work = [storage, path](AbortSignal) { return storage.createSignedUrl(path, signedUrlSeconds); };
    bool timedOut = false;
    bool failed = false;
    QString url;
    try {
        url = co_await withTimeout<QString>(*_clock, signedUrlTimeout, work, QStringLiteral("outbox_signed_url"));
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the fallback request has to wait
        // until the handler is left.
        failed = true;
    }
    if (timedOut) throw OutboxUploadError(QStringLiteral("signed_url_timeout"));
    UploadSignedUrls urls;
    if (failed) {
        urls.remoteUrl = co_await maybePublicUrl(storage, path);
        co_return urls;
    }
    urls.remoteUrl = url;
    urls.signedUrl = url;
    co_return urls;
}

// Building a public URL does not prove that the object can be read through it, so a HEAD request
// has to answer with 200 to 399 first. A failed probe, including one that throws, gives no address
// and does not fail the upload.
Task<std::optional<QString>> OutboxUploader::maybePublicUrl(supabase::StorageBucket storage, QString path) {
    const QString url = storage.getPublicUrl(path);
    const QUrl parsed(url);
    if (url.isEmpty() || !parsed.isValid() || parsed.scheme().isEmpty()) co_return std::nullopt;
    try {
        supabase::HttpRequest head;
        head.method = "HEAD";
        head.url = parsed;
        head.timeoutMicros = publicUrlProbeTimeout;
        head.operation = QStringLiteral("outbox_public_url_probe");
        const supabase::HttpResponse response = co_await _http->send(head);
        if (response.status >= 200 && response.status <= 399) co_return url;
    } catch (...) {
    }
    co_return std::nullopt;
}

// Gets addresses for an object that is already stored, without sending its bytes again. A known
// address ends it at once.
Task<OutboxAttachment> OutboxUploader::refreshExistingAuthenticatedUrls(OutboxAttachment attachment,
                                                                        supabase::StorageBucket storage, QString bucket,
                                                                        QString path) {
    if (std::optional<OutboxAttachment> reused = uploadReusedAsset(attachment, bucket, path)) co_return std::move(*reused);
    // The same signed-URL road as a fresh upload; only its time-out is recorded on the attachment.
    UploadSignedUrls urls;
    try {
        urls = co_await createSignedUrlOrFallback(storage, path);
    } catch (const OutboxUploadError &) {
        saveFailed(attachment, bucket, QStringLiteral("signed_url_timeout"), path);
        throw;
    }
    // Without a signed URL the attachment still counts as uploaded, with the public address or
    // none at all; with none, the next pass comes back here for another try.
    if (!urls.signedUrl) co_return saveUploaded(attachment, bucket, path, urls.remoteUrl, std::nullopt);
    OutboxAttachment stored = saveUploaded(attachment, bucket, path, urls.remoteUrl, urls.signedUrl);
    uploadLogAsset("remote_asset_reuse_refresh", attachment, bucket, 0);
    co_return stored;
}

// Gives the trimmed token, or nothing when it is missing or blank. It awaits nothing itself.
Task<std::optional<QString>> OutboxUploader::ensureVisitorSessionToken(OutboxMessage message) {
    // The token lives in memory only (the store keeps its key, null); resuming a session from
    // the device supplies none in this system.
    const QString token = message.visitorSessionToken.value_or(QString()).trimmed();
    if (token.isEmpty()) co_return std::nullopt;
    // Updates the cached message just when trimming changed something: " abc " is replaced by
    // "abc", while "abc" causes neither a cache write nor a publish.
    if (token != message.visitorSessionToken.value_or(QString())) {
        const OutboxMessage next = message.copyWith([&](OutboxMessage &m) {
            m.visitorSessionToken = token;
            m.lastError = message.lastError;
            m.lastErrorLabel = message.lastErrorLabel;
        });
        _repository->replaceInCache(next);
        _repository->publish();
    }
    co_return token;
}

// Upload route for a visitor. A stored object is reused or given a fresh signed URL first; if the
// refresh yields nothing, the file is read and sent again, whereas a timeout of the refresh is
// thrown.
Task<OutboxAttachment> OutboxUploader::uploadVisitor(OutboxAttachment attachment, QString bucket, OutboxMessage message,
                                                     QString path) {
    const std::optional<QString> token = co_await ensureVisitorSessionToken(message);
    if (!token || token->isEmpty()) throw OutboxUploadError(QStringLiteral("VISITOR_SESSION_MISSING"));
    if (attachment.uploadStatus == QLatin1String("uploaded") && uploadHasText(attachment.remotePath)) {
        if (std::optional<OutboxAttachment> reused = uploadReusedAsset(attachment, bucket, path))
            co_return std::move(*reused);
        const std::optional<OutboxAttachment> refreshed =
            co_await refreshVisitorSignedUrl(attachment, bucket, message, path, *token);
        if (refreshed) {
            uploadLogAsset("remote_asset_reuse_refresh", attachment, bucket, 0);
            co_return *refreshed;
        }
    }
    const QByteArray bytes = co_await readAttachmentBytes(attachment);
    attachment = ensureBytesLength(attachment, bytes);
    const qint64 t = uploadTimeoutFor(attachment, bytes.size());
    co_return co_await uploadViaVisitorGateway(attachment, bucket, message, path, *token, bytes, t);
}

Task<OutboxAttachment> OutboxUploader::uploadViaVisitorGateway(OutboxAttachment attachment, QString bucket,
                                                               OutboxMessage message, QString path, QString token,
                                                               QByteArray bytes, qint64 timeout) {
    supabase::SupabaseClient *c = client();
    QString base = c ? c->options().url.trimmed() : QString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // Without a base URL there is no function to call, so this is saved as a failure like a
    // refused upload.
    if (base.isEmpty()) {
        const QString text = QStringLiteral("SUPABASE_URL missing for visitor media upload.");
        saveFailed(attachment, bucket, text, path);
        throw OutboxUploadError(text);
    }
    // The random UUID makes it practically impossible for the boundary to occur inside the file or
    // a field, where it would end the part early.
    const QByteArray boundary = "kavelin-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QByteArray body;
    body += uploadMultipartField(boundary, "session_token", token);
    body += uploadMultipartField(boundary, "conversation_id", message.conversationId);
    body += uploadMultipartField(boundary, "bucket", bucket);
    body += uploadMultipartField(boundary, "path", path);
    body += uploadMultipartField(boundary, "mime", attachment.mimeType);
    body += uploadMultipartField(boundary, "name", attachment.fileName);
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            uploadQuotedFileName(attachment.fileName) + "\"\r\n";
    // The type stands in a header line, so a value that is not a plain media type is left out and
    // the part goes without one.
    if (uploadIsValidMediaType(attachment.mimeType)) body += "Content-Type: " + attachment.mimeType.trimmed().toUtf8() + "\r\n";
    body += "\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    bytes.clear();

    supabase::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(base + QStringLiteral("/functions/v1/webvisitor-media"));
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.body = std::move(body);
    // The time limit sits on the request itself, so the timeout comes from the transport rather
    // than from withTimeout.
    request.timeoutMicros = timeout;
    request.operation = QStringLiteral("webvisitor-media");
    supabase::HttpResponse response;
    try {
        response = co_await _http->send(request);
    } catch (const TimeoutError &) {
        saveFailed(attachment, bucket, uploadTimeoutText(timeout), path);
        throw OutboxUploadError(uploadTimeoutText(timeout));
    } catch (const std::exception &error) {
        saveFailed(attachment, bucket, QString::fromUtf8(error.what()), path);
        throw;
    }
    const json::DocumentResult read = json::readDocument(response.body);
    // Only an object is an answer: anything else reads as nothing.
    const json::View answer = read.root().isObject() ? read.root() : json::View();
    // Both signs are required: a status of 200 without ok set to true is a failure, and so is ok
    // with a status of 400 or more.
    const bool ok = answer["ok"].boolean() && response.status < 400;
    if (!ok) {
        QString text = uploadTextOf(answer, "error");
        // An answer that names no error still gets a usable text, for example
        // VISITOR_UPLOAD_FAILED_STATUS_502.
        if (text.isEmpty()) text = QStringLiteral("VISITOR_UPLOAD_FAILED_STATUS_") + QString::number(response.status);
        saveFailed(attachment, bucket, text, path);
        throw OutboxUploadError(text);
    }
    QString url = uploadTextOf(answer, "signed_url");
    if (url.isEmpty()) url = uploadTextOf(answer, "url");
    const QString storedPath = uploadTextOf(answer, "path");
    const QString mime = uploadTextOf(answer, "mime");
    std::optional<qint64> size;
    if (const auto number = answer["size"].integer()) size = *number;
    else if (const auto large = answer["size"].unsignedInteger()) size = qint64(*large);
    const std::optional<QString> remote = url.isEmpty() ? std::nullopt : std::optional<QString>(url);
    // The function's own path, size and type replace the local ones when it reports them;
    // otherwise the values sent are kept. The single address fills both the remote and the signed
    // field.
    co_return saveUploaded(attachment, bucket, storedPath.isEmpty() ? path : storedPath, remote, remote,
                           size.value_or(attachment.bytesLength), mime.isEmpty() ? attachment.mimeType : mime);
}

// Asks the function to sign an object that is already stored. An empty result tells the caller to
// upload again, and a timeout is saved and thrown instead.
Task<std::optional<OutboxAttachment>> OutboxUploader::refreshVisitorSignedUrl(OutboxAttachment attachment,
                                                                              QString bucket, OutboxMessage message,
                                                                              QString path, QString token) {
    if (token.isEmpty()) {
        const std::optional<QString> ensured = co_await ensureVisitorSessionToken(message);
        if (!ensured || ensured->isEmpty()) co_return std::nullopt;
        token = *ensured;
    }
    supabase::SupabaseClient *c = client();
    if (!c) co_return std::nullopt;
    supabase::FunctionInvokeOptions options;
    options.body = Json{{"action", "sign"}, {"session_token", token}, {"conversation_id", message.conversationId},
                        {"path", path}};
    options.timeoutMicros = signedUrlTimeout;
    bool timedOut = false;
    QString url;
    try {
        const QString function = QStringLiteral("webvisitor-media");
        const supabase::FunctionResponse answer = co_await c->functions().invoke(function, options);
        const json::View data = answer.data();
        // The answer may be an object with signed_url or url, or the bare address as a string.
        if (data.isObject()) {
            url = uploadTextOf(data, "signed_url");
            if (url.isEmpty()) url = uploadTextOf(data, "url");
        } else if (data.isString()) {
            url = data.string();
        }
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (...) {
        // A refusal or transport error is not recorded on the attachment, because the caller can
        // still recover with a full upload.
        co_return std::nullopt;
    }
    if (timedOut) {
        saveFailed(attachment, bucket, QStringLiteral("signed_url_timeout"), path);
        throw OutboxUploadError(QStringLiteral("signed_url_timeout"));
    }
    if (url.isEmpty()) co_return std::nullopt;
    co_return saveUploaded(attachment, bucket, path, url, url);
}

} // namespace kavelin::message
