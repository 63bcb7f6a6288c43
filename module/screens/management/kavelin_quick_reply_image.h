#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "automation/kavelin_automation_media_input.h"

#include <QByteArray>
#include <QString>

namespace kavelin::management {

// Every image of a quick reply is re-encoded on this device before it is stored: at most 2048
// pixels on its longer side, its orientation applied, no metadata; a PNG when some pixel is
// translucent, else a JPEG of quality 85.
struct KavelinQuickReplyImage {
    static constexpr qint64 kMaxBytes = 26214400;     // 25 MiB, file and bytes alike
    static constexpr qint64 kMaxPixels = 32000000;
    static constexpr int kMaxSide = 2048;
    static constexpr int kAllocationLimitMb = 128;    // a 32 MP picture in 32-bit pixels fits

    bool transparent = false;
    QByteArray bytes;

    // The worker's part, on bytes only. Throws KavelinAutomationStateError "MEDIA_IMAGE_INVALID"
    // (fewer than 12 bytes, no decoder for the content, no header, no frame) or
    // "MEDIA_IMAGE_DIMENSIONS_TOO_LARGE" (read from the header, before any pixel is decoded).
    static KavelinQuickReplyImage prepare(const QByteArray &bytes);
    // The stored name: the name without its last extension, then ".png" or ".jpg".
    static QString preparedName(const QString &name, bool transparent);
};

// Checks the size the file system gives, reads the file, prepares it on a pool thread and
// writes the result into `folder` under its prepared name. "MEDIA_FILE_TOO_LARGE" beyond 25 MiB
// (before any byte is read), "MEDIA_FILE_UNREADABLE" when it cannot be read.
Task<workspace_automation::KavelinAutomationLocalFile> compressQuickReplyImage(workspace_automation::KavelinAutomationLocalFile file,
                                                                                QString folder);

} // namespace kavelin::management
