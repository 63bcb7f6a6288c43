#pragma once

#include <QString>
#include <QStringList>

class PluginRegistry;

// Registers every native plug-in of the desktop program. `profileDir` holds the
// preferences file and the box store.
void registerDefaultPlugins(PluginRegistry &registry, const QStringList &arguments, const QString &profileDir);
