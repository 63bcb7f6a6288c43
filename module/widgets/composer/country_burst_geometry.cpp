// The country burst's geometry: pure, no state. Rows are filled from the bottom with the
// highlighted country first and its list neighbours next, so they sit close to it.
#include "composer/country_burst_geometry.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kavelin::message {

namespace {

constexpr double kChipHeight = 34;
constexpr double kChipGap = 12;
// Added to the summed sizes before halving, so it asks for 8 of clear space: two chips 34 high
// stop pushing once their centers are (34 + 34 + 16) / 2 = 42 apart vertically.
constexpr double kPairGap = 16;
constexpr int kRelaxPasses = 16;

struct RowItem {
    int index = 0;
    QSizeF size;
};

struct RowLayout {
    QList<RowItem> items;
    double width = 0;
    double height = 0;
};

// Bounds the center by half the chip's size plus 1, so the whole chip stays inside with a margin
// of 1. A chip larger than the rectangle is centered in it through the crossed-range rule of
// countryBurstClamp.
QPointF clampCenter(QPointF c, const QSizeF &size, const QRectF &r) {
    return QPointF(countryBurstClamp(c.x(), r.left() + size.width() / 2 + 1, r.right() - size.width() / 2 - 1),
                   countryBurstClamp(c.y(), r.top() + size.height() / 2 + 1, r.bottom() - size.height() / 2 - 1));
}

// The safe rectangle is applied last, so it has the final word where the two disagree.
QPointF clampBoth(QPointF c, const QSizeF &size, const QRectF &window, const QRectF &safe) {
    return clampCenter(clampCenter(c, size, window), size, safe);
}

// Reaches much further above the origin than below, since the rows stack upwards. With a safe
// rectangle from (20, 36) to (1180, 692) and the origin at (600, 600), the window runs from (140,
// 240) to (1060, 692), its bottom cut from 696.
QRectF originWindowRect(const QRectF &safe, QPointF origin) {
    const double left = std::max(safe.left(), origin.x() - 460);
    const double top = std::max(safe.top(), origin.y() - 360);
    const double right = std::min(safe.right(), origin.x() + 460);
    const double bottom = std::min(safe.bottom(), origin.y() + 96);
    if (left >= right || top >= bottom)
        return QRectF(safe.left() + 1, safe.top() + 1, std::max(0.0, safe.width() - 2), std::max(0.0, safe.height() - 2));
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QFont chipFontFor(QFont font, bool highlighted, double scale) {
    font.setWeight(highlighted ? QFont::ExtraBold : QFont::Bold);
    if (scale > 0 && std::abs(scale - 1.0) > 1e-6) {
        // Qt reports -1 for whichever of the two size units the font was not given, so the scale
        // goes to the unit in use. A pixel size must stay above zero, hence the floor of 1.
        if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
        else if (font.pixelSize() > 0) font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * scale))));
    }
    return font;
}

QSizeF chipSize(const galbern::GalbernCountry &country, const QFontMetricsF &metrics, double maxWidth) {
    const double text = metrics.horizontalAdvance(countryBurstChipLabel(country));
    // A label 40 wide would give 100 and is raised to 112; one 100 wide gives 160.
    return QSizeF(countryBurstClamp(text + 60, 112, maxWidth), kChipHeight);
}

double rowLeftForWindow(QPointF origin, const RowLayout &row, int rowCount, int rowIndex, const QRectF &window) {
    const double c = std::abs(rowIndex - (rowCount - 1) / 2.0);
    // A row too wide for the window starts at its left edge; the per-chip clamp later pulls in
    // what overhangs on the right.
    if (window.right() - row.width - 2 <= window.left() + 2) return window.left() + 2;
    // Rows lean alternately left and right, further the more distant they are from the middle row:
    // five rows are offset by -34, +22, -10, +22 and -34.
    const double s = rowIndex % 2 == 1 ? 1.0 : -1.0;
    return countryBurstClamp(origin.x() + s * (12 * c + 10) - row.width / 2, window.left() + 2,
                             window.right() - row.width - 2);
}

} // namespace

