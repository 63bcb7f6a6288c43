/*
 * Holds one process-wide, replaceable slot for the object that builds the waitlist and commerce
 * dialogs, and supplies a default builder that wraps both contents in the same kind of surface but
 * does not install itself.
 */
#include "commerce/kavelin_sales_catalog_dialogs.h"

#include "commerce/kavelin_commerce_dialog.h"
#include "commerce/kavelin_waitlist_dialog.h"
#include "assignment_widgets/workspace_labels_manager.h"

namespace kavelin::commerce {

namespace {
// A local static is built on first use, so the slot can be read before any install and then holds
// null.
std::shared_ptr<KavelinSalesCatalogDialogs> &installedSalesCatalog() {
    static std::shared_ptr<KavelinSalesCatalogDialogs> dialogs;
    return dialogs;
}

class KavelinDefaultSalesCatalogDialogs final : public KavelinSalesCatalogDialogs {
public:
    QWidget *buildWaitlistDialog(QString workspaceId, std::optional<QString> conversationId) override {
        return new message::WorkspaceLabelsSurface(new KavelinWaitlistDialog(std::move(workspaceId), std::move(conversationId)), 740);
    }
    QWidget *buildCommerceDialog(QString workspaceId, QString conversationId) override {
        return new message::WorkspaceLabelsSurface(new KavelinCommerceDialog(std::move(workspaceId), std::move(conversationId)), 640);
    }
};
} // namespace

std::shared_ptr<KavelinSalesCatalogDialogs> defaultKavelinSalesCatalogDialogs() {
    return std::make_shared<KavelinDefaultSalesCatalogDialogs>();
}

std::shared_ptr<KavelinSalesCatalogDialogs> installedKavelinSalesCatalogDialogs() { return installedSalesCatalog(); }

// Passing null empties the slot; a caller that already took the earlier pointer still shares its
// ownership.
void installKavelinSalesCatalogDialogs(std::shared_ptr<KavelinSalesCatalogDialogs> dialogs) {
    installedSalesCatalog() = std::move(dialogs);
}

} // namespace kavelin::commerce
