#include "startup/kavelin_runtime_config_loader.h"

#include "runtime/async/timeout.h"
#include "runtime/json/json.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace {

struct FetchedBody {
    int status = 0;
    QByteArray body;
};

Task<FetchedBody> fetch(std::shared_ptr<QNetworkAccessManager> network, QUrl url, AbortSignal signal) {
    QNetworkRequest request(url);
    // A configuration that moved elsewhere is not followed: only the approved origin answers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QPointer<QNetworkReply> guard = reply.get();
    const int abortId = signal.onAbort([guard]() {
        if (guard && guard->isRunning()) guard->abort();
    });
    co_await reply.get();
    signal.remove(abortId);
    FetchedBody fetched;
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && fetched.status == 0)
        throw std::runtime_error("runtime configuration unreachable");
    fetched.body = reply->readAll();
    co_return fetched;
}

// A member's text form: a text as it is, nothing as empty, any other value as its JSON.
QString textForm(const Json &value) {
    if (value.is_null()) return QString();
    if (value.is_string()) return json::string(value);
    return QString::fromUtf8(json::dump(value));
}

} // namespace

KavelinRuntimeConfigLoader::KavelinRuntimeConfigLoader(QString approvedOrigin, Clock &clock, qint64 timeoutMicros)
    : _approvedOrigin(std::move(approvedOrigin)), _clock(&clock), _timeoutMicros(timeoutMicros) {}

QString KavelinRuntimeConfigLoader::normalizeUrl(const QString &text) const {
    QString value = text.trimmed();
    if (value.isEmpty()) return _approvedOrigin;
    if (value.endsWith(u'/')) value.chop(1);
    return value;
}

QString KavelinRuntimeConfigLoader::configurationUri() const {
    return _approvedOrigin + QStringLiteral("/functions/v1/norvane-runtime-config");
}

Task<QString> KavelinRuntimeConfigLoader::load(QString backendAddress) const {
    if (normalizeUrl(backendAddress) != _approvedOrigin) co_return QString();
    const QString approved = _approvedOrigin;
    const QUrl uri(configurationUri());
    try {
        auto network = std::make_shared<QNetworkAccessManager>();
        // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
        auto work = [network, uri](AbortSignal signal) { return fetch(network, uri, signal); };
        const FetchedBody answer =
            co_await withTimeout<FetchedBody>(*_clock, _timeoutMicros, work, QStringLiteral("norvane-runtime-config"));
        if (answer.status < 200 || answer.status > 299) co_return QString();
        const std::optional<Json> body = json::parse(answer.body);
        if (!body || !body->is_object()) co_return QString();
        const Json &config = json::member(*body, "config");
        if (!config.is_object()) co_return QString();
        if (normalizeUrl(textForm(json::member(config, "SUPABASE_URL"))) != approved) co_return QString();
        co_return textForm(json::member(config, "SUPABASE_ANON_KEY")).trimmed();
    } catch (...) {
        co_return QString();
    }
}
