#pragma once

#include <QColor>
#include <QIcon>

class QPainter;
class QRectF;

namespace kavelin::message {

// The line icons of the person-detection window, drawn at their box.
enum class FormReferenceGlyph {
    personSearch, close, collapse, expand, zoomOut, zoomIn, fit, edit, check, copy, receipt, scanner, search
};

void paintFormReferenceGlyph(QPainter &painter, const QRectF &box, FormReferenceGlyph glyph, const QColor &color);
QIcon formReferenceIcon(FormReferenceGlyph glyph, const QColor &color, int size = 18);
// The tool's accent: light cyan on dark looks, dark teal on light ones.
QColor formReferenceAccent(bool dark);

} // namespace kavelin::message
