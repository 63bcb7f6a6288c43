/*
 * Loads the module library from the data folder, resolves its entry by symbol and calls it with
 * the host's context; each failed step stores its own error text and stops.
 */
#include "module_loader.h"

#include <QDir>

ModuleLoader::ModuleLoader(QString dataDir) : _dataDir(std::move(dataDir)) {}

bool ModuleLoader::start(EngineContext &context) {
    _library.setFileName(QDir(_dataDir).filePath(QString::fromLatin1(kModuleLibraryName)));
    if (!_library.load()) {
        _error = _library.errorString();
        return false;
    }
    auto entry = reinterpret_cast<KavelinModuleEntry>(_library.resolve(kModuleEntrySymbol));
    if (!entry) {
        _error = QStringLiteral("entry not found");
        return false;
    }
    const int code = entry(&context);
    // Only zero counts as started; other codes go into the error text.
    if (code != 0) {
        _error = QStringLiteral("entry answered %1").arg(code);
        return false;
    }
    return true;
}
