#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include <QString>
#include <memory>
#include <stdexcept>

namespace kavelin::whatsapp_numbers {

// The automatic welcome message of one WhatsApp number, as the backend keeps it: read and saved
// whole, guarded by its revision.
struct KavelinWelcomeConfig {
    QString workspaceId;
    QString connectionId;
    QString message;
    QString triggerKind = QStringLiteral("not_configured");
    bool enabled = false;
    qint64 revision = 0;
    bool runtimeReady = false;

    static constexpr int kMaxMessageCodePoints = 4096;
    static bool isTriggerKind(const QString &kind);

    // Strict: every field present with its JSON type, the ids exactly the requested ones, a known
    // trigger, a whole revision of 0 or more; anything else throws KavelinWelcomeError
    // ("WELCOME_CONTRACT_INVALID").
    static KavelinWelcomeConfig fromMap(json::View answer, const QString &workspaceId, const QString &connectionId);

    bool operator==(const KavelinWelcomeConfig &) const = default;
};

// A refused welcome load or save; the message is a machine code ("WELCOME_SCOPE_REQUIRED",
// "WELCOME_PAYLOAD_INVALID", "WELCOME_RESPONSE_INVALID", "WELCOME_REVISION_INVALID",
// "WELCOME_CONTRACT_INVALID"), never shown.
class KavelinWelcomeError final : public std::runtime_error {
public:
    explicit KavelinWelcomeError(const char *code) : std::runtime_error(code) {}
    QString code() const { return QString::fromLatin1(what()); }
};

// Reads and saves one number's welcome configuration through two RPCs of schema "chat". The ids
// must be canonical UUIDs and the payload valid before anything is sent.
class KavelinWelcomeRepository final {
public:
    static constexpr const char *kGetRpc = "kavelin_whatsapp_welcome_get_v1";
    static constexpr const char *kSaveRpc = "kavelin_whatsapp_welcome_save_v1";
    // Both calls end within this, so the editor never spins for ever.
    static constexpr qint64 kTimeoutMicros = seconds(20);

    explicit KavelinWelcomeRepository(std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport =
                                          std::make_shared<workspace_actions::KavelinWorkspaceActionTransport>(
                                              nullptr, nullptr, kTimeoutMicros));

    Task<KavelinWelcomeConfig> load(QString workspaceId, QString connectionId) const;
    // The message goes as typed; its revision must come back one higher.
    Task<KavelinWelcomeConfig> save(KavelinWelcomeConfig config, bool enabled, QString message, QString triggerKind) const;

private:
    std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> _transport;
};

} // namespace kavelin::whatsapp_numbers
