#pragma once

#include "plugin_api/app_lifecycle.h"
#include "plugin_api/connectivity.h"
#include "plugin_api/launch_links.h"

// Launch links, connectivity and lifecycle driven by hand, for tests.
class ManualLaunchLinks final : public LaunchLinks {
public:
    explicit ManualLaunchLinks(std::optional<QString> initial = std::nullopt) : _initial(std::move(initial)) {}
    std::optional<QString> initialLink() const override { return _initial; }
    Subscription onLink(std::function<void(const QString &)> listener) override { return _links.listen(std::move(listener)); }
    // Reaches the current listeners only; `initialLink()` keeps the value given at construction.
    void deliver(const QString &link) { _links.notify(link); }

private:
    std::optional<QString> _initial;
    Listeners<const QString &> _links;
};

class ManualConnectivity final : public Connectivity {
public:
    bool isOnline() const override { return _online; }
    Subscription onChanged(std::function<void(bool)> listener) override { return _changes.listen(std::move(listener)); }
    void setOnline(bool online) {
        // Only a real change is announced: starting online, setOnline(true) notifies nobody, while
        // setOnline(false) notifies once.
        if (_online == online) return;
        _online = online;
        _changes.notify(online);
    }

private:
    bool _online = true;
    Listeners<bool> _changes;
};

class ManualAppLifecycle final : public AppLifecycle {
public:
    AppLifecycleState state() const override { return _state; }
    Subscription onChanged(std::function<void(AppLifecycleState)> listener) override {
        return _changes.listen(std::move(listener));
    }
    void setState(AppLifecycleState state) {
        if (_state == state) return;
        // Stored before notifying, so a listener that calls `state()` already reads the new value.
        _state = state;
        _changes.notify(state);
    }

private:
    AppLifecycleState _state = AppLifecycleState::resumed;
    Listeners<AppLifecycleState> _changes;
};
