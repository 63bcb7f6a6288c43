/*
 * Turns literal text into JSON and instants for the inbox tests, reduces a throwing call to its
 * error text, and compares two JSON values by their dumped form.
 */
#pragma once

#include "support/test_values.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QTest>

using namespace kavelin::workspace_inbox;

inline Json inboxJson(const QByteArray &text) { return testJson(text); }

inline Instant inboxAt(const char *iso) { return testInstant(iso); }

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

// Both sides are dumped before the comparison, so a mismatch prints two readable texts.
#define COMPARE_INBOX_JSON(actual, expected) \
    QCOMPARE(QString::fromUtf8(json::dump(actual)), QString::fromUtf8(json::dump(expected)))

// QTest data columns of these types need the declaration.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(KavelinWorkspaceInboxQuery)
