#pragma once

#include <QCoro/QCoroTask>

// Every asynchronous operation is a coroutine on the UI thread's event loop.
// A task starts eagerly and keeps running when its Task object is dropped.
template<typename T = void>
using Task = QCoro::Task<T>;
