/*
 * Sizes a card grid: the row count gives a wished number of columns, which the permitted width
 * then limits.
 */
#include "queue_forms/pending_payment_layout.h"

#include <algorithm>
#include <cmath>

namespace kavelin::queue_forms {

PendingPaymentLayout PendingPaymentLayout::forViewport(int count, double textScale, double maxWidth) {
    const double s = std::max(1.0, textScale);
    const int wanted = count == 1 || count == 2 ? count : count <= 0 ? 1 : std::min(8, (count + 1) / 2);
    const double minimum = count > 1 ? 500 : 360;
    PendingPaymentLayout layout;
    layout.width = std::min(maxWidth, std::max(minimum, 280 * s * wanted + 8.0 * (wanted - 1) + 28));
    // At scale 1, five rows want 3 columns and a width of 884. A `maxWidth` of 700 gives (700 - 28
    // + 8) / 268 = 2.5, so 2 columns.
    const int fitting = std::max(1, int(std::floor((layout.width - 28 + 8) / (260 * s + 8))));
    layout.columns = std::min(wanted, fitting);
    return layout;
}

double PendingPaymentLayout::cardWidth(double available, int columns) {
    const int n = std::max(1, columns);
    return (available - 8.0 * (n - 1)) / n;
}

} // namespace kavelin::queue_forms
