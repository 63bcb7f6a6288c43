#include "mature_workspace/kavelin_label_catalog_revision.h"

#include "runtime/composition/composition_scope.h"

#include <memory>

namespace kavelin::mature_workspace {

namespace {

// The composition root's notifier: a later root starts again at revision 0, with no listener.
struct VisualRevision {
    std::unique_ptr<LabelCatalogRevision> revision;
};

} // namespace

LabelCatalogRevision &LabelCatalogRevision::visual() {
    auto &revision = compositionScoped<VisualRevision>().revision;
    if (!revision) revision.reset(new LabelCatalogRevision());
    return *revision;
}

quint64 LabelCatalogRevision::installed() {
    LabelCatalogRevision &revision = visual();
    const quint64 previous = revision._value++;
    emit revision.changed(revision._value);
    return previous;
}

} // namespace kavelin::mature_workspace
