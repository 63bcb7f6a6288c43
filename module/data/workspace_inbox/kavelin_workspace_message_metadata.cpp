/*
 * Keeps message metadata as typed fields behind a shared, immutable pointer, and converts it from
 * and to a JSON map. `of` fills three text fields and puts the remaining members in `others` as
 * JSON text. `toJson` replays the fields in a fixed order, where a later write replaces an earlier
 * one of the same key. Changing that order changes which value wins.
 */
#include "workspace_inbox/kavelin_workspace_message_metadata.h"

#include <QByteArray>

namespace kavelin::workspace_inbox {

namespace {

// A map written as JSON text, read back into the ordered map `into` (members set in order).
void setMembersOf(const QString &text, Json &into) {
    // Empty text, text that does not parse and a root that is no object all leave `into` as it
    // was.
    if (text.isEmpty()) return;
    const json::DocumentResult read = json::readDocument(text.toUtf8());
    if (!read.document || !read.root().isObject()) return;
    for (const json::View::Member member : read.root().members()) into[std::string(member.key)] = member.value.toJson();
}

json::DocumentResult othersDocument(const QString &text) {
    return json::readDocument(text.toUtf8());
}

} // namespace

KavelinWorkspaceMessageMetadata::KavelinWorkspaceMessageMetadata(Fields fields) {
    // Fields equal to the defaults stay unallocated, so a null `_d` means there is nothing to
    // keep, which `isEmpty` relies on.
    if (!(fields == Fields())) _d = std::make_shared<const Fields>(std::move(fields));
}

const KavelinWorkspaceMessageMetadata::Fields &KavelinWorkspaceMessageMetadata::fields() const {
    static const Fields none;
    return _d ? *_d : none;
}

KavelinWorkspaceMessageMetadata KavelinWorkspaceMessageMetadata::of(json::View map) {
    Fields fields;
    if (!map.isObject()) return {};
    Json others = Json::object();
    for (const json::View::Member member : map.members()) {
        // Only string values move into fields. A reply id given as a number or null falls through
        // to `others` and keeps its type.
        if (member.value.isString()) {
            if (member.key == "reply_to_message_id") {
                fields.replyToMessageId = member.value.string();
                continue;
            }
            if (member.key == "reply_to_external_message_id") {
                fields.replyToExternalMessageId = member.value.string();
                continue;
            }
            if (member.key == "last_error_label") {
                fields.lastErrorLabel = member.value.string();
                continue;
            }
        }
        // Classification texts and markers land here too, so after `of` they are found through
        // `otherFlag` and `otherHolds`, not `classificationText`.
        others[std::string(member.key)] = member.value.toJson();
    }
    // Without other members the text stays null, so a map that fills no field equals the default
    // and allocates nothing.
    if (!others.empty()) fields.others = QString::fromUtf8(json::dump(others));
    return KavelinWorkspaceMessageMetadata(std::move(fields));
}

std::optional<QString> KavelinWorkspaceMessageMetadata::classificationText(std::string_view key) const {
    for (const Classified &entry : fields().classification)
        if (kKavelinClassificationKeys[entry.key].key == key) return entry.text;
    return std::nullopt;
}

bool KavelinWorkspaceMessageMetadata::otherFlag(std::string_view key) const {
    // The text is parsed anew on each call; this check spares messages without other members that
    // cost.
    if (fields().others.isEmpty()) return false;
    const json::DocumentResult read = othersDocument(fields().others);
    return read.document && read.root().member(key).boolean();
}

bool KavelinWorkspaceMessageMetadata::otherHolds(std::string_view key) const {
    if (fields().others.isEmpty()) return false;
    const json::DocumentResult read = othersDocument(fields().others);
    return read.document && !read.root().member(key).isNull();
}

Json KavelinWorkspaceMessageMetadata::toJson() const {
    Json map = Json::object();
    if (!_d) return map;
    const Fields &f = *_d;
    // Each entry set as the reader sets it: a later one of the same key takes the earlier's place.
    setMembersOf(f.others, map);
    if (f.albumPlaceholder) map["wa"] = Json{{"unsupported", Json{{"type", "album"}}}};
    if (f.replyToMessageId) map["reply_to_message_id"] = *f.replyToMessageId;
    if (f.replyToExternalMessageId) map["reply_to_external_message_id"] = *f.replyToExternalMessageId;
    setMembersOf(f.rare, map);
    for (const Classified &entry : f.classification) map[kKavelinClassificationKeys[entry.key].key] = entry.text;
    // A held bit decides whether the key is written, the value bit what it says: held 5 and value
    // 4 write `template_body_only_v1` false and `quendo_test` true.
    for (std::size_t i = 0; i < std::size(kKavelinMarkerKeys); ++i)
        if (f.markersHeld & (1u << i)) map[kKavelinMarkerKeys[i]] = bool(f.markersValue & (1u << i));
    // Comes after the markers, so it replaces a false marker of the same key.
    if (f.templateBodyOnly) map["template_body_only_v1"] = true;
    // These entries replace `message_origin` and `automation_kind` texts set by the classification
    // loop.
    if (f.supportAi != SupportAi::none) {
        const bool reply = f.supportAi == SupportAi::reply;
        map["message_origin"] = "support_ai";
        map["automation_kind"] = reply ? "support_ai_reply" : "support_ai_queue_payment";
        map["support_ai_schema_version"] = 1;
        if (!reply) {
            map["support_ai_receipt_kind"] = "provider_acceptance";
            map["support_ai_queue_payment_attempt_id"] = f.supportAiAttemptId;
        }
    }
    if (f.lastErrorLabel) map["last_error_label"] = *f.lastErrorLabel;
    return map;
}

bool KavelinWorkspaceMessageMetadata::operator==(const KavelinWorkspaceMessageMetadata &other) const {
    return _d == other._d || fields() == other.fields();
}

} // namespace kavelin::workspace_inbox
