#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "popups/kavelin_conversation_popup_lease.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>

namespace kavelin::ui {
class OverlayHost;
}

namespace kavelin::reconciliation {

// The floating panel of an invoice check: an entry of the window's overlay that covers the whole
// window without blocking it, holding a movable popup frame with the content centred, 16 px from
// the edges, at most `maxWidth` wide and the window's height less 48 px high. It shows only while
// the lease it was opened with is active.
class ReconciliationOverlay final {
public:
    ReconciliationOverlay() = default;
    ~ReconciliationOverlay();
    ReconciliationOverlay(const ReconciliationOverlay &) = delete;
    ReconciliationOverlay &operator=(const ReconciliationOverlay &) = delete;

    // Takes `content` over; false (and `content` deleted) when the context has no window. With
    // `within`, the panel keeps to that widget's box (the page's body, below its top bar) instead
    // of the whole window.
    bool show(QWidget *context, QWidget *content, int maxWidth, message::KavelinConversationPopupLeasePtr lease,
              const QString &name, QWidget *within = nullptr);
    void remove();
    bool isShown() const { return bool(_entry); }
    QWidget *content() const { return _content; }
    // The movable frame around the content, for its position.
    QWidget *frame() const { return _frame; }
    // The content's box is laid out again after it changed size.
    void relayout();

private:
    QPointer<ui::OverlayHost> _host;
    QPointer<QWidget> _entry;
    QPointer<QWidget> _frame;
    QPointer<QWidget> _content;
    std::optional<Task<QVariant>> _shown;
};

} // namespace kavelin::reconciliation
