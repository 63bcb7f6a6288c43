/*
 * Reads JSON texts without stalling the awaiting thread. Each reader takes the same fork: a short
 * text, or one over the byte limit, goes straight to the synchronous code, and the rest is moved
 * into an OffThread job and awaited. The row variants measure the widest row before parsing, and
 * the bounded variant blanks list items first. The only state these calls share here is a counter
 * of worker reads.
 */
#include "runtime/json/json_async.h"

#include "runtime/async/off_thread.h"
#include "runtime/json/json_row_width.h"

#include <atomic>
#include <coroutine>

namespace json {

namespace {

// Relaxed order is enough, as this is a bare count and no other data is published through it.
std::atomic<int> offThreadReads{0};

} // namespace

Task<ParseResult> readAsync(QByteArray utf8, ParseLimits limits) {
    // A text over the limit is refused on its size alone, so a worker would gain nothing. With the
    // default limits, 262143 bytes are read here and 262144 on a worker.
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return read(utf8, limits);
    OffThread<ParseResult> reading([utf8 = std::move(utf8), limits]() {
        offThreadReads.fetch_add(1, std::memory_order_relaxed);
        return read(utf8, limits);
    });
    co_return co_await std::move(reading);
}

namespace {

RowsResult readRows(const QByteArray &utf8, std::size_t maxRowMembers, ParseLimits limits) {
    RowsResult result;
    // An oversized text skips the scan and leaves the refusal to read(). When tooWide is set, read
    // holds no value and its failure is just the default, so callers must look at tooWide first.
    result.tooWide = utf8.size() <= limits.maxBytes && widestRow(utf8, maxRowMembers, limits.maxDepth) > maxRowMembers;
    if (!result.tooWide) result.read = read(utf8, limits);
    return result;
}

} // namespace

Task<RowsResult> readRowsAsync(QByteArray utf8, std::size_t maxRowMembers, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return readRows(utf8, maxRowMembers, limits);
    OffThread<RowsResult> reading([utf8 = std::move(utf8), maxRowMembers, limits]() {
        offThreadReads.fetch_add(1, std::memory_order_relaxed);
        return readRows(utf8, maxRowMembers, limits);
    });
    co_return co_await std::move(reading);
}

Task<DocumentResult> readDocumentAsync(QByteArray utf8, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return readDocument(utf8, limits);
    OffThread<DocumentResult> reading([utf8 = std::move(utf8), limits]() {
        offThreadReads.fetch_add(1, std::memory_order_relaxed);
        return readDocument(utf8, limits);
    });
    co_return co_await std::move(reading);
}

namespace {

RowsDocumentResult readRowsDocument(const QByteArray &utf8, std::size_t maxRowMembers, ParseLimits limits) {
    RowsDocumentResult result;
    // The limit itself is allowed: with maxRowMembers at 50, a row of 50 members is read and one
    // of 51 is refused.
    result.tooWide = utf8.size() <= limits.maxBytes && widestRow(utf8, maxRowMembers, limits.maxDepth) > maxRowMembers;
    if (!result.tooWide) result.read = readDocument(utf8, limits);
    return result;
}

} // namespace

Task<RowsDocumentResult> readRowsDocumentAsync(QByteArray utf8, std::size_t maxRowMembers, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return readRowsDocument(utf8, maxRowMembers, limits);
    OffThread<RowsDocumentResult> reading([utf8 = std::move(utf8), maxRowMembers, limits]() {
        offThreadReads.fetch_add(1, std::memory_order_relaxed);
        return readRowsDocument(utf8, maxRowMembers, limits);
    });
    co_return co_await std::move(reading);
}

namespace {

// What the document reader may read past a text's end (simdjson's padding).
constexpr qsizetype kReaderPadding = 64;

// Takes the text by mutable reference because blanking and reserving change it in place.
BoundedDocumentResult readBounded(QByteArray &utf8, std::vector<ListBound> bounds, ParseLimits limits) {
    BoundedDocumentResult result;
    // Blanking must come before the parse, or the items past a bound would be read after all.
    if (utf8.size() <= limits.maxBytes) leaveItemsUnread(utf8, bounds, limits.maxDepth);
    // The reader needs room past the text's end; a text without it would be copied whole.
    if (utf8.data_ptr().freeSpaceAtEnd() < kReaderPadding) utf8.reserve(utf8.size() + kReaderPadding);
    result.read = readDocument(utf8, limits);
    result.bounds = std::move(bounds);
    return result;
}

} // namespace

Task<BoundedDocumentResult> readBoundedDocumentAsync(QByteArray utf8, std::vector<ListBound> bounds, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return readBounded(utf8, std::move(bounds), limits);
    // The text is blanked where it lies: held by the work alone, it is not copied.
    auto text = std::make_shared<QByteArray>(std::move(utf8));
    // The parameter lives in the coroutine's frame across the await, so it is emptied to leave the
    // job as holder. A second reference would make the first write detach and copy the text.
    utf8 = QByteArray();
    OffThread<BoundedDocumentResult> reading([text, bounds = std::move(bounds), limits]() mutable {
        offThreadReads.fetch_add(1, std::memory_order_relaxed);
        BoundedDocumentResult result = readBounded(*text, std::move(bounds), limits);
        *text = QByteArray(); // the text goes with the read, not when the awaiting thread drops the work
        return result;
    });
    co_return co_await std::move(reading);
}

int textsReadOffThread() {
    // Counts reads as they start, so refused texts are included.
    return offThreadReads.load(std::memory_order_relaxed);
}

} // namespace json
