#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>

class QNetworkReply;

// A plain HTTP client on loopback for the stand-in's tests.
struct Reply {
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    int error = 0;                        // QNetworkReply::NetworkError
    Json json() const { return json::parse(body).value_or(Json()); }
};

class LoopbackClient {
public:
    explicit LoopbackClient(QString baseUrl, QString apiKey = {});

    QNetworkReply *start(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                         const QList<QPair<QByteArray, QByteArray>> &headers = {});
    Reply send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {});
    Reply sendJson(const QByteArray &method, const QString &pathAndQuery, const Json &body,
                   QList<QPair<QByteArray, QByteArray>> headers = {});

    // Waits (on the event loop, bounded) until the reply finished, then reads it.
    static Reply finish(QNetworkReply *reply);
    // Sends raw bytes on a fresh connection and returns what came back until the server closed or
    // `expectBytes` arrived.
    QByteArray raw(const QByteArray &bytes);

    QNetworkAccessManager &manager() { return _manager; }

private:
    QString _baseUrl;
    QString _apiKey;
    QNetworkAccessManager _manager;
};

// Runs the event loop until `done()` holds or a generous bound passes; loopback I/O only.
bool spinUntil(const std::function<bool()> &done, int boundMs = 10000);

// Json values compare through their text, which also reads well when they differ.
#define QCOMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromUtf8(json::dump(actual)), QString::fromUtf8(json::dump(expected)))
