#pragma once

#include "runtime/json/json.h"

namespace json {

// nlohmann's own parser under the bounds of read(): what read() falls back on for the texts its
// fast parser refuses (so that every refusal, and every rare spelling the fast parser does not
// take, such as integers past 64 bits or a leading byte-order mark, ends as it always did), and
// the reference the fuzz target holds read() to. Linear too, through the object index.
ParseResult readByReference(const QByteArray &utf8, ParseLimits limits = {});

} // namespace json
