/*
 * Turns an image reference (an inline data link, a local file or a web address) into a decoded
 * QImage, and reports the outcome through signals. load drops the previous request, tests the
 * reference with isFetchable, gets the bytes from the source it names and hands them to decode,
 * which works on the thread pool and reports back on the application's thread. A generation
 * number, raised by cancel and so by each load, travels with the asynchronous steps. A result
 * carrying an older number is dropped, so a late picture cannot stand in for the one asked for
 * last.
 */
#include "message/chat/widgets/bubbles/bubble_image_loader.h"

#include "app/build_settings.h"
#include "runtime/composition/composition_scope.h"
#include "supabase/supabase_client.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>

#include <memory>

namespace kavelin::message {

using namespace kavelin::app;

namespace {

// One network access per composition root: a later root starts with its own cookies and cache.
struct BubbleImageNetwork {
    std::unique_ptr<QNetworkAccessManager> manager;
};

// Creates the manager on first use within the current scope; the scoped state keeps ownership, so
// callers must not delete it.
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

QImage decodeBubbleImage(const QByteArray &bytes, QSize target) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // A picture that fits the target on both sides, or whose format does not tell its size up
    // front, is read at its own size. Otherwise a 4000x3000 photo for a 400x400 target is read as
    // 533x400, which spares the memory of the full picture.
    if (size.isValid() && target.isValid() && (size.width() > target.width() || size.height() > target.height())) {
        // Cover the target: scale so that the shorter side still fills it.
        reader.setScaledSize(size.scaled(target, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

} // namespace

BubbleImageLoader::BubbleImageLoader(QObject *parent) : QObject(parent) {}

BubbleImageLoader::~BubbleImageLoader() {
    cancel();
}

QString BubbleImageLoader::localFilePath(const QString &reference) {
    const QString trimmed = reference.trimmed();
    if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return QUrl(trimmed).toLocalFile();
    // A Windows path such as C:\a.png needs its own test, because as a URL its drive letter would
    // read as the scheme.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (trimmed.startsWith(QLatin1Char('/')) || drive.match(trimmed).hasMatch()) return trimmed;
    return {};
}

// A local file passes when it equals one of the caller's own paths, compared as text after
// localFilePath. A path sent in someone else's message therefore cannot make the application read
// a file from this machine. Web addresses need a host and no user name or password, and plain http
// is left to the loopback origins.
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

void BubbleImageLoader::cancel() {
    // The number changes before the transfer is aborted, because abort can raise finished at once
    // and that handler must already find its request outdated. Decodes still in the pool are not
    // stopped; their results are dropped by the same comparison.
    ++_generation;
    if (_reply) {
        _reply->abort();
        _reply->deleteLater();
    }
    _reply = nullptr;
}

void BubbleImageLoader::load(const QString &reference, const QStringList &ownLocalPaths, QSize targetSize) {
    cancel();
    _reference = reference;
    const quint64 generation = _generation;
    const QString trimmed = reference.trimmed();
    // Failure is reported through the event queue, so a caller gets the signal after load has
    // returned, and not at all if another load or cancel came in between.
    const auto fail = [this, generation]() {
        QPointer self = this;
        QMetaObject::invokeMethod(this, [self, generation]() {
            if (self && self->_generation == generation) emit self->failed();
        }, Qt::QueuedConnection);
    };
    if (!isFetchable(trimmed, ownLocalPaths)) return fail();
    if (trimmed.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive)) {
        // Whatever the header before the comma says, the payload is read as base64. A missing
        // comma, a bad character, an empty result or one over maxBytes ends in failure instead of
        // a partly decoded picture.
        const qsizetype comma = trimmed.indexOf(QLatin1Char(','));
        if (comma <= 0) return fail();
        auto decoded = QByteArray::fromBase64Encoding(trimmed.mid(comma + 1).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > maxBytes) return fail();
        return decode(decoded.decoded, targetSize, generation);
    }
    const QString local = localFilePath(trimmed);
    if (!local.isEmpty()) {
        QFile file(local);
        // The size is tested before reading, so an oversized file is not brought into memory.
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes) return fail();
        return decode(file.readAll(), targetSize, generation);
    }
    QNetworkRequest request{QUrl(trimmed)};
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    auto *reply = bubbleImageNetwork().get(request);
    _reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // Stops an oversized transfer while it is still running. The abort leaves an error on the
        // reply, which the finished handler turns into failed.
        if (received > maxBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, targetSize, generation]() {
        reply->deleteLater();
        if (_reply == reply) _reply = nullptr;
        if (generation != _generation) return;
        // A reply without an HTTP status reads as 0 and so counts as a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 400) {
            emit failed();
            return;
        }
        decode(reply->readAll(), targetSize, generation);
    });
}

void BubbleImageLoader::decode(QByteArray bytes, QSize targetSize, quint64 generation) {
    QPointer self = this;
    // Large photos are decoded on a worker; only the scaled picture comes back.
    QThreadPool::globalInstance()->start([self, bytes = std::move(bytes), targetSize, generation]() {
        QImage image = decodeBubbleImage(bytes, targetSize);
        // The result goes through the application object because the loader may be destroyed while
        // the worker runs. The worker only carries the QPointer; it is tested and used on the
        // application's thread, where the loader is expected to live.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, image, generation]() {
            if (!self || self->_generation != generation) return;
            if (image.isNull()) emit self->failed();
            else emit self->loaded(image);
        }, Qt::QueuedConnection);
    });
}

} // namespace kavelin::message
