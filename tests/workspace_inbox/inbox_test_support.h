#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QTest>

// JSON written in the test; a typo in it fails loudly instead of reading as null.
inline Json inboxJson(const QByteArray &text) {
    auto value = json::parse(text);
    if (!value) qFatal("test JSON does not parse: %s", text.constData());
    return *value;
}

inline Instant inboxAt(const char *iso) {
    auto value = Instant::parseIso8601(QString::fromLatin1(iso));
    if (!value) qFatal("test time does not parse: %s", iso);
    return *value;
}

// The code a call fails with (what() of the exception), or "" when it does not fail.
template<typename F>
QString failureCode(F &&call) {
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

inline constexpr const char *kWorkspaceA = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kWorkspaceB = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
inline const QString kA = QString::fromLatin1(kWorkspaceA);

#define COMPARE_INBOX_JSON(actual, expected) \
    QCOMPARE(QString::fromUtf8(json::dump(actual)), QString::fromUtf8(json::dump(expected)))

Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(KavelinWorkspaceInboxQuery)
