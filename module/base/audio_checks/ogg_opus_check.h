#pragma once

#include "runtime/async/task.h"

#include <QByteArray>
#include <QString>

namespace kavelin::utils {

// Whether bytes really are Ogg with an Opus stream: the "OggS" capture pattern first, and
// "OpusHead" within the first 256 bytes (the identification header lies in the first page).
inline constexpr qsizetype oggOpusExaminedPrefix = 256;
bool isRealOggOpusBytes(const QByteArray &bytes);

// The same check on the first 256 bytes of a file; false when the file does not exist.
// A read error is thrown to the caller.
Task<bool> isRealOggOpusFile(QString path);

} // namespace kavelin::utils
