#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

#include "chat_models/cindrove_projection.h"
#include "chat_values/json_values.h"
#include "privacy/kavelin_confidential_projection_cache.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QVarLengthArray>
#include <algorithm>
#include <span>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

bool isHiddenPendingReplyMarker(json::View value) {
    return json_values::isWordIgnoringCase(value, "hidden_pending_reply");
}

bool mapHiddenPendingReply(json::View map) {
    // The five members asked of the map, found in one walk over it (a repeated key answers its
    // last value, as a look-up does): every surface of every row is asked.
    json::View visibility, lastVisibility, metadata, lastMessage, lastMessageMetadata;
    for (const json::View::Member member : map.members()) {
        if (member.key == "visibility_status") visibility = member.value;
        else if (member.key == "last_message_visibility_status") lastVisibility = member.value;
        else if (member.key == "metadata") metadata = member.value;
        else if (member.key == "last_message") lastMessage = member.value;
        else if (member.key == "last_message_metadata") lastMessageMetadata = member.value;
    }
    if (isHiddenPendingReplyMarker(visibility) || isHiddenPendingReplyMarker(lastVisibility)) return true;
    if (metadata.isObject() && isHiddenPendingReplyMarker(json::member(metadata, "visibility_status"))) return true;
    if (lastMessage.isObject()) {
        if (isHiddenPendingReplyMarker(json::member(lastMessage, "visibility_status"))) return true;
        const json::View lastMetadata = json::member(lastMessage, "metadata");
        if (lastMetadata.isObject() && isHiddenPendingReplyMarker(json::member(lastMetadata, "visibility_status"))) return true;
    }
    return lastMessageMetadata.isObject() && isHiddenPendingReplyMarker(json::member(lastMessageMetadata, "visibility_status"));
}

// Where the item payload of a value comes from: nothing (the empty map), a map that already
// holds a "conversation" map (taken as it is), or a flat row (split into conversation and
// contact). A {row: …} wrapper, itself maybe wrapped, is walked down without recursion.
struct ItemPayloadSource {
    json::View node; // absent for nothing
    bool flat = false;
};

ItemPayloadSource itemPayloadSource(json::View value) {
    json::View current = value;
    while (true) {
        // An empty map carries no conversation: nothing to build a payload from.
        if (!current.isObject() || current.empty()) return {};
        if (current.member("conversation").isObject()) return {current, false};
        const json::View nested = current.member("row");
        if (!nested.isObject()) return {current, true};
        current = nested;
    }
}

// A flat row read as its contact: the row with the contact's id, provider and phone laid over.
template<typename Row>
KavelinMapView flatRowContact(const Row &row) {
    static const Json emptyId("");
    static const Json whatsapp("whatsapp");
    const json::View externalContactId = row.member("external_contact_id");
    const json::View channel = row.member("channel");
    return KavelinMapView(row, {{"id", externalContactId.isNull() ? json::View(emptyId) : externalContactId},
                                {"external_id", externalContactId},
                                {"provider", channel.isNull() ? json::View(whatsapp) : channel},
                                {"phone_e164", row.member("phone")}});
}

// Read for every row: kept on the stack (a row has at most a dozen such maps).
using Surfaces = QVarLengthArray<json::View, 16>;

void addSurface(Surfaces &surfaces, json::View map) {
    if (std::find(surfaces.begin(), surfaces.end(), map) == surfaces.end()) surfaces.push_back(map);
}

// Every map of a row that may say it is hidden, read in place: the row, its {row: …} and
// {payload: …} maps, the maps its item payloads are made of, their conversations, and the last
// message maps of all of these. (A flat payload's own {conversation, contact} map says nothing.)
Surfaces visibilitySurfaces(json::View row) {
    Surfaces surfaces;
    addSurface(surfaces, row);
    const json::View nestedRow = json::member(row, "row");
    if (nestedRow.isObject()) addSurface(surfaces, nestedRow);
    const json::View payload = json::member(row, "payload");
    if (payload.isObject()) addSurface(surfaces, payload);
    if (const auto source = itemPayloadSource(row); source.node.exists()) addSurface(surfaces, source.node);
    if (payload.isObject())
        if (const auto source = itemPayloadSource(payload); source.node.exists()) addSurface(surfaces, source.node);
    const std::size_t gathered = surfaces.size();
    for (std::size_t i = 0; i < gathered; ++i) {
        const json::View conversation = surfaces[i].member("conversation");
        if (conversation.isObject()) addSurface(surfaces, conversation);
    }
    const std::size_t withConversations = surfaces.size();
    for (std::size_t i = 0; i < withConversations; ++i) {
        for (const char *key : {"last_message", "last_message_metadata"}) {
            const json::View nested = surfaces[i].member(key);
            if (nested.isObject()) addSurface(surfaces, nested);
        }
    }
    return surfaces;
}