QRectF countryBurstSafeRect(const QSizeF &screen) {
    // Leaves 20 at each side, 36 above and 108 below: a 1200 by 800 screen gives a rectangle
    // ending at (1180, 692).
    return QRectF(20, 36, std::max(0.0, screen.width() - 40), std::max(0.0, screen.height() - 144));
}

double countryBurstClamp(double value, double lo, double hi) {
    // Must come before std::clamp, whose behaviour is undefined when the bounds are crossed.
    if (hi < lo) return (lo + hi) / 2;
    return std::clamp(value, lo, hi);
}

QString countryBurstChipLabel(const galbern::GalbernCountry &country) {
    const QString iso = country.iso2.trimmed().toUpper();
    QString name = country.name.trimmed();
    // With no name the code appears twice, as in "FR (FR)".
    if (name.isEmpty()) name = iso;
    return name + QStringLiteral(" (") + iso + QLatin1Char(')');
}

namespace country_burst_detail {

int targetRowCount(int n) {
    if (n < 1) return 0;
    if (n <= 4) return n;
    if (n <= 15) return 5;
    return 6;
}

// Shares n chips among the rows in proportion to the weights: rounded-down shares first, then the
// leftovers by largest remainder. For n = 7 and 5 rows the shares are 1, 1.5, 2, 1.5, 1; the
// floors sum to 6 and the last chip goes to the second row, giving 1, 2, 2, 1, 1.
QList<int> diamondRowCounts(int n, int rows) {
    if (rows <= 0 || n <= 0) return {};
    if (rows >= n) return QList<int>(n, 1);
    // There are weights for five and six rows only, which is what targetRowCount returns once n
    // exceeds the early exit above.
    const QList<int> weights = rows == 5 ? QList<int>{2, 3, 4, 3, 2} : QList<int>{2, 3, 4, 4, 3, 2};
    double sum = 0;
    for (int w : weights) sum += w;
    QList<double> ideal;
    QList<int> counts;
    int assigned = 0;
    for (int w : weights) {
        ideal.append(n * w / sum);
        counts.append(int(std::floor(ideal.last())));
        assigned += counts.last();
    }
    // Gives empty rows a chip before remainders are considered. For n = 6 the floors 0, 1, 1, 1, 0
    // become 1, 1, 1, 1, 1, and the sixth chip then goes to the middle row.
    for (int i = 0; i < counts.size() && assigned < n; ++i) {
        if (counts[i] < 1) {
            counts[i] = 1;
            ++assigned;
        }
    }
    QList<int> byRemainder;
    for (int i = 0; i < counts.size(); ++i) byRemainder.append(i);
    // Stable, so rows with equal remainders keep their order and the upper one is served first.
    std::stable_sort(byRemainder.begin(), byRemainder.end(),
                     [&](int a, int b) { return ideal[a] - counts[a] > ideal[b] - counts[b]; });
    while (assigned < n) {
        for (int i : byRemainder) {
            if (assigned >= n) break;
            ++counts[i];
            ++assigned;
        }
    }
    return counts;
}

// Walks outwards from start, the following index before the preceding one: count 5 and start 1
// give 1, 2, 0, 3, 4. start must lie in [0, count) for the result to hold every index once.
QList<int> burstOrder(int count, int start) {
    QList<int> order;
    if (count <= 0) return order;
    order.reserve(count);
    order.append(start);
    for (int step = 1; order.size() < count; ++step) {
        if (start + step < count) order.append(start + step);
        if (order.size() < count && start - step >= 0) order.append(start - step);
    }
    return order;
}

} // namespace country_burst_detail

