#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace kavelin::privacy {
class KavelinConfidentialProjectionCache;
}

namespace kavelin::workspace_inbox {

using namespace kavelin::privacy;

// The rows of a confidential inbox answer: a list, or a map whose "rows" holds one (nested to
// any depth); the elements that are maps, copied. Anything else throws KavelinFormatError
// "KAVELIN_INBOX_ROWS_PAYLOAD_INVALID".
std::vector<Json> kavelinWorkspaceRows(json::View answer);
// The same check without the copies.
void kavelinCheckWorkspaceRows(json::View answer);
// The rows that are not hidden until the customer replies.
std::vector<Json> kavelinWorkspaceInboxRows(json::View answer);
bool kavelinWorkspaceContainsHiddenPendingReply(json::View answer);

// The {conversation, contact[, connection]} payload the item reader takes: a nested payload as
// it is, a {row: …} wrapper unwrapped, a flat row split into its conversation and contact; an
// empty map for anything that is not a map.
Json kavelinConfidentialInboxItemPayload(json::View value);
// The same, or an empty map when the payload is hidden.
Json kavelinVisibleConfidentialInboxItemPayload(json::View value);

QList<KavelinWorkspaceInboxItem> parseKavelinConfidentialInboxItems(json::View answer,
                                                                    const std::optional<QString> &workspaceId,
                                                                    bool requireConversationId);
// Stores each item's projection in order; an older read throws ConfidentialProjectionSuperseded
// and the remaining items are not stored.
void rememberKavelinConfidentialItems(KavelinConfidentialProjectionCache &cache, const QString &projectionScope,
                                      const QList<KavelinWorkspaceInboxItem> &items,
                                      std::optional<qint64> revision = std::nullopt);

} // namespace kavelin::workspace_inbox
