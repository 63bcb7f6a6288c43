/*
 * Keeps one process-wide count of label saves and signals each new value: the first save returns 0
 * and emits 1.
 */
#include "labels/queue_form_label_revision.h"

namespace kavelin::message {

QFormLabelRevision &QFormLabelRevision::instance() {
    static QFormLabelRevision revision;
    return revision;
}

int QFormLabelRevision::saved() {
    QFormLabelRevision &revision = instance();
    const int before = revision._changed++;
    emit revision.changedTo(revision._changed);
    return before;
}

} // namespace kavelin::message
