#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "message/chat/models/message.h"
#include "message/chat/services/media/chat_resolved_media.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace kavelin::message {

// The outcome of saving media of a message.
struct BubbleMediaDownloadResult {
    int requested = 0;
    QStringList savedFiles;
    QStringList failures;
    bool isCompleteSuccess() const { return requested > 0 && failures.isEmpty(); }
};

// Saves media of a message into the user's Downloads folder (Documents when there is none)
// under unique, cleaned file names. A medium is fetched only through a link the safe media link
// rule accepts (or an inline data link); each failure is recorded and does not stop the others.
class BubbleMediaDownloads final {
public:
    using Handler = std::function<Task<BubbleMediaDownloadResult>(Message, QList<ChatResolvedMedia>)>;

    static Task<BubbleMediaDownloadResult> downloadMessageMedia(Message message, QList<ChatResolvedMedia> media);
    // The message's media that can be saved, in message order.
    static QList<ChatResolvedMedia> downloadableMediaFor(const Message &message);
    static bool isDownloadable(const ChatResolvedMedia &media);
    // A file name safe on every platform: no folders, query, reserved characters or names.
    static QString safeFileName(const QString &name);

    // Replaces how media are saved (checks) while the current composition root lives; none
    // restores the built-in one.
    static void setHandler(Handler handler);

private:
    BubbleMediaDownloads() = delete;
};

} // namespace kavelin::message
