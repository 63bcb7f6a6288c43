/*
 * Turns an inbox answer into items for display: it unwraps the row list, drops rows that must stay
 * hidden, and reshapes the rest into payloads with a `conversation` and a `contact` for the item
 * model. Rows arrive in several wrappings, so the visibility check first gathers the nested maps
 * of a row, and one hidden map is enough to hide it. Hidden rows are removed before any item is
 * built. Parsed items can then be handed to the projection cache.
 */
#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

#include "message/chat/models/cindrove_projection.h"
#include "message/chat/utils/values/json_values.h"
#include "privacy/kavelin_confidential_projection_cache.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

bool isHiddenPendingReplyMarker(const Json &value) {
    if (value.is_null()) return false;
    return json_values::text(value).trimmed().toLower() == QLatin1String("hidden_pending_reply");
}

// Checks six places: the map's own two status fields, its `metadata`, its `last_message`, that
// message's `metadata`, and `last_message_metadata`. One marker in any of them is enough.
bool mapHiddenPendingReply(const Json &map) {
    if (isHiddenPendingReplyMarker(json::member(map, "visibility_status"))
        || isHiddenPendingReplyMarker(json::member(map, "last_message_visibility_status")))
        return true;
    const Json &metadata = json::member(map, "metadata");
    if (metadata.is_object() && isHiddenPendingReplyMarker(json::member(metadata, "visibility_status"))) return true;
    const Json &lastMessage = json::member(map, "last_message");
    if (lastMessage.is_object()) {
        if (isHiddenPendingReplyMarker(json::member(lastMessage, "visibility_status"))) return true;
        const Json &lastMetadata = json::member(lastMessage, "metadata");
        if (lastMetadata.is_object() && isHiddenPendingReplyMarker(json::member(lastMetadata, "visibility_status"))) return true;
    }
    const Json &lastMessageMetadata = json::member(map, "last_message_metadata");
    return lastMessageMetadata.is_object() && isHiddenPendingReplyMarker(json::member(lastMessageMetadata, "visibility_status"));
}

// Collects the maps in three rounds. A row with both a nested `row` and a `payload` gives 5 maps,
// up to 5 conversations follow, and each of those 10 may add 2 last-message maps, so 30 at most.
std::vector<Json> visibilitySurfaces(const Json &row) {
    std::vector<Json> surfaces;
    surfaces.push_back(kavelinBoundedJson(row));
    const Json &nestedRow = json::member(row, "row");
    if (nestedRow.is_object()) surfaces.push_back(kavelinBoundedJson(nestedRow));
    const Json &payload = json::member(row, "payload");
    if (payload.is_object()) surfaces.push_back(kavelinBoundedJson(payload));
    surfaces.push_back(kavelinConfidentialInboxItemPayload(row));
    if (payload.is_object()) surfaces.push_back(kavelinConfidentialInboxItemPayload(payload));
    // The count is fixed before the loop because the loop appends to the vector it walks;
    // conversations added here are not searched for further ones. Indexes are used since
    // `push_back` may invalidate iterators.
    const std::size_t gathered = surfaces.size();
    for (std::size_t i = 0; i < gathered; ++i) {
        const Json &conversation = json::member(surfaces[i], "conversation");
        if (conversation.is_object()) surfaces.push_back(conversation);
    }
    const std::size_t withConversations = surfaces.size();
    for (std::size_t i = 0; i < withConversations; ++i) {
        for (const char *key : {"last_message", "last_message_metadata"}) {
            const Json &nested = json::member(surfaces[i], key);
            if (nested.is_object()) surfaces.push_back(nested);
        }
    }
    return surfaces;
}

bool rowHiddenPendingReply(const Json &row) {
    const std::vector<Json> surfaces = visibilitySurfaces(row);
    for (const Json &surface : surfaces)
        if (mapHiddenPendingReply(surface)) return true;
    // The explicit markers are tried first; the projection rule then judges the same maps, so
    // either can hide the row.
    return cindroveProjectionSurfacesMustRemainHidden(std::span<const Json>(surfaces.data(), surfaces.size()));
}

} // namespace

