#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <memory>

class QNetworkReply;
class QThreadPool;

namespace kavelin::message {

// Loads the picture of a media bubble. Only three kinds of reference are ever fetched: data
// URIs of images, files of our own outbox entry (the message's local paths, while it uploads)
// and https links (plain http only to the approved backend origin on loopback). Bytes are read
// and decoded off the UI thread and handed back scaled to `targetSize`; `loaded` or `failed`
// comes once per load, on the UI thread.
class BubbleImageLoader final : public QObject {
    Q_OBJECT
public:
    // How a larger picture meets `targetSize`: covering it (the shorter side fills it) or fitting
    // in it (decoded no larger than it is shown: a JPEG then decodes at a fraction of its size).
    enum class Scaling { cover, fit };

    explicit BubbleImageLoader(QObject *parent = nullptr);
    ~BubbleImageLoader() override;

    // `ownLocalPaths`: the local files this message's outbox entry holds (empty for others).
    void load(const QString &reference, const QStringList &ownLocalPaths, QSize targetSize,
              Scaling scaling = Scaling::cover);
    void cancel();
    // The pool its decodes run on (default: the application's global one); held by the caller.
    void setWorker(QThreadPool *worker) { _worker = worker; }
    QString reference() const { return _reference; }
    // The picture's own size (upright) of the last load that arrived; invalid before.
    QSize sourceSize() const { return _sourceSize; }

    // Whether `reference` may be fetched at all under the rule above.
    static bool isFetchable(const QString &reference, const QStringList &ownLocalPaths);
    // A local file reference (file: URI, absolute or drive-letter path) as a path; empty otherwise.
    static QString localFilePath(const QString &reference);

    // Lets go of pictures on a worker when one of them is large: handing tens of megabytes back
    // to the system would hold the UI thread for milliseconds. Others are let go at once.
    static void releaseElsewhere(QList<QImage> images);
    // One picture, moved in: a braced list would copy it and leave the caller a hold of its own.
    static void releaseElsewhere(QImage image);

    static constexpr qint64 maxBytes = 25 * 1024 * 1024;
    // From this size on a picture is let go of on a worker.
    static constexpr qsizetype largeImageBytes = 4 * 1024 * 1024;
    static constexpr int timeoutMs = 30000;

signals:
    void loaded(const QImage &image);
    void failed();

private:
    // `path`: a local file read on the worker, else `bytes`.
    void decode(QString path, QByteArray bytes, QSize targetSize, quint64 generation);
    QString _reference;
    QSize _sourceSize;
    Scaling _scaling = Scaling::cover;
    QThreadPool *_worker = nullptr;
    QPointer<QNetworkReply> _reply;
    quint64 _generation = 0;
    // The generation still wanted, read by the worker: a picture decoded for a load since
    // cancelled (or a loader gone) is dropped there, never handed to the UI thread.
    std::shared_ptr<std::atomic<quint64>> _wanted = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace kavelin::message
