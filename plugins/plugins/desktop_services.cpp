#include "plugins/desktop_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

bool DesktopUrlLauncher::open(const QUrl &url) {
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

QString SystemClipboardText::text() const {
    auto *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

void SystemClipboardText::setText(const QString &text) {
    if (auto *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}
