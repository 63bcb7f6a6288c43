#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>
#include <stdexcept>

// The tolerant readers of the offer backend's loosely typed answers: every value may come as
// text, number, flag, map or list, and none of these throws (except the one malformed JSON text
// element of `ombrevoAsListOfMap`). Numbers keep the integer/real distinction of Json.
namespace kavelin::ombrevo {

// A reply that does not have the shape the client needs (also the arithmetic's reading errors,
// the cache misses and the quick offer's refusals).
class OmbrevoFormatError : public std::runtime_error {
public:
    explicit OmbrevoFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A call the client refuses to make or to keep (another user, another conversation, an expired
// session).
class OmbrevoStateError : public std::runtime_error {
public:
    explicit OmbrevoStateError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Absent (null) → fallback; else the value's text trimmed; empty → fallback.
QString ombrevoAsString(const Json &value, const QString &fallback = {});
// Null → none; a number as is; else its text parsed (integer when it has no fraction).
std::optional<Json> ombrevoAsNumber(const Json &value);
// ombrevoAsNumber as a double.
std::optional<double> ombrevoAsNum(const Json &value);
// Null → fallback; an integer as is; a real rounded half away from zero; else its text as an
// integer ("12.5" and flags give the fallback).
qint64 ombrevoAsInt(const Json &value, qint64 fallback = 0);
// Null → fallback; a flag as is; a number true unless 0; "true"/"1" and "false"/"0" (trimmed,
// any case); else fallback.
bool ombrevoAsBool(const Json &value, bool fallback);
// A map as is; a text beginning with "{" decoded (a failure gives an empty map); else empty.
Json ombrevoAsMap(const Json &value);
// A list as is; a text beginning with "[" decoded when it is a list; else empty.
Json ombrevoAsList(const Json &value);
// Not a list → empty; each element a map (maps as is, "{…}" texts decoded, anything else empty),
// the non-empty ones in order. A "{" text that is not valid JSON throws OmbrevoFormatError.
Json ombrevoAsListOfMap(const Json &value);

// The strict readers of the RPC layer: texts are not decoded.
Json rpcAsMap(const Json &value);
std::optional<Json> rpcAsNum(const Json &value);
std::optional<QString> rpcEmptyToNull(const std::optional<QString> &text);

// A number read back from text: an integer without a point or exponent, else a real.
std::optional<Json> ombrevoParseNumberText(const QString &text);
// The value as a plain number (integer or real), for writing: whole finite values become
// integers so that equal amounts compare equal on the wire.
Json ombrevoNumberJson(double value);

} // namespace kavelin::ombrevo
