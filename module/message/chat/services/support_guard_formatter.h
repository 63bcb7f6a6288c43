#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// A support guard found in an error text: its code and the conversation that blocks the action.
struct SupportGuardInfo {
    QString code;
    std::optional<QString> blockerConversationId;
    bool operator==(const SupportGuardInfo &) const = default;
};

// Recognises the backend's support guard codes in error texts and gives each its French message.
// Pure; never throws.
class SupportGuardFormatter final {
public:
    static bool isGuardCode(const QString &text);
    // The first guard code (in the table's order) the upper-cased text contains, with the
    // blocking id that follows "CODE:"; none for an empty text or no code.
    static std::optional<SupportGuardInfo> parseGuardInfo(const QString &text);
    static std::optional<QString> parseGuardCode(const QString &text);
    // The French message of a code; an unknown code comes back upper-cased.
    static QString guardUserMessage(const QString &code, const std::optional<QString> &blockerConversationId = {},
                                    const std::optional<QString> &blockerLabel = {});
    static QString normalizeLastError(const std::optional<QString> &blockerConversationId, const QString &code);

private:
    SupportGuardFormatter() = delete;
};

} // namespace kavelin::message
