#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QString>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message_actions {

// A state the message actions cannot go on from; the message is a machine code, never shown.
class KavelinMessageActionError final : public std::runtime_error {
public:
    explicit KavelinMessageActionError(const QString &code) : std::runtime_error(code.toStdString()) {}
    QString code() const { return QString::fromStdString(what()); }
};

// The backend calls of the message actions: database functions of a schema and the WhatsApp
// send function, each bounded by its time-out and aborted when it runs out.
class KavelinMessageActionBackend final {
public:
    static constexpr qint64 kMarksTimeoutMicros = seconds(20);
    static constexpr qint64 kDeletionTimeoutMicros = seconds(15);
    static constexpr qint64 kWhatsappTimeoutMicros = seconds(20);

    // Without a client, the process-wide one once ready.
    explicit KavelinMessageActionBackend(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr)
        : _client(client), _clock(clock ? clock : &Clock::shared()) {}

    // Schema "" is the default (public) one.
    // The answer read in place.
    Task<supabase::Answer> rpc(QString schema, QString name, Json params, qint64 timeoutMicros) const;
    // `wa-send` with `body`; a reply outside 200 to 299 fails with `failureCode` (the client's
    // own function error when it throws one).
    Task<void> whatsapp(Json body, QString failureCode) const;

    Clock &clock() const { return *_clock; }

private:
    supabase::SupabaseClient *client() const;

    supabase::SupabaseClient *_client;
    Clock *_clock;
};

} // namespace kavelin::message_actions
