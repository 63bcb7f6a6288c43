#pragma once

#include "inbox_screen/kavelin_workspace_quick_action.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace kavelin::mature_workspace {

// The quick actions' icons, drawn as paths in a square box (the app carries no icon font).
namespace quick_action_icons {
void paint(QPainter &p, KavelinQuickActionIcon icon, const QRectF &box, const QColor &color);
// The ring a busy button shows in place of its icon.
void paintProgressRing(QPainter &p, const QRectF &box, const QColor &color);
} // namespace quick_action_icons

} // namespace kavelin::mature_workspace
