#include "startup/kavelin_runtime_config_loader.h"

#include "runtime/json/json_lenient.h"
#include "supabase/http_transport.h"

#include <QUrl>

namespace kavelin::startup {

namespace {

// The configuration is a handful of texts; a larger answer is refused while it arrives.
constexpr qint64 kMaxRuntimeConfigBytes = 64 * 1024;

} // namespace

KavelinRuntimeConfigLoader::KavelinRuntimeConfigLoader(QString approvedOrigin, Clock &clock, qint64 timeoutMicros)
    : _approvedOrigin(std::move(approvedOrigin)),
      _transport(std::make_shared<supabase::HttpTransport>(clock, timeoutMicros, kMaxRuntimeConfigBytes)) {}

KavelinRuntimeConfigLoader::~KavelinRuntimeConfigLoader() = default;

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
    supabase::HttpRequest request;
    request.url = QUrl(configurationUri());
    request.operation = QStringLiteral("norvane-runtime-config");
    // The transport follows no redirect: a configuration that moved elsewhere is not read, only
    // the approved origin answers. A cut, oversized, aborted or timed-out answer throws.
    std::shared_ptr<supabase::HttpTransport> transport = _transport;
    try {
        Task<supabase::HttpResponse> fetch = transport->send(std::move(request));
        const supabase::HttpResponse answer = co_await std::move(fetch);
        if (answer.status < 200 || answer.status > 299) co_return QString();
        const json::DocumentResult body = json::readDocument(answer.body, json::ParseLimits::ofSize(kMaxRuntimeConfigBytes));
        const json::View config = body.root()["config"];
        if (!config.isObject()) co_return QString();
        if (normalizeUrl(json::lenient::text(config["SUPABASE_URL"])) != approved) co_return QString();
        const QString key = json::lenient::text(config["SUPABASE_ANON_KEY"]).trimmed();
        // The key goes into every request's headers: one with a blank or a control character
        // (a CR LF would add a header of the server's choosing) is no key.
        if (!supabase::isCredentialText(key)) co_return QString();
        co_return key;
    } catch (...) {
        co_return QString();
    }
}

} // namespace kavelin::startup
