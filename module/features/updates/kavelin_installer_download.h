#pragma once

#include "updates/kavelin_native_release.h"
#include "runtime/async/task.h"

#include <QString>
#include <QStringList>
#include <functional>

class Clock;

namespace kavelin::native_updates {

// Downloads a release's installer into `target`, which must not exist yet (it is created
// exclusively), and checks its size and SHA-256 while the bytes arrive, so nothing is read back.
// The release is validated again first ("invalid_release", before any network access);
// redirects are not followed ("download_failed"); a body longer than announced fails as soon as
// the extra byte arrives, a shorter one at its end ("download_size_mismatch"); a wrong digest
// fails with "download_hash_mismatch". Limits on `clock`: 50 s until the answer's head (20 to
// connect, 30 for the head), then 30 s between two chunks (TimeoutError), and the whole download
// within kavelinInstallerDeadlineMicros of its signed size ("download_too_slow"). On any failure
// the file is removed: nothing unverified stays on disk.
Task<void> downloadVerifiedKavelinInstaller(KavelinNativeRelease release, KavelinReleaseOrigin origin, QString target,
                                            Clock *clock);
// The whole download's limit for an installer of `size` bytes: the head's 50 s, then the size at
// a floor of 32 KiB/s, rounded up to the second.
qint64 kavelinInstallerDeadlineMicros(qint64 size);

// Saves a verified copy at `chosenPath`: the download goes to a sibling
// "<chosen>.<microseconds>.kavelin-part" created exclusively, renamed onto the chosen path only
// once verified (the chosen file stays untouched until then).
Task<void> saveVerifiedKavelinInstaller(KavelinNativeRelease release, KavelinReleaseOrigin origin, QString chosenPath,
                                        Clock *clock);

// What an installation needs from outside: the installed build the host reports, the detached
// start of a program, and the host's "closeForUpdate".
struct KavelinInstallSteps {
    std::function<Task<std::optional<qint64>>()> installedBuild;
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    std::function<Task<void>()> closeForUpdate;
    QString temporaryRoot; // the user's temporary folder
};

// The installer's switches, in their order.
QStringList kavelinInstallerSwitches();

// Only a strictly newer build is started ("invalid_release" otherwise, or without an installed
// build): downloaded and verified into a fresh owner-only folder under
// "<temp>/kavelin-updates/", started detached with the switches, then the host is asked to close.
Task<void> installKavelinWindowsRelease(KavelinNativeRelease release, KavelinReleaseOrigin origin,
                                        KavelinInstallSteps steps, Clock *clock);

} // namespace kavelin::native_updates
