#pragma once

#include <QColor>

namespace kavelin::theme::colors {

// The WCAG contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

} // namespace kavelin::theme::colors
