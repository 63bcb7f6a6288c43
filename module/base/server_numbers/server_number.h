#pragma once

#include "runtime/json/json_document.h"

#include <QString>
#include <QtGlobal>
#include <limits>
#include <optional>

// The one way a number read from outside (a server answer, a stored file, a typed field)
// becomes a count, a size or an amount: finite, in the range the caller can hold, or refused.
// A refusal is "nothing"; each reader turns it into its own typed failure, so an impossible
// number fails the read instead of wrapping or reaching undefined behaviour.
namespace kavelin::utils {

// The largest amount in FCFA any record takes (a trillion): past it a price is no price.
inline constexpr double kMaxAmountFcfa = 1e12;

// A number truncated toward zero (a JSON integer as it is) when it lies within
// [minimum, maximum]; nothing for other kinds, NaN, infinities and numbers out of range.
std::optional<qint64> checkedInteger(json::View value, qint64 minimum, qint64 maximum);

// checkedInteger() within what an int holds, from `minimum` (0 by default: a count or a size).
std::optional<int> checkedInt(json::View value, int minimum = 0, int maximum = std::numeric_limits<int>::max());

// A double that is finite and within [minimum, maximum], truncated to an integer of that range.
std::optional<qint64> checkedIntegerOfReal(double value, qint64 minimum, qint64 maximum);

// An amount in FCFA as a price can be: finite, not negative, at most kMaxAmountFcfa.
bool isPossibleAmount(double fcfa);
// A JSON number that isPossibleAmount(); nothing for other kinds and impossible amounts.
std::optional<double> checkedAmount(json::View value);

} // namespace kavelin::utils
