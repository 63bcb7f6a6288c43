#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace kavelin::commerce {

// The sales catalogue's two dialogs as the inbox's shortcut buttons open them: the customer
// waitlist (of the whole workspace, or of one conversation) and the shops and products proven
// to be associated with a conversation. Each call builds the content of one dialog, which the
// caller shows through `showKavelinDialog`; the content closes its own popup.
class KavelinSalesCatalogDialogs {
public:
    virtual ~KavelinSalesCatalogDialogs() = default;
    virtual QWidget *buildWaitlistDialog(QString workspaceId, std::optional<QString> conversationId) = 0;
    virtual QWidget *buildCommerceDialog(QString workspaceId, QString conversationId) = 0;
};

// The program's catalogue: the waitlist dialog and the proven-associations dialog, over the
// process's backend client.
std::shared_ptr<KavelinSalesCatalogDialogs> defaultKavelinSalesCatalogDialogs();

// The catalogue the buttons open when none is given, installed by the program at start: the bars,
// headers and strips show no hourglass or storefront without one.
std::shared_ptr<KavelinSalesCatalogDialogs> installedKavelinSalesCatalogDialogs();
void installKavelinSalesCatalogDialogs(std::shared_ptr<KavelinSalesCatalogDialogs> dialogs);

} // namespace kavelin::commerce
