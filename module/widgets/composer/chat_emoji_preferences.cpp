/*
 * Keeps a profile's recent emojis and skin tones in memory and mirrors them to a key-value store
 * as one JSON string. A profile is read once, when it is first loaded, and the resulting object is
 * then handed out again for the same id. A choice changes the memory at once and queues a full
 * snapshot, which the event loop writes later and reports through a signal. Failed reads and
 * writes raise a flag instead of throwing, so the picker goes on working from memory.
 */
#include "composer/chat_emoji_preferences.h"

#include "plugin_api/plugin_registry.h"
#include "plugin_api/preferences_store.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QTimer>
#include <algorithm>

namespace kavelin::message {

namespace {

// A JSON string literal for `text` (the stored value's members keep our order, not sorted keys).
QString jsonText(const QString &text) { return QString::fromUtf8(json::dump(Json(text.toStdString()))); }

} // namespace

ChatEmojiPreferences::ChatEmojiPreferences(std::shared_ptr<PreferencesStore> store, QString key, QObject *parent)
    : QObject(parent), _store(std::move(store)), _key(std::move(key)) {}

// Returns an object in every case. A missing value is simply a new profile and leaves the flag
// down, while a malformed one raises it and keeps whatever was parsed before the bad part.
std::shared_ptr<ChatEmojiPreferences> ChatEmojiPreferences::read(std::shared_ptr<PreferencesStore> store,
                                                                 const QString &profileId, bool storeAvailable) {
    auto prefs = std::make_shared<ChatEmojiPreferences>(store, kKeyPrefix + profileId);
    if (!storeAvailable || !store) {
        prefs->_storageUnavailable = true;
        return prefs;
    }
    const std::optional<QString> stored = store->getString(prefs->_key);
    if (!stored) return prefs;
    const auto fail = [&prefs]() {
        prefs->_storageUnavailable = true;
        return prefs;
    };
    const json::DocumentResult read = json::readDocument(stored->toUtf8());
    const json::View document = read.root();
    if (!document.isObject()) return fail();
    const json::View recent = document["recent"];
    if (!recent.isArray()) return fail();
    for (const json::View row : recent.items()) {
        const json::View emoji = row["emoji"];
        const json::View name = row["name"];
        const json::View tone = row["hasSkinTone"];
        if (!row.isObject() || !emoji.isString() || !name.isString() || !(tone.isBool() || tone.isNull())) return fail();
        prefs->_recent.append(ChatEmojiEntry{emoji.string(), name.string(), tone.boolean()});
    }
    const json::View tones = document["tones"];
    if (!tones.isObject()) return fail();
    // A key written twice takes its last value, as the stored object reads.
    for (const json::View::Member &tone : tones.members()) {
        if (!tone.value.isString()) return fail();
        prefs->_tones.insert(QString::fromUtf8(tone.key.data(), qsizetype(tone.key.size())), tone.value.string());
    }
    const json::View defaultTone = document["defaultTone"];
    if (defaultTone.isString())
        prefs->_defaultTone = defaultTone.string();
    else if (!defaultTone.isNull())
        return fail();
    return prefs;
}

void ChatEmojiPreferences::select(const ChatEmojiEntry &entry, const std::optional<ChatEmojiEntry> &base,
                                  const std::optional<QString> &tone) {
    // A toned pick also becomes the default for emojis without a tone of their own; a pick lacking
    // either argument leaves both tone settings alone.
    if (base && tone) {
        _tones.insert(base->emoji, *tone);
        _defaultTone = *tone;
    }
    // Matching on the emoji text alone keeps each one listed once: with A, B, C stored, picking B
    // gives B, A, C.
    _recent.removeIf([&entry](const ChatEmojiEntry &e) { return e.emoji == entry.emoji; });
    _recent.prepend(entry);
    if (!_store || _key.isEmpty()) return;
    _queue.append(encoded());
    // Only the first value in an empty queue starts a timer; values added before it fires are
    // taken by the same drain loop.
    if (_queue.size() == 1) QTimer::singleShot(0, this, &ChatEmojiPreferences::drain);
}

void ChatEmojiPreferences::drain() {
    // Each queued value in the order of the choices: the last choice's value is written last.
    while (!_queue.isEmpty()) {
        const QString value = _queue.first();
        bool saved = false;
        try {
            saved = _store->setString(_key, value);
        } catch (...) {
            saved = false;
        }
        if (!saved) _storageUnavailable = true;
        // The value leaves the queue after its write but before the signal, so a choice made
        // during the write finds a non-empty queue and is picked up by this loop.
        _queue.removeFirst();
        emit writeFinished(saved);
    }
}

ChatEmojiEntry ChatEmojiPreferences::preferred(const ChatEmojiEntry &entry) const {
    const auto own = _tones.constFind(entry.emoji);
    // An emoji's own tone wins over the default even when it is not a valid skin tone; the entry
    // then comes back unchanged.
    const QString tone = own != _tones.constEnd() ? *own : _defaultTone;
    if (entry.hasSkinTone && isChatEmojiSkinTone(tone)) return withSkinTone(entry, tone);
    return entry;
}

QString ChatEmojiPreferences::encoded() const {
    QString out = QStringLiteral("{\"recent\":[");
    for (qsizetype i = 0; i < _recent.size(); ++i) {
        const ChatEmojiEntry &e = _recent[i];
        if (i) out += u',';
        out += QStringLiteral("{\"emoji\":") + jsonText(e.emoji) + QStringLiteral(",\"name\":") + jsonText(e.name) +
               QStringLiteral(",\"hasSkinTone\":") + (e.hasSkinTone ? QStringLiteral("true") : QStringLiteral("false")) +
               u'}';
    }
    out += QStringLiteral("],\"tones\":{");
    QStringList bases = _tones.keys();
    // Sorted keys make the text independent of the container's order, so equal tones give equal
    // text.
    std::sort(bases.begin(), bases.end());
    for (qsizetype i = 0; i < bases.size(); ++i) {
        if (i) out += u',';
        out += jsonText(bases[i]) + u':' + jsonText(_tones.value(bases[i]));
    }
    out += QStringLiteral("},\"defaultTone\":") + jsonText(_defaultTone) + u'}';
    return out;
}

ChatEmojiProfiles::ChatEmojiProfiles(StoreProvider store) : _store(std::move(store)) {}

std::shared_ptr<ChatEmojiPreferences> ChatEmojiProfiles::load(const std::optional<QString> &profileId) {
    // Without a profile each call gets a fresh object that is not remembered, so its choices are
    // not shared with later calls.
    if (!profileId || profileId->isEmpty()) return std::make_shared<ChatEmojiPreferences>();
    if (auto known = _profiles.value(*profileId)) return known;
    std::shared_ptr<PreferencesStore> store;
    bool available = true;
    try {
        store = _store ? _store() : nullptr;
    } catch (...) {
        available = false;
    }
    auto prefs = ChatEmojiPreferences::read(store, *profileId, available && store);
    // Kept even when the store was unavailable, so later loads of this id return the same object
    // without asking the provider again.
    _profiles.insert(*profileId, prefs);
    return prefs;
}

ChatEmojiProfiles &ChatEmojiProfiles::shared() {
    // The registry is looked up when an unknown profile is loaded, not when this static is built,
    // so it may be set up after the first call here.
    static ChatEmojiProfiles profiles([]() -> std::shared_ptr<PreferencesStore> {
        PluginRegistry *registry = CompositionSlot<PluginRegistry>::getOrNull();
        return registry ? registry->get<PreferencesStore>() : nullptr;
    });
    return profiles;
}

} // namespace kavelin::message
