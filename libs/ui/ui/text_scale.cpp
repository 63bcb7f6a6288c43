/*
 * Clamps a shared text factor to 0.5 to 3.0 before comparing it: from 1.0, setting 5.0 twice
 * signals once.
 */
#include "ui/text_scale.h"

#include "runtime/composition/composition_slot.h"

#include <algorithm>

namespace kavelin::ui {

TextScale &TextScale::instance() { return CompositionSlot<TextScale>::get(); }

void TextScale::setFactor(double factor) {
    factor = std::clamp(factor, 0.5, 3.0);
    if (qFuzzyCompare(factor, _factor)) return;
    _factor = factor;
    emit changed(factor);
}

} // namespace kavelin::ui
