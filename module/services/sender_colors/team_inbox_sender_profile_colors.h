#pragma once

#include "runtime/json/json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace kavelin::message {

// One sender profile (a business number the workspace sends WhatsApp messages from) as its
// writers hand it over. The colour is read from the metadata.
struct TeamInboxSenderProfileRecord {
    QString connectionId;
    QString code; // WA1, WA2 …
    QString label;
    std::optional<QString> displayName;
    std::optional<QString> displayNumber;
    QString phoneNumberId;
    QString wabaId;
    Json metadata = Json::object();
    bool isDefault = false;

    // The first present value of "ui_color_hex", "color_hex", "accent_color", normalised; empty
    // when there is none or it is not a colour.
    QString uiColorHex() const;

    bool operator==(const TeamInboxSenderProfileRecord &) const = default;
};

// What a resolved profile shows.
struct TeamInboxSenderProfileIdentity {
    QString code;
    QString label;
    std::optional<QString> displayName;
    std::optional<QString> displayNumber;

    bool operator==(const TeamInboxSenderProfileIdentity &) const = default;
};

// A lookup by any of the profile's keys; no workspace means the active one.
struct TeamInboxSenderProfileLookup {
    std::optional<QString> connectionId;
    std::optional<QString> code;
    std::optional<QString> phoneNumberId;
    std::optional<QString> workspaceId;
};

// Per workspace, the colour and display identity of every sender profile, so badges and headers
// resolve them synchronously while they draw. Keys are trimmed and upper-cased once, when a
// snapshot is replaced (whole, never edited); `versionChanged` tells readers to redraw.
class TeamInboxSenderProfileColorCache final : public QObject {
    Q_OBJECT
public:
    // The composition root's cache.
    static TeamInboxSenderProfileColorCache &instance();

    static void replaceProfiles(const QList<TeamInboxSenderProfileRecord> &profiles, const QString &workspaceId);
    static void activateWorkspace(const QString &workspaceId);
    static bool hasWorkspaceSnapshot(const QString &workspaceId);
    // Connection id, then code, then phone-number id.
    static std::optional<QString> resolveHex(const TeamInboxSenderProfileLookup &lookup);
    // The badge's lookup: the active workspace's colour for the code.
    static std::optional<QString> resolveHex(const QString &code) { return resolveHex({.code = code}); }
    // Connection id, then phone-number id, then code.
    static std::optional<TeamInboxSenderProfileIdentity> resolveIdentity(const TeamInboxSenderProfileLookup &lookup);

    int version() const { return _version; }
    const QString &activeWorkspaceKey() const { return _activeWorkspaceKey; }

signals:
    void versionChanged(int version);

private:
    struct Snapshot {
        QHash<QString, QString> colorByConnection, colorByCode, colorByPhoneNumber;
        QHash<QString, TeamInboxSenderProfileIdentity> identityByConnection, identityByCode, identityByPhoneNumber;
    };

    QString workspaceKey(const std::optional<QString> &workspaceId) const;
    const Snapshot *snapshotFor(const std::optional<QString> &workspaceId) const;
    void raiseVersion();

    QHash<QString, Snapshot> _snapshots;
    QString _activeWorkspaceKey;
    int _version = 0;
};

// One of eight fixed colours by a 31-bit hash of the trimmed, upper-cased code.
QString stableFallbackColorForCode(const QString &code);
// "#" and six or eight hexadecimal digits, upper-cased; none for anything else.
std::optional<QString> normalizeSenderProfileHexColor(const std::optional<QString> &raw);

} // namespace kavelin::message
