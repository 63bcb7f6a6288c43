/*
 * Divides the lighter colour's luminance by the darker's, each raised by 0.05, so the argument
 * order is irrelevant.
 */
#include "theme/colour_contrast.h"

#include "theme/kavelin_theme_tokens.h"

#include <algorithm>

namespace kavelin::theme::colors {

double contrastRatio(const QColor &a, const QColor &b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace kavelin::theme::colors
