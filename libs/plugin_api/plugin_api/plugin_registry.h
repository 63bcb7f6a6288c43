#pragma once

#include <QHash>
#include <QString>
#include <memory>

// The plug-ins of this process, filled by the host (or by a test with fakes) and read by
// the module. Every interface names itself with `static constexpr const char *pluginName`.
class PluginRegistry {
public:
    template<typename Interface>
    void add(std::shared_ptr<Interface> plugin) {
        _plugins.insert(QString::fromLatin1(Interface::pluginName), std::static_pointer_cast<void>(plugin));
    }

    template<typename Interface>
    std::shared_ptr<Interface> get() const {
        return std::static_pointer_cast<Interface>(_plugins.value(QString::fromLatin1(Interface::pluginName)));
    }

    template<typename Interface>
    bool has() const {
        return _plugins.contains(QString::fromLatin1(Interface::pluginName));
    }

    QStringList names() const { return _plugins.keys(); }

private:
    QHash<QString, std::shared_ptr<void>> _plugins;
};
