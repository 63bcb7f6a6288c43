#include "standin/http_message.h"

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
    if (value.size() < 7 || qstrnicmp(value.constData(), "bearer ", 7) != 0) return {};
    return QString::fromUtf8(value.mid(7).trimmed());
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

Response Response::dropped() {
    Response response;
    response.drop = true;
    return response;
}

} // namespace standin
