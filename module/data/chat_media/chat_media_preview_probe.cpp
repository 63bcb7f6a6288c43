#include "chat_media/chat_media_preview_probe.h"

#include "build_settings/build_settings.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_media_storage_access.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "supabase/errors.h"
#include "supabase/network_thread_http_transport.h"

#include <QRegularExpression>
#include <QUrl>
#include <memory>

namespace kavelin::message {

using namespace kavelin::app;

namespace chat_media_preview_probe {
namespace {

struct ProbeState {
    // One client shared by all probes, made on first use. Its connections (name lookups, TLS,
    // the reads) live on the network thread: a screen of media never waits on them to paint.
    std::unique_ptr<supabase::NetworkThreadHttpTransport> http;
    std::optional<QString> apiOrigin;
};

ProbeState &state() { return compositionScoped<ProbeState>(); }

supabase::NetworkThreadHttpTransport &httpClient() {
    auto &http = state().http;
    if (!http) http = std::make_unique<supabase::NetworkThreadHttpTransport>(Clock::shared(), chat_media_storage::requestTimeoutMicros);
    return *http;
}

enum class Outcome { answered, timedOut, networkError, otherError };

struct ProbeAnswer {
    Outcome outcome = Outcome::otherError;
    int status = 0;
};

Task<ProbeAnswer> send(QUrl url, QByteArray method, bool ranged) {
    supabase::HttpRequest request;
    request.method = method;
    request.url = url;
    if (ranged) request.setHeader("Range", "bytes=0-2048");
    request.timeoutMicros = chat_media_storage::requestTimeoutMicros;
    request.operation = QStringLiteral("media:probe");
    // The gate stays on this thread: the slot is held here until the answer is back from the
    // network thread, so the bound counts requests really out, wherever their sockets run.
    auto permit = co_await ChatMediaRequestGate::shared().acquire();
    ProbeAnswer answer;
    try {
        const supabase::HttpResponse response = co_await httpClient().send(std::move(request));
        answer.outcome = Outcome::answered;
        answer.status = response.status;
    } catch (const TimeoutError &) {
        ChatMediaRequestGate::shared().noteTimeout();
        answer.outcome = Outcome::timedOut;
    } catch (const supabase::TransportException &) {
        answer.outcome = Outcome::networkError;
    } catch (...) {
        answer.outcome = Outcome::otherError;
    }
    co_return answer;
}

ChatMediaPreviewValidation classify(const ProbeAnswer &answer, bool get) {
    using Status = ChatMediaPreviewValidationStatus;
    switch (answer.outcome) {
    case Outcome::timedOut: return {Status::retrying, QStringLiteral("validation_timeout"), std::nullopt};
    // The error's own text may carry the URL and with it a signed URL's token: a code only.
    case Outcome::networkError: return {Status::retrying, QStringLiteral("provider_unavailable:network"), std::nullopt};
    case Outcome::otherError: return {Status::retrying, QStringLiteral("provider_unavailable:unknown"), std::nullopt};
    case Outcome::answered: break;
    }
    const int status = answer.status;
    if (status >= 200 && status <= 299)
        return {Status::ready, (get ? QStringLiteral("get_") : QStringLiteral("head_")) + QString::number(status), status};
    const bool lasting = status == 400 || status == 401 || status == 403 || status == 404;
    return {lasting ? Status::failed : Status::retrying, QStringLiteral("http_") + QString::number(status), status};
}

} // namespace
} // namespace chat_media_preview_probe

ChatMediaPreviewValidation ChatMediaPreviewProbe::ready(const QString &reason) {
    return {ChatMediaPreviewValidationStatus::ready, reason, std::nullopt};
}

QString ChatMediaPreviewProbe::apiHost() {
    const QString origin = chat_media_preview_probe::state().apiOrigin.value_or(build_settings::approvedOrigin());
    return QUrl(origin).host().toLower();
}

void ChatMediaPreviewProbe::setApiOriginForTests(const QString &origin) { chat_media_preview_probe::state().apiOrigin = origin; }

void ChatMediaPreviewProbe::resetForTests() {
    chat_media_preview_probe::state().http.reset();
    chat_media_preview_probe::state().apiOrigin.reset();
}

Task<ChatMediaPreviewValidation> ChatMediaPreviewProbe::validate(QString input) {
    using Status = ChatMediaPreviewValidationStatus;
    const QString url = input.trimmed();
    if (url.isEmpty()) co_return ChatMediaPreviewValidation{Status::failed, QStringLiteral("empty_url"), std::nullopt};
    const QString lower = url.toLower();
    for (const char *scheme : {"file:", "blob:", "data:", "content:"})
        if (lower.startsWith(QLatin1String(scheme))) co_return ready(QStringLiteral("local_reference"));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (url.startsWith(QLatin1Char('/')) || drive.match(url).hasMatch()) co_return ready(QStringLiteral("local_path"));
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        co_return ChatMediaPreviewValidation{Status::failed, QStringLiteral("invalid_url_structure"), std::nullopt};
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        co_return ready(QStringLiteral("non_http_scheme"));

    const bool storageOfBackend =
        parsed.host().toLower() == apiHost() && parsed.path().startsWith(QLatin1String("/storage/v1/"));
    const auto first = co_await chat_media_preview_probe::send(parsed, storageOfBackend ? "GET" : "HEAD", storageOfBackend);
    const bool refusedHead = !storageOfBackend && first.outcome == chat_media_preview_probe::Outcome::answered &&
                             (first.status == 405 || first.status == 501);
    if (!refusedHead) co_return chat_media_preview_probe::classify(first, storageOfBackend);
    const auto second = co_await chat_media_preview_probe::send(parsed, "GET", true);
    co_return chat_media_preview_probe::classify(second, true);
}

} // namespace kavelin::message
