/*
 * Sets one handler on the messenger that picks its answer by method name and calls the reply once
 * on each path, so an unknown method still gets an answer.
 */
#include "windows_updates_channel.h"

#include "engine/method_messenger.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

QString installedReleaseVersionText() {
    return QStringLiteral(KAVELIN_RELEASE_VERSION "+") + QString::number(KAVELIN_RELEASE_BUILD);
}

void serveWindowsUpdatesChannel(MethodMessenger &messenger, QWidget *mainWindow) {
    // The handler stays in the messenger and may outlive the window; a QPointer turns null when
    // the window is destroyed, where a raw pointer would dangle.
    QPointer<QWidget> window(mainWindow);
    messenger.setHandler(QStringLiteral("kavelin.windows_updates"),
                         [window](const QString &method, const QVariant &, MethodMessenger::Reply reply) {
                             if (method == QLatin1String("info")) {
                                 reply(MethodReply::success(QVariantMap{
                                     {QStringLiteral("version"), QStringLiteral(KAVELIN_RELEASE_VERSION)},
                                     {QStringLiteral("build"), KAVELIN_RELEASE_BUILD}}));
                             } else if (method == QLatin1String("closeForUpdate")) {
                                 reply(MethodReply::success());
                                 // The close is put off to the event loop, so this handler has
                                 // replied and returned before any close handling runs.
                                 QTimer::singleShot(0, window, [window]() {
                                     if (window) window->close();
                                 });
                             } else {
                                 reply(MethodReply::notImplemented());
                             }
                         });
}
