#pragma once

#include "runtime/json/json_document.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kavelin::workspace_inbox {

// Every member a message row (or its metadata map) is asked for by the message reader, the safe
// metadata reader and the quote reader, in one list: each map is walked once and each member found
// is kept in its place, so that no reader looks a key up again.
#define KAVELIN_MESSAGE_ROW_KEYS(X)                                                                                    \
    X(id) X(workspace_id) X(kavelin_workspace_id) X(conversation_id) X(sender_kind) X(direction) X(channel) X(type)    \
    X(body) X(text) X(status) X(sender_display_name) X(sender_role_label) X(sender_member_id) X(sender_profile_id)     \
    X(sender_user_uid) X(authored_by_current_actor) X(external_message_id) X(client_message_id) X(delivered_at)        \
    X(read_at) X(created_at) X(button_text) X(wa_message_type) X(metadata) X(reply_to_message_id)                       \
    X(reply_to_external_message_id) X(ctwa_referral) X(location) X(wa) X(interactive_payload) X(contacts)              \
    X(support_ai_schema_version)
// The classification keys then the marker keys of the safe metadata, in their tables' order.
#define KAVELIN_MESSAGE_METADATA_KEYS(X)                                                                               \
    X(source_kind) X(source_module) X(message_origin) X(message_kind) X(automation_kind) X(automation_source)          \
    X(automation_sender_label) X(automation_sender_kind) X(relance_family) X(relance_stage) X(template_name)            \
    X(meta_template_name) X(visibility_status) X(meta_message_id) X(provider_message_id) X(provider_acceptance_status) \
    X(quendo_family) X(quendo_event_type) X(quendo_campaign_kind) X(quendo_live_slot) X(country_yes_job_id)            \
    X(country_yes_source_message_id) X(source_record_id) X(kavelin_visibility_mode) X(kavelin_delivery_scope)          \
    X(kavelin_correlation_version) X(template_body_only_v1) X(tovardine_body_only_v1) X(quendo_test)                   \
    X(ombrevo_is_automation) X(template_revealed_on_inbound_reply)

enum class MessageRowKey : std::uint8_t {
#define KAVELIN_ROW_KEY_ENUM(name) name,
    KAVELIN_MESSAGE_ROW_KEYS(KAVELIN_ROW_KEY_ENUM) KAVELIN_MESSAGE_METADATA_KEYS(KAVELIN_ROW_KEY_ENUM)
#undef KAVELIN_ROW_KEY_ENUM
        count
};
// The first classification key: the classification and marker keys follow it in table order.
inline constexpr int kFirstMetadataRowKey = int(MessageRowKey::source_kind);

// Whether two short texts (names, words) are the same bytes, compared by fixed loads.
inline bool kavelinSameBytes(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    const char *const p = a.data(), *const q = b.data();
    if (size >= 8) {
        std::uint64_t x, y, xs, ys;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        std::memcpy(&xs, p + size - 8, 8);
        std::memcpy(&ys, q + size - 8, 8);
        return x == y && xs == ys && (size <= 16 || std::memcmp(p + 8, q + 8, size - 16) == 0);
    }
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

// The names of the last map walked, in their order, with what each is to the readers: a page's
// rows are written alike, so a name is compared with the one at its place in the last row before
// it is looked up. Its views are of the last map's document: for one page read at a time.
struct KavelinMessageRowOrder {
    static constexpr int kKept = 48;
    int size = 0;
    std::string_view names[kKept];
    std::int32_t roles[kKept];
};

class KavelinMessageRowMembers {
public:
    explicit KavelinMessageRowMembers(json::View map, KavelinMessageRowOrder *order = nullptr);
    KavelinMessageRowMembers(const KavelinMessageRowMembers &) = delete;
    KavelinMessageRowMembers &operator=(const KavelinMessageRowMembers &) = delete;

    json::View map() const { return _map; }
    // The member's value (its last, for a repeated key); absent when the map has none.
    json::View operator[](MessageRowKey key) const {
        const std::uint8_t at = _at[int(key)];
        return at ? reinterpret_cast<const json::View *>(_values)[at - 1] : json::View();
    }
    // Bit i: the map holds classification or marker key i (null included).
    std::uint32_t metadataKeysHeld() const { return _metadataKeysHeld; }
    // Whether the map holds any column the media readers look at (null included).
    bool holdsMediaColumns() const { return _mediaColumns; }
    // Whether the map holds a key that can make a message hidden (`cindroveHidingKeys()`).
    bool holdsHidingKeys() const { return _hidingKeys; }
    // How many members are maps (each time a repeated key was written).
    int nestedMaps() const { return _nestedMaps; }
    // Whether a member is a list, a number, or a text of six bytes or more: one that a send
    // failure's code may be, or be inside.
    bool mayHoldCode() const { return _mayHoldCode; }

private:
    static constexpr int kKeys = int(MessageRowKey::count);
    json::View _map;
    std::uint32_t _metadataKeysHeld = 0;
    bool _mediaColumns = false;
    bool _hidingKeys = false;
    bool _mayHoldCode = false;
    int _nestedMaps = 0;
    int _count = 0;
    std::uint8_t _at[kKeys] = {}; // 0 absent, else the value's index + 1
    // Raw room for the values found: only those are ever written (a view is trivially destructible).
    alignas(json::View) unsigned char _values[sizeof(json::View) * kKeys];
};

} // namespace kavelin::workspace_inbox
