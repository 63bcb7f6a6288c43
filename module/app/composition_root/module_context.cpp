#include "composition_root/module_context.h"

#include "composition_root/kavelin_services.h"

namespace kavelin::app {

PluginRegistry &ModuleContext::plugins() { return KavelinServices::current().plugins(); }

MethodMessenger &ModuleContext::messenger() { return KavelinServices::current().messenger(); }

const QStringList &ModuleContext::arguments() { return KavelinServices::current().arguments(); }

const QString &ModuleContext::dataDir() { return KavelinServices::current().dataDir(); }

} // namespace kavelin::app
