#pragma once

#include "errors/error_sanitizer.h"
#include "runtime/async/task.h"
#include "runtime/diagnostics/debug_log.h"

#include <QString>

#include <exception>
#include <memory>

namespace kavelin::services {

using namespace kavelin::core;

// Removes or unsubscribes realtime channels without letting an error escape: the caller goes on
// as if the channel were gone. Written over the client and channel types so that it serves the
// backend client's realtime channels and whatever wraps them.
class RealtimeSafety final {
public:
    template<typename Client, typename Channel>
    static Task<void> safeRemoveChannel(Client &client, std::shared_ptr<Channel> channel, QString reason) {
        try {
            co_await client.removeChannel(channel);
            co_return;
        } catch (...) {
            debuglog::writeLine(QStringLiteral("[RealtimeSafety] removeChannel echec (") + reason + QStringLiteral("): ")
                                + errorText(std::current_exception()));
        }
        co_await safeUnsubscribe(channel, reason.isEmpty() ? QStringLiteral("remove_fallback")
                                                           : reason + QStringLiteral("_fallback"));
    }

    template<typename Channel>
    static Task<void> safeUnsubscribe(std::shared_ptr<Channel> channel, QString reason) {
        if (!channel) co_return;
        try {
            co_await channel->unsubscribe();
        } catch (...) {
            debuglog::writeLine(QStringLiteral("[RealtimeSafety] unsubscribe echec (") + reason + QStringLiteral("): ")
                                + errorText(std::current_exception()));
        }
    }

private:
    static QString errorText(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return ErrorSanitizer::sanitize(QString::fromUtf8(e.what()));
        } catch (...) {
            return QStringLiteral("erreur inconnue");
        }
    }
};

} // namespace kavelin::services
