/*
 * Keeps one process-wide sales catalogue dialogs object behind a getter and a setter; the getter
 * gives null until one is installed, and a later install replaces the earlier.
 */
#include "features/commerce/kavelin_sales_catalog_dialogs.h"

namespace kavelin::commerce {

namespace {
std::shared_ptr<KavelinSalesCatalogDialogs> &installedSalesCatalog() {
    static std::shared_ptr<KavelinSalesCatalogDialogs> dialogs;
    return dialogs;
}
} // namespace

std::shared_ptr<KavelinSalesCatalogDialogs> installedKavelinSalesCatalogDialogs() { return installedSalesCatalog(); }

void installKavelinSalesCatalogDialogs(std::shared_ptr<KavelinSalesCatalogDialogs> dialogs) {
    installedSalesCatalog() = std::move(dialogs);
}

} // namespace kavelin::commerce
