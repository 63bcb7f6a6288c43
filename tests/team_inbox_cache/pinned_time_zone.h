#pragma once

#include <QByteArray>
#include <ctime>
#include <cstdlib>

namespace teamcachetest {

// Pins the device's local zone for one test and puts the previous one back.
class PinnedTimeZone final {
public:
    explicit PinnedTimeZone(const char *zone) : _had(qEnvironmentVariableIsSet("TZ")), _previous(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~PinnedTimeZone() {
        if (_had) qputenv("TZ", _previous);
        else qunsetenv("TZ");
        tzset();
    }
    PinnedTimeZone(const PinnedTimeZone &) = delete;
    PinnedTimeZone &operator=(const PinnedTimeZone &) = delete;

private:
    bool _had;
    QByteArray _previous;
};

} // namespace teamcachetest
