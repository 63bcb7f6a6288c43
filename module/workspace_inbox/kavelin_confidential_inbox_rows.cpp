#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

#include "message/chat/models/cindrove_projection.h"
#include "message/chat/utils/values/json_values.h"
#include "privacy/kavelin_confidential_projection_cache.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <algorithm>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

bool isHiddenPendingReplyMarker(const Json &value) {
    return json_values::isWordIgnoringCase(value, "hidden_pending_reply");
}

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

// Where the item payload of a value comes from: nothing (the empty map), a map that already
// holds a "conversation" map (taken as it is), or a flat row (split into conversation and
// contact). A {row: …} wrapper, itself maybe wrapped, is walked down without recursion.
struct ItemPayloadSource {
    const Json *node = nullptr;
    bool flat = false;
};

ItemPayloadSource itemPayloadSource(const Json &value) {
    const Json *current = &value;
    while (true) {
        // An empty map carries no conversation: nothing to build a payload from.
        if (!current->is_object() || current->empty()) return {};
        if (json::member(*current, "conversation").is_object()) return {current, false};
        const Json &nested = json::member(*current, "row");
        if (!nested.is_object()) return {current, true};
        current = &nested;
    }
}

// A flat row read as its contact: the row with the contact's id, provider and phone laid over.
KavelinMapView flatRowContact(const Json &row) {
    static const Json emptyId("");
    static const Json whatsapp("whatsapp");
    const Json &externalContactId = json::member(row, "external_contact_id");
    const Json &channel = json::member(row, "channel");
    return KavelinMapView(row, {{"id", externalContactId.is_null() ? &emptyId : &externalContactId},
                                {"external_id", &externalContactId},
                                {"provider", channel.is_null() ? &whatsapp : &channel},
                                {"phone_e164", &json::member(row, "phone")}});
}

using Surfaces = std::vector<const Json *>;

void addSurface(Surfaces &surfaces, const Json &map) {
    if (std::find(surfaces.begin(), surfaces.end(), &map) == surfaces.end()) surfaces.push_back(&map);
}

// Every map of a row that may say it is hidden, read in place: the row, its {row: …} and
// {payload: …} maps, the maps its item payloads are made of, their conversations, and the last
// message maps of all of these. (A flat payload's own {conversation, contact} map says nothing.)
Surfaces visibilitySurfaces(const Json &row) {
    Surfaces surfaces;
    surfaces.reserve(12);
    addSurface(surfaces, row);
    const Json &nestedRow = json::member(row, "row");
    if (nestedRow.is_object()) addSurface(surfaces, nestedRow);
    const Json &payload = json::member(row, "payload");
    if (payload.is_object()) addSurface(surfaces, payload);
    if (const auto source = itemPayloadSource(row); source.node) addSurface(surfaces, *source.node);
    if (payload.is_object())
        if (const auto source = itemPayloadSource(payload); source.node) addSurface(surfaces, *source.node);
    const std::size_t gathered = surfaces.size();
    for (std::size_t i = 0; i < gathered; ++i) {
        const Json &conversation = json::member(*surfaces[i], "conversation");
        if (conversation.is_object()) addSurface(surfaces, conversation);
    }
    const std::size_t withConversations = surfaces.size();
    for (std::size_t i = 0; i < withConversations; ++i) {
        for (const char *key : {"last_message", "last_message_metadata"}) {
            const Json &nested = json::member(*surfaces[i], key);
            if (nested.is_object()) addSurface(surfaces, nested);
        }
    }
    return surfaces;
}

bool rowHiddenPendingReply(const Json &row) {
    const Surfaces surfaces = visibilitySurfaces(row);
    for (const Json *surface : surfaces)
        if (mapHiddenPendingReply(*surface)) return true;
    return cindroveProjectionSurfaceViewsMustRemainHidden(std::span<const Json *const>(surfaces.data(), surfaces.size()));
}

// The answer's rows that are maps, in place.
std::vector<const Json *> workspaceRowViews(const Json &answer) {
    const Json *current = &answer;
    while (current->is_object() && current->contains("rows"))
        current = &json::member(*current, "rows");
    if (!current->is_array()) throw KavelinFormatError(QStringLiteral("KAVELIN_INBOX_ROWS_PAYLOAD_INVALID"));
    std::vector<const Json *> rows;
    rows.reserve(current->size());
    for (const Json &element : *current)
        if (element.is_object()) rows.push_back(&element);
    return rows;
}

KavelinWorkspaceInboxItem itemOfSource(const ItemPayloadSource &source, const std::optional<QString> &workspaceId) {
    if (!source.node) return KavelinWorkspaceInboxItem::fromParts(kavelinAsMap(Json()), nullptr, nullptr, workspaceId);
    if (!source.flat) return KavelinWorkspaceInboxItem::fromMap(*source.node, workspaceId);
    const KavelinMapView contact = flatRowContact(*source.node);
    return KavelinWorkspaceInboxItem::fromParts(*source.node, &contact, nullptr, workspaceId);
}

} // namespace

std::vector<Json> kavelinWorkspaceRows(const Json &answer) {
    std::vector<Json> rows;
    for (const Json *row : workspaceRowViews(answer)) rows.push_back(*row);
    return rows;
}

std::vector<Json> kavelinWorkspaceInboxRows(const Json &answer) {
    std::vector<Json> rows;
    for (const Json *row : workspaceRowViews(answer))
        if (!rowHiddenPendingReply(*row)) rows.push_back(*row);
    return rows;
}

void kavelinCheckWorkspaceRows(const Json &answer) {
    (void)workspaceRowViews(answer);
}

bool kavelinWorkspaceContainsHiddenPendingReply(const Json &answer) {
    for (const Json *row : workspaceRowViews(answer))
        if (rowHiddenPendingReply(*row)) return true;
    return false;
}

Json kavelinConfidentialInboxItemPayload(const Json &value) {
    const ItemPayloadSource source = itemPayloadSource(value);
    if (!source.node) return Json::object();
    if (!source.flat) return *source.node;
    const Json &row = *source.node;
    const KavelinMapView laidOver = flatRowContact(row);
    Json contact = row;
    for (const char *key : {"id", "external_id", "provider", "phone_e164"}) contact[key] = laidOver.member(key);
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
    const std::vector<const Json *> rows = workspaceRowViews(answer);
    items.reserve(qsizetype(rows.size()));
    for (const Json *row : rows) {
        if (rowHiddenPendingReply(*row)) continue;
        KavelinWorkspaceInboxItem item = itemOfSource(itemPayloadSource(*row), workspaceId);
        if (requireConversationId && item.conversation->id.isEmpty()) continue;
        items.append(std::move(item));
    }
    return items;
}

void rememberKavelinConfidentialItems(KavelinConfidentialProjectionCache &cache, const QString &projectionScope,
                                      const QList<KavelinWorkspaceInboxItem> &items, std::optional<qint64> revision) {
    for (const KavelinWorkspaceInboxItem &item : items)
        cache.remember(item.conversation->id, item.conversation->confidentialProjection, revision, projectionScope);
}

} // namespace kavelin::workspace_inbox
