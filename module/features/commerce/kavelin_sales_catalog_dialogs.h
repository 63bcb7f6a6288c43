#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace kavelin::commerce {

// The sales catalogue's two dialogs as the inbox's shortcut buttons open them: the customer
// waitlist (of the whole workspace, or of one conversation) and the shops and products proven
// to be associated with a conversation. Each call builds the content of one dialog, which the
// caller shows through `showKavelinDialog`; the content closes its own popup. Only a fake serves
// it so far (`FakeKavelinSalesCatalogDialogs`).
class KavelinSalesCatalogDialogs {
public:
    virtual ~KavelinSalesCatalogDialogs() = default;
    virtual QWidget *buildWaitlistDialog(QString workspaceId, std::optional<QString> conversationId) = 0;
    virtual QWidget *buildCommerceDialog(QString workspaceId, QString conversationId) = 0;
};

// The dialogs the program's buttons open when none are given.
std::shared_ptr<KavelinSalesCatalogDialogs> defaultKavelinSalesCatalogDialogs();

} // namespace kavelin::commerce
