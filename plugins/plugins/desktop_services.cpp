#include "plugins/desktop_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace {

// Qt warns with the whole address when no browser is found; a sign-on address carries its
// state and challenge, so that one line is dropped while the launch runs.
QtMessageHandler gLauncherPreviousHandler = nullptr;
QString gLauncherHiddenText;

void launcherMessageFilter(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (!gLauncherHiddenText.isEmpty() && message.contains(gLauncherHiddenText)) return;
    if (gLauncherPreviousHandler) gLauncherPreviousHandler(type, context, message);
}

} // namespace

bool DesktopUrlLauncher::open(const QUrl &url) {
    if (!url.isValid()) return false;
    gLauncherHiddenText = url.toString();
    gLauncherPreviousHandler = qInstallMessageHandler(launcherMessageFilter);
    const bool opened = QDesktopServices::openUrl(url);
    qInstallMessageHandler(gLauncherPreviousHandler);
    gLauncherPreviousHandler = nullptr;
    gLauncherHiddenText.clear();
    return opened;
}

QString SystemClipboardText::text() const {
    auto *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

void SystemClipboardText::setText(const QString &text) {
    if (auto *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}
