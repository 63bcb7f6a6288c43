#include "ui/text_scale.h"

#include <algorithm>

TextScale &TextScale::instance() {
    static TextScale scale;
    return scale;
}

void TextScale::setFactor(double factor) {
    factor = std::clamp(factor, 0.5, 3.0);
    if (qFuzzyCompare(factor, _factor)) return;
    _factor = factor;
    emit changed(factor);
}
