/*
 * Joins the host's update channel, the signed catalog and the installer steps into one service,
 * and keeps the state that the screens show. A refresh asks the host for the installed build,
 * publishes it, then loads the releases and publishes those. The controller can be disposed or
 * destroyed during either wait, so its state is touched only after a check that it is still in
 * use. Failures of a refresh end as a flag and a log entry, while the service's own methods throw
 * to their caller.
 */
#include "updates/kavelin_native_update_controller.h"

#include "build_settings/build_settings.h"
#include "engine/method_messenger.h"
#include "updates/kavelin_installer_download.h"
#include "updates/kavelin_release_signature.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/http_transport.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>

namespace kavelin::native_updates {

namespace {

// One method of the host's update channel, as a task; a refusal or a missing channel throws.
Task<QVariant> invokeUpdateChannel(MethodMessenger *messenger, QString method) {
    if (!messenger) throw KavelinNativeUpdateError(QStringLiteral("host_channel_missing"));
    // Bridges the callback to the coroutine: the lambda's copy and the local one stand for the
    // same answer, so completing one resumes the wait on the other.
    SharedCompletion<QVariant> answer;
    messenger->invoke(QString::fromLatin1(KavelinNativeUpdateService::channel), method, {}, [answer](MethodReply reply) mutable {
        if (reply.kind == MethodReply::Kind::success) {
            answer.complete(reply.value);
        } else {
            // An error reply means the host knows the method and declined it; a reply that is
            // neither success nor error is treated like having no channel.
            const QString code = reply.kind == MethodReply::Kind::error ? QStringLiteral("host_refused")
                                                                        : QStringLiteral("host_channel_missing");
            answer.fail(std::make_exception_ptr(KavelinNativeUpdateError(code)));
        }
    });
    QVariant value = co_await answer;
    co_return value;
}

// The installed build as the host gives it: a fractional number truncated, absent gives none,
// anything else is a type failure.
std::optional<qint64> installedBuildOf(const QVariantMap &info) {
    if (!info.contains(QStringLiteral("build"))) return std::nullopt;
    const QVariant build = info.value(QStringLiteral("build"));
    // A present but null build counts as absent, so available() then offers nothing.
    if (build.isNull()) return std::nullopt;
    switch (build.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return build.toLongLong();
    case QMetaType::Double: {
        const double value = build.toDouble();
        // Converting NaN or an infinity to an integer is undefined in C++, so both leave the
        // switch and end as a type failure. Finite values lose their fraction: 57.9 gives 57.
        if (!std::isfinite(value)) break;
        return qint64(std::trunc(value));
    }
    // Text is not converted, so "57" as a string ends in the type failure below.
    default: break;
    }
    throw KavelinNativeUpdateError(QStringLiteral("type_error"));
}

} // namespace

// The transport reads the clock from the stored dependencies, so `_dependencies` must stay
// declared before `_transport`. Its body limit is the catalog's cap plus one byte, matching what a
// catalog request asks for.
KavelinNativeUpdateService::KavelinNativeUpdateService(Dependencies dependencies)
    : _dependencies(std::move(dependencies)),
      _transport(std::make_shared<supabase::HttpTransport>(_dependencies.clock ? *_dependencies.clock : Clock::shared(),
                                                           seconds(20), KavelinNativeRelease::maxCatalogBytes + 1)) {}

std::shared_ptr<KavelinNativeUpdateService> KavelinNativeUpdateService::configured() {
    Dependencies dependencies;
    // The messenger may be null; the service is still built, and its host calls then fail with
    // "host_channel_missing".
    dependencies.messenger = CompositionSlot<MethodMessenger>::getOrNull();
    dependencies.clock = &Clock::shared();
    dependencies.origin = KavelinReleaseOrigin::configured();
    // A key that cannot be read from its hex text becomes an empty one, so a misconfigured build
    // refuses catalogs instead of failing at start.
    dependencies.publicKey = release_signature::publicKeyFromHex(app::build_settings::releasePublicKey()).value_or(QByteArray());
    dependencies.chooseSaveFile = [](const QString &suggested) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        return QFileDialog::getSaveFileName(nullptr, QStringLiteral("Télécharger Kavelin"), QDir(folder).filePath(suggested),
                                            QStringLiteral("Programme d'installation (*.exe)"));
    };
#ifdef Q_OS_WIN
    // Elsewhere the function stays empty, which makes canInstall() false and install() refuse at
    // once.
    dependencies.startDetached = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
#endif
    dependencies.temporaryRoot = QDir::tempPath();
    return std::make_shared<KavelinNativeUpdateService>(std::move(dependencies));
}

