/*
 * Asks the backend two questions about the signed-in user through three replaceable operations.
 * Both methods take the same path: note the session's user, await the answer, read the user again,
 * and throw when it differs. The calls carry no arguments, so that comparison is what ties an
 * answer to the user it was asked for.
 */
#include "chat_services/kavelin_principal_owner_access.h"

#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace {

// The client is looked up at each call, so an object made before the application's client is ready
// works once it is.
Task<supabase::Answer> chatRpc(supabase::SupabaseClient *client, QString name, qint64 timeoutMicros) {
    if (!client) client = services::SupabaseReady::clientOrNull();
    if (!client) throw std::runtime_error("backend client unavailable");
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = timeoutMicros;
    co_return co_await client->rpcAnswer(name, Json::object(), options);
}

// A missing operation, no session and a blank id all become the empty string, which the callers
// treat as signed out.
QString signedInUser(const std::function<std::optional<QString>()> &read) {
    return read ? read().value_or(QString()).trimmed() : QString();
}

} // namespace

KavelinPrincipalOwnerAccess::KavelinPrincipalOwnerAccess(supabase::SupabaseClient *client)
    : _ops{
          [client]() -> std::optional<QString> {
              supabase::SupabaseClient *c = client ? client : services::SupabaseReady::clientOrNull();
              if (!c) return std::nullopt;
              const auto session = c->auth().currentSession();
              if (!session) return std::nullopt;
              return session->userId();
          },
          [client](qint64 timeout) { return chatRpc(client, QStringLiteral("current_member_id"), timeout); },
          [client](qint64 timeout) { return chatRpc(client, QStringLiteral("kavelin_current_principal_owner_v1"), timeout); },
      } {}

Task<bool> KavelinPrincipalOwnerAccess::verify() {
    const QString before = signedInUser(_ops.userId);
    if (before.isEmpty()) co_return false;
    const supabase::Answer answer = co_await _ops.principalOwner(kTimeoutMicros);
    // A sign-out during the wait reads as an empty id, which differs from `before`, so it throws
    // too.
    if (signedInUser(_ops.userId) != before) throw PrincipalIdentityChangedError();
    co_return json::lenient::isTrueFlag(answer.value);
}

Task<std::optional<QString>> KavelinPrincipalOwnerAccess::currentMember() {
    const QString before = signedInUser(_ops.userId);
    if (before.isEmpty()) co_return std::nullopt;
    const supabase::Answer answer = co_await _ops.currentMember(kTimeoutMicros);
    if (signedInUser(_ops.userId) != before) throw PrincipalIdentityChangedError();
    // Null or any other non-string answer means no member, not an error.
    if (!answer.value.isString()) co_return std::nullopt;
    const QString member = answer.value.string().trimmed();
    if (member.isEmpty()) co_return std::nullopt;
    co_return member;
}

} // namespace kavelin::message
