/*
 * Moves the attachment selection by step or by id, writing index and id in one refresh, so an
 * unmounted composer keeps its old selection.
 */
#include "composer/composer_controller.h"

namespace kavelin::message {

void ComposerController::selectAttachmentDelta(int step) {
    const QList<PendingAttachment> &attachments = bar().pendingAttachments;
    if (attachments.isEmpty()) return;
    // With three attachments and index 2, a step of +1 gives 2 again: the selection stops at the
    // ends instead of wrapping.
    const int index = qBound(0, _state.selectedAttachmentIndex + step, int(attachments.size()) - 1);
    const QString id = attachments[index].id();
    refresh([this, index, id]() {
        _state.selectedAttachmentIndex = index;
        _state.selectedAttachmentId = id;
    });
}

void ComposerController::selectAttachmentById(const QString &id) {
    const QList<PendingAttachment> &attachments = bar().pendingAttachments;
    for (int i = 0; i < attachments.size(); ++i) {
        if (attachments[i].id() != id) continue;
        refresh([this, i, id]() {
            _state.selectedAttachmentIndex = i;
            _state.selectedAttachmentId = id;
        });
        return;
    }
}

} // namespace kavelin::message
