#include "workspace_inbox/kavelin_workspace_message_row.h"

#include "chat_models/cindrove_projection.h"
#include "runtime/json/json_key_table.h"

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kavelin::workspace_inbox {

namespace {

static_assert(std::is_trivially_destructible_v<json::View>);
static_assert(int(MessageRowKey::count) - kFirstMetadataRowKey <= 32);

// What a member's name is to the readers: bits 0..7 the MessageRowKey + 1 (0 for none), bit 8
// a media column, bit 9 a key that can make the message hidden.
constexpr std::int32_t kMediaColumn = 1 << 8, kHidingKey = 1 << 9;

const json::KeyTable &keyRoles() {
    static const auto *const roles = [] {
        auto *table = new json::KeyTable(std::size_t(MessageRowKey::count) + 32);
        std::int32_t next = 1;
#define KAVELIN_ROW_KEY_ROLE(name) table->set(#name, next++);
        KAVELIN_MESSAGE_ROW_KEYS(KAVELIN_ROW_KEY_ROLE) KAVELIN_MESSAGE_METADATA_KEYS(KAVELIN_ROW_KEY_ROLE)
#undef KAVELIN_ROW_KEY_ROLE
        // The media descriptors' nested and flat columns, then the media URL's own candidates.
        for (const char *column : {"media", "attachments", "attachment", "file", "document", "image", "video", "audio",
                                   "voice", "media_bucket", "storage_bucket", "media_path", "storage_path", "object_path",
                                   "media_url", "attachment_url", "file_url", "signed_url", "mime_type", "media_name",
                                   "file_name", "media_type", "wa_message_type", "media_size", "file_size", "duration_ms",
                                   "url", "payload"}) {
            const std::int32_t role = table->find(column);
            table->set(column, (role == json::KeyTable::kAbsent ? 0 : role) | kMediaColumn);
        }
        for (const std::string_view key : message::cindroveHidingKeys()) {
            const std::int32_t role = table->find(key);
            table->set(key, (role == json::KeyTable::kAbsent ? 0 : role) | kHidingKey);
        }
        return table;
    }();
    return *roles;
}

} // namespace

KavelinMessageRowMembers::KavelinMessageRowMembers(json::View map, KavelinMessageRowOrder *order) : _map(map) {
    if (!map.isObject()) return;
    const auto &roles = keyRoles();
    auto *values = reinterpret_cast<json::View *>(_values);
    int place = 0;
    for (const json::View::Member member : map.members()) {
        // The names ahead, in the document's string area, are asked for before they are read; and
        // those behind, as a page is read from its end (its oldest row first).
        __builtin_prefetch(member.key.data() + 384);
        __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(member.key.data()) - 512));
        const json::View value = member.value;
        if (value.isObject()) {
            ++_nestedMaps;
            _mayHoldCode = true;
        } else if (!_mayHoldCode && !value.isNull() && !value.isBool() && !(value.isString() && value.text().size() < 6)) {
            _mayHoldCode = true;
        }
        std::int32_t role;
        if (order && place < order->size && kavelinSameBytes(order->names[place], member.key)) {
            role = order->roles[place];
        } else {
            role = roles.find(member.key);
            if (order && place < KavelinMessageRowOrder::kKept) {
                order->names[place] = member.key;
                order->roles[place] = role;
                if (place >= order->size) order->size = place + 1;
            }
        }
        ++place;
        if (role == json::KeyTable::kAbsent) continue;
        if (role & kMediaColumn) _mediaColumns = true;
        if (role & kHidingKey) _hidingKeys = true;
        const int key = (role & 0xff) - 1;
        if (key < 0) continue;
        if (key >= kFirstMetadataRowKey) _metadataKeysHeld |= 1u << (key - kFirstMetadataRowKey);
        std::uint8_t &at = _at[key];
        if (!at) {
            at = std::uint8_t(++_count);
            new (&values[_count - 1]) json::View(member.value);
        } else {
            values[at - 1] = member.value; // a repeated key answers its last value
        }
    }
}

} // namespace kavelin::workspace_inbox
