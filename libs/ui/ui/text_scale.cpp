#include "ui/text_scale.h"

#include "runtime/composition/composition_slot.h"

#include <algorithm>

TextScale &TextScale::instance() { return CompositionSlot<TextScale>::get(); }

void TextScale::setFactor(double factor) {
    factor = std::clamp(factor, 0.5, 3.0);
    if (qFuzzyCompare(factor, _factor)) return;
    _factor = factor;
    emit changed(factor);
}
