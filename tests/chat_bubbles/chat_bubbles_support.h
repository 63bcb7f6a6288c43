#pragma once

#include "runtime/async/task.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <optional>

namespace chatbubblestest {

// Runs a task and keeps its value once it has finished (the task is started eagerly).
template<typename T>
Task<void> collect(Task<T> task, std::optional<T> &out) {
    out = co_await std::move(task);
}

// Lets queued follow-ups run (route mirror, registry notifications, measures): no time passes.
inline void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

inline QString renderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-bubbles-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace chatbubblestest
