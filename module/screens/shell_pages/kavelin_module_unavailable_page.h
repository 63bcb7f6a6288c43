#pragma once

#include "access_records/kavelin_access_context.h"
#include "shell_kit/kavelin_shell_icons.h"

#include <QList>
#include <QWidget>

namespace kavelin::shell {

using namespace kavelin::access;

// The page of a module path this product does not carry, inside the module frame.
class KavelinModuleUnavailablePage final : public QWidget {
    Q_OBJECT
public:
    // `leading`: what the page already carries of the module, shown above the notice.
    KavelinModuleUnavailablePage(KavelinAccessContext accessContext, QString title, QString message,
                                 KavelinShellIcon icon = KavelinShellIcon::info, QWidget *parent = nullptr,
                                 QList<QWidget *> leading = {});
    const QString &title() const { return _title; }
    const QString &message() const { return _message; }

private:
    QString _title;
    QString _message;
};

// The unavailable page of a module path ("/galbern", "/whatsapp-brochure", the contracts paths…).
KavelinModuleUnavailablePage *unavailableKavelinModule(const KavelinAccessContext &accessContext, const QString &path);
// A conversation handed over by the backend whose workspace the agent cannot open here.
KavelinModuleUnavailablePage *kavelinForeignWorkspaceConversation(const KavelinAccessContext &accessContext);
// The page of a path outside the route table.
KavelinModuleUnavailablePage *kavelinPageNotFound(const KavelinAccessContext &accessContext);

} // namespace kavelin::shell
