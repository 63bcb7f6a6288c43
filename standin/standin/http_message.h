#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <optional>

namespace standin {

// One HTTP request as the stand-in received it. Header names are lower-case.
struct Request {
    QByteArray method;
    QString path;   // percent-decoded
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    std::optional<Json> json() const;
    QByteArray header(const QByteArray &lowerName) const;
    // The value of a query item, fully decoded.
    QString queryValue(const QString &key) const;
    // The token of "Authorization: Bearer <token>", or empty.
    QString bearerToken() const;
};

// An answer, or a scripted transport effect (delay, hold, drop).
struct Response {
    int status = 200;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
    qint64 delayMicros = 0; // answer later, on the server's clock
    bool hold = false;      // never answer (client time-outs)
    bool drop = false;      // close the connection without answering
    // When set, the head and only this many bytes of the body are sent, then the connection is
    // held open with nothing more (a transfer that stalls between chunks).
    qint64 holdAfterBodyBytes = -1;

    static Response json(const Json &body, int status = 200);
    static Response postgrestError(int status, QString code, QString message, QString details = {},
                                   QString hint = {});
    static Response empty(int status = 204);
    static Response held();
    static Response dropped();
    // `body` announced whole, `sentBytes` of it sent, then nothing more.
    static Response stalledAfter(QByteArray body, qint64 sentBytes, int status = 200);
    Response &withDelay(qint64 micros) {
        delayMicros = micros;
        return *this;
    }
};

using Handler = std::function<Response(const Request &)>;

// Why a request head was refused: the status to answer and a short reason (0 when it was not).
struct HeadError {
    int status = 0;
    const char *message = "";
};

// Parses a request head (the request line and the header lines, without the blank line that
// ends them) into `request`: method, percent-decoded path, query ('+' read as a space), headers
// with lower-case names (repeated ones joined by ", "). `http10` tells an HTTP/1.0 request.
HeadError parseRequestHead(const QByteArray &head, int maxHeaderLines, Request &request, bool *http10 = nullptr);

} // namespace standin
