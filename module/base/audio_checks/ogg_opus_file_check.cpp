/*
 * Reads just the head of a file and hands it to isRealOggOpusBytes, so a long recording is not
 * loaded whole.
 */
#include "audio_checks/ogg_opus_check.h"

#include <QFile>

#include <stdexcept>

namespace kavelin::utils {

Task<bool> isRealOggOpusFile(QString path) {
    QFile file(path);
    if (!file.exists()) co_return false;
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("audio file could not be opened");
    QByteArray head;
    // A read may return less than asked, so loop until the prefix is full or the file ends.
    while (head.size() < oggOpusExaminedPrefix) {
        const QByteArray chunk = file.read(oggOpusExaminedPrefix - head.size());
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) throw std::runtime_error("audio file could not be read");
            break;
        }
        head += chunk;
    }
    co_return isRealOggOpusBytes(head);
}

} // namespace kavelin::utils
