/*
 * Turns the raw head of an HTTP request into a Request and builds the Response shapes that
 * handlers return. parseRequestHead fills in method, path, query and headers; json() parses the
 * body on demand. The accessors rely on header names having been stored in lower case. The
 * Response factories only fill in fields: hold, drop and holdAfterBodyBytes are flags for the
 * sender to act on.
 */
#include "standin/http_message.h"

#include <QUrl>

namespace standin {

std::optional<Json> Request::json() const {
    return json::parse(body);
}

QByteArray Request::header(const QByteArray &lowerName) const {
    return headers.value(lowerName);
}

QString Request::queryValue(const QString &key) const {
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QString Request::bearerToken() const {
    const QByteArray value = header("authorization").trimmed();
    // The scheme matches in any letter case. Trimming leaves a bare "Bearer " only 6 bytes long,
    // so it yields an empty token.
    if (value.size() < 7 || qstrnicmp(value.constData(), "bearer ", 7) != 0) return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

HeadError parseRequestHead(const QByteArray &head, int maxHeaderLines, Request &request, bool *http10) {
    const QList<QByteArray> lines = head.split('\n');
    // The request line is not counted: a limit of 100 lets 101 lines through and refuses 102.
    if (lines.size() > maxHeaderLines + 1) return {431, "too many header lines"};
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") || requestLine[1].isEmpty() ||
        requestLine[0].isEmpty())
        return {400, "malformed request line"};
    request.method = requestLine[0];
    const QByteArray &target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    // Cut at the '?' before decoding, so an encoded %3F stays part of the path.
    const QByteArray rawPath = question < 0 ? target : target.left(question);
    if (!rawPath.startsWith('/')) return {400, "malformed request target"};
    request.path = QUrl::fromPercentEncoding(rawPath);
    if (question >= 0) {
        // '+' means a space in a query, as the backend's own parser reads it.
        QByteArray spaced = target.mid(question + 1);
        // Done before decoding, so only literal pluses change: "a+b%2Bc" reads as "a b+c".
        spaced.replace('+', "%20");
        request.query.setQuery(QString::fromUtf8(spaced));
    }
    if (http10) *http10 = requestLine[2] == "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refusing a space before the colon also refuses folded lines that begin with one.
        if (colon <= 0 || line.left(colon).contains(' ')) return {400, "malformed header line"};
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (request.headers.contains(name))
            request.headers[name] += ", " + value;
        else
            request.headers.insert(name, value);
    }
    return {};
}

Response Response::json(const Json &body, int status) {
    Response response;
    response.status = status;
    response.body = json::dump(body);
    response.headers.insert("content-type", "application/json; charset=utf-8");
    return response;
}

Response Response::postgrestError(int status, QString code, QString message, QString details, QString hint) {
    Json body = Json::object();
    body["code"] = code;
    // An empty text becomes JSON null, so the key is present either way.
    body["details"] = details.isEmpty() ? Json() : Json(details);
    body["hint"] = hint.isEmpty() ? Json() : Json(hint);
    body["message"] = message;
    return json(body, status);
}

Response Response::empty(int status) {
    Response response;
    response.status = status;
    return response;
}

Response Response::held() {
    Response response;
    response.hold = true;
    return response;
}

Response Response::stalledAfter(QByteArray body, qint64 sentBytes, int status) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    // Clamped so that a negative count sends the head alone and never reads as the unset -1; 50
    // bytes of a 10-byte body become 10.
    response.holdAfterBodyBytes = qBound<qint64>(0, sentBytes, response.body.size());
    return response;
}

Response Response::dropped() {
    Response response;
    response.drop = true;
    return response;
}

} // namespace standin
