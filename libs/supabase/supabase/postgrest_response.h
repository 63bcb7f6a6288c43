#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_list_bound.h"
#include "supabase/answer.h"
#include "supabase/errors.h"
#include "supabase/http_transport.h"

#include <optional>

namespace supabase {

enum class RowsMode { all, single, maybeSingle };

// The REST layer's error body {code, message, details, hint}; a body of another shape keeps the
// status and the reason phrase ("HTTP <status>" without one), never the body's text.
PostgrestException postgrestError(const HttpResponse &response);

// What a result row of the database holds at most (its limit on a select's target list).
inline constexpr std::size_t kMaxRowColumns = 1664;
// The part of an answer a rows mode asks for, as the REST layer shapes it: an array's one row
// (single and maybeSingle), null for none (maybeSingle), PGRST116 otherwise (the REST layer's
// refusal of zero or several rows); any other value as it is (null failing a single read).
json::View rowsOf(json::View value, RowsMode mode);
// The body of a 2xx answer read in place into a document (an empty body reads as null), a large
// one on a worker thread so that the awaiting (UI) thread keeps its frames, shaped by rowsOf.
// Throws PostgrestException on a non-2xx answer, TransportException (invalidAnswer) on a body
// that is not JSON or nests too deeply.
Task<Answer> decodeAnswerAsync(HttpResponse response, RowsMode mode);
// The same for a table's answer: a row with more members than a result row can have columns is
// no row, and refuses the answer (invalidAnswer) before it is read.
Task<Answer> decodeTableAnswerAsync(HttpResponse response, RowsMode mode);
// The body of a 2xx answer as sent, read in place into a document (an empty body reads as
// null), a large one on a worker thread. Throws as decodeAnswerAsync.
Task<json::Document> decodeDocumentAsync(HttpResponse response);

// The same, each bound's list read no further than its items (json::leaveItemsUnread), the
// bounds given back with what the answer held.
Task<json::BoundedDocument> decodeBoundedDocumentAsync(HttpResponse response, std::vector<json::ListBound> bounds);

// The total of "Content-Range: 0-9/42" (or "*/0"); nothing when the total is "*" or absent.
std::optional<qint64> contentRangeTotal(const QByteArray &contentRange);

} // namespace supabase
