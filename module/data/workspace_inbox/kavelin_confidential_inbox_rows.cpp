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

// The indexes a row's maps were read into: the row's own and, for a nested payload, its
// conversation's. Every member of those maps is read once, into them.
struct RowIndexes {
    const KavelinMemberIndex *row = nullptr;
    const KavelinMemberIndex *conversation = nullptr;

    const KavelinMemberIndex *of(json::View map) const {
        if (row && row->map() == map) return row;
        if (conversation && conversation->map() == map) return conversation;
        return nullptr;
    }
};

// A map of a row, its members found through its index when it has one, else in place.
struct RowMap {
    json::View map;
    const KavelinMemberIndex *index = nullptr;

    RowMap(json::View map, const RowIndexes &indexes) : map(map), index(indexes.of(map)) {}
    json::View member(KavelinRowKey key) const { return index ? index->at(key) : map.member(key.name); }
};

bool mapHiddenPendingReply(const RowMap &row) {
    const json::View map = row.map;
    json::View visibility, lastVisibility, metadata, lastMessage, lastMessageMetadata;
    if (row.index) {
        visibility = row.index->at("visibility_status");
        lastVisibility = row.index->at("last_message_visibility_status");
        metadata = row.index->at("metadata");
        lastMessage = row.index->at("last_message");
        lastMessageMetadata = row.index->at("last_message_metadata");
    } else {
        // The five members asked of the map, found in one walk over it (a repeated key answers
        // its last value, as a look-up does): every surface of every row is asked.
        for (const json::View::Member member : map.members()) {
            if (member.key == "visibility_status") visibility = member.value;
            else if (member.key == "last_message_visibility_status") lastVisibility = member.value;
            else if (member.key == "metadata") metadata = member.value;
            else if (member.key == "last_message") lastMessage = member.value;
            else if (member.key == "last_message_metadata") lastMessageMetadata = member.value;
        }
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

ItemPayloadSource itemPayloadSource(json::View value, const RowIndexes &indexes = {}) {
    json::View current = value;
    while (true) {
        // An empty map carries no conversation: nothing to build a payload from.
        if (!current.isObject() || current.empty()) return {};
        const RowMap map(current, indexes);
        if (map.member("conversation").isObject()) return {current, false};
        const json::View nested = map.member("row");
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
Surfaces visibilitySurfaces(json::View row, const RowIndexes &indexes) {
    Surfaces surfaces;
    addSurface(surfaces, row);
    const RowMap own(row, indexes);
    const json::View nestedRow = row.isObject() ? own.member("row") : json::View();
    if (nestedRow.isObject()) addSurface(surfaces, nestedRow);
    const json::View payload = row.isObject() ? own.member("payload") : json::View();
    if (payload.isObject()) addSurface(surfaces, payload);
    if (const auto source = itemPayloadSource(row, indexes); source.node.exists()) addSurface(surfaces, source.node);
    if (payload.isObject())
        if (const auto source = itemPayloadSource(payload); source.node.exists()) addSurface(surfaces, source.node);
    const std::size_t gathered = surfaces.size();
    for (std::size_t i = 0; i < gathered; ++i) {
        const json::View conversation = RowMap(surfaces[i], indexes).member("conversation");
        if (conversation.isObject()) addSurface(surfaces, conversation);
    }
    const std::size_t withConversations = surfaces.size();
    for (std::size_t i = 0; i < withConversations; ++i) {
        for (const KavelinRowKey key : {KavelinRowKey("last_message"), KavelinRowKey("last_message_metadata")}) {
            const json::View nested = RowMap(surfaces[i], indexes).member(key);
            if (nested.isObject()) addSurface(surfaces, nested);
        }
    }
    return surfaces;
}

// Whether the reminder rules can be spared: every surface is indexed and neither it nor its
// metadata holds a key that can hide a row (the rules then find the row shown, as their own
// first test does).
bool surfacesHoldNoHidingKey(const Surfaces &surfaces, const RowIndexes &indexes) {
    static const KavelinMemberIndex::KeySet hiding = KavelinMemberIndex::keySet(cindroveHidingKeys());
    for (const json::View surface : surfaces) {
        const KavelinMemberIndex *index = indexes.of(surface);
        if (!index || index->holdsAnyOf(hiding)) return false;
        const json::View metadata = index->at("metadata");
        if (metadata.isObject() && KavelinMemberIndex(metadata).holdsAnyOf(hiding)) return false;
    }
    return true;
}

// `indexes`, when given, are the row's own: their maps' members are looked up there.
bool rowHiddenPendingReply(json::View row, const RowIndexes &indexes = {}) {
    const Surfaces surfaces = visibilitySurfaces(row, indexes);
    for (const json::View surface : surfaces)
        if (mapHiddenPendingReply(RowMap(surface, indexes))) return true;
    if (surfacesHoldNoHidingKey(surfaces, indexes)) return false;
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

// `indexes` are the answer's row's, which the source may be.
KavelinWorkspaceInboxItem itemOfSource(const ItemPayloadSource &source, const RowIndexes &indexes,
                                       const std::optional<QString> &workspaceId, KavelinInboxPageReading &page) {
    if (!source.node.exists()) return KavelinWorkspaceInboxItem::fromParts(kavelinAsMap({}), nullptr, nullptr, workspaceId);
    const KavelinMemberIndex &rowIndex = *indexes.row;
    if (!source.flat) {
        if (!indexes.conversation || rowIndex.map() != source.node)
            return KavelinWorkspaceInboxItem::fromMap(source.node, workspaceId, &page);
        // The row's conversation was indexed for the hidden-row test: the record reads it there.
        const json::View contactValue = rowIndex.at("contact");
        const json::View connectionValue = rowIndex.at("connection");
        const KavelinMapView contact(contactValue);
        return KavelinWorkspaceInboxItem::fromParts(*indexes.conversation, contactValue.isObject() ? &contact : nullptr,
                                                    connectionValue.isObject() ? &connectionValue : nullptr, workspaceId, &page);
    }
    // The row is read as its conversation and as its contact: its members are indexed once.
    if (rowIndex.map() == source.node) {
        const KavelinMapView contact = flatRowContact(rowIndex);
        return KavelinWorkspaceInboxItem::fromParts(rowIndex, &contact, nullptr, workspaceId, &page);
    }
    const KavelinMemberIndex row(source.node);
    const KavelinMapView contact = flatRowContact(row);
    return KavelinWorkspaceInboxItem::fromParts(row, &contact, nullptr, workspaceId, &page);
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
    // The page's texts are made in shared blocks, not one allocation each; its connections once.
    KavelinInboxPageReading page;
    for (const json::View row : rows) {
        // Each member of the row is read once, into its index: the hidden-row test and the
        // records look their members up there.
        const KavelinMemberIndex index(row);
        const ItemPayloadSource source = itemPayloadSource(row, RowIndexes{&index});
        // A nested payload's conversation map is indexed once too, for the test and the record.
        std::optional<KavelinMemberIndex> conversation;
        if (!source.flat && source.node.exists() && source.node == row) conversation.emplace(kavelinAsMap(index.at("conversation")));
        const RowIndexes indexes{&index, conversation ? &*conversation : nullptr};
        if (rowHiddenPendingReply(row, indexes)) continue;
        KavelinWorkspaceInboxItem item = itemOfSource(source, indexes, workspaceId, page);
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
