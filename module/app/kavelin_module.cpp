/*
 * Stores the host's context, puts a margin-free root widget into the host's view and hands it to
 * the shell's entry.
 */
#include "app/kavelin_module.h"

#include "app/module_context.h"
#include "runtime/diagnostics/debug_log.h"
#include "shell/kavelin_entry.h"

#include <QVBoxLayout>
#include <QWidget>

namespace kavelinmodule {

bool start(const EngineContext &context) {
    if (!context.view) return false;
    // Comes before the shell runs, because ModuleContext's accessors answer from the stored
    // context.
    ModuleContext::install(context);

    auto *layout = context.view->layout();
    // A view that already has a layout keeps it; otherwise the constructor installs the new one on
    // the view.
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
    kavelinentry::run(root);
    return true;
}

} // namespace kavelinmodule