Task<QVariantMap> KavelinNativeUpdateService::info() const {
    Task<QVariant> asked = invokeUpdateChannel(_dependencies.messenger, QStringLiteral("info"));
    const QVariant answer = co_await std::move(asked);
    // A host that answers with nothing is accepted and gives an empty map, read later as no
    // installed build. An answer of another type is a failure.
    if (answer.isNull() || !answer.isValid()) co_return QVariantMap{};
    if (answer.typeId() != QMetaType::QVariantMap) throw KavelinNativeUpdateError(QStringLiteral("type_error"));
    QVariantMap map = answer.toMap();
    co_return map;
}

Task<QList<KavelinNativeRelease>> KavelinNativeUpdateService::load() const {
    // The source holds a bare pointer to the transport, so the service must stay alive until the
    // load has ended.
    KavelinReleaseCatalogSource source{_dependencies.origin, _dependencies.publicKey, _transport.get()};
    Task<QList<KavelinNativeRelease>> loading = loadKavelinReleaseCatalog(QStringLiteral("windows"), std::move(source));
    QList<KavelinNativeRelease> releases = co_await std::move(loading);
    co_return releases;
}

Task<QString> KavelinNativeUpdateService::download(KavelinNativeRelease release) const {
    if (!_dependencies.origin) throw KavelinNativeUpdateError(QStringLiteral("invalid_release"));
    // The dialog comes before any network access, and without a dialog function the download
    // counts as cancelled. The suggested name is taken before `release` is moved away below.
    const QString chosen = _dependencies.chooseSaveFile ? _dependencies.chooseSaveFile(release.fileName()) : QString();
    if (chosen.isEmpty()) co_return QStringLiteral("download_cancelled");
    Task<void> saving = saveVerifiedKavelinInstaller(std::move(release), *_dependencies.origin, chosen, _dependencies.clock);
    co_await std::move(saving);
    co_return QStringLiteral("download_saved");
}

Task<void> KavelinNativeUpdateService::closeForUpdate() const {
    Task<QVariant> asked = invokeUpdateChannel(_dependencies.messenger, QStringLiteral("closeForUpdate"));
    co_await std::move(asked);
}

// The steps call back into this service through a plain pointer, so the caller must keep the
// service alive until the returned task ends.
Task<QString> KavelinNativeUpdateService::install(KavelinNativeRelease release) const {
    if (!_dependencies.origin || !_dependencies.startDetached) throw KavelinNativeUpdateError(QStringLiteral("invalid_release"));
    KavelinInstallSteps steps;
    const KavelinNativeUpdateService *self = this;
    // The host is asked again at installation time, so the comparison uses the build installed now
    // and not the one the controller last showed.
    steps.installedBuild = [self]() -> Task<std::optional<qint64>> {
        Task<QVariantMap> asked = self->info();
        const QVariantMap info = co_await std::move(asked);
        co_return installedBuildOf(info);
    };
    steps.startDetached = _dependencies.startDetached;
    steps.closeForUpdate = [self]() { return self->closeForUpdate(); };
    steps.temporaryRoot = _dependencies.temporaryRoot;
    Task<void> installing = installKavelinWindowsRelease(std::move(release), *_dependencies.origin, std::move(steps),
                                                         _dependencies.clock);
    co_await std::move(installing);
    co_return QStringLiteral("installer_opened");
}

KavelinNativeUpdateController::KavelinNativeUpdateController(std::shared_ptr<KavelinNativeUpdateService> service,
                                                             QObject *parent)
    : QObject(parent), _service(std::move(service)) {}

