#pragma once

#include "access_records/kavelin_access_context.h"
#include "shell_kit/kavelin_shell_icons.h"

#include <QList>
#include <QWidget>
#include <functional>

namespace kavelin::shell {

using namespace kavelin::access;

// "Produits": opens the product catalogue of the workspace.
QWidget *kavelinProductSettingsButton();

// The hero of the settings hub: the selected workspace and how far the user may act in it.
class KavelinSettingsHero final : public QWidget {
    Q_OBJECT
public:
    KavelinSettingsHero(const KavelinAccessContext &accessContext, std::function<void()> onRetry,
                        QWidget *parent = nullptr);
    // The two lines as the hero shows them (the first unmasked).
    static std::pair<QString, QString> lines(const KavelinAccessContext &accessContext);
};

// "Parametres" (`/settings/channels`): one list of entries, each opening a settings or module
// page of the selected workspace. Keeps no state: it is rebuilt with each access context.
class KavelinChannelsPage final : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        KavelinShellIcon icon;
        QString title;
        QString subtitle;
        QString route; // empty: the browser cache entry
    };

    KavelinChannelsPage(KavelinAccessContext accessContext, std::function<void()> onRetry, QWidget *parent = nullptr);

    static QList<Entry> entries(const KavelinAccessContext &accessContext);
    // As a tap on the entry titled `title`.
    void activate(const QString &title);

private:
    KavelinAccessContext _context;
    std::function<void()> _onRetry;
};

} // namespace kavelin::shell
