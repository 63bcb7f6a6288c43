#include "app_widgets/app_flag.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QDir>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <atomic>

// Outside any namespace: the resource's initialiser is a global function.
static void initAppFlagResources() { Q_INIT_RESOURCE(app_flags); }

namespace kavelin::widgets {

namespace app_flag_detail {

QString keyOf(const QString &code) { return code.trimmed().toLower(); }

QString resourceOf(const QString &key) { return QStringLiteral(":/app-flags/") + key; }

bool bundled(const QString &key) {
    static const bool ready = (initAppFlagResources(), true);
    (void)ready;
    return key.size() == 2 && QFile::exists(resourceOf(key));
}

// The decoded flags; never emptied. A null image records a flag that could not be decoded.
QHash<QString, QImage> &images() {
    static QHash<QString, QImage> cache;
    return cache;
}

QImage decode(const QString &key) {
    QFile file(resourceOf(key));
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    return QImage::fromData(file.readAll(), "PNG");
}

} // namespace app_flag_detail

int appFlagCount() {
    app_flag_detail::bundled(QStringLiteral("cm"));
    return int(QDir(QStringLiteral(":/app-flags")).entryList().size());
}

std::optional<QImage> appFlagImage(const QString &code) {
    namespace d = app_flag_detail;
    const QString key = d::keyOf(code);
    if (key.isEmpty() || !d::bundled(key)) return std::nullopt;
    auto found = d::images().constFind(key);
    if (found == d::images().constEnd()) found = d::images().insert(key, d::decode(key));
    if (found->isNull()) return std::nullopt;
    return *found;
}

void precacheAppFlags(const QStringList &codes) {
    namespace d = app_flag_detail;
    QStringList missing;
    QSet<QString> seen;
    for (const QString &code : codes) {
        const QString key = d::keyOf(code);
        if (key.isEmpty() || seen.contains(key) || d::images().contains(key) || !d::bundled(key)) continue;
        seen.insert(key);
        missing.append(key);
    }
    if (missing.isEmpty()) return;
    // Decoded side by side, each into its own slot, then stored here on the UI thread. The
    // calling thread takes flags from the same queue as the pool, so on a busy machine the
    // page waits for less than the pool's threads to be scheduled.
    QList<QImage> decoded(missing.size());
    QImage *out = decoded.data();
    const QString *keys = missing.constData();
    const qsizetype count = missing.size();
    std::atomic<qsizetype> next{0};
    const auto work = [out, keys, count, &next]() {
        for (qsizetype i = next++; i < count; i = next++) out[i] = d::decode(keys[i]);
    };
    QThreadPool pool;
    const qsizetype helpers = std::min<qsizetype>(std::max(0, QThread::idealThreadCount() - 1), count - 1);
    for (qsizetype i = 0; i < helpers; ++i) pool.start(work);
    work();
    pool.waitForDone();
    for (qsizetype i = 0; i < count; ++i) d::images().insert(keys[i], out[i]);
}

void drawAppFlag(QPainter &painter, const QPoint &topLeft, const QString &code, const QColor &textColor) {
    const QString shown = code.trimmed().toUpper();
    const QRect box(topLeft, kAppFlagSize);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(box), 2, 2);
    const std::optional<QImage> image = appFlagImage(shown);
    if (image) {
        painter.setClipPath(rounded);
        // Covering the box: scaled to fill it, the overflow cut evenly.
        const QSizeF scaled = QSizeF(image->size()).scaled(QSizeF(box.size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() + 0.5 - scaled.width() / 2, box.center().y() + 0.5 - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image);
    } else {
        QFont font = painter.font();
        font.setPointSizeF(7);
        painter.setFont(font);
        painter.setPen(textColor);
        painter.drawText(box, Qt::AlignCenter, shown);
    }
    painter.restore();
}

} // namespace kavelin::widgets
