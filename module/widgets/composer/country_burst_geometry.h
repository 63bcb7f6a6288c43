#pragma once

#include "pricing/galbern_country.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kavelin::message {

// Where one country chip of the burst picker sits.
struct CountryBurstChipLayout {
    galbern::GalbernCountry country;
    QPointF center;
    QSizeF size;
    bool highlighted = false;
    QRectF rect() const { return QRectF(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(), size.height()); }
};

// The part of the screen the burst and its header stay in.
QRectF countryBurstSafeRect(const QSizeF &screen);

// Clamps into [lo, hi]; a crossed range (a screen too small for the bounds) gives its midpoint,
// so the result is defined and the same for every value.
double countryBurstClamp(double value, double lo, double hi);

// The chip's label: the trimmed name (the ISO code when empty) and the upper-cased ISO code.
QString countryBurstChipLabel(const galbern::GalbernCountry &country);

// The chips of `countries` in a diamond of staggered rows around `origin` (overlay coordinates),
// the highlighted one in the bottom row, kept inside the safe rectangle and pushed apart. One
// layout per country, in the countries' order. `chipFont` is the chip text's font (its weight is
// set per chip); `textScale` scales every measurement.
QList<CountryBurstChipLayout> computeCountryBurstLayout(const QList<galbern::GalbernCountry> &countries,
                                                        int highlightIndex, const QFont &chipFont,
                                                        QPointF origin, double textScale, QSizeF screen);

namespace country_burst_detail {
// One chip while the layout pushes overlapping chips apart.
struct BurstChip {
    int index = 0;
    QSizeF size;
    QPointF ideal;
    QPointF pos;
};
// The relaxation passes: each overlapping pair (its gap included) pushed apart, pairs in index
// order, then every chip pulled back towards its ideal place; all kept inside `window` and `safe`.
void relaxCountryBurstChips(QList<BurstChip> &chips, int highlighted, const QRectF &window, const QRectF &safe);
int targetRowCount(int n);
QList<int> diamondRowCounts(int n, int rows);
QList<int> burstOrder(int count, int start);
} // namespace country_burst_detail

} // namespace kavelin::message
