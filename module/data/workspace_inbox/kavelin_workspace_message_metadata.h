#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kavelin::workspace_inbox {

// What a workspace message keeps of its metadata, as fields: the reader fills them from the row
// in place (the safe subset only); the outbox and the disk cache fill the few they know. Most
// messages keep nothing, and then hold no allocation. The chat bubbles read the map form
// (`toJson`), made when a bubble is made, in the order the reader adds its entries.
class KavelinWorkspaceMessageMetadata {
public:
    enum class SupportAi : std::uint8_t { none, reply, queuePayment };
    // A classification text and its key's place in the fixed table of classification keys.
    struct Classified {
        std::uint8_t key = 0;
        QString text;
        bool operator==(const Classified &) const = default;
    };
    struct Fields {
        bool albumPlaceholder = false;
        std::optional<QString> replyToMessageId;
        std::optional<QString> replyToExternalMessageId;
        // The JSON text of a map of the safe ad referral, location and contact cards, as found;
        // null when the row holds none of them.
        QString rare;
        bool location = false; // `rare` holds a location
        QList<Classified> classification; // in table order
        std::uint8_t markersHeld = 0, markersValue = 0; // bit i: marker key i, a boolean
        bool templateBodyOnly = false; // the template body-only rule holds for the row
        SupportAi supportAi = SupportAi::none;
        QString supportAiAttemptId; // the queue payment's attempt id (a UUID text)
        std::optional<QString> lastErrorLabel;
        // The JSON text of a map of the members other producers add (the outbox's own markers);
        // the row reader never writes it.
        QString others;
        bool operator==(const Fields &) const = default;
    };

    KavelinWorkspaceMessageMetadata() = default;
    explicit KavelinWorkspaceMessageMetadata(Fields fields);
    // A map form read back: the reply references and the failure label into their fields,
    // every other member kept as it is.
    static KavelinWorkspaceMessageMetadata of(json::View map);

    bool isEmpty() const { return !_d; }
    const Fields &fields() const;
    const std::optional<QString> &replyToMessageId() const { return fields().replyToMessageId; }
    const std::optional<QString> &replyToExternalMessageId() const { return fields().replyToExternalMessageId; }
    const std::optional<QString> &lastErrorLabel() const { return fields().lastErrorLabel; }
    bool hasLocation() const { return fields().location; }
    // A classification text by its key; nothing when the metadata holds none.
    std::optional<QString> classificationText(std::string_view key) const;
    // Whether another producer's member `key` is the boolean true / is present and not null.
    bool otherFlag(std::string_view key) const;
    bool otherHolds(std::string_view key) const;

    // The map form (a new ordered map; the empty map when nothing is kept).
    Json toJson() const;

    bool operator==(const KavelinWorkspaceMessageMetadata &other) const;

private:
    std::shared_ptr<const Fields> _d;
};

// The classification keys with their maximum lengths, in the order the metadata adds them.
struct KavelinMetadataCappedKey {
    const char *key;
    int max;
};
inline constexpr KavelinMetadataCappedKey kKavelinClassificationKeys[] = {
    {"source_kind", 80},
    {"source_module", 80},
    {"message_origin", 80},
    {"message_kind", 80},
    {"automation_kind", 80},
    {"automation_source", 80},
    {"automation_sender_label", 180},
    {"automation_sender_kind", 80},
    {"relance_family", 80},
    {"relance_stage", 40},
    {"template_name", 255},
    {"meta_template_name", 255},
    {"visibility_status", 80},
    {"meta_message_id", 255},
    {"provider_message_id", 255},
    {"provider_acceptance_status", 40},
    {"quendo_family", 80},
    {"quendo_event_type", 80},
    {"quendo_campaign_kind", 80},
    {"quendo_live_slot", 40},
    {"country_yes_job_id", 255},
    {"country_yes_source_message_id", 255},
    {"source_record_id", 128},
    {"kavelin_visibility_mode", 64},
    {"kavelin_delivery_scope", 64},
    {"kavelin_correlation_version", 128},
};
// The boolean markers, copied only when their value is a boolean.
inline constexpr const char *kKavelinMarkerKeys[] = {"template_body_only_v1", "tovardine_body_only_v1", "quendo_test",
                                                    "ombrevo_is_automation", "template_revealed_on_inbound_reply"};

} // namespace kavelin::workspace_inbox
