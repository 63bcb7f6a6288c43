#pragma once

#include "composer/chat_emoji_catalog.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

namespace kavelin::message {

// One profile's recent emoji (most recent first, each once, no cap) and skin tones, kept under
// "kavelin.emoji.v1.<profile>" as {"recent":[{"emoji","name","hasSkinTone"}…],"tones":{…},
// "defaultTone":…} in that member order. Every choice shows at once; its write follows on the
// event loop, writes in the order of the choices. An instance without store or key lives in
// memory only.
class ChatEmojiPreferences final : public QObject {
    Q_OBJECT
public:
    static inline const QString kKeyPrefix = QStringLiteral("kavelin.emoji.v1.");

    ChatEmojiPreferences(std::shared_ptr<PreferencesStore> store = nullptr, QString key = {}, QObject *parent = nullptr);

    // Reads the stored value for `profileId` from `store` (none: the store could not be had);
    // never fails: what could not be read leaves `storageUnavailable` set and keeps what came before.
    static std::shared_ptr<ChatEmojiPreferences> read(std::shared_ptr<PreferencesStore> store, const QString &profileId,
                                                      bool storeAvailable = true);

    const QList<ChatEmojiEntry> &recent() const { return _recent; }
    const QHash<QString, QString> &tones() const { return _tones; }
    const QString &defaultTone() const { return _defaultTone; }
    bool storageUnavailable() const { return _storageUnavailable; }
    const QString &key() const { return _key; }
    // Writes queued and not yet made.
    bool writing() const { return !_queue.isEmpty(); }

    // Records a pick; with `base` and `tone` (the tone row) also that base's tone and the default.
    void select(const ChatEmojiEntry &entry, const std::optional<ChatEmojiEntry> &base = std::nullopt,
                const std::optional<QString> &tone = std::nullopt);
    // The entry as the picker offers it: toned with its own tone, else the default, when it takes one.
    ChatEmojiEntry preferred(const ChatEmojiEntry &entry) const;
    // The stored value for the current state.
    QString encoded() const;

signals:
    // After each write, whether the store kept it.
    void writeFinished(bool saved);

private:
    void drain();

    std::shared_ptr<PreferencesStore> _store;
    QString _key;
    QList<ChatEmojiEntry> _recent;
    QHash<QString, QString> _tones;
    QString _defaultTone;
    bool _storageUnavailable = false;
    QStringList _queue;
};

// The preferences of each signed-in profile, read once per run and shared by every picker; without a
// profile, a fresh in-memory instance each time.
class ChatEmojiProfiles final {
public:
    using StoreProvider = std::function<std::shared_ptr<PreferencesStore>()>;
    explicit ChatEmojiProfiles(StoreProvider store);

    std::shared_ptr<ChatEmojiPreferences> load(const std::optional<QString> &profileId);

    // The program's: over the preferences plug-in.
    static ChatEmojiProfiles &shared();

private:
    StoreProvider _store;
    QHash<QString, std::shared_ptr<ChatEmojiPreferences>> _profiles;
};

} // namespace kavelin::message
