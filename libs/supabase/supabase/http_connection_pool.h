#pragma once

#include "supabase/http_connection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>

namespace supabase {

struct HttpExchange;

// The kept-alive connections of one transport, per origin (scheme, host, port): a request
// takes an idle one that is still sound, else opens one while fewer than
// kConnectionsPerOrigin are in use, else waits its turn. Everything runs on the thread that
// made the pool.
class HttpConnectionPool final : public QObject {
public:
    static constexpr int kConnectionsPerOrigin = 6;

    HttpConnectionPool() = default;
    ~HttpConnectionPool() override;

    void submit(std::shared_ptr<HttpExchange> exchange);

private:
    struct Origin {
        QList<HttpConnection *> idle; // the most recently used last
        QList<HttpConnection *> busy; // connecting or carrying an exchange
        std::deque<std::shared_ptr<HttpExchange>> waiting;
    };

    static QString originKey(const QUrl &url);
    void startOnNewConnection(Origin &origin, const QString &key, std::shared_ptr<HttpExchange> exchange);
    void ended(const QString &key, HttpConnection *connection, HttpConnection::End end,
               std::shared_ptr<HttpExchange> resend);
    void wait(Origin &origin, const QString &key, std::shared_ptr<HttpExchange> exchange, bool first);
    void startWaiting(Origin &origin, const QString &key);

    QHash<QString, Origin> _origins;
};

} // namespace supabase
