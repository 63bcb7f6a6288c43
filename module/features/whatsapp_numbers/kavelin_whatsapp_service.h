#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "whatsapp_numbers/kavelin_whatsapp_connection.h"

#include <QList>
#include <QString>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::whatsapp_numbers {

// A list the backend refused: the answer's `error` text, or "Erreur WhatsApp". Never shown.
class KavelinWhatsappStateError final : public std::runtime_error {
public:
    explicit KavelinWhatsappStateError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Lists a workspace's WhatsApp numbers through the edge function `kavelin-whatsapp-connections`
// as the signed-in user. Holds no state; never retries; failures pass through to the caller.
class KavelinWhatsappService final {
public:
    static constexpr const char *kFunction = "kavelin-whatsapp-connections";
    // A hung list ends in the caller's error, never an endless spinner.
    static constexpr qint64 kTimeoutMicros = seconds(20);

    // Without a client, the process-wide one once ready; without a clock, the shared one.
    explicit KavelinWhatsappService(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr,
                                    qint64 timeoutMicros = kTimeoutMicros);

    Task<QList<KavelinWhatsappConnection>> list(QString workspaceId) const;

    // The connections of an answer: only an object whose `ok` is the boolean true is accepted.
    static QList<KavelinWhatsappConnection> connectionsOf(json::View answer);

private:
    supabase::SupabaseClient *_client;
    Clock *_clock;
    qint64 _timeoutMicros;
};

} // namespace kavelin::whatsapp_numbers
