#include "message/chat/services/outbox/chat_runtime_int.h"

#include <cmath>
#include <limits>

namespace chatoutbox {

qint64 asInt(const Json &value, qint64 fallback) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<quint64>();
        return unsignedValue > quint64(std::numeric_limits<qint64>::max()) ? fallback : qint64(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // NaN and values beyond 64 bits have no integer to truncate to.
        if (!std::isfinite(number) || std::abs(number) >= 9.2e18) return fallback;
        return qint64(number);
    }
    QString text;
    if (value.is_string()) text = json::string(value);
    else if (!value.is_null()) text = QString::fromUtf8(json::dump(value));
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok, 10);
    return ok ? parsed : fallback;
}

} // namespace chatoutbox
