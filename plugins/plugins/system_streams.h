#pragma once

#include "plugin_api/app_lifecycle.h"
#include "plugin_api/connectivity.h"
#include "plugin_api/launch_links.h"

#include <QObject>
#include <QStringList>

// The launch link among the program's arguments, and links handed over later by the host.
class ArgumentLaunchLinks final : public LaunchLinks {
public:
    explicit ArgumentLaunchLinks(const QStringList &arguments);
    std::optional<QString> initialLink() const override { return _initial; }
    Subscription onLink(std::function<void(const QString &)> listener) override;
    void deliver(const QString &link) { _links.notify(link); }

    // The first argument that looks like a link (a scheme followed by "://").
    static std::optional<QString> findLink(const QStringList &arguments);

private:
    std::optional<QString> _initial;
    Listeners<const QString &> _links;
};

// Reachability from Qt's network information backend; online when it cannot tell.
class SystemConnectivity final : public Connectivity {
public:
    SystemConnectivity();
    ~SystemConnectivity() override;
    bool isOnline() const override;
    Subscription onChanged(std::function<void(bool)> listener) override;

private:
    QObject _context;
    Listeners<bool> _changes;
};

// The application's state: Active is `resumed`, everything else is background.
class SystemAppLifecycle final : public AppLifecycle {
public:
    SystemAppLifecycle();
    ~SystemAppLifecycle() override;
    AppLifecycleState state() const override;
    Subscription onChanged(std::function<void(AppLifecycleState)> listener) override;

private:
    QObject _context;
    Listeners<AppLifecycleState> _changes;
};
