#include "app_widgets/image_byte_cache.h"

namespace kavelin::widgets {

ImageByteCache::ImageByteCache(qint64 maxBytes) : _images(maxBytes) {}

QImage ImageByteCache::find(const QString &key) {
    const QImage *image = _images.object(key); // QCache moves it to the front of its use order
    return image ? *image : QImage();
}

bool ImageByteCache::insert(const QString &key, const QImage &image) {
    if (image.isNull()) {
        _images.remove(key);
        return false;
    }
    return _images.insert(key, new QImage(image), costOf(image));
}

} // namespace kavelin::widgets
