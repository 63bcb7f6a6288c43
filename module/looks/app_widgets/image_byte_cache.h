#pragma once

#include <QCache>
#include <QImage>
#include <QString>

namespace kavelin::widgets {

// Decoded pictures kept for repainting, bounded by their bytes: once a picture would bring the
// total past the budget, the least recently asked for go first. A picture larger than the whole
// budget is not kept. Every surface that keeps decoded pictures keeps them in one of these,
// never in a map of its own.
class ImageByteCache final {
public:
    explicit ImageByteCache(qint64 maxBytes);

    // The picture, now the most recently used; null when absent (never kept, or evicted).
    QImage find(const QString &key);
    bool contains(const QString &key) const { return _images.contains(key); }
    // Keeps `image` (a null one is not kept); false when it alone passes the budget.
    bool insert(const QString &key, const QImage &image);
    void remove(const QString &key) { _images.remove(key); }
    void clear() { _images.clear(); }
    void setMaxBytes(qint64 maxBytes) { _images.setMaxCost(maxBytes); }

    qint64 bytes() const { return _images.totalCost(); }
    qint64 maxBytes() const { return _images.maxCost(); }
    int count() const { return int(_images.count()); }

    // What a picture costs: its pixel bytes.
    static qint64 costOf(const QImage &image) { return qMax<qint64>(1, image.sizeInBytes()); }

private:
    QCache<QString, QImage> _images;
};

} // namespace kavelin::widgets