std::optional<KavelinNativeRelease> KavelinNativeUpdateController::available() const {
    if (!_installedBuild) return std::nullopt;
    // Relies on `_releases` being sorted newest first: with 12, 11, 9 published and 10 installed
    // the answer is 12. An equal build is not offered.
    for (const KavelinNativeRelease &release : _releases)
        if (release.build > *_installedBuild) return release;
    return std::nullopt;
}

Task<void> KavelinNativeUpdateController::refresh() {
    // The pointer turns null when the controller is destroyed, so a body that starts after that
    // returns without calling run().
    QPointer<KavelinNativeUpdateController> self = this;
    return _flight.join([self]() -> Task<void> {
        if (!self) co_return;
        Task<void> running = self->run();
        co_await std::move(running);
    });
}

void KavelinNativeUpdateController::notify() {
    if (!_disposed) emit changed();
}

// Does one refresh and keeps its exceptions inside, so callers learn of a failure from failed()
// and not from the task.
Task<void> KavelinNativeUpdateController::run() {
    if (_disposed) co_return;
    QPointer<KavelinNativeUpdateController> self = this;
    // A reference of its own keeps the service and its transport alive during the waits, even when
    // the controller is deleted meanwhile.
    const std::shared_ptr<KavelinNativeUpdateService> service = _service;
    _loading = true;
    notify();
    bool failed = false;
    try {
        Task<QVariantMap> asked = service->info();
        const QVariantMap info = co_await std::move(asked);
        // Needed after each wait: past this point `this` may be gone, so members are reached only
        // through `self`.
        if (!self || self->_disposed) co_return;
        const std::optional<qint64> build = installedBuildOf(info);
        const QVariant version = info.value(QStringLiteral("version"));
        // Checked before any field is stored, so an answer with a valid build but a numeric
        // version leaves the earlier build and version untouched.
        if (version.isValid() && !version.isNull() && version.typeId() != QMetaType::QString)
            throw KavelinNativeUpdateError(QStringLiteral("type_error"));
        self->_installedBuild = build;
        self->_installedVersion = version.toString();
        // Announced before the catalog is loaded, so the installed version is shown even when that
        // load is slow or fails.
        self->notify();
        Task<QList<KavelinNativeRelease>> loading = service->load();
        QList<KavelinNativeRelease> releases = co_await std::move(loading);
        if (!self || self->_disposed) co_return;
        // available() depends on this order, so it is set here whatever order the service
        // returned.
        std::stable_sort(releases.begin(), releases.end(),
                         [](const KavelinNativeRelease &a, const KavelinNativeRelease &b) { return a.build > b.build; });
        // Replaced only after a complete load: a failed refresh keeps the releases of the last
        // good one. The failure flag likewise stays set during a retry until it succeeds.
        self->_releases = std::move(releases);
        self->_failed = false;
    } catch (const KavelinNativeUpdateError &error) {
        // The handlers set only a local flag, because the controller may no longer exist when the
        // exception arrives. This handler must precede the std::exception one, which would catch
        // the same error and log it without its code.
        failed = true;
        debuglog::write(QStringLiteral("[Updates]"), QStringLiteral("refresh failed"), {{QStringLiteral("code"), error.code()}});
    } catch (const std::exception &error) {
        failed = true;
        debuglog::write(QStringLiteral("[Updates]"), QStringLiteral("refresh failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
        failed = true;
    }
    if (!self || self->_disposed) co_return;
    if (failed) self->_failed = true;
    // Reached after success and failure alike, so loading ends in both cases.
    self->_loading = false;
    self->notify();
}

// A running refresh is not cancelled; it stops at its next check and changes nothing more. The
// flag is never cleared, so later refreshes return at once, and the disconnect drops every
// receiver of changed().
void KavelinNativeUpdateController::dispose() {
    _disposed = true;
    disconnect(this, &KavelinNativeUpdateController::changed, nullptr, nullptr);
}

} // namespace kavelin::native_updates
