#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <array>
#include <memory>
#include <optional>

namespace kavelin::privacy {

// The client-side verdict on whether the customer behind a conversation, inbox row or message
// must be shown as a protected ("Client confidentiel") contact: a row that names another
// workspace than the one being read is never shown in the clear.
struct KavelinConfidentialClientProjection {
    // Fields this client always fills with fixed values; carried and compared as they are.
    bool flag1 = false;
    bool flag2 = false;
    bool flag3 = false;
    bool workspaceMatches = true;
    bool isProtected = false;
    bool flag6 = true;
    QString policyVersion = QStringLiteral("kavelin_confidential_v1");
    std::optional<QString> workspaceId;
    // Seven more texts this client never fills (values 9 to 15), held out of line: every
    // message and row carries one pointer instead of seven empty strings.
    class UnfilledTexts {
    public:
        static constexpr int kCount = 7;
        // `index` 0 is value 9; nothing when never set.
        const std::optional<QString> &at(int index) const;
        void set(int index, std::optional<QString> value);
        bool operator==(const UnfilledTexts &other) const;

    private:
        using Texts = std::array<std::optional<QString>, kCount>;
        std::shared_ptr<const Texts> _texts; // null: all seven empty
    };
    UnfilledTexts values9To15;
    bool flag16 = false;
    bool hiddenUntilReply = false;
    bool flag18 = false;

    // `expectedWorkspaceId` is the workspace being read; callers always pass it.
    static KavelinConfidentialClientProjection fromPayload(json::View payload,
                                                           const std::optional<QString> &expectedWorkspaceId);
    // The same from the row's "workspace_id", "kavelin_workspace_id" and
    // "confidential_client_workspace_id" members, found by the caller (absent when not there).
    static KavelinConfidentialClientProjection fromWorkspaceMembers(json::View workspaceId, json::View kavelinWorkspaceId,
                                                                    json::View confidentialClientWorkspaceId,
                                                                    const std::optional<QString> &expectedWorkspaceId);
    // A copy whose hidden-until-reply flag comes from the message row. A reader that found none
    // of `cindroveHidingKeys()` in the row and its metadata map passes `holdsHidingKey` false.
    KavelinConfidentialClientProjection withMessagePayload(json::View message, bool holdsHidingKey = true) const;
    // Workspace id ("null" when none) and the protected flag, joined by one NUL character.
    QString securityRevision() const;

    bool operator==(const KavelinConfidentialClientProjection &) const = default;
};

} // namespace kavelin::privacy