QList<CountryBurstChipLayout> computeCountryBurstLayout(const QList<galbern::GalbernCountry> &countries,
                                                        int highlightIndex, const QFont &chipFont,
                                                        QPointF origin, double textScale, QSizeF screen) {
    using namespace country_burst_detail;
    const int n = int(countries.size());
    if (n == 0) return {};
    const QRectF safe = countryBurstSafeRect(screen);
    // Moves the origin inwards so that there is room for the rows around it; everything below, the
    // window included, uses this adjusted point.
    origin = QPointF(countryBurstClamp(origin.x(), safe.left() + 110, safe.right() - 110),
                     countryBurstClamp(origin.y(), safe.top() + 140, safe.bottom() - 8));
    // burstOrder needs a valid start, so an index out of range falls back to the nearest country.
    const int h = std::clamp(highlightIndex, 0, n - 1);
    const QList<int> order = burstOrder(n, h);
    const QRectF window = originWindowRect(safe, origin);
    const int rowTarget = targetRowCount(n);
    const QList<int> counts = diamondRowCounts(n, rowTarget);
    // Stays at 112 or more, so the bounds in chipSize do not cross even on a narrow screen.
    const double maxChipWidth = countryBurstClamp(safe.width() - 24, 112, 420);

    // The highlighted label is heavier and therefore wider, so it is measured with its own weight.
    const QFontMetricsF regular(chipFontFor(chipFont, false, textScale));
    const QFontMetricsF bold(chipFontFor(chipFont, true, textScale));
    // Fill from the bottom row upwards.
    QList<RowLayout> rows(counts.size());
    // Runs on across the rows: the highlighted country, first in the order, becomes the leftmost
    // chip of the bottom row.
    int taken = 0;
    for (int r = int(counts.size()) - 1; r >= 0; --r) {
        RowLayout &row = rows[r];
        for (int k = 0; k < counts[r] && taken < n; ++k, ++taken) {
            const int index = order[taken];
            const QSizeF size = chipSize(countries[index], index == h ? bold : regular, maxChipWidth);
            if (!row.items.isEmpty()) row.width += kChipGap;
            row.width += size.width();
            row.height = std::max(row.height, size.height());
            row.items.append(RowItem{index, size});
        }
    }
    rows.removeIf([](const RowLayout &row) { return row.items.isEmpty(); });
    const int rowCount = int(rows.size());

    QList<double> centers(rowCount, 0);
    const int middle = rowCount / 2;
    // The middle row sits 6 above the origin and the others stack from it with gaps of 10. Five
    // rows 34 high get centers at -94, -50, -6, +38 and +82 relative to the origin.
    centers[middle] = origin.y() - 6;
    for (int r = middle - 1; r >= 0; --r) centers[r] = centers[r + 1] - ((rows[r].height + rows[r + 1].height) / 2 + 10);
    for (int r = middle + 1; r < rowCount; ++r) centers[r] = centers[r - 1] + (rows[r].height + rows[r - 1].height) / 2 + 10;

    double shift = 0;
    const double top = centers.first() - rows.first().height / 2;
    if (top < window.top() + 1) shift = window.top() + 1 - top;
    const double bottom = centers.last() + rows.last().height / 2;
    // Corrected after the top, so the bottom edge wins when the stack is taller than the window.
    // With the origin at 600 and the window ending at 692, the last row ends at 699 and everything
    // moves up by 8, to 691.
    if (bottom + shift > window.bottom() - 1) shift -= bottom + shift - (window.bottom() - 1);
    if (std::abs(shift) > 0.01)
        for (double &c : centers) c += shift;

    QList<BurstChip> placed;
    placed.reserve(n);
    for (int r = 0; r < rowCount; ++r) {
        const RowLayout &row = rows[r];
        const double left = rowLeftForWindow(origin, row, rowCount, r, window);
        const double s = r % 2 == 1 ? 1.0 : -1.0;
        const int m = int(row.items.size());
        double before = 0;
        for (int k = 0; k < m; ++k) {
            const RowItem &item = row.items[k];
            // Spreads the row by 3 per place around its middle (three chips move by -3, 0 and +3)
            // and nudges every second chip by 1.2, up or down depending on the row.
            const QPointF ideal(left + before + item.size.width() / 2 + (k - (m - 1) / 2.0) * 3,
                                centers[r] + s * (k % 2 == 1 ? 1.2 : 0.0));
            before += item.size.width() + kChipGap;
            placed.append(BurstChip{item.index, item.size, ideal, clampBoth(ideal, item.size, window, safe)});
        }
    }
    relaxCountryBurstChips(placed, h, window, safe);

    // Chips were placed in row order; writing by index restores the countries' order. Each index
    // occurs once in the order, so no slot stays empty.
    QList<CountryBurstChipLayout> result(n);
    for (const BurstChip &p : placed) result[p.index] = CountryBurstChipLayout{countries[p.index], p.pos, p.size, p.index == h};
    return result;
}

