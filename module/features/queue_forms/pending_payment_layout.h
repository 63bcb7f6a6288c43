#pragma once

namespace kavelin::queue_forms {

// The Queue Form dialog's width and its number of card columns for a page of `count` rows, at
// the text scale (at least 1) and within `maxWidth` (the available width less 16).
struct PendingPaymentLayout {
    double width = 0;
    int columns = 1;

    static PendingPaymentLayout forViewport(int count, double textScale, double maxWidth);
    // The width of one card when `available` holds `columns` cards 8 apart.
    static double cardWidth(double available, int columns);
};

} // namespace kavelin::queue_forms
