#pragma once

#include <QString>
#include <optional>

namespace kavelin::ombrevo {

// A number an amount field evaluated: `real` once a division or a decimal number took part.
struct OmbrevoArithmeticValue {
    double value = 0;
    bool real = false;
    bool operator==(const OmbrevoArithmeticValue &) const = default;
};

// The value of a small spreadsheet-like expression ("75 800 × 2", "=120000/3", "1,234.50"),
// or none when the text is not one. Never throws; callers apply their own bounds.
std::optional<OmbrevoArithmeticValue> parseOmbrevoArithmetic(const QString &text);

} // namespace kavelin::ombrevo
