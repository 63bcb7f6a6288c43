#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_list_bound.h"

namespace json {

// From this size on a text is read on a worker thread: a 256 KB answer takes the fast reader
// about a millisecond on an idle machine, several under load, and larger ones grow from there.
inline constexpr qsizetype kOffThreadFrom = 256 * 1024;

// read(), on a thread of the global pool when the text has kOffThreadFrom bytes or more, so that
// the calling (UI) thread keeps its frames while a large answer is decoded; the result comes
// back on the calling thread, whose event loop must run. Smaller texts are read at once.
Task<ParseResult> readAsync(QByteArray utf8, ParseLimits limits = {});
// readAsync() of a table's answer: a text one of whose rows (json::widestRow) has more than
// `maxRowMembers` members is refused (tooWide) before any value is made of it, on the thread
// that would have read it.
struct RowsResult {
    ParseResult read;
    bool tooWide = false;
};
Task<RowsResult> readRowsAsync(QByteArray utf8, std::size_t maxRowMembers, ParseLimits limits = {});
// readDocument(), the same way.
Task<DocumentResult> readDocumentAsync(QByteArray utf8, ParseLimits limits = {});
// readDocumentAsync() of a table's answer, refused as readRowsAsync refuses it.
struct RowsDocumentResult {
    DocumentResult read;
    bool tooWide = false;
};
Task<RowsDocumentResult> readRowsDocumentAsync(QByteArray utf8, std::size_t maxRowMembers, ParseLimits limits = {});

// readDocument() after leaveItemsUnread(), the two on the same thread as readDocumentAsync
// would read: a list's items past its bound are never read, however long the text.
struct BoundedDocumentResult {
    DocumentResult read;
    std::vector<ListBound> bounds;
};
Task<BoundedDocumentResult> readBoundedDocumentAsync(QByteArray utf8, std::vector<ListBound> bounds, ParseLimits limits = {});

// How many texts the two above have read on a worker thread since the process started.
int textsReadOffThread();

} // namespace json
