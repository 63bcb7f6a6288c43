#include "realtime_loopback.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

RealtimeLoopback::RealtimeLoopback() {
    _listening = server.listen();
}

supabase::RealtimeClient &RealtimeLoopback::newClient(const QString &apiKey) {
    // Each client sits behind its own pointer, so references returned earlier stay valid when the
    // vector grows.
    _clients.push_back(std::make_unique<supabase::RealtimeClient>(
        server.url(), apiKey.isEmpty() ? server.publishableKey() : apiKey, clock));
    return *_clients.back();
}

QString RealtimeLoopback::signIn(const QString &email) {
    const QString password = QStringLiteral("Motdepasse-2026");
    server.addUser(email, password);
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.url() + QStringLiteral("/auth/v1/token?grant_type=password")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("apikey", server.publishableKey().toUtf8());
    QNetworkReply *reply = network.post(request, json::dump(Json{{"email", email}, {"password", password}}));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The post returns at once; this loop waits for the finished signal, so the whole body is
    // there to read.
    loop.exec();
    reply->deleteLater();
    const auto body = json::parse(reply->readAll());
    return body ? json::string(json::member(*body, "access_token")) : QString();
}

supabase::RealtimeChannel::StatusCallback StatusLog::callback() {
    // The lambda keeps a pointer to this log, so the log must stay in place while the callback can
    // run.
    return [this](supabase::ChannelStatus status, const QString &error) {
        statuses.append(status);
        errors.append(error);
    };
}
