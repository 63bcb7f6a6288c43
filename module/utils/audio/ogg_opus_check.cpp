/*
 * Recognizes Ogg Opus audio by its content: the data must start with OggS and hold OpusHead within
 * the first 256 bytes. The file variant reads just that prefix and hands it to the byte variant.
 */
#include "utils/audio/ogg_opus_check.h"

#include <QFile>

#include <stdexcept>

namespace {

constexpr qsizetype examinedPrefix = 256;

bool containsSequence(QByteArrayView input, QByteArrayView pattern) {
    if (pattern.isEmpty() || input.isEmpty() || input.size() < pattern.size()) return false;
    return input.indexOf(pattern) >= 0;
}

} // namespace

bool isRealOggOpusBytes(const QByteArray &bytes) {
    if (bytes.size() < 4 || !bytes.startsWith("OggS")) return false;
    const QByteArrayView prefix = QByteArrayView(bytes).first(std::min(bytes.size(), examinedPrefix));
    return containsSequence(prefix, "OpusHead");
}

Task<bool> isRealOggOpusFile(QString path) {
    QFile file(path);
    // A missing file is answered with false, while one that cannot be opened or read throws.
    if (!file.exists()) co_return false;
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("audio file could not be opened");
    QByteArray head;
    while (head.size() < examinedPrefix) {
        // A read may return less than asked, hence the loop; an empty chunk means the end or an
        // error.
        const QByteArray chunk = file.read(examinedPrefix - head.size());
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) throw std::runtime_error("audio file could not be read");
            break;
        }
        head += chunk;
    }
    co_return isRealOggOpusBytes(head);
}
