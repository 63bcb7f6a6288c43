#pragma once

#include "outbox_records/outbox_attachment.h"
#include "outbox_records/outbox_message.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace supabase {
class HttpTransport;
class StorageBucket;
class SupabaseClient;
} // namespace supabase

namespace kavelin::message {

class OutboxAttachmentReader;
class OutboxRepository;

// An upload that did not happen; the text is what the attachment's last error and the failure
// classification read ("upload_timeout_30s", "signed_url_timeout", "VISITOR_SESSION_MISSING"…).
class OutboxUploadError : public std::runtime_error {
public:
    explicit OutboxUploadError(const QString &text) : std::runtime_error(text.toStdString()), _text(text) {}
    const QString &text() const { return _text; }

private:
    QString _text;
};

// Puts one attachment of a stored message into object storage and records the outcome on the
// stored attachment: through the signed-in member's storage access, or for a web visitor's
// message through the visitor media gateway; then a signed URL (one hour), else a public URL
// that answers. An attachment already uploaded with a path is reused.
class OutboxUploader final {
public:
    static constexpr const char *defaultBucket = "chat_media";
    static constexpr qint64 signedUrlSeconds = 3600;
    static constexpr qint64 readTimeout = 15'000'000;
    static constexpr qint64 signedUrlTimeout = 10'000'000;
    static constexpr qint64 publicUrlProbeTimeout = 3'000'000;

    // `client`: the backend client, else the one of the composition root when ready.
    OutboxUploader(OutboxRepository &repository, const OutboxAttachmentReader &reader, Clock &clock,
                   supabase::SupabaseClient *client = nullptr);
    ~OutboxUploader();
    OutboxUploader(const OutboxUploader &) = delete;
    OutboxUploader &operator=(const OutboxUploader &) = delete;

    // The stored attachment after a successful upload or reuse; `index` is its position from 0.
    Task<OutboxAttachment> uploadAttachment(OutboxMessage message, OutboxAttachment attachment, int index);

    // "<conversation>/<uuid>.ext" for a visitor, else "<conversation>/<uuid>_<name>.ext".
    // std::invalid_argument unless the conversation id is a UUID.
    static QString buildRemotePath(const QString &conversationId, const QString &extension, const QString &fileName,
                                   int index, bool isVisitor);
    static QString normalizeRemotePath(const QString &path, const QString &conversationId, bool isChatMediaBucket);
    static QString sanitizeRemoteBaseName(const QString &fileName, const QString &fallback);
    // 20 s + 10 s per started MiB, at most 110 s.
    static qint64 uploadTimeoutFor(const OutboxAttachment &attachment, qint64 byteCount);

private:
    struct UploadSignedUrls {
        std::optional<QString> remoteUrl;
        std::optional<QString> signedUrl;
    };

    supabase::SupabaseClient *client() const;
    bool hasMainSession() const;
    Task<QByteArray> readAttachmentBytes(OutboxAttachment attachment);
    OutboxAttachment ensureBytesLength(const OutboxAttachment &attachment, const QByteArray &bytes);

    Task<OutboxAttachment> uploadAuthenticated(OutboxAttachment attachment, QString bucket, OutboxMessage message,
                                               QString path);
    Task<OutboxAttachment> uploadVisitor(OutboxAttachment attachment, QString bucket, OutboxMessage message,
                                         QString path);
    Task<OutboxAttachment> uploadViaVisitorGateway(OutboxAttachment attachment, QString bucket, OutboxMessage message,
                                                   QString path, QString token, QByteArray bytes, qint64 timeout);
    Task<std::optional<QString>> ensureVisitorSessionToken(OutboxMessage message);
    Task<UploadSignedUrls> createSignedUrlOrFallback(supabase::StorageBucket storage, QString path);
    Task<std::optional<QString>> maybePublicUrl(supabase::StorageBucket storage, QString path);
    Task<OutboxAttachment> refreshExistingAuthenticatedUrls(OutboxAttachment attachment, supabase::StorageBucket storage,
                                                            QString bucket, QString path);
    Task<std::optional<OutboxAttachment>> refreshVisitorSignedUrl(OutboxAttachment attachment, QString bucket,
                                                                  OutboxMessage message, QString path, QString token);

    OutboxAttachment saveUploaded(const OutboxAttachment &attachment, const QString &bucket, const QString &path,
                                  std::optional<QString> remoteUrl, std::optional<QString> signedUrl,
                                  std::optional<qint64> bytesLength = std::nullopt,
                                  std::optional<QString> mimeType = std::nullopt);
    OutboxAttachment saveFailed(const OutboxAttachment &attachment, const QString &bucket, const QString &lastError,
                                const QString &path);

    OutboxRepository *_repository;
    const OutboxAttachmentReader *_reader;
    Clock *_clock;
    supabase::SupabaseClient *_client;
    std::unique_ptr<supabase::HttpTransport> _http;
};

} // namespace kavelin::message
