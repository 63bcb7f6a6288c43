#pragma once

#include "runtime/async/work_pool.h"

#include <QObject>
#include <QThreadPool>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>

// Awaits `work` run once on a pool thread (a parse, a digest, a durable copy: plain data in,
// plain data out), then resumes the awaiting coroutine through the event loop of the thread
// that awaited; what the work threw is rethrown there. The work must not touch objects of the
// awaiting thread.
template<typename T>
class OffThread {
public:
    explicit OffThread(std::function<T()> work) : _work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        auto *home = new QObject; // lives in the awaiting thread: the queued call runs there
        workPool().start([this, awaiting, home] {
            try {
                _result.emplace(_work());
            } catch (...) {
                _error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                home,
                [awaiting, home] {
                    delete home;
                    awaiting.resume();
                },
                Qt::QueuedConnection);
        });
    }
    T await_resume() {
        if (_error) std::rethrow_exception(_error);
        return std::move(*_result);
    }

private:
    std::function<T()> _work;
    std::optional<T> _result;
    std::exception_ptr _error;
};
