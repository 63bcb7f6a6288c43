#pragma once

#include <QObject>

// A hook the data code obtains before its network work. On this platform it never changes
// state, notifies, delays or refuses anything.
class AppSleepNetworkGate final : public QObject {
    Q_OBJECT
public:
    static AppSleepNetworkGate &instance() {
        static AppSleepNetworkGate *gate = new AppSleepNetworkGate();
        return *gate;
    }

signals:
    void changed();

private:
    AppSleepNetworkGate() = default;
};
