#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace kavelin::utils {

// Where the program keeps what it writes for itself (the durable outbox and its attachments,
// voice files): the application's local data, or "local" inside the profile folder when
// KAVELIN_PROFILE_DIR names one, so that a run with a profile of its own shares none of them with
// another. Without the variable nothing moves: existing installations keep their stores.
inline QString kavelinLocalDataFolder() {
    const QString profile = qEnvironmentVariable("KAVELIN_PROFILE_DIR");
    if (!profile.trimmed().isEmpty()) return QDir(profile).filePath(QStringLiteral("local"));
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

} // namespace kavelin::utils
