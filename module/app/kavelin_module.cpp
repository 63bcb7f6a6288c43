#include "app/kavelin_module.h"

#include "app/module_context.h"
#include "runtime/diagnostics/debug_log.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace kavelinmodule {

bool start(const EngineContext &context) {
    if (!context.view) return false;
    ModuleContext::install(context);

    auto *layout = context.view->layout();
    if (!layout) layout = new QVBoxLayout(context.view);
    layout->setContentsMargins(0, 0, 0, 0);

    // The first view; the start-up application takes its place once it exists.
    auto *first = new QLabel(QStringLiteral("Kavelin"), context.view);
    first->setObjectName(QStringLiteral("kavelin.root"));
    first->setAlignment(Qt::AlignCenter);
    layout->addWidget(first);

    debuglog::write(QStringLiteral("[APP]"), QStringLiteral("module started"),
                    {{QStringLiteral("plugins"), QString::number(context.plugins ? context.plugins->names().size() : 0)}});
    return true;
}

} // namespace kavelinmodule
