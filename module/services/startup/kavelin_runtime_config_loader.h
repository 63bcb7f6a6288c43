#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QString>
#include <memory>

namespace supabase {
class HttpTransport;
}

namespace kavelin::startup {

// Fetches the publishable key from the runtime-configuration edge function of the approved
// origin. Every problem (status, body, another address, a key with a blank or a control
// character, time-out, no answer) yields an empty key.
class KavelinRuntimeConfigLoader final {
public:
    KavelinRuntimeConfigLoader(QString approvedOrigin, Clock &clock, qint64 timeoutMicros = seconds(45));
    ~KavelinRuntimeConfigLoader();

    Task<QString> load(QString backendAddress) const;

    // Trimmed, one trailing "/" removed; empty gives the approved origin.
    QString normalizeUrl(const QString &text) const;
    QString configurationUri() const;

private:
    QString _approvedOrigin;
    std::shared_ptr<supabase::HttpTransport> _transport; // shared with a fetch still running
};

} // namespace kavelin::startup
