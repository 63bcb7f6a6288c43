#pragma once

#include "standin/http_message.h"

#include "runtime/clock/clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class QWebSocket;

namespace standin {

class AuthService;
class HttpFront;
class MemoryTables;
class StorageService;

// The local stand-in of the hosted backend: REST (PostgREST), auth (GoTrue), edge functions,
// storage and WebSocket routes on one loopback port. Test and development infrastructure only.
class StandinServer final : public QObject {
    Q_OBJECT
public:
    explicit StandinServer(Clock &clock = Clock::shared(), QObject *parent = nullptr);
    ~StandinServer() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QString url() const; // "http://127.0.0.1:<port>"
    Clock &clock() const { return _clock; }

    // The publishable key every request must carry as `apikey` (a setting of this tool).
    QString publishableKey() const { return _publishableKey; }
    void setPublishableKey(const QString &key) { _publishableKey = key; }

    // Scripting, per test. A later registration replaces an earlier one. A route matches its exact
    // path, with method "*" for any method, and is asked before the services behind the gateway.
    void onRpc(const QString &name, Handler handler, const QString &schema = QStringLiteral("public"));
    void onFunction(const QString &name, Handler handler);
    void onTable(const QString &table, Handler handler, const QString &schema = QStringLiteral("public"));
    void onRoute(const QByteArray &method, const QString &path, Handler handler);

    // In-memory tables served with the PostgREST read and write grammar.
    void setTable(const QString &table, const Json &rows, const QString &schema = QStringLiteral("public"),
                  const QStringList &primaryKey = {QStringLiteral("id")});
    Json tableRows(const QString &table, const QString &schema = QStringLiteral("public")) const;
    MemoryTables &tables() { return *_tables; }

    // Everything received, in order (secrets included, for assertions; never printed).
    QList<Request> requests() const { return _requests; }
    QList<Request> requestsTo(const QString &pathPrefix) const;
    void clearRequests() { _requests.clear(); }

    // Auth.
    QString addUser(const QString &email, const QString &password, Json userMetadata = Json::object());
    void setAccessTokenLifetime(qint64 seconds);
    QString lastOtpFor(const QString &email) const;
    bool verifyAccessToken(const QString &jwt, Json *claims = nullptr) const;
    // The user that /auth/v1/authorize signs in (the first user when empty).
    void setAuthorizeUser(const QString &email);
    AuthService &auth() { return *_auth; }

    // Storage: every bucket exists and is private unless declared public here.
    void setBucketPublic(const QString &bucket, bool isPublic = true);
    StorageService &storage() { return *_storage; }

    // WebSocket routes: the upgrade request for `path` is handed to `handler`, which owns the socket.
    void onWebSocket(const QString &path, std::function<void(QWebSocket *socket, const Request &upgrade)> handler);

    // State for local runs: a signed-in agent, the runtime configuration and some workspaces.
    void loadSeed();
    void loadSeed(const QString &agentPassword);

signals:
    // Every request as it arrives, before it is answered (held and dropped ones too).
    void requestReceived(const standin::Request &request);

private:
    Response handle(const Request &request);
    Response route(const Request &request);
    Response handleRest(const Request &request, const QString &rest);
    Response handleRpc(const Request &request, const QString &name);
    Response handleFunction(const Request &request, const QString &name);
    // Calls `handler`, or answers the first result again for a repeated idempotency key.
    Response once(const QString &scope, const QString &idempotencyKey, const Handler &handler, const Request &request);
    std::optional<Response> checkApiKey(const Request &request) const;
    std::optional<Response> checkRestAuthorization(const Request &request) const;
    std::optional<Response> checkUpgrade(const Request &request);
    bool isOpenRoute(const Request &request) const;

    Clock &_clock;
    QString _publishableKey;
    std::unique_ptr<HttpFront> _front;
    std::unique_ptr<MemoryTables> _tables;
    std::unique_ptr<AuthService> _auth;
    std::unique_ptr<StorageService> _storage;
    QHash<QString, Handler> _rpcs;      // "schema.name"
    QHash<QString, Handler> _functions; // name
    QHash<QString, Handler> _tableHandlers; // "schema.table"
    QHash<QString, Handler> _routes;    // "METHOD path"
    QHash<QString, std::function<void(QWebSocket *, const Request &)>> _webSocketRoutes;
    QHash<QString, Response> _idempotentAnswers; // "rpc:schema.name|key" or "function:name|key": the first answer
    QList<Request> _requests;
};

} // namespace standin
