#pragma once

class QThreadPool;

// The pool for this program's own work off the UI thread: decodes, probes, parses, conversions,
// freeing large pictures. It is kept apart from Qt's global pool, which painting and image
// conversion hand their pieces to and then wait for: on a machine of two cores that pool has two
// threads, and a decode queued there would hold the UI thread's next paint until it ended.
QThreadPool &workPool();
