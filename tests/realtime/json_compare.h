#pragma once

#include "runtime/json/json.h"

#include <QTest>

// QCOMPARE would reach Json's implicit conversions; compare and show both texts instead.
#define COMPARE_JSON(actual, expected)                                                                            \
    do {                                                                                                          \
        const Json actualJson_ = (actual);                                                                        \
        const Json expectedJson_ = (expected);                                                                    \
        QVERIFY2(actualJson_ == expectedJson_,                                                                    \
                 qPrintable(QString::fromStdString(actualJson_.dump()) + QStringLiteral(" != ")                  \
                            + QString::fromStdString(expectedJson_.dump())));                                     \
    } while (false)
