/*
 * Matches requests to connections, origin by origin. A submitted request goes to an idle
 * connection, a new one or the origin's queue, and each connection reports back through ended()
 * when its exchange settles or it closes. That report drives the rest: the connection gets the
 * next queued request, is parked as idle, or is dropped so that its slot can go to a waiting
 * request. The idle, busy and waiting lists must therefore be up to date before a connection is
 * run or closed, since either call can come back into ended() before it returns.
 */
#include "supabase/http_connection_pool.h"

#include "supabase/http_exchange.h"

#include <algorithm>

namespace supabase {

HttpConnectionPool::~HttpConnectionPool() {
    // Children go with the pool; none may tell it anything on the way.
    const QList<HttpConnection *> connections = findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(connections);
}

// The port is always written out, so https with no port and https with port 443 give the same key
// and share connections.
QString HttpConnectionPool::originKey(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
           + QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

void HttpConnectionPool::submit(std::shared_ptr<HttpExchange> exchange) {
    const QString key = originKey(exchange->url);
    Origin &origin = _origins[key];
    while (!origin.idle.isEmpty()) {
        // Taken off the list before it is judged: close() calls ended() at once, which then finds
        // nothing left to remove from idle.
        HttpConnection *connection = origin.idle.takeLast();
        if (!connection->isReusable()) {
            connection->close(); // told back as closed, which lets it go
            continue;
        }
        origin.busy.append(connection);
        connection->run(std::move(exchange));
        return;
    }
    if (origin.busy.size() < kConnectionsPerOrigin) {
        startOnNewConnection(origin, key, std::move(exchange));
        return;
    }
    wait(origin, key, std::move(exchange), false);
}

void HttpConnectionPool::wait(Origin &origin, const QString &key, std::shared_ptr<HttpExchange> exchange, bool first) {
    // Weak because the exchange owns this hook: a strong reference would make the exchange keep
    // itself alive. While it waits, the queue holds the strong one.
    std::weak_ptr<HttpExchange> weak = exchange;
    exchange->cancel = [this, key, weak]() {
        const std::shared_ptr<HttpExchange> waiting = weak.lock();
        if (!waiting) return;
        auto &queue = _origins[key].waiting;
        queue.erase(std::remove(queue.begin(), queue.end(), waiting), queue.end());
        waiting->aborted = true;
        waiting->settled = true;
        waiting->cancel = nullptr;
        // Completed from the event loop, so that the awaiting coroutine does not resume inside the
        // abort that called this hook.
        QMetaObject::invokeMethod(this, [waiting]() { waiting->done.complete(); }, Qt::QueuedConnection);
    };
    if (first) origin.waiting.push_front(std::move(exchange));
    else origin.waiting.push_back(std::move(exchange));
}

void HttpConnectionPool::startOnNewConnection(Origin &origin, const QString &key,
                                              std::shared_ptr<HttpExchange> exchange) {
    QUrl url;
    url.setScheme(exchange->url.scheme().toLower());
    url.setHost(exchange->url.host());
    url.setPort(exchange->url.port());
    auto *connection = new HttpConnection(
        url,
        [this, key](HttpConnection *c, HttpConnection::End end, std::shared_ptr<HttpExchange> resend) {
            ended(key, c, end, std::move(resend));
        },
        this);
    // Listed as busy before run(): where TLS is not supported, run() fails and reaches ended()
    // before returning, and ended() must find the connection here to free its slot.
    origin.busy.append(connection);
    connection->run(std::move(exchange));
}

void HttpConnectionPool::ended(const QString &key, HttpConnection *connection, HttpConnection::End end,
                               std::shared_ptr<HttpExchange> resend) {
    Origin &origin = _origins[key];
    if (end == HttpConnection::End::kept) {
        // The connection stays in busy, as it goes straight on to the next request. The queue's
        // cancel hook is cleared because the exchange has left the queue; run() installs the
        // connection's own.
        if (!origin.waiting.empty()) {
            std::shared_ptr<HttpExchange> next = std::move(origin.waiting.front());
            origin.waiting.pop_front();
            next->cancel = nullptr;
            connection->run(std::move(next));
            return;
        }
        origin.busy.removeOne(connection);
        origin.idle.append(connection);
        if (origin.idle.size() > kConnectionsPerOrigin) origin.idle.front()->close();
        return;
    }
    if (!origin.busy.removeOne(connection)) origin.idle.removeOne(connection);
    // The connection is still running the call that led here, so it can only be deleted later.
    connection->deleteLater();
    // A request moved off a kept connection that closed goes first, on a new one.
    if (resend) {
        if (origin.busy.size() < kConnectionsPerOrigin) startOnNewConnection(origin, key, std::move(resend));
        else wait(origin, key, std::move(resend), true);
    }
    startWaiting(origin, key);
}

void HttpConnectionPool::startWaiting(Origin &origin, const QString &key) {
    while (!origin.waiting.empty() && origin.busy.size() < kConnectionsPerOrigin) {
        std::shared_ptr<HttpExchange> next = std::move(origin.waiting.front());
        origin.waiting.pop_front();
        next->cancel = nullptr;
        startOnNewConnection(origin, key, std::move(next));
    }
}

} // namespace supabase
