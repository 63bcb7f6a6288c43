#pragma once

#include "runtime/async/shared_completion.h"
#include "supabase/http_answer_reader.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace supabase {

struct HttpRequest;

// One request in flight and its answer, shared by the call that awaits it, the pool that
// queues it and the connection that carries it.
struct HttpExchange {
    HttpExchange(QUrl target, QByteArray method, QByteArray head, QByteArray body, qint64 cap)
        : url(std::move(target)), method(std::move(method)), head(std::move(head)), body(std::move(body)), cap(cap),
          reader(cap, this->method == "HEAD") {}

    QUrl url;
    QByteArray method;
    QByteArray head; // the request line and the headers, as written
    QByteArray body;
    qint64 cap;
    HttpAnswerReader reader;

    bool written = false; // some of the request was handed to a socket
    bool resent = false;  // already moved once to a new connection after a kept one closed
    bool aborted = false;
    bool settled = false;
    QString socketError; // the socket's own error name, when one ended it
    SharedCompletion<void> done;
    // Set by whoever holds the exchange (the pool's queue, then a connection): drops it there.
    std::function<void()> cancel;

    // Only GET and HEAD may go out a second time, when a kept-alive connection closed before
    // any of their answer came: a send the server may already have taken is never repeated.
    bool mayBeResent() const { return method == "GET" || method == "HEAD"; }
};

} // namespace supabase