// Most pairs of a pass are apart: their test reads four numbers from flat arrays, which the loop
// streams through. An overlapping pair is pushed exactly as the chips themselves would be, in the
// same order, so the result is the same as visiting the chips pair by pair.
void country_burst_detail::relaxCountryBurstChips(QList<BurstChip> &chips, int highlighted, const QRectF &window,
                                                  const QRectF &safe) {
    const int count = int(chips.size());
    std::vector<double> x(count), y(count), w(count), hh(count);
    // Clamping into the window and then into the safe rectangle is, per chip and axis, one clamp
    // between the two ends it sends the infinities to (a composition of clamps is monotone, and
    // only compares): computed once here instead of at every push.
    std::vector<double> lx(count), hx(count), ly(count), hy(count);
    BurstChip *const c = chips.data();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < count; ++i) {
        x[i] = c[i].pos.x();
        y[i] = c[i].pos.y();
        w[i] = c[i].size.width();
        hh[i] = c[i].size.height();
        const QPointF low = clampBoth(QPointF(-inf, -inf), c[i].size, window, safe);
        const QPointF high = clampBoth(QPointF(inf, inf), c[i].size, window, safe);
        lx[i] = low.x();
        hx[i] = high.x();
        ly[i] = low.y();
        hy[i] = high.y();
    }
    for (int pass = 0; pass < kRelaxPasses; ++pass) {
        for (int a = 0; a < count; ++a) {
            // Local copies of chip a's position, rewritten with the arrays at each push so that
            // the next b is tested against where a has moved.
            double xa = x[a], ya = y[a];
            const double wa = w[a], ha = hh[a];
            for (int b = a + 1; b < count; ++b) {
                const double dx = x[b] - xa;
                if (std::abs(dx) >= (wa + w[b] + kPairGap) / 2) continue;
                const double dy = y[b] - ya;
                if (std::abs(dy) >= (ha + hh[b] + kPairGap) / 2) continue;
                // A square root and one division: hypot's care for overflow buys nothing at screen sizes.
                const double length = std::sqrt(dx * dx + dy * dy);
                // Coinciding centers have no direction, so they part horizontally; this also
                // avoids dividing by zero.
                const QPointF d = length < 0.001 ? QPointF(1, 0) : QPointF(dx, dy) * (1.0 / length);
                // The earlier chip yields 3.77 and the later one 6.5, so a pair separates by about
                // 10 per push unless a bound stops it.
                const QPointF na = QPointF(xa, ya) - d * (6.5 * 0.58);
                const QPointF nb = QPointF(x[b], y[b]) + d * 6.5;
                xa = x[a] = std::clamp(na.x(), lx[a], hx[a]);
                ya = y[a] = std::clamp(na.y(), ly[a], hy[a]);
                x[b] = std::clamp(nb.x(), lx[b], hx[b]);
                y[b] = std::clamp(nb.y(), ly[b], hy[b]);
            }
        }
        for (int i = 0; i < count; ++i) {
            // Share of the remaining distance recovered in each pass: a chip 10 from its ideal
            // place returns by 1.8, the highlighted one by 2.4, which holds it closer.
            const double pull = c[i].index == highlighted ? 0.24 : 0.18;
            const QPointF p = QPointF(x[i], y[i]);
            const QPointF pulled = clampBoth(p + (c[i].ideal - p) * pull, c[i].size, window, safe);
            x[i] = pulled.x();
            y[i] = pulled.y();
        }
    }
    for (int i = 0; i < count; ++i) c[i].pos = QPointF(x[i], y[i]);
}

} // namespace kavelin::message
