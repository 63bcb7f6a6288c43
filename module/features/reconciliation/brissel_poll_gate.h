#pragma once

class QWidget;

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::reconciliation {

// Whether the Brissel monitor may read now at `context`: its conversation popup lease is active,
// the application is in the foreground ("resumed", or no lifecycle reported at all: without a
// lifecycle plug-in the state counts as resumed), and, unless the agent asked, the context is on
// screen (not in a hidden part of the page) and its route is the current one.
bool brisselCanPoll(const QWidget *context, const ui::ForegroundState &foreground, bool userInitiated = false);

// Whether a display may be reported: the poll gate for an agent's ask, and no dialog, menu or
// other popup route open above the topmost page.
bool brisselCanRecordPresentation(const QWidget *context, const ui::ForegroundState &foreground);

// Whether `widget` is painted in the viewport: laid out and shown, and its part inside the window
// (and inside the nearest enclosing scroll area) at least 64 px tall (or its whole height when
// smaller) and half its width wide.
bool brisselPaintedInViewport(const QWidget *widget);

} // namespace kavelin::reconciliation
