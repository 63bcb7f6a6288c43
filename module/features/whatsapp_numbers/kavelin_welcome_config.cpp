/*
 * Reads and saves a welcome configuration through two RPCs and turns each reply into a checked
 * struct. Both calls validate the ids first, then send their parameters and hand the reply to
 * fromMap, which compares its ids with the requested ones. A save also carries the revision of the
 * configuration it started from, so callers should pass on the struct that the last load or save
 * returned. Failures detected here are thrown as KavelinWelcomeError with a code.
 */
#include "whatsapp_numbers/kavelin_welcome_config.h"

#include "runtime/text/text.h"
#include "automation/kavelin_workspace_automation_limits.h"

namespace kavelin::whatsapp_numbers {

namespace {

[[noreturn]] void welcomeContractBroken() { throw KavelinWelcomeError("WELCOME_CONTRACT_INVALID"); }

// A value of another type is not converted: a number or null throws instead of becoming text.
QString welcomeString(json::View answer, const char *key) {
    const json::View value = json::member(answer, key);
    if (!value.isString()) welcomeContractBroken();
    return json::string(value);
}

bool welcomeBoolean(json::View answer, const char *key) {
    const json::View value = json::member(answer, key);
    if (!value.isBool()) welcomeContractBroken();
    return value.boolean();
}

// Runs at the start of both calls, so a malformed id throws before a request is built.
void welcomeScope(const QString &workspaceId, const QString &connectionId) {
    using workspace_automation::KavelinWorkspaceAutomationLimits;
    if (!KavelinWorkspaceAutomationLimits::isCanonicalUuid(workspaceId) ||
        !KavelinWorkspaceAutomationLimits::isCanonicalUuid(connectionId))
        throw KavelinWelcomeError("WELCOME_SCOPE_REQUIRED");
}

} // namespace

// The comparison is exact, case included. Replies and outgoing saves pass the same test, so a new
// trigger has to be added here to be accepted in either direction.
bool KavelinWelcomeConfig::isTriggerKind(const QString &kind) {
    return kind == QLatin1String("not_configured") || kind == QLatin1String("first_customer_message");
}

KavelinWelcomeConfig KavelinWelcomeConfig::fromMap(json::View answer, const QString &workspaceId,
                                                   const QString &connectionId) {
    if (!answer.isObject()) welcomeContractBroken();
    // Comparing the ids keeps a reply about another workspace or number from being taken for the
    // requested one.
    if (welcomeString(answer, "workspace_id") != workspaceId) welcomeContractBroken();
    if (welcomeString(answer, "connection_id") != connectionId) welcomeContractBroken();
    KavelinWelcomeConfig config;
    config.workspaceId = workspaceId;
    config.connectionId = connectionId;
    // Taken as it comes: the blank and length tests belong to save, so a reply with an empty
    // message is accepted.
    config.message = welcomeString(answer, "message");
    config.triggerKind = welcomeString(answer, "trigger_kind");
    if (!isTriggerKind(config.triggerKind)) welcomeContractBroken();
    config.enabled = welcomeBoolean(answer, "enabled");
    const json::View revision = json::member(answer, "revision");
    // An integer within 64 signed bits; a larger one breaks the contract.
    const std::optional<std::int64_t> number = revision.integer();
    if (!number) welcomeContractBroken();
    config.revision = *number;
    // Revision 0 is valid; -1 breaks the contract.
    if (config.revision < 0) welcomeContractBroken();
    config.runtimeReady = welcomeBoolean(answer, "runtime_ready");
    return config;
}

KavelinWelcomeRepository::KavelinWelcomeRepository(
    std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport)
    : _transport(std::move(transport)) {}

Task<KavelinWelcomeConfig> KavelinWelcomeRepository::load(QString workspaceId, QString connectionId) const {
    welcomeScope(workspaceId, connectionId);
    // The local copy keeps the transport alive during the wait, even if the repository is
    // destroyed meanwhile.
    const std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport = _transport;
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId.toStdString();
    params["p_connection_id"] = connectionId.toStdString();
    const supabase::Answer reply = co_await transport->invokeSchemaRpc(QString::fromLatin1(kGetRpc), params);
    const json::View answer = reply.value;
    // Tested before fromMap, which would refuse the same reply under the contract code; this one
    // tells that no object came back at all.
    if (!answer.isObject()) throw KavelinWelcomeError("WELCOME_RESPONSE_INVALID");
    co_return KavelinWelcomeConfig::fromMap(answer, workspaceId, connectionId);
}

Task<KavelinWelcomeConfig> KavelinWelcomeRepository::save(KavelinWelcomeConfig config, bool enabled, QString message,
                                                          QString triggerKind) const {
    welcomeScope(config.workspaceId, config.connectionId);
    // Trimming serves the test alone: a message of spaces is refused, but a valid one keeps its
    // outer spaces when sent. Length is counted in code points, so an emoji that takes two UTF-16
    // units in the QString counts once; 4096 pass and 4097 do not.
    if (message.trimmed().isEmpty() || text::codePointCount(message) > KavelinWelcomeConfig::kMaxMessageCodePoints ||
        !KavelinWelcomeConfig::isTriggerKind(triggerKind))
        throw KavelinWelcomeError("WELCOME_PAYLOAD_INVALID");
    const std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport = _transport;
    Json params = Json::object();
    params["p_workspace_id"] = config.workspaceId.toStdString();
    params["p_connection_id"] = config.connectionId.toStdString();
    params["p_message"] = message.toStdString();
    params["p_trigger_kind"] = triggerKind.toStdString();
    params["p_enabled"] = enabled;
    // The revision the caller last saw, not the next one: a configuration loaded at 7 sends 7.
    params["p_expected_revision"] = config.revision;
    const supabase::Answer reply = co_await transport->invokeSchemaRpc(QString::fromLatin1(kSaveRpc), params);
    const json::View answer = reply.value;
    if (!answer.isObject()) throw KavelinWelcomeError("WELCOME_RESPONSE_INVALID");
    KavelinWelcomeConfig saved = KavelinWelcomeConfig::fromMap(answer, config.workspaceId, config.connectionId);
    // After sending 7, only 8 is accepted. The same 7 or a jump to 9 throws, so the caller never
    // receives a configuration whose revision does not follow its own.
    if (saved.revision != config.revision + 1) throw KavelinWelcomeError("WELCOME_REVISION_INVALID");
    co_return saved;
}

} // namespace kavelin::whatsapp_numbers
