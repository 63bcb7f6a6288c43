#pragma once

#include "standin/http_message.h"
#include "standin/row_change.h"

#include "runtime/clock/clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

class QWebSocket;

namespace standin {

class AuthService;
class HttpFront;
class MemoryTables;
class StorageService;
struct TableSpec;

// The local stand-in of the hosted backend: REST (PostgREST), auth (GoTrue), edge functions,
// storage and WebSocket routes on one loopback port. Test and development infrastructure only.
class StandinServer final : public QObject {
    Q_OBJECT
public:
    explicit StandinServer(Clock &clock = Clock::shared(), QObject *parent = nullptr);
    ~StandinServer() override;

    bool listen(quint16 port = 0);
    // Nothing listens any more and open connections are cut (an outage); listen(port) resumes.
    void stop();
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
    // The function's handler now (none when unknown), so that a test can wrap it.
    Handler functionHandler(const QString &name) const { return _functions.value(name); }
    void onTable(const QString &table, Handler handler, const QString &schema = QStringLiteral("public"));
    void onRoute(const QByteArray &method, const QString &path, Handler handler);

    // In-memory tables served with the PostgREST read and write grammar.
    void setTable(const QString &table, Json rows, const QString &schema = QStringLiteral("public"),
                  const QStringList &primaryKey = {QStringLiteral("id")});
    Json tableRows(const QString &table, const QString &schema = QStringLiteral("public")) const;
    // Columns with their defaults, the key, unique constraints and the replica identity of a table.
    void declareTable(const QString &table, const TableSpec &spec, const QString &schema = QStringLiteral("public"));
    // `childTable.foreignKey` references `parentTable.parentKey`, for embedded selects.
    void declareRelation(const QString &childTable, const QString &foreignKey, const QString &parentTable,
                         const QString &schema = QStringLiteral("public"), const QString &parentKey = QStringLiteral("id"));
    MemoryTables &tables() { return *_tables; }

    // Table writes for scripted RPCs and functions: each committed row raises `rowChanged`, which the
    // realtime hub turns into postgres_changes, as the database's replication would.
    // The stored row (defaults filled in), or nothing with the database's refusal in `error`.
    std::optional<Json> insertRow(const QString &table, const Json &row, const QString &schema = QStringLiteral("public"),
                                  QString *error = nullptr);
    // The rows after the change / the rows removed, as an array.
    Json updateRows(const QString &table, const std::function<bool(const Json &row)> &where, const Json &patch,
                    const QString &schema = QStringLiteral("public"));
    Json deleteRows(const QString &table, const std::function<bool(const Json &row)> &where,
                    const QString &schema = QStringLiteral("public"));

    // Everything received, in order (secrets included, for assertions; never printed).
    QList<Request> requests() const { return _requests; }
    QList<Request> requestsTo(const QString &pathPrefix) const;
    void clearRequests() { _requests.clear(); }

    // Auth.
    QString addUser(const QString &email, const QString &password, Json userMetadata = Json::object(),
                    const QString &id = QString());
    void setAccessTokenLifetime(qint64 seconds);
    QString lastOtpFor(const QString &email) const;
    bool verifyAccessToken(const QString &jwt, Json *claims = nullptr) const;
    // The user that /auth/v1/authorize signs in (the first user when empty).
    void setAuthorizeUser(const QString &email);
    AuthService &auth() { return *_auth; }

    // Storage: every bucket exists and is private unless declared public here.
    void setBucketPublic(const QString &bucket, bool isPublic = true);
    // Stores an object as an upsert would (seeding and scripted handlers).
    bool putObject(const QString &bucket, const QString &name, const QByteArray &bytes, const QByteArray &contentType);
    StorageService &storage() { return *_storage; }

    // Realtime authorisation of private channels, as the database's policies on realtime
    // messages decide it: a join of a private topic starting with `prefix` (without
    // "realtime:") is refused unless `allows(topic, user id of the join's token)`. A private
    // topic no guard names is open to any signed-in user.
    using PrivateChannelGuard = std::function<bool(const QString &topic, const QString &userId)>;
    void guardPrivateChannels(const QString &prefix, PrivateChannelGuard allows);
    bool mayJoinPrivateChannel(const QString &topic, const QString &accessToken) const;

    // WebSocket routes: the upgrade request for `path` is handed to `handler`, which owns the socket.
    void onWebSocket(const QString &path, std::function<void(QWebSocket *socket, const Request &upgrade)> handler);

    // A receiver of `rowChanged` that reads the changes of these tables only ("schema.table"),
    // connected before this call: a write to another table is reported only when another
    // receiver is connected (a seed's writes to its other tables then make no changes).
    void markNarrowRowListener(const QStringList &tables);

    // State for local runs: a signed-in agent, the runtime configuration and some workspaces.
    void loadSeed();
    void loadSeed(const QString &agentPassword);

signals:
    // Every request as it arrives, before it is answered (held and dropped ones too).
    void requestReceived(const standin::Request &request);
    // Every committed row change of the in-memory tables, REST and scripted writes alike.
    void rowChanged(const standin::RowChange &change);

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
    QList<std::pair<QString, PrivateChannelGuard>> _privateChannelGuards;
    QHash<QString, Response> _idempotentAnswers; // "rpc:schema.name|key" or "function:name|key": the first answer
    QList<Request> _requests;
    int _narrowRowListeners = 0;
    QSet<QString> _narrowRowTables; // "schema.table"
};

} // namespace standin
