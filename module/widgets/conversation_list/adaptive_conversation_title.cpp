/*
 * Fits a title to a width and supplies the fonts for measuring it. layoutForWidth tries the full
 * size, then a proportional shrink, and at the 0.8 limit searches for the longest prefix of whole
 * clusters that fits. Its measures go through measureWidth, which takes fonts from the per-thread
 * cache in tile_fonts::derived.
 */
#include "conversation_list/adaptive_conversation_title.h"

#include "runtime/text/text.h"

#include <QFontMetricsF>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

namespace AdaptiveConversationTitle {

namespace {
// Qt reports a pixel size of -1 for a font set in points; those are converted at 96 dpi, so 12 pt
// gives 16.
double baseSize(const QFont &font) {
    if (font.pixelSize() > 0) return font.pixelSize();
    if (font.pointSizeF() > 0) return font.pointSizeF() * 96.0 / 72.0;
    return 16;
}

// Falls in a straight line with the factor: 1 gives 1, 0.9 gives 0 and 0.8 gives -1.
double shiftFor(double factor) {
    return 1 - 2 * std::clamp((1 - factor) / 0.2, 0.0, 1.0);
}
} // namespace

// A size of 12.8 is measured at 13 pixels and multiplied by 12.8 / 13. derived never goes below
// one pixel, so the division holds.
double measureWidth(const QString &text, const QFont &font, double size) {
    const QFont f = tile_fonts::derived(font, int(std::lround(size)));
    // Pixel sizes are whole numbers; scale the measure for the fraction.
    const double scale = size / f.pixelSize();
    return QFontMetricsF(f).horizontalAdvance(text) * scale;
}

Fit layoutForWidth(const QString &title, const QFont &baseFont, double availableWidth) {
    const double f = baseSize(baseFont);
    Fit fit;
    fit.text = title;
    if (!std::isfinite(availableWidth) || availableWidth <= 0) {
        fit.factor = 0.8;
        fit.fontSize = 0.8 * f;
        fit.shiftY = shiftFor(fit.factor);
        return fit;
    }
    // 1.5 pixels are held back: a width of 100 leaves 98.5 for the text.
    const double usable = availableWidth <= 1.5 ? 0 : availableWidth - 1.5;
    const double measured = measureWidth(title, baseFont, f);
    if (measured <= usable || measured == 0) {
        fit.fontSize = f;
        fit.shiftY = shiftFor(1);
        return fit;
    }
    // A title measuring 110 with 99 usable gets 0.9; one needing 0.8 or less goes on to the cut.
    const double factor = std::clamp(usable / measured, 0.8, 1.0);
    if (factor > 0.8) {
        fit.factor = factor;
        fit.fontSize = f * factor;
        fit.shiftY = shiftFor(factor);
        return fit;
    }
    // At 80 % the title is cut between grapheme clusters, never inside one.
    const QStringList clusters = text::graphemeClusters(title);
    const double small = 0.8 * f;
    auto prefix = [&](int count) {
        QString out;
        for (int i = 0; i < count; ++i) out += clusters.at(i);
        return out;
    };
    int low = 0;
    int high = int(clusters.size());
    // The prefix of low clusters is known to fit, or is empty. mid rounds up so that each round
    // makes progress: with low 3 and high 4, rounding down would try 3 forever.
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (measureWidth(prefix(mid), baseFont, small) <= usable) low = mid;
        else high = mid - 1;
    }
    QString cut = prefix(low);
    while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
    fit.text = cut;
    fit.cut = true;
    fit.factor = 0.8;
    fit.fontSize = small;
    fit.shiftY = shiftFor(0.8);
    return fit;
}

} // namespace AdaptiveConversationTitle

namespace tile_fonts {

namespace {
struct Request {
    QFont base;
    int pixels = 0;
    int weight = 0;
    double letterSpacing = 0;
    bool operator==(const Request &other) const {
        // Equal fonts may still differ in what they leave to the painter's font.
        return pixels == other.pixels && weight == other.weight && letterSpacing == other.letterSpacing &&
               base.resolveMask() == other.base.resolveMask() && base == other.base;
    }
};
// The resolve mask is left out, which is allowed: equal requests still hash alike.
size_t qHash(const Request &request, size_t seed = 0) noexcept {
    return qHashMulti(seed, request.base, request.pixels, request.weight, request.letterSpacing);
}
constexpr qsizetype kMostFonts = 256;
} // namespace

QFont derived(const QFont &base, int pixels, int weight, double letterSpacing) {
    thread_local QHash<Request, QFont> fonts;
    // Clamped before the lookup, so 0 and 1 pixel share one entry.
    Request request{base, std::max(1, pixels), weight, letterSpacing};
    const auto it = fonts.constFind(request);
    if (it != fonts.constEnd()) return *it;
    QFont font = base;
    font.setPixelSize(request.pixels);
    if (weight > 0) font.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    // A full cache is emptied whole; fonts are returned by value, so those already handed out stay
    // usable.
    if (fonts.size() >= kMostFonts) fonts.clear();
    fonts.insert(std::move(request), font);
    return font;
}

} // namespace tile_fonts

} // namespace kavelin::message