std::vector<Json> kavelinWorkspaceRows(const Json &answer) {
    // Follows `rows` inside `rows`: both a bare array and {"rows": {"rows": [...]}} end at the
    // array. An empty array is an empty inbox, while a non-array end is a format error.
    const Json *current = &answer;
    while (current->is_object() && current->contains("rows"))
        current = &json::member(*current, "rows");
    if (!current->is_array()) throw KavelinFormatError(QStringLiteral("KAVELIN_INBOX_ROWS_PAYLOAD_INVALID"));
    std::vector<Json> rows;
    rows.reserve(current->size());
    for (const Json &element : *current)
        if (element.is_object()) rows.push_back(kavelinBoundedJson(element));
    return rows;
}

std::vector<Json> kavelinWorkspaceInboxRows(const Json &answer) {
    std::vector<Json> rows = kavelinWorkspaceRows(answer);
    std::erase_if(rows, [](const Json &row) { return rowHiddenPendingReply(row); });
    return rows;
}

// Starts from the unfiltered rows, since `kavelinWorkspaceInboxRows` has already removed what is
// being looked for. An invalid answer throws here too.
bool kavelinWorkspaceContainsHiddenPendingReply(const Json &answer) {
    for (const Json &row : kavelinWorkspaceRows(answer))
        if (rowHiddenPendingReply(row)) return true;
    return false;
}

Json kavelinConfidentialInboxItemPayload(const Json &value) {
    const Json *current = &value;
    // A {row: …} wrapper may itself be wrapped; walk down without recursion.
    while (true) {
        // An empty map carries no conversation: nothing to build a payload from.
        if (!current->is_object() || current->empty()) return Json::object();
        // A map that already has a conversation object is returned as it is, bounded, without
        // rebuilding its contact.
        if (json::member(*current, "conversation").is_object()) return kavelinBoundedJson(*current);
        const Json &nested = json::member(*current, "row");
        if (!nested.is_object()) break;
        current = &nested;
    }
    const Json row = kavelinBoundedJson(*current);
    // Copying the flat row carries over fields such as `display_name` and `avatar_url`. The `id`
    // must then be replaced, because the row's own `id` is read as the conversation's.
    Json contact = row;
    const Json &externalContactId = json::member(row, "external_contact_id");
    // Without an external contact, `id` becomes an empty text while `external_id` stays null.
    contact["id"] = externalContactId.is_null() ? Json("") : externalContactId;
    contact["external_id"] = externalContactId;
    const Json &channel = json::member(row, "channel");
    contact["provider"] = channel.is_null() ? Json("whatsapp") : channel;
    contact["phone_e164"] = json::member(row, "phone");
    Json payload = Json::object();
    payload["conversation"] = row;
    payload["contact"] = std::move(contact);
    return payload;
}

Json kavelinVisibleConfidentialInboxItemPayload(const Json &value) {
    Json payload = kavelinConfidentialInboxItemPayload(value);
    // The value itself is looked at too: a row hidden through its "payload" stays hidden.
    if (payload.empty() || rowHiddenPendingReply(payload) || rowHiddenPendingReply(value)) return Json::object();
    return payload;
}

QList<KavelinWorkspaceInboxItem> parseKavelinConfidentialInboxItems(const Json &answer,
                                                                    const std::optional<QString> &workspaceId,
                                                                    bool requireConversationId) {
    QList<KavelinWorkspaceInboxItem> items;
    const std::vector<Json> rows = kavelinWorkspaceInboxRows(answer);
    items.reserve(qsizetype(rows.size()));
    for (const Json &row : rows) {
        KavelinWorkspaceInboxItem item =
            KavelinWorkspaceInboxItem::fromMap(kavelinConfidentialInboxItemPayload(row), workspaceId);
        // Rows without a conversation id are dropped only on request; otherwise the item is kept
        // with an empty id.
        if (requireConversationId && item.conversation->id.isEmpty()) continue;
        items.append(std::move(item));
    }
    return items;
}

// All items are stored with the same revision and scope. There is no check for an empty
// conversation id here; that filter belongs to parsing.
void rememberKavelinConfidentialItems(KavelinConfidentialProjectionCache &cache, const QString &projectionScope,
                                      const QList<KavelinWorkspaceInboxItem> &items, std::optional<qint64> revision) {
    for (const KavelinWorkspaceInboxItem &item : items)
        cache.remember(item.conversation->id, item.conversation->confidentialProjection, revision, projectionScope);
}

} // namespace kavelin::workspace_inbox
