/*
 * Answers HTTP and WebSocket requests on a loopback port the way the hosted backend would, from
 * registered handlers and in-memory services. HttpFront passes plain requests to handle() and
 * upgrades to checkUpgrade(); both record the request, signal it and check the API key before
 * looking for a route. route() tries scripted routes first, then hands the rest of the path to the
 * REST, function, auth, storage or map code. Writes with an idempotency key go through once(),
 * which can replay an earlier answer. Row changes in the tables come back as the rowChanged
 * signal.
 */
#include "standin/standin_server.h"

#include "standin/auth_service.h"
#include "standin/backend_schema.h"
#include "standin/http_front.h"
#include "standin/map_tiles.h"
#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"
#include "standin/seed.h"
#include "standin/storage_service.h"

#include "runtime/clock/clock.h"

#include <QMetaMethod>
#include <QWebSocket>

namespace standin {
namespace {

const QString restPrefix = QStringLiteral("/rest/v1/");
const QString authPrefix = QStringLiteral("/auth/v1/");
const QString functionsPrefix = QStringLiteral("/functions/v1/");
const QString storagePrefix = QStringLiteral("/storage/v1/");

// Registration and lookup must both build names here, for example "chat.messages", or a handler is
// not found.
QString key(const QString &schema, const QString &name) {
    return schema + QLatin1Char('.') + name;
}

// The value that makes a write idempotent, when the caller sent one.
QString idempotencyKey(const Json &params) {
    if (!params.is_object()) return {};
    // The order is the precedence: the first field with a usable value wins. An empty string falls
    // through to the next field, and the integer 7 gives the same key as the text "7".
    for (const char *field : {"p_idempotency_key", "p_client_message_id", "client_message_id"}) {
        const Json &value = json::member(params, field);
        if (value.is_string() && !value.get<std::string>().empty()) return json::string(value);
        if (value.is_number_integer()) return QString::number(value.get<qint64>());
    }
    return {};
}

// The names serve only the error text for an unknown function; anything but an object gives an
// empty list, which selects the hint without parameters.
QString functionArguments(const Json &params) {
    QStringList names;
    if (params.is_object())
        for (auto it = params.begin(); it != params.end(); ++it) names.append(QString::fromStdString(it.key()));
    return names.join(QStringLiteral(", "));
}

} // namespace

// The storage service takes a reference to the auth service, so _auth must stay declared before
// _storage in the class. The front is created last because its callbacks reach into the other
// members.
StandinServer::StandinServer(Clock &clock, QObject *parent)
    : QObject(parent), _clock(clock), _publishableKey(QStringLiteral("sb_publishable_local_standin")),
      _tables(std::make_unique<MemoryTables>(clock)), _auth(std::make_unique<AuthService>(clock)),
      _storage(std::make_unique<StorageService>(clock, *_auth)) {
    _tables->setChangeListener([this](const RowChange &change) { emit rowChanged(change); });
    // Tells the tables whether a change is worth reporting. With one receiver that is narrow, only
    // its declared tables count; with two receivers and one narrow, the other may read anything,
    // so every table counts. The signature given to SIGNAL needs the namespace, because
    // receivers() matches it as text against the declared signal.
    _tables->setChangeHeard([this](const QString &schema, const QString &table) {
        static const QMetaMethod signal = QMetaMethod::fromSignal(&StandinServer::rowChanged);
        if (!isSignalConnected(signal)) return false;
        if (_narrowRowListeners == 0) return true;
        return receivers(SIGNAL(rowChanged(standin::RowChange))) > _narrowRowListeners
            || _narrowRowTables.contains(schema + QLatin1Char('.') + table);
    });
    // The backend's tables have their columns before any row is seeded.
    _tables->setSchema(backendSchema());
    _front = std::make_unique<HttpFront>(
        clock, [this](const Request &request) { return handle(request); },
        [this](const Request &request) { return checkUpgrade(request); },
        [this](QWebSocket *socket, const Request &upgrade) {
            // An unknown path yields an empty function. The handler takes ownership of the socket,
            // so without one it is closed and deleted here.
            const auto handler = _webSocketRoutes.value(upgrade.path);
            if (handler) {
                handler(socket, upgrade);
            } else {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
                socket->deleteLater();
            }
        });
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
StandinServer::~StandinServer() = default;

bool StandinServer::listen(quint16 port) {
    if (!_front->listen(port)) return false;
    // The issuer contains the port, which with a requested port of 0 is settled only by listening.
    // Listening again after stop() therefore sets it anew.
    _auth->setIssuer(url() + QStringLiteral("/auth/v1"));
    return true;
}

void StandinServer::stop() {
    _front->stop();
}

quint16 StandinServer::port() const {
    return _front->port();
}

QString StandinServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void StandinServer::onRpc(const QString &name, Handler handler, const QString &schema) {
    _rpcs.insert(key(schema, name), std::move(handler));
}

void StandinServer::onFunction(const QString &name, Handler handler) {
    _functions.insert(name, std::move(handler));
}

void StandinServer::onTable(const QString &table, Handler handler, const QString &schema) {
    _tableHandlers.insert(key(schema, table), std::move(handler));
}

void StandinServer::onRoute(const QByteArray &method, const QString &path, Handler handler) {
    // The method is upper-cased to match the request's, giving keys such as "GET /health" or "*
    // /health"; route() builds the same form.
    _routes.insert(QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path, std::move(handler));
}

void StandinServer::setTable(const QString &table, Json rows, const QString &schema,
                             const QStringList &primaryKey) {
    _tables->set(schema, table, std::move(rows), primaryKey);
}

Json StandinServer::tableRows(const QString &table, const QString &schema) const {
    return _tables->rows(schema, table);
}

void StandinServer::declareTable(const QString &table, const TableSpec &spec, const QString &schema) {
    _tables->declare(schema, table, spec);
}

void StandinServer::declareRelation(const QString &childTable, const QString &foreignKey, const QString &parentTable,
                                    const QString &schema, const QString &parentKey) {
    _tables->declareRelation(schema, childTable, foreignKey, parentTable, parentKey);
}

std::optional<Json> StandinServer::insertRow(const QString &table, const Json &row, const QString &schema, QString *error) {
    return _tables->insert(schema, table, row, error);
}

Json StandinServer::updateRows(const QString &table, const std::function<bool(const Json &)> &where, const Json &patch,
                               const QString &schema) {
    return _tables->update(schema, table, where, patch);
}

Json StandinServer::deleteRows(const QString &table, const std::function<bool(const Json &)> &where,
                               const QString &schema) {
    return _tables->remove(schema, table, where);
}

QList<Request> StandinServer::requestsTo(const QString &pathPrefix) const {
    QList<Request> matching;
    for (const Request &request : _requests)
        if (request.path.startsWith(pathPrefix)) matching.append(request);
    return matching;
}

QString StandinServer::addUser(const QString &email, const QString &password, Json userMetadata, const QString &id) {
    return _auth->addUser(email, password, std::move(userMetadata), id);
}

void StandinServer::setAccessTokenLifetime(qint64 seconds) {
    _auth->setAccessTokenLifetime(seconds);
}

QString StandinServer::lastOtpFor(const QString &email) const {
    return _auth->lastOtpFor(email);
}

void StandinServer::guardPrivateChannels(const QString &prefix, PrivateChannelGuard allows) {
    // Guards add up instead of replacing each other: a topic that matches several prefixes needs
    // the consent of each.
    _privateChannelGuards.append({prefix, std::move(allows)});
}

bool StandinServer::mayJoinPrivateChannel(const QString &topic, const QString &accessToken) const {
    // Guards see the bare name: "realtime:room:1" is checked as "room:1", the prefix being 9
    // characters long.
    const QString name = topic.startsWith(QLatin1String("realtime:")) ? topic.mid(9) : topic;
    Json claims;
    if (!verifyAccessToken(accessToken, &claims)) return false;
    const QString userId = json::string(json::member(claims, "sub"));
    for (const auto &[prefix, allows] : _privateChannelGuards)
        if (name.startsWith(prefix) && !allows(name, userId)) return false;
    // A valid token without a user id in its "sub" claim is refused even when no guard matches the
    // topic.
    return !userId.isEmpty();
}

bool StandinServer::verifyAccessToken(const QString &jwt, Json *claims) const {
    return _auth->verifyAccessToken(jwt, claims);
}

void StandinServer::setAuthorizeUser(const QString &email) {
    _auth->setAuthorizeUser(email);
}

void StandinServer::setBucketPublic(const QString &bucket, bool isPublic) {
    _storage->setBucketPublic(bucket, isPublic);
}

bool StandinServer::putObject(const QString &bucket, const QString &name, const QByteArray &bytes,
                              const QByteArray &contentType) {
    return _storage->put(bucket, name, bytes, contentType);
}

void StandinServer::onWebSocket(const QString &path, std::function<void(QWebSocket *, const Request &)> handler) {
    _webSocketRoutes.insert(path, std::move(handler));
}

void StandinServer::markNarrowRowListener(const QStringList &tables) {
    // The count is compared with the number of connected receivers, so call this once for each
    // narrow receiver; several may share a table.
    ++_narrowRowListeners;
    for (const QString &table : tables) _narrowRowTables.insert(table);
}

void StandinServer::loadSeed() {
    loadSeed(QString());
}

void StandinServer::loadSeed(const QString &agentPassword) {
    SeedOptions options;
    // An empty password keeps the default of SeedOptions.
    if (!agentPassword.isEmpty()) options.agentPassword = agentPassword;
    seed::load(*this, options);
}

Response StandinServer::handle(const Request &request) {
    // Recording and signalling come before the key check, so requests() also holds the ones that
    // are refused.
    _requests.append(request);
    emit requestReceived(request);
    if (auto refusal = checkApiKey(request)) return *refusal;
    return route(request);
}

// Browsers open these without headers, and edge functions are reachable without a key at the
// gateway (the runtime configuration is fetched before the client knows the key).
bool StandinServer::isOpenRoute(const Request &request) const {
    const QString &path = request.path;
    const bool read = request.method == "GET" || request.method == "HEAD";
    if (path.startsWith(functionsPrefix)) return true;
    if (read && (path.startsWith(QStringLiteral("/storage/v1/object/public/")) ||
                 path.startsWith(QStringLiteral("/storage/v1/object/sign/"))))
        return true;
    if (read && (path == QStringLiteral("/auth/v1/authorize")))
        return true;
    // Whatever lies outside the gateway's own prefixes needs no key, which covers the map pages
    // and scripted routes on other paths. A scripted route below /rest/v1/ still needs one.
    return !(path.startsWith(restPrefix) || path.startsWith(authPrefix) || path.startsWith(storagePrefix) ||
             path.startsWith(QStringLiteral("/realtime/v1/")) || path == QStringLiteral("/rest/v1") ||
             path == QStringLiteral("/auth/v1"));
}

std::optional<Response> StandinServer::checkApiKey(const Request &request) const {
    if (isOpenRoute(request)) return std::nullopt;
    QByteArray given = request.header("apikey");
    // Browsers cannot set headers on a WebSocket handshake, so the key may come in the query
    // there. On a plain request a query key is ignored, and a header, when present, takes
    // precedence.
    if (given.isEmpty() && request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        given = request.queryValue(QStringLiteral("apikey")).toUtf8();
    if (given.isEmpty())
        return Response::json(Json{{"message", "No API key found in request"},
                                   {"hint", "No `apikey` request header or url param was found."}},
                              401);
    if (given != _publishableKey.toUtf8())
        return Response::json(Json{{"message", "Invalid API key"},
                                   {"hint", "Double check your Supabase `anon` or `service_role` API key."}},
                              401);
    return std::nullopt;
}

std::optional<Response> StandinServer::checkUpgrade(const Request &request) {
    _requests.append(request);
    emit requestReceived(request);
    // The key is checked before the path, so an unknown path below /realtime/v1/ without a key
    // gets 401, not 404. An empty result lets the upgrade proceed.
    if (auto refusal = checkApiKey(request)) return refusal;
    if (!_webSocketRoutes.contains(request.path))
        return Response::json(Json{{"message", "no Route matched with those values"}}, 404);
    return std::nullopt;
}

Response StandinServer::route(const Request &request) {
    const QString method = QString::fromLatin1(request.method);
    // A route for the exact method beats the "*" route of the same path. Both come before the
    // built-in services, so a test can override a single REST or auth path.
    for (const QString &candidate : {method + QLatin1Char(' ') + request.path, QStringLiteral("* ") + request.path}) {
        const auto it = _routes.constFind(candidate);
        if (it != _routes.constEnd()) return it.value()(request);
    }
    const QString &path = request.path;
    if (path.startsWith(restPrefix)) return handleRest(request, path.mid(restPrefix.size()));
    if (path.startsWith(functionsPrefix)) return handleFunction(request, path.mid(functionsPrefix.size()));
    if (path.startsWith(authPrefix)) return _auth->handle(request, path.mid(authPrefix.size()));
    if (path.startsWith(storagePrefix)) return _storage->handle(request, path.mid(storagePrefix.size()));
    if (path.startsWith(QLatin1String(kMapTilesPrefix))) return mapTileResponse(request);
    if (path == QLatin1String(kWebMapPath) || path == QLatin1String(kWebMapPath) + QLatin1Char('/')) return webMapResponse(request);
    return Response::json(Json{{"message", "no Route matched with those values"}}, 404);
}

std::optional<Response> StandinServer::checkRestAuthorization(const Request &request) const {
    const QString token = request.bearerToken();
    // No token, or the publishable key sent as the token, means an anonymous caller and passes.
    // Otherwise the token must verify, and an expired but genuine one gets its own code so that a
    // client can tell it from a bad one.
    if (token.isEmpty() || token == _publishableKey) return std::nullopt;
    Json claims;
    if (_auth->verifyAccessToken(token, &claims)) return std::nullopt;
    if (_auth->isExpiredButGenuine(token))
        return Response::postgrestError(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
    return Response::postgrestError(401, QStringLiteral("PGRST301"),
                                    QStringLiteral("No suitable key or wrong key type"));
}

Response StandinServer::handleRest(const Request &request, const QString &rest) {
    if (auto refusal = checkRestAuthorization(request)) return *refusal;
    const bool read = request.method == "GET" || request.method == "HEAD";
    // PostgREST names the schema in Accept-Profile for reads and in Content-Profile for writes;
    // without the header it is "public" here.
    const QByteArray profile = read ? request.header("accept-profile") : request.header("content-profile");
    const QString schema = profile.isEmpty() ? QStringLiteral("public") : QString::fromUtf8(profile.trimmed());
    // Must come before the slash check below, which would refuse "rpc/name" as an invalid path.
    if (rest.startsWith(QStringLiteral("rpc/"))) return handleRpc(request, rest.mid(4));
    if (rest.isEmpty() || rest.contains(QLatin1Char('/')))
        return Response::postgrestError(404, QStringLiteral("PGRST125"), QStringLiteral("Invalid path specified in request URL"));
    const auto handler = _tableHandlers.constFind(key(schema, rest));
    // A scripted handler hides an in-memory table of the same name. Its result is shaped to the
    // request here, while the in-memory tables get the request and answer it themselves.
    if (handler != _tableHandlers.constEnd()) return postgrest::shapeResult(request, handler.value()(request));
    if (_tables->has(schema, rest)) return _tables->handle(request, schema, rest);
    return Response::postgrestError(
        404, QStringLiteral("PGRST205"),
        QStringLiteral("Could not find the table '%1.%2' in the schema cache").arg(schema, rest));
}

Response StandinServer::handleRpc(const Request &request, const QString &name) {
    const bool read = request.method == "GET" || request.method == "HEAD";
    const QByteArray profile = read ? request.header("accept-profile") : request.header("content-profile");
    const QString schema = profile.isEmpty() ? QStringLiteral("public") : QString::fromUtf8(profile.trimmed());
    Json params = Json::object();
    // The parameters gathered here serve the idempotency key and the error text; the handler
    // receives the request itself. Query values are all strings, and a repeated name keeps its
    // last value.
    if (read) {
        for (const auto &[itemKey, value] : request.query.queryItems(QUrl::FullyDecoded))
            params[itemKey.toStdString()] = value;
    } else if (!request.body.trimmed().isEmpty()) {
        const auto parsed = request.json();
        if (!parsed)
            return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        params = *parsed;
    }
    const auto handler = _rpcs.constFind(key(schema, name));
    if (handler == _rpcs.constEnd()) {
        const QString arguments = functionArguments(params);
        return Response::postgrestError(
            404, QStringLiteral("PGRST202"),
            QStringLiteral("Could not find the function %1.%2(%3) in the schema cache").arg(schema, name, arguments),
            arguments.isEmpty()
                ? QStringLiteral("Searched for the function %1.%2 without parameters or with a single unnamed "
                                 "json/jsonb parameter, but no matches were found in the schema cache.")
                      .arg(schema, name)
                : QStringLiteral("Searched for the function %1.%2 with parameters %3 or with a single unnamed "
                                 "json/jsonb parameter, but no matches were found in the schema cache.")
                      .arg(schema, name, arguments));
    }
    const QString idempotent = read ? QString() : idempotencyKey(params);
    // Shaping stays outside once(), so the kept answer is the handler's own and each repeat is
    // shaped for its own request.
    return postgrest::shapeResult(request, once(QStringLiteral("rpc:") + key(schema, name), idempotent, handler.value(), request));
}

Response StandinServer::once(const QString &scope, const QString &idempotencyKey, const Handler &handler,
                             const Request &request) {
    if (idempotencyKey.isEmpty()) return handler(request);
    // Only scope and key identify a repeat, as in "rpc:chat.send|k1"; a second call with that key
    // and a different body still gets the first answer.
    const QString answerKey = scope + QLatin1Char('|') + idempotencyKey;
    const auto earlier = _idempotentAnswers.constFind(answerKey);
    if (earlier != _idempotentAnswers.constEnd()) return earlier.value();
    Response response = handler(request);
    // Only an answer that was delivered counts; a scripted hold or drop leaves the write undone.
    if (response.status >= 200 && response.status < 300 && !response.hold && !response.drop) {
        Response kept = response;
        // The first caller still waits for a scripted delay, but repeats are answered without it.
        // Failed answers are not kept, so a retry runs the handler again.
        kept.delayMicros = 0;
        _idempotentAnswers.insert(answerKey, kept);
    }
    return response;
}

Response StandinServer::handleFunction(const Request &request, const QString &path) {
    // A function also serves the paths below its name.
    const QString name = path.section(QLatin1Char('/'), 0, 0);
    const auto handler = _functions.constFind(name);
    if (handler == _functions.constEnd())
        return Response::json(Json{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}, 404);
    const bool write = request.method != "GET" && request.method != "HEAD";
    // A body that is not JSON gives no key and still reaches the handler, unlike in handleRpc,
    // which answers 400.
    const QString idempotent = write ? idempotencyKey(request.json().value_or(Json())) : QString();
    // The scope uses the whole path, so the same key sent to "send" and "send/status" is kept
    // apart although one handler serves both.
    return once(QStringLiteral("function:") + path, idempotent, handler.value(), request);
}

} // namespace standin
