#pragma once

#include "runtime/async/task.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QUrl>
#include <atomic>
#include <memory>
#include <QString>
#include <optional>

class Clock;

namespace kavelin::message {

// The first frame of a local video file as a JPEG 360 pixels wide, with an even height that keeps
// the aspect ratio, decoded and encoded in-process by FFmpeg's libraries: no command line is ever
// built from a path. Only the file protocol and common video containers are opened.
namespace chat_media_thumbnail {

inline constexpr int kWidth = 360;
inline constexpr qint64 kMaxBytes = 700'000;
// The longest a first frame read from a server may take, start to end.
inline constexpr qint64 kNetworkReadTimeoutMicros = 20'000'000;

// The height for a frame of `width` × `height`: 360 × height / width rounded to the nearest
// multiple of two, at least 2.
int scaledHeight(int width, int height);

// Decodes on the calling thread; nothing with the reason in `error` when there is no thumbnail.
std::optional<QByteArray> makeBlocking(const QString &path, QString *error = nullptr);
// The first frame of the video at an http(s) address, at most `bound` in size, on the calling
// thread; the read ends early once `stop` or `expired` is set, and when the server sends nothing
// for ten seconds.
std::optional<QImage> firstFrameBlocking(const QUrl &address, QSize bound, const std::atomic_bool *stop, QString *error = nullptr,
                                         const std::atomic_bool *expired = nullptr);

} // namespace chat_media_thumbnail

// Decodes on a worker thread and hands the result back on the UI thread. Never throws; a missing
// file, an undecodable one or a JPEG above 700,000 bytes gives nothing (failures are logged).
Task<std::optional<QByteArray>> makeChatMediaVideoThumbnail(QString path);
// The first frame of the video at `address` (an approved http(s) address), read and decoded on a
// worker thread of the network read pool; a null image when there is none or when it takes longer
// than `kNetworkReadTimeoutMicros` on `clock` (the shared clock when none). Setting `stop` ends
// the read (its result is then ignored by the caller).
Task<QImage> readChatMediaVideoFirstFrame(QUrl address, QSize bound, std::shared_ptr<std::atomic_bool> stop, Clock *clock = nullptr);

} // namespace kavelin::message
