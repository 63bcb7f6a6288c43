/*
 * Stacks an animated notice slot above the composer and keeps it in step with the notice
 * controller. Each `changed` signal leads to `sync`, which compares the current notice id with the
 * one shown, replaces the card if needed and opens the slot.
 */
#include "inbox_screen/kavelin_mature_composer_surface.h"

#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "inbox_screen/kavelin_mature_notice_inline.h"
#include "feedback/kavelin_feedback_anchor.h"
#include "ui/motion.h"

#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::ui;

KavelinMatureComposerSurface::KavelinMatureComposerSurface(KavelinMatureNoticeController *notices, QWidget *composer,
                                                           QWidget *parent)
    : QWidget(parent), _notices(notices), _composer(composer) {
    setObjectName(QStringLiteral("kavelin-mature-composer-surface"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _slot = new QWidget(this);
    _slot->setObjectName(QStringLiteral("kavelin-mature-notice-slot"));
    _slotLayout = new QVBoxLayout(_slot);
    _slotLayout->setContentsMargins(0, 0, 0, 0);
    _slot->hide();
    column->addWidget(_slot);
    column->addWidget(new KavelinFeedbackAnchor(composer, this));
    // The signal covers later changes; the `sync` after it picks up a notice that was already
    // current when the surface was built.
    if (_notices) connect(_notices, &KavelinMatureNoticeController::changed, this, &KavelinMatureComposerSurface::sync);
    sync();
}

void KavelinMatureComposerSurface::sync() {
    const std::optional<KavelinMatureNoticeData> notice =
        _notices ? _notices->current() : std::optional<KavelinMatureNoticeData>();
    // 0 stands for no notice.
    const qint64 id = notice ? notice->id : 0;
    // Same notice and card still there: nothing to do, so a repeated signal neither rebuilds the
    // card nor restarts the animation. The second test rebuilds a card that was destroyed while
    // its notice stayed current.
    if (id == _shownId && bool(_card) == bool(notice)) return;
    _shownId = id;
    if (_card) {
        // `deleteLater` waits for the event loop, so the old card leaves the layout now and takes
        // no room beside the new one.
        _slotLayout->removeWidget(_card);
        _card->deleteLater();
        _card = nullptr;
    }
    if (!notice) {
        _slot->hide();
        return;
    }
    QPointer<KavelinMatureNoticeController> notices = _notices;
    const qint64 shown = notice->id;
    // The callback holds a guarded pointer and the id, not the surface, so a click after the
    // controller is gone does nothing.
    _card = new KavelinMatureInlineNotice(*notice, [notices, shown]() {
        // Only the notice this card shows; a newer one stays.
        if (notices && notices->current() && notices->current()->id == shown) notices->dismiss();
    }, _slot);
    _slotLayout->addWidget(_card);
    _slot->show();
    // The slot opens from nothing to the card's height.
    const int target = std::max(1, _card->heightForWidth(std::max(1, width())));
    QPointer<QWidget> slot = _slot;
    // Closed before the first animation step, so the card does not flash at full height. With a
    // target of 48, a progress of 0.5 gives 24 pixels.
    _slot->setMaximumHeight(0);
    motion::animate(
        _slot, kTransitionMs,
        [slot, target](double t) {
            if (slot) slot->setMaximumHeight(int(target * t));
        },
        [slot]() {
            // Lifts the limit once open, so the card can grow when a narrower window wraps its
            // text.
            if (slot) slot->setMaximumHeight(QWIDGETSIZE_MAX);
        },
        QEasingCurve::OutCubic);
}

} // namespace kavelin::mature_workspace
