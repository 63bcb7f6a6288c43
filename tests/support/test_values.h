#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Values written in a test: a typo in them stops the run loudly instead of reading as null.
inline Json testJson(const QByteArray &text) {
    auto value = json::parse(text);
    if (!value) qFatal("test JSON does not parse: %s", text.constData());
    return *value;
}

inline Instant testInstant(const char *iso) {
    auto value = Instant::parseIso8601(QString::fromLatin1(iso));
    if (!value) qFatal("test time does not parse: %s", iso);
    return *value;
}
