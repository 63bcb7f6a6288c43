#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "app_widgets/image_byte_cache.h"

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

namespace kavelin::message {

class BubbleImageLoader;

// The pictures of the painted image bubbles of one list: each medium is resolved and decoded
// off the UI thread, scaled to the bubble, and kept in a cache bounded in bytes
// (`pictureBudgetBytes`, the least recently drawn go first), which goes with the list; a
// picture it let go is decoded again when drawn. The list keeps the state of its last 256 media.
// `changed` names the message whose picture arrived or failed, so the view repaints that row only.
class ChatBubbleMediaPixmaps final : public QObject {
    Q_OBJECT
public:
    enum class State { loading, ready, fallback };

    explicit ChatBubbleMediaPixmaps(QObject *parent = nullptr);
    ~ChatBubbleMediaPixmaps() override;

    // The picture once there is one (null while loading or after a failure); the first ask starts
    // the work.
    QImage imageFor(const Message &message, const ChatResolvedMedia &media, int side);
    State stateOf(const Message &message, const ChatResolvedMedia &media) const;
    // Starts these pictures again as the user's own request ("Charger"): each is resolved anew,
    // past the resolver's cache, with the explicit-action intent, at its next ask.
    void reload(const Message &message, const QList<ChatResolvedMedia> &media);
    int size() const { return int(_entries.size()); }
    int loadingCount() const;

    widgets::ImageByteCache &pictures() { return _pictures; }

    static constexpr int capacity = 256;
    // About forty photos at 330 × 440, ten at twice that for a high-density screen.
    static constexpr qint64 pictureBudgetBytes = 24LL * 1024 * 1024;

signals:
    void changed(const QString &messageId);

private:
    struct Entry {
        State state = State::loading;
        QPointer<BubbleImageLoader> loader;
        quint64 generation = 0;
        quint64 used = 0;
    };
    static Task<void> resolveThenLoad(QPointer<ChatBubbleMediaPixmaps> self, QString identity, Message message,
                                      ChatResolvedMedia media, int side, quint64 generation, bool explicitRequest);
    void start(const QString &identity, const Message &message, const ChatResolvedMedia &media, int side);
    void load(const QString &identity, const Message &message, const ChatResolvedMedia &resolved, int side);
    void finish(const QString &identity, const QString &messageId, State state, QImage image);
    void trim();

    QHash<QString, Entry> _entries;
    widgets::ImageByteCache _pictures{pictureBudgetBytes};
    QSet<QString> _explicit; // reloaded by the user, not asked for since
    quint64 _clock = 0;
    quint64 _generation = 0;
};

} // namespace kavelin::message
