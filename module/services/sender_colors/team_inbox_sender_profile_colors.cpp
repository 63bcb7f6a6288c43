/*
 * Keeps sender colours and identities per workspace and answers lookups from memory.
 * replaceProfiles builds a whole Snapshot and stores it under the workspace's key; resolveHex and
 * resolveIdentity normalise their lookup the same way and read one snapshot through firstHit. The
 * static entry points share the composition root's instance. The version rises when the active
 * workspace's snapshot is replaced or the active key changes, so replacing an inactive workspace's
 * snapshot notifies nobody.
 */
#include "sender_colors/team_inbox_sender_profile_colors.h"

#include "runtime/composition/composition_slot.h"

#include <array>

namespace kavelin::message {

namespace sender_profile_colors {

const QString kLocalWorkspace = QStringLiteral("__LOCAL__");

// An absent value becomes the empty key, which is neither stored by replaceProfiles nor looked up
// by firstHit. Both sides must use this function, or " wa1 " would no longer find "WA1".
QString normalizedKey(const std::optional<QString> &value) { return value ? value->trimmed().toUpper() : QString(); }

// Tries the maps in the order given and returns a copy of the first match, so the caller holds
// nothing that points into a snapshot.
template<typename Value>
std::optional<Value> firstHit(std::initializer_list<std::pair<const QHash<QString, Value> *, QString>> tries) {
    for (const auto &[map, key] : tries) {
        if (key.isEmpty()) continue;
        const auto found = map->constFind(key);
        if (found != map->constEnd()) return *found;
    }
    return std::nullopt;
}

} // namespace sender_profile_colors

// The first key with a non-null value decides, even if that value is no colour: a bad
// "ui_color_hex" gives an empty result and "accent_color" is not consulted. A value that is not a
// string is read through its JSON text, so the number 123456 becomes "#123456".
QString TeamInboxSenderProfileRecord::uiColorHex() const {
    for (const char *key : {"ui_color_hex", "color_hex", "accent_color"}) {
        const Json &value = json::member(metadata, key);
        if (value.is_null()) continue;
        const QString text = value.is_string() ? json::string(value) : QString::fromStdString(value.dump());
        return normalizeSenderProfileHexColor(text.trimmed()).value_or(QString());
    }
    return {};
}

TeamInboxSenderProfileColorCache &TeamInboxSenderProfileColorCache::instance() {
    return CompositionSlot<TeamInboxSenderProfileColorCache>::get();
}

// A given id wins, then the active workspace, then the local key. Writers and readers both pass
// through here, so a blank id means the same snapshot to both while the active workspace stays the
// same.
QString TeamInboxSenderProfileColorCache::workspaceKey(const std::optional<QString> &workspaceId) const {
    const QString id = workspaceId.value_or(QString()).trimmed();
    if (!id.isEmpty()) return id;
    if (!_activeWorkspaceKey.isEmpty()) return _activeWorkspaceKey;
    return sender_profile_colors::kLocalWorkspace;
}

// The pointer leads into _snapshots and must not be kept across a change of that hash.
const TeamInboxSenderProfileColorCache::Snapshot *
TeamInboxSenderProfileColorCache::snapshotFor(const std::optional<QString> &workspaceId) const {
    const auto found = _snapshots.constFind(workspaceKey(workspaceId));
    return found == _snapshots.constEnd() ? nullptr : &*found;
}

// The counter rises before the signal, so a slot that calls version() already sees the new number.
void TeamInboxSenderProfileColorCache::raiseVersion() {
    ++_version;
    emit versionChanged(_version);
}

void TeamInboxSenderProfileColorCache::replaceProfiles(const QList<TeamInboxSenderProfileRecord> &profiles,
                                                       const QString &workspaceId) {
    using sender_profile_colors::normalizedKey;
    TeamInboxSenderProfileColorCache &cache = instance();
    Snapshot snapshot;
    for (const TeamInboxSenderProfileRecord &record : profiles) {
        // A record without a usable colour still gets one, derived from its code, so a stored
        // profile always resolves to a colour.
        const QString color = normalizeSenderProfileHexColor(record.uiColorHex()).value_or(stableFallbackColorForCode(record.code));
        const TeamInboxSenderProfileIdentity identity{record.code, record.label, record.displayName, record.displayNumber};
        const std::pair<QString, std::pair<QHash<QString, QString> *, QHash<QString, TeamInboxSenderProfileIdentity> *>> keys[] = {
            {normalizedKey(record.connectionId), {&snapshot.colorByConnection, &snapshot.identityByConnection}},
            {normalizedKey(record.code), {&snapshot.colorByCode, &snapshot.identityByCode}},
            {normalizedKey(record.phoneNumberId), {&snapshot.colorByPhoneNumber, &snapshot.identityByPhoneNumber}},
        };
        for (const auto &[key, maps] : keys) {
            if (key.isEmpty()) continue;
            // When two records share a key, the later one in the list replaces the earlier in both
            // maps.
            maps.first->insert(key, color);
            maps.second->insert(key, identity);
        }
    }
    const QString key = cache.workspaceKey(workspaceId);
    cache._snapshots.insert(key, std::move(snapshot));
    // The first snapshot stored while no workspace is active makes its own workspace active. This
    // must precede the comparison below, so that this first snapshot also raises the version.
    if (cache._activeWorkspaceKey.isEmpty()) cache._activeWorkspaceKey = key;
    if (cache._activeWorkspaceKey == key) cache.raiseVersion();
}

// No snapshot is needed beforehand; until one is stored, lookups in this workspace find nothing. A
// blank id clears the active key, after which lookups without a workspace use the local key.
void TeamInboxSenderProfileColorCache::activateWorkspace(const QString &workspaceId) {
    TeamInboxSenderProfileColorCache &cache = instance();
    const QString id = workspaceId.trimmed();
    if (id == cache._activeWorkspaceKey) return;
    cache._activeWorkspaceKey = id;
    cache.raiseVersion();
}

bool TeamInboxSenderProfileColorCache::hasWorkspaceSnapshot(const QString &workspaceId) {
    const TeamInboxSenderProfileColorCache &cache = instance();
    return cache._snapshots.contains(cache.workspaceKey(workspaceId));
}

std::optional<QString> TeamInboxSenderProfileColorCache::resolveHex(const TeamInboxSenderProfileLookup &lookup) {
    using sender_profile_colors::normalizedKey;
    const Snapshot *snapshot = instance().snapshotFor(lookup.workspaceId);
    if (!snapshot) return std::nullopt;
    return sender_profile_colors::firstHit<QString>({{&snapshot->colorByConnection, normalizedKey(lookup.connectionId)},
                                                     {&snapshot->colorByCode, normalizedKey(lookup.code)},
                                                     {&snapshot->colorByPhoneNumber, normalizedKey(lookup.phoneNumberId)}});
}

std::optional<TeamInboxSenderProfileIdentity>
TeamInboxSenderProfileColorCache::resolveIdentity(const TeamInboxSenderProfileLookup &lookup) {
    using sender_profile_colors::normalizedKey;
    const Snapshot *snapshot = instance().snapshotFor(lookup.workspaceId);
    if (!snapshot) return std::nullopt;
    // The phone number goes before the code here, while resolveHex tries the code first. If the
    // two belong to different profiles, the colour and the identity can come from different
    // records.
    return sender_profile_colors::firstHit<TeamInboxSenderProfileIdentity>(
        {{&snapshot->identityByConnection, normalizedKey(lookup.connectionId)},
         {&snapshot->identityByPhoneNumber, normalizedKey(lookup.phoneNumberId)},
         {&snapshot->identityByCode, normalizedKey(lookup.code)}});
}

QString stableFallbackColorForCode(const QString &code) {
    static const std::array<const char *, 8> palette = {"#0EA5E9", "#22C55E", "#F59E0B", "#A855F7",
                                                        "#EF4444", "#14B8A6", "#6366F1", "#F97316"};
    qint64 h = 0;
    // The remainder is taken at each step, which keeps h below 2^31 and the product within 64
    // bits. "WA1" runs 87, 2762, 85671; 85671 % 8 is 7, which picks "#F97316", and "WA2" gives 0,
    // "#0EA5E9".
    for (const QChar unit : code.trimmed().toUpper()) h = (h * 31 + unit.unicode()) % (qint64(1) << 31);
    return QString::fromLatin1(palette[size_t(h % 8)]);
}

std::optional<QString> normalizeSenderProfileHexColor(const std::optional<QString> &raw) {
    if (!raw) return std::nullopt;
    QString value = raw->trimmed();
    // One leading "#" is optional: "0ea5e9" and "#0ea5e9" both give "#0EA5E9". "#fff" leaves three
    // digits and is refused, not expanded.
    if (value.startsWith(QLatin1Char('#'))) value.remove(0, 1);
    if (value.size() != 6 && value.size() != 8) return std::nullopt;
    for (const QChar c : value)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return std::nullopt;
    return QStringLiteral("#") + value.toUpper();
}

} // namespace kavelin::message
