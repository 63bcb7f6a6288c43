#pragma once

#include <QString>
#include <stdexcept>

namespace kavelin::mature_workspace {

// A failure of the composer's quick actions; its message is one machine code.
class KavelinMatureQuickActionError final : public std::runtime_error {
public:
    explicit KavelinMatureQuickActionError(const char *code) : std::runtime_error(code) {}
    QString code() const { return QString::fromLatin1(what()); }
};

namespace quick_action_codes {
inline constexpr const char *scopeInvalid = "KAVELIN_QUICK_ACTION_SCOPE_INVALID";
inline constexpr const char *callHandledAuditFailed = "KAVELIN_CALL_HANDLED_AUDIT_FAILED";
inline constexpr const char *completionScopeRequired = "KAVELIN_COMPLETION_SCOPE_REQUIRED";
inline constexpr const char *nextPendingUnavailable = "KAVELIN_NEXT_PENDING_UNAVAILABLE";
inline constexpr const char *externalPageUnavailable = "KAVELIN_EXTERNAL_PAGE_UNAVAILABLE";
} // namespace quick_action_codes

} // namespace kavelin::mature_workspace
