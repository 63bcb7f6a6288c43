#include "mature_workspace/kavelin_label_catalog_revision.h"

namespace kavelin::mature_workspace {

LabelCatalogRevision &LabelCatalogRevision::visual() {
    static LabelCatalogRevision *revision = new LabelCatalogRevision(); // lives with the process
    return *revision;
}

quint64 LabelCatalogRevision::installed() {
    LabelCatalogRevision &revision = visual();
    const quint64 previous = revision._value++;
    emit revision.changed(revision._value);
    return previous;
}

} // namespace kavelin::mature_workspace
