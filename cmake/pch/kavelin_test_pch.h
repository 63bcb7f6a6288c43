// The suites' own outside headers on top of the shared ones (see KavelinBuildSpeed.cmake): QtTest
// is in nearly every test file and costs each suite about a second to parse. It is a header of its
// own because QtTest's headers read QT_WIDGETS_LIB and QT_GUI_LIB, which every suite defines and
// the libraries do not. Only system headers belong here, as in kavelin_pch.h.
#pragma once

#include "kavelin_pch.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QToolButton>
