/*
 * Turns an image reference into a decoded picture without blocking the calling thread. load vets
 * the reference, takes its bytes from a data URL, a local file or the network, and passes them to
 * decode, which works on a thread pool and reports back on the application's thread as loaded or
 * failed. Each load first cancels the one before it. _generation is the number checked on the
 * loader's own thread, while _wanted carries the same number to the workers; results with an older
 * number are dropped without a signal.
 */
#include "bubbles/bubble_image_loader.h"

#include "build_settings/build_settings.h"
#include "runtime/composition/composition_scope.h"
#include "supabase/supabase_client.h"
#include "runtime/async/work_pool.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

namespace kavelin::message {

using namespace kavelin::app;

namespace {

// One network access per composition root: a later root starts with its own cookies and cache.
struct BubbleImageNetwork {
    std::unique_ptr<QNetworkAccessManager> manager;
};

// Created on first use and owned by the composition scope; callers only borrow the reference.
QNetworkAccessManager &bubbleImageNetwork() {
    auto &network = compositionScoped<BubbleImageNetwork>().manager;
    if (!network) network = std::make_unique<QNetworkAccessManager>();
    return *network;
}

bool isLoopbackOrigin(const QUrl &url, const QUrl &origin) {
    const QString host = origin.host();
    const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
    return loopback && url.scheme() == origin.scheme() && url.host() == host && url.port(80) == origin.port(80);
}

// The approved origin, or the backend the process's client talks to (which the bootstrap holds
// to that origin; a local stand-in on a port of its own otherwise).
bool isLoopbackApprovedOrigin(const QUrl &url) {
    if (isLoopbackOrigin(url, QUrl(build_settings::approvedOrigin()))) return true;
    const supabase::SupabaseClient *client = supabase::SupabaseClient::shared();
    return client && isLoopbackOrigin(url, QUrl(client->options().url));
}

// What a worker hands back. A null image means that nothing could be decoded.
struct DecodedBubbleImage {
    QImage image;
    QSize sourceSize; // upright
};

// Reads the size from the header first, so that a large picture is scaled during reading and need
// not reach the caller at full size. Pictures already within the target are read unscaled.
DecodedBubbleImage decodeBubbleImage(const QByteArray &bytes, QSize target, BubbleImageLoader::Scaling scaling) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The flag is also part of the 270 degree and mirrored quarter turns, so it tells whether
    // width and height swap once the picture is upright.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    if (size.isValid() && target.isValid() && (size.width() > target.width() || size.height() > target.height())) {
        if (scaling == BubbleImageLoader::Scaling::cover) {
            // Cover the target: scale so that the shorter side still fills it.
            reader.setScaledSize(size.scaled(target, Qt::KeepAspectRatioByExpanding));
        } else {
            // The scaled size is of the stored picture, before it is turned upright.
            const QSize upright = turned ? target.transposed() : target;
            // Checked again because the turned target may be large enough: a stored 700 by 500
            // picture with a target of 600 by 800 is compared with 800 by 600 and keeps its size.
            // A stored 4000 by 3000 one is read as 800 by 600 and ends upright as 600 by 800.
            if (size.width() > upright.width() || size.height() > upright.height())
                reader.setScaledSize(size.scaled(upright, Qt::KeepAspectRatio));
        }
    }
    DecodedBubbleImage decoded;
    decoded.image = reader.read();
    decoded.sourceSize = turned ? size.transposed() : size;
    // Some formats give no size before decoding. No scaling was set in that case, so the decoded
    // image has the source's size.
    if (!decoded.sourceSize.isValid()) decoded.sourceSize = decoded.image.size();
    return decoded;
}

} // namespace

BubbleImageLoader::BubbleImageLoader(QObject *parent) : QObject(parent) {}

BubbleImageLoader::~BubbleImageLoader() {
    cancel();
}

// Returns the path for a file: URL, a path starting with a slash or a drive path such as C:/a.png,
// and an empty string for anything else, relative paths included.
QString BubbleImageLoader::localFilePath(const QString &reference) {
    const QString trimmed = reference.trimmed();
    if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return QUrl(trimmed).toLocalFile();
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (trimmed.startsWith(QLatin1Char('/')) || drive.match(trimmed).hasMatch()) return trimmed;
    return {};
}

// Decides which references load accepts: inline images, local files listed in ownLocalPaths, https
// addresses, and http only for the loopback origins above. An address without a host or with user
// information is refused.
bool BubbleImageLoader::isFetchable(const QString &reference, const QStringList &ownLocalPaths) {
    const QString trimmed = reference.trimmed();
    if (trimmed.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive)) return true;
    const QString local = localFilePath(trimmed);
    if (!local.isEmpty()) {
        for (const QString &own : ownLocalPaths)
            if (!own.trimmed().isEmpty() && localFilePath(own) == local) return true;
        return false;
    }
    const QUrl url(trimmed);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackApprovedOrigin(url);
}

// Lets a worker free the pixels of large images, so the calling thread does not pay for it. One
// large image sends the whole list there; otherwise the list is freed here on return.
void BubbleImageLoader::releaseElsewhere(QList<QImage> images) {
    const bool large = std::any_of(images.cbegin(), images.cend(),
                                   [](const QImage &image) { return image.sizeInBytes() >= largeImageBytes; });
    if (!large) return;
    workPool().start([images = std::move(images)]() mutable { images.clear(); });
}

