#pragma once

#include <QPointer>
#include <QRect>
#include <functional>

class QWidget;

namespace kavelin::message {

class SnackBarView;

// Puts a snack bar on the window's overlay host (no barrier, no focus, Escape passes) at the
// rectangle `placement` computes, and takes it away again when it is dismissed.
namespace snack_bar_presenter {
void present(QWidget *window, SnackBarView *view, std::function<QRect()> placement);
void remove(SnackBarView *view);
} // namespace snack_bar_presenter

} // namespace kavelin::message
