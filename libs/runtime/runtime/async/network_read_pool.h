#pragma once

class QThreadPool;

// The pool for work that waits on a network (a media read from a server). It is kept apart from
// Qt's global pool, which painting and image conversion on the UI thread hand work to and wait
// for: a read that stalls on a slow server must never hold a thread they need. Bounded, so
// stalled reads cannot pile up threads either; a read queued behind them waits its turn.
QThreadPool &networkReadPool();