bool rowHiddenPendingReply(json::View row) {
    const Surfaces surfaces = visibilitySurfaces(row);
    for (const json::View surface : surfaces)
        if (mapHiddenPendingReply(surface)) return true;
    return cindroveProjectionSurfaceViewsMustRemainHidden(std::span<const json::View>(surfaces.data(), std::size_t(surfaces.size())));
}

// The answer's rows that are maps, in place.
std::vector<json::View> workspaceRowViews(json::View answer) {
    json::View current = answer;
    while (current.isObject() && current.contains("rows")) current = current.member("rows");
    if (!current.isArray()) throw KavelinFormatError(QStringLiteral("KAVELIN_INBOX_ROWS_PAYLOAD_INVALID"));
    std::vector<json::View> rows;
    rows.reserve(current.size());
    for (const json::View element : current.items())
        if (element.isObject()) rows.push_back(element);
    return rows;
}

KavelinWorkspaceInboxItem itemOfSource(const ItemPayloadSource &source, const std::optional<QString> &workspaceId) {
    if (!source.node.exists()) return KavelinWorkspaceInboxItem::fromParts(kavelinAsMap({}), nullptr, nullptr, workspaceId);
    if (!source.flat) return KavelinWorkspaceInboxItem::fromMap(source.node, workspaceId);
    // The row is read as its conversation and as its contact: its members are indexed once.
    const KavelinMemberIndex row(source.node);
    const KavelinMapView contact = flatRowContact(row);
    return KavelinWorkspaceInboxItem::fromParts(row, &contact, nullptr, workspaceId);
}

} // namespace

std::vector<Json> kavelinWorkspaceRows(json::View answer) {
    std::vector<Json> rows;
    for (const json::View row : workspaceRowViews(answer)) rows.push_back(row.toJson());
    return rows;
}

std::vector<Json> kavelinWorkspaceInboxRows(json::View answer) {
    std::vector<Json> rows;
    for (const json::View row : workspaceRowViews(answer))
        if (!rowHiddenPendingReply(row)) rows.push_back(row.toJson());
    return rows;
}

void kavelinCheckWorkspaceRows(json::View answer) {
    (void)workspaceRowViews(answer);
}

bool kavelinWorkspaceContainsHiddenPendingReply(json::View answer) {
    for (const json::View row : workspaceRowViews(answer))
        if (rowHiddenPendingReply(row)) return true;
    return false;
}

Json kavelinConfidentialInboxItemPayload(json::View value) {
    const ItemPayloadSource source = itemPayloadSource(value);
    if (!source.node.exists()) return Json::object();
    if (!source.flat) return source.node.toJson();
    const json::View row = source.node;
    const KavelinMapView laidOver = flatRowContact(row);
    Json contact = row.toJson();
    for (const char *key : {"id", "external_id", "provider", "phone_e164"}) contact[key] = laidOver.member(key).toJson();
    Json payload = Json::object();
    payload["conversation"] = row.toJson();
    payload["contact"] = std::move(contact);
    return payload;
}

Json kavelinVisibleConfidentialInboxItemPayload(json::View value) {
    Json payload = kavelinConfidentialInboxItemPayload(value);
    // The value itself is looked at too: a row hidden through its "payload" stays hidden.
    if (payload.empty() || rowHiddenPendingReply(payload) || rowHiddenPendingReply(value)) return Json::object();
    return payload;
}

QList<KavelinWorkspaceInboxItem> parseKavelinConfidentialInboxItems(json::View answer,
                                                                    const std::optional<QString> &workspaceId,
                                                                    bool requireConversationId) {
    QList<KavelinWorkspaceInboxItem> items;
    const std::vector<json::View> rows = workspaceRowViews(answer);
    items.reserve(qsizetype(rows.size()));
    for (const json::View row : rows) {
        if (rowHiddenPendingReply(row)) continue;
        KavelinWorkspaceInboxItem item = itemOfSource(itemPayloadSource(row), workspaceId);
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
