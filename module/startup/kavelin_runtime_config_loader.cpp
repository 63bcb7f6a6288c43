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

// The configuration is a handful of texts; a larger answer is refused while it arrives.
constexpr qint64 kMaxRuntimeConfigBytes = 64 * 1024;

struct FetchedBody {
    int status = 0;
    QByteArray body;
};

struct ConfigBodyReader {
    QByteArray body;
    bool tooLarge = false;
    void drain(QNetworkReply *reply) {
        if (tooLarge) return;
        const qint64 available = reply->bytesAvailable();
        if (qint64(body.size()) + available > kMaxRuntimeConfigBytes) {
            tooLarge = true;
            if (reply->isRunning()) reply->abort();
            return;
        }
        if (available > 0) body += reply->read(available);
    }
};

// One GET whose every phase (connecting, the headers, the body) is covered by the caller's
// time-out through `signal`; a cut, oversized or aborted answer fails.
Task<FetchedBody> fetch(std::shared_ptr<QNetworkAccessManager> network, QUrl url, AbortSignal signal) {
    QNetworkRequest request(url);
    // A configuration that moved elsewhere is not followed: only the approved origin answers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    reply->setReadBufferSize(kMaxRuntimeConfigBytes);
    QPointer<QNetworkReply> guard = reply.get();
    auto reader = std::make_shared<ConfigBodyReader>();
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [guard, reader]() {
        if (guard) reader->drain(guard);
    });
    const int abortId = signal.onAbort([guard]() {
        if (guard && guard->isRunning()) guard->abort();
    });
    if (!reply->isFinished()) co_await reply.get();
    signal.remove(abortId);
    reader->drain(reply.get());
    FetchedBody fetched;
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reader->tooLarge) throw std::runtime_error("runtime configuration too large");
    // Only a complete answer counts: cut short, cancelled or refused is no configuration.
    if (signal.isAborted() || fetched.status == 0 || reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("runtime configuration unreachable");
    fetched.body = std::move(reader->body);
    co_return fetched;
}

// A member's text form: a text as it is, nothing as empty, any other value as its JSON.
QString runtimeConfigTextForm(const Json &value) {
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
        // Deleted later, never inside a signal of one of its replies: a time-out aborts the reply,
        // the fetch then ends inside that abort and drops the last reference to the manager, which
        // would delete the reply under its own call stack.
        std::shared_ptr<QNetworkAccessManager> network(new QNetworkAccessManager,
                                                       [](QNetworkAccessManager *m) { m->deleteLater(); });
        // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
        auto work = [network, uri](AbortSignal signal) { return fetch(network, uri, signal); };
        const FetchedBody answer =
            co_await withTimeout<FetchedBody>(*_clock, _timeoutMicros, work, QStringLiteral("norvane-runtime-config"));
        if (answer.status < 200 || answer.status > 299) co_return QString();
        const std::optional<Json> body = json::parse(answer.body, json::ParseLimits::ofSize(kMaxRuntimeConfigBytes));
        if (!body || !body->is_object()) co_return QString();
        const Json &config = json::member(*body, "config");
        if (!config.is_object()) co_return QString();
        if (normalizeUrl(runtimeConfigTextForm(json::member(config, "SUPABASE_URL"))) != approved) co_return QString();
        co_return runtimeConfigTextForm(json::member(config, "SUPABASE_ANON_KEY")).trimmed();
    } catch (...) {
        co_return QString();
    }
}
