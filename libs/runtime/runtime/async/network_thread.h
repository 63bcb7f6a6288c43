#pragma once

class QObject;

// The thread where this program's own sockets do their work when the UI thread must not wait on
// them: connection set-up, TLS, the reads and writes of media checks and fetches. A call queued
// to this object (QMetaObject::invokeMethod, Qt::QueuedConnection) runs there, in the order the
// calls were queued. The thread is started on first use and stopped when the application ends.
QObject &networkThreadContext();
