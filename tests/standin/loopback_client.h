#pragma once

#include "support/loopback_wait.h"

#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "standin/standin_server.h"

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
    // `pieces` > 1 writes the bytes in that many parts, letting the server read each one first.
    QByteArray raw(const QByteArray &bytes, int pieces = 1);

    QNetworkAccessManager &manager() { return _manager; }

private:
    QString _baseUrl;
    QString _apiKey;
    QNetworkAccessManager _manager;
};

// Json values compare through their text, which also reads well when they differ.
#define QCOMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromUtf8(json::dump(actual)), QString::fromUtf8(json::dump(expected)))

// A stand-in on a fake clock, listening on a free loopback port, with a client for it: the
// start of every suite here. False when the server cannot listen.
inline bool startStandin(std::unique_ptr<FakeClock> &clock, std::unique_ptr<standin::StandinServer> &server,
                         std::unique_ptr<LoopbackClient> &client) {
    clock = std::make_unique<FakeClock>();
    server = std::make_unique<standin::StandinServer>(*clock);
    if (!server->listen(0)) return false;
    client = std::make_unique<LoopbackClient>(server->url(), server->publishableKey());
    return true;
}
