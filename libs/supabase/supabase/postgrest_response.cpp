/*
 * Turns HTTP responses of the REST layer into JSON documents, or into exceptions. Each decoder
 * checks the status first and throws postgrestError for anything but 2xx, then treats a blank body
 * as JSON null, and only then parses; a body that does not parse becomes a TransportException of
 * kind invalidAnswer. The two answer decoders finish with rowsOf, which narrows the view to the
 * rows the caller asked for.
 */
#include "supabase/postgrest_response.h"

#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_async.h"

namespace supabase {

namespace {

constexpr qsizetype kMaxPostgrestErrorBytes = 64 * 1024;

// Error fields are not always texts: a null becomes an empty string, and an object in details is
// kept as its JSON.
QString textOf(json::View value) {
    if (value.isNull()) return {};
    if (value.isString()) return value.string();
    return QString::fromUtf8(json::dump(value));
}

// Raised on this side after a successful response, so the status is set to 406 here and not taken
// from the response.
PostgrestException rowCountError(qsizetype rows) {
    return PostgrestException(QStringLiteral("PGRST116"),
                              QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                              QStringLiteral("The result contains %1 rows").arg(rows), {}, 406);
}

} // namespace

PostgrestException postgrestError(const HttpResponse &response) {
    // An error body is a small object; a larger or deeper one is no error body of the REST layer.
    const json::DocumentResult read = json::readDocument(response.body, json::ParseLimits::ofSize(kMaxPostgrestErrorBytes));
    const json::View body = read.root();
    // One of the two keys is enough to recognise an error body; other JSON objects fall through to
    // the reason phrase.
    if (body.isObject() && (body.contains("message") || body.contains("code"))) {
        return PostgrestException(textOf(body["code"]), textOf(body["message"]), textOf(body["details"]),
                                  textOf(body["hint"]), response.status);
    }
    // Never the body itself: a proxy's HTML page is no message to show or log.
    QString message = response.reasonPhrase.left(200);
    // Without a reason phrase the status stands in, as in "HTTP 502".
    if (message.isEmpty()) message = QStringLiteral("HTTP %1").arg(response.status);
    return PostgrestException({}, message, {}, {}, response.status);
}

namespace {

// Blank space alone counts as no body, so such an answer reads as null and not as a parse failure.
bool hasBody(const HttpResponse &response) {
    return !response.body.trimmed().isEmpty();
}

// The body was already capped while it was read; the depth is checked by the reader.
json::ParseLimits bodyLimits(const HttpResponse &response) {
    return json::ParseLimits::ofSize(response.body.size());
}

[[noreturn]] void throwUnreadable(json::ParseFailure failure) {
    throw TransportException(QStringLiteral("answer is not readable JSON (%1)")
                                 .arg(QString::fromLatin1(json::parseFailureName(failure))),
                             TransportException::Kind::invalidAnswer);
}

[[noreturn]] void refuseWideRow() {
    debuglog::write(QStringLiteral("[Supabase]"), QStringLiteral("answer refused: a row wider than any table's"),
                    {{QStringLiteral("columns"), QString::number(kMaxRowColumns)}});
    throw TransportException(QStringLiteral("answer is not rows (a row of more than %1 columns)").arg(kMaxRowColumns),
                             TransportException::Kind::invalidAnswer);
}

// The null a maybeSingle read of no row answers, of a document that lives as long as the process.
json::View nullView() {
    // Static because the view returned points into this document; a local one would be gone before
    // the caller reads it.
    static const json::Document null = json::readDocumentOrThrow(QByteArrayLiteral("null"));
    return null.root();
}

} // namespace

Task<json::Document> decodeDocumentAsync(HttpResponse response) {
    if (!response.ok()) throw postgrestError(response);
    json::DocumentResult read;
    if (hasBody(response)) read = co_await json::readDocumentAsync(response.body, bodyLimits(response));
    else read = json::readDocument(QByteArrayLiteral("null"));
    if (!read) throwUnreadable(read.failure);
    co_return std::move(*read.document);
}

Task<json::BoundedDocument> decodeBoundedDocumentAsync(HttpResponse response, std::vector<json::ListBound> bounds) {
    if (!response.ok()) throw postgrestError(response);
    if (!hasBody(response)) {
        // No list arrived, so every bound reports a count of zero.
        for (json::ListBound &bound : bounds) bound.sent = 0;
        co_return json::BoundedDocument{json::readDocumentOrThrow(QByteArrayLiteral("null")), std::move(bounds)};
    }
    // Taken before the body is moved away below; afterwards its size would no longer be that of
    // the answer.
    const json::ParseLimits limits = bodyLimits(response);
    // The body moves into the reading: blanked where it lies, never copied.
    json::BoundedDocumentResult read = co_await json::readBoundedDocumentAsync(std::move(response.body), std::move(bounds), limits);
    if (!read.read) throwUnreadable(read.read.failure);
    co_return json::BoundedDocument{std::move(*read.read.document), std::move(read.bounds)};
}

// RowsMode::all returns the value untouched. Otherwise an array of one row gives that row, and an
// empty one gives null for maybeSingle and an error for single. Two or more rows are an error in
// both modes. A value that is no array passes as it is, except null under single, which counts as
// no row.
json::View rowsOf(json::View value, RowsMode mode) {
    if (mode == RowsMode::all || !value.isArray()) {
        if (mode == RowsMode::single && value.isNull()) throw rowCountError(0);
        return value;
    }
    const auto rows = qsizetype(value.size());
    if (rows == 1) return *value.items().begin();
    if (rows == 0 && mode == RowsMode::maybeSingle) return nullView();
    throw rowCountError(rows);
}

Task<Answer> decodeAnswerAsync(HttpResponse response, RowsMode mode) {
    Answer answer(co_await decodeDocumentAsync(std::move(response)));
    answer.value = rowsOf(answer.value, mode);
    co_return answer;
}

// Unlike decodeAnswerAsync this expects table rows: the reader is given kMaxRowColumns, and a
// wider row refuses the whole answer.
Task<Answer> decodeTableAnswerAsync(HttpResponse response, RowsMode mode) {
    if (!response.ok()) throw postgrestError(response);
    if (!hasBody(response)) {
        Answer none(json::readDocumentOrThrow(QByteArrayLiteral("null")));
        // A blank body still goes through rowsOf, so single throws the error for 0 rows while the
        // other modes answer null.
        none.value = rowsOf(none.value, mode);
        co_return none;
    }
    const json::ParseLimits limits = bodyLimits(response);
    json::RowsDocumentResult rows = co_await json::readRowsDocumentAsync(std::move(response.body), kMaxRowColumns, limits);
    // Checked before the general failure, so that a wide row is logged and reported as such and
    // not as unreadable JSON.
    if (rows.tooWide) refuseWideRow();
    if (!rows.read) throwUnreadable(rows.read.failure);
    Answer answer(std::move(*rows.read.document));
    answer.value = rowsOf(answer.value, mode);
    co_return answer;
}

std::optional<qint64> contentRangeTotal(const QByteArray &contentRange) {
    const qsizetype slash = contentRange.lastIndexOf('/');
    if (slash < 0) return std::nullopt;
    bool ok = false;
    const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return total;
}

} // namespace supabase
