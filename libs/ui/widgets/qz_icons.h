#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kavelin::widgets {

// The few line icons the foundation draws itself (the app carries no icon font yet).
namespace qz_icons {
void paintMoon(QPainter &p, const QRectF &box, const QColor &color);
void paintSun(QPainter &p, const QRectF &box, const QColor &color);
void paintCloud(QPainter &p, const QRectF &box, const QColor &color);
void paintClose(QPainter &p, const QRectF &box, const QColor &color);
void paintEye(QPainter &p, const QRectF &box, const QColor &color, bool crossed);
void paintPerson(QPainter &p, const QRectF &box, const QColor &color);
} // namespace qz_icons

} // namespace kavelin::widgets