void BubbleImageLoader::releaseElsewhere(QImage image) {
    QList<QImage> images;
    images.append(std::move(image));
    releaseElsewhere(std::move(images));
}

void BubbleImageLoader::cancel() {
    // Raised before the abort: the finished handler runs inside abort, sees an older number and
    // returns without emitting failed.
    _wanted->store(++_generation);
    // Let go of first: the abort finishes the reply at once, and its handler lets go of it too.
    const QPointer<QNetworkReply> reply = std::exchange(_reply, nullptr);
    if (!reply) return;
    reply->abort();
    if (reply) reply->deleteLater();
}

// Starts a new load in place of the current one. The answer comes through loaded or failed after
// this call has returned, even when the reference is refused at once.
void BubbleImageLoader::load(const QString &reference, const QStringList &ownLocalPaths, QSize targetSize,
                             Scaling scaling) {
    cancel();
    _reference = reference;
    _scaling = scaling;
    // Taken after cancel, which has just raised the number; taken earlier, it would mark this load
    // as stale.
    const quint64 generation = _generation;
    const QString trimmed = reference.trimmed();
    // Queued, so a caller is not called back from inside its own load call. A newer load or a
    // cancel before delivery silences it.
    const auto fail = [this, generation]() {
        QPointer self = this;
        QMetaObject::invokeMethod(this, [self, generation]() {
            if (self && self->_generation == generation) emit self->failed();
        }, Qt::QueuedConnection);
    };
    if (!isFetchable(trimmed, ownLocalPaths)) return fail();
    if (trimmed.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive)) {
        const qsizetype comma = trimmed.indexOf(QLatin1Char(','));
        if (comma <= 0) return fail();
        // Characters that are not valid base64 fail the load instead of being skipped. The size
        // limit applies to the decoded bytes.
        auto decoded = QByteArray::fromBase64Encoding(trimmed.mid(comma + 1).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > maxBytes) return fail();
        return decode({}, decoded.decoded, targetSize, generation);
    }
    const QString local = localFilePath(trimmed);
    if (!local.isEmpty()) {
        const QFileInfo file(local);
        if (!file.isFile() || !file.isReadable() || file.size() > maxBytes) return fail();
        // decode reads the file itself when given a path; with an empty path it uses the bytes
        // passed in.
        return decode(local, {}, targetSize, generation);
    }
    QNetworkRequest request{QUrl(trimmed)};
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    auto *reply = bubbleImageNetwork().get(request);
    _reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // Stops the download as soon as it exceeds the limit. The abort ends in the finished
        // handler with an error, which emits failed.
        if (received > maxBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, targetSize, generation]() {
        // Scheduled first, so the early returns below release the reply too.
        reply->deleteLater();
        if (_reply == reply) _reply = nullptr;
        if (generation != _generation) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 400) {
            emit failed();
            return;
        }
        decode({}, reply->readAll(), targetSize, generation);
    });
}

void BubbleImageLoader::decode(QString path, QByteArray bytes, QSize targetSize, quint64 generation) {
    QPointer self = this;
    const Scaling scaling = _scaling;
    // Large photos are read and decoded on a worker; only the scaled picture comes back.
    QThreadPool *worker = _worker ? _worker : &workPool();
    // The job owns copies of what it needs, because the loader may be gone before it runs. self is
    // only carried along here and looked at back on the application's thread.
    worker->start([self, wanted = _wanted, path, bytes = std::move(bytes), targetSize, generation, scaling]() mutable {
        DecodedBubbleImage decoded;
        if (!path.isEmpty()) {
            QFile file(path);
            // The file may have grown since it was looked at.
            if (file.open(QIODevice::ReadOnly) && file.size() <= maxBytes) bytes = file.read(maxBytes + 1);
            // One byte more than the limit was requested, so an oversized read shows itself here.
            // Emptied bytes give a null image, which is reported as a failure.
            if (bytes.size() > maxBytes) bytes.clear();
        }
        // Looked at before the costly decode, so a load cancelled while waiting in the pool skips
        // it.
        if (!bytes.isEmpty() && wanted->load() == generation) decoded = decodeBubbleImage(bytes, targetSize, scaling);
        if (wanted->load() != generation) return; // cancelled meanwhile: let go of here
        // Posted to the application object, not to the loader, which may already be destroyed;
        // this also leaves the picture with a receiver that can release it.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, decoded = std::move(decoded), generation]() mutable {
            // A cancel can still arrive between posting and delivery, so the number is compared
            // once more.
            if (!self || self->_generation != generation) {
                releaseElsewhere(std::move(decoded.image));
                return;
            }
            // An unreadable file, one over the limit and undecodable bytes all arrive here as a
            // null image.
            if (decoded.image.isNull()) {
                emit self->failed();
                return;
            }
            // Set before the signal, so the size already belongs to the new picture when handlers
            // of loaded run.
            self->_sourceSize = decoded.sourceSize;
            emit self->loaded(decoded.image);
        }, Qt::QueuedConnection);
    });
}

} // namespace kavelin::message
