#pragma once

#include "engine/engine_context.h"

#include <QLibrary>
#include <QString>

// Finds the application module in the data folder and calls its entry.
class ModuleLoader {
public:
    explicit ModuleLoader(QString dataDir);

    // True once the module's entry answered that it started.
    bool start(EngineContext &context);
    // Why start() failed, for the host's own error text.
    const QString &error() const { return _error; }

private:
    QString _dataDir;
    QLibrary _library;
    QString _error;
};
