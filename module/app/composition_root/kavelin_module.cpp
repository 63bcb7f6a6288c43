#include "composition_root/kavelin_module.h"

#include "composition_root/kavelin_services.h"
#include "commerce/kavelin_sales_catalog_dialogs.h"
#include "runtime/diagnostics/debug_log.h"
#include "product/kavelin_entry.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace kavelin::app {

using namespace kavelin::shell;

namespace {

KavelinServices *moduleServices = nullptr;

void endModuleServices() {
    delete moduleServices;
    moduleServices = nullptr;
}

} // namespace


bool start(const EngineContext &context) {
    if (!context.view) return false;
    if (moduleServices) return false; // started once per process
    // The composition root ends with the application, after the host's window and every screen
    // in it (a widget tells `destroyed` before its children end, too early for the root).
    moduleServices = new KavelinServices(KavelinServices::Setup{context, nullptr, {}, {}, {}, {}});
    qAddPostRoutine(endModuleServices);
    commerce::installKavelinSalesCatalogDialogs(commerce::defaultKavelinSalesCatalogDialogs());

    auto *layout = context.view->layout();
    if (!layout) layout = new QVBoxLayout(context.view);
    layout->setContentsMargins(0, 0, 0, 0);

    // The module's root; the start-up view appears in it once the primary fonts are in.
    auto *root = new QWidget(context.view);
    root->setObjectName(QStringLiteral("kavelin.root"));
    auto *rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);

    debuglog::write(QStringLiteral("[APP]"), QStringLiteral("module started"),
                    {{QStringLiteral("plugins"), QString::number(context.plugins ? context.plugins->names().size() : 0)}});
    entry::run(root);
    return true;
}


} // namespace kavelin::app
