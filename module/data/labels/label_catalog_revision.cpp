#include "labels/label_catalog_revision.h"

#include "runtime/composition/composition_scope.h"

#include <memory>

namespace kavelin::message {

namespace label_revision_detail {

// The composition root's notifier: a later root starts again at revision 0, with no listener.
struct VisualRevision {
    std::unique_ptr<LabelCatalogRevision> revision;
};

} // namespace label_revision_detail

LabelCatalogRevision &LabelCatalogRevision::visual() {
    auto &revision = compositionScoped<label_revision_detail::VisualRevision>().revision;
    if (!revision) revision.reset(new LabelCatalogRevision());
    return *revision;
}

quint64 LabelCatalogRevision::installed() {
    LabelCatalogRevision &revision = visual();
    const quint64 previous = revision._value++;
    emit revision.changed(revision._value);
    return previous;
}

void LabelCatalogRevision::committed(const QString &actor, const QString &workspace) {
    emit visual().mutated(LabelCatalogMutation{actor, workspace});
}

} // namespace kavelin::message
