#pragma once

#include "access_records/kavelin_access_context.h"
#include "plugin_api/subscription.h"

#ifndef Q_MOC_RUN
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#endif

#include <QPointer>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::access {

// The process-wide memo of the access read: one RPC per session fingerprint and requested
// workspace, shared by every gate, also while it runs. Every auth event, retry, logout and
// the runtime session gate clear it. The read never fails: a failure or the 20 s time-out
// gives a closed context with reason "backend_unavailable".
class KavelinAccessPreflight final {
public:
    using ClientSource = std::function<supabase::SupabaseClient *()>;
    // No source: the backend client's shared instance.
    explicit KavelinAccessPreflight(ClientSource client = {});
    ~KavelinAccessPreflight();

    // The composition root's memo.
    static KavelinAccessPreflight &instance();

    // The pending or completed read for the current session and `requestedWorkspaceId`.
    SharedCompletion<KavelinAccessContext> start(const std::optional<QString> &requestedWorkspaceId);
    Task<KavelinAccessContext> run(std::optional<QString> requestedWorkspaceId);
    // Forgets the memo, then runs.
    SharedCompletion<KavelinAccessContext> restart(const std::optional<QString> &requestedWorkspaceId);
    Task<KavelinAccessContext> retry(std::optional<QString> requestedWorkspaceId);
    // Forgets the memo without reading.
    void clearMemo();

    // The workspace the signed-in user last asked for during this run of the program (none: the
    // backend's default), so a page opened later (the settings from the inbox) shows the same
    // workspace. Kept in memory only, for the user who asked; a sign-out forgets it.
    std::optional<QString> rememberedWorkspaceId();
    void rememberWorkspaceId(const std::optional<QString> &workspaceId);

    // 0 without a session; otherwise a hash of the user id and both tokens. Never stored or sent.
    static quint64 sessionFingerprint(const supabase::SupabaseClient *client);

    static constexpr qint64 timeoutMicros = 20LL * 1000 * 1000;

private:
    supabase::SupabaseClient *client() const;
    void ensureAuthResetListener(supabase::SupabaseClient *client);
    static Task<void> check(supabase::SupabaseClient *client, std::optional<QString> requestedWorkspaceId,
                            SharedCompletion<KavelinAccessContext> into);

    ClientSource _client;
    std::optional<QString> _memoKey;
    std::optional<SharedCompletion<KavelinAccessContext>> _memo;
    std::optional<QString> _rememberedWorkspaceId;
    QString _rememberedFor; // the user id it belongs to
    QPointer<supabase::SupabaseClient> _listenedClient; // the client whose auth stream clears the memo
    Subscription _authReset;
};

} // namespace kavelin::access
