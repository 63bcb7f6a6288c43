/*
 * Decides whether a message, described by one or more rows, must stay hidden. Each row is spread
 * into its surfaces, and the rules run from cheap to strict: a scan for keys that could hide,
 * explicit hidden markers, the reminder signal, contradictions across all surfaces, then a
 * complete reveal for each row that carries the signal. The order matters, since markers hide
 * messages that are no reminders while the later rules apply to reminders only. The single-row
 * functions go through the same decision.
 */
#include "chat_models/cindrove_projection.h"

#include "chat_values/json_values.h"
#include "runtime/json/json_key_table.h"

#include <QSet>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelin::message {

namespace {

using Surfaces = std::vector<json::View>;

// One key of the contract with the text it must hold.
struct ContractPair {
    std::string_view key;
    std::string_view expected;
    bool inSignalSet; // part of the reminder signal set
};

// The last pair is no signal: it cannot make a row a reminder, but a wrong value contradicts the
// contract and a missing one leaves a reveal incomplete.
constexpr std::array<ContractPair, 7> kContract{{
    {"source_kind", "cindrove", true},
    {"message_origin", "cindrove", true},
    {"automation_kind", "cindrove", true},
    {"source_module", "cindrove_worker", true},
    {"kavelin_visibility_mode", "inbound_reply_only", true},
    {"kavelin_delivery_scope", "rappel_cycle", true},
    {"kavelin_correlation_version", "workspace_connection_waba_sender_provider_context_v1", false},
}};

constexpr int kMaxRecordIdLength = 128;

// The row and, when its "metadata" is a map, that map.
Surfaces envelopeSurfaces(json::View row) {
    Surfaces surfaces;
    if (!row.isObject()) return surfaces;
    surfaces.push_back(row);
    const json::View metadata = json::member(row, "metadata");
    if (metadata.isObject()) surfaces.push_back(metadata);
    return surfaces;
}

bool surfaceHasCindroveSignal(json::View surface) {
    // Matching ignores case here while the contract checks want the exact text, so "Cindrove"
    // marks a reminder and then keeps it hidden as a contradiction.
    for (const auto &pair : kContract)
        if (pair.inSignalSet && json_values::isWordIgnoringCase(json::member(surface, pair.key), pair.expected))
            return true;
    return false;
}

bool hasCindroveSignal(const Surfaces &surfaces) {
    for (const json::View surface : surfaces)
        if (surfaceHasCindroveSignal(surface)) return true;
    return false;
}

bool hasAuthoritativeHiddenMarker(const Surfaces &surfaces) {
    // Gathered over all surfaces before any flag is judged, because the policy may stand in one
    // surface and the hidden flag in another.
    bool policy = false;
    for (const json::View surface : surfaces)
        for (const auto key : {"confidential_client_policy_enabled", "confidential_client_is_protected",
                               "confidential_client_hide_financial_messages"})
            policy = policy || json_values::isTrueFlag(json::member(surface, key));
    for (const json::View surface : surfaces) {
        const json::View status = json::member(surface, "visibility_status");
        // This status hides the message by itself, whatever the policy and the signal say.
        if (json_values::isWordIgnoringCase(status, "hidden_pending_reply"))
            return true;
        if (json_values::isTrueFlag(json::member(surface, "confidential_client_message_hidden"))) {
            // Under a confidential-client policy the flag may stem from the policy itself, so it
            // counts only together with the reminder signal.
            if (!policy || hasCindroveSignal(surfaces)) return true;
        }
    }
    return false;
}

// The id must hold more than blanks, but its length is counted with the blanks around it: 128
// units pass, 129 do not.
bool validRecordId(json::View value) {
    if (!value.isString()) return false;
    const QString id = json::string(value);
    return !id.trimmed().isEmpty() && id.size() <= kMaxRecordIdLength;
}

// Looks only at keys that are present: a missing key is no contradiction here, but
// isCompleteRevealedCindroveSurface refuses it.
bool hasContractContradiction(const Surfaces &surfaces) {
    QSet<QString> recordIds;
    for (const json::View surface : surfaces) {
        for (const auto &pair : kContract) {
            if (!surface.contains(pair.key)) continue;
            const json::View value = json::member(surface, pair.key);
            if (!json_values::isExactText(value, pair.expected)) return true;
        }
        if (surface.contains("source_record_id")) {
            const json::View value = json::member(surface, "source_record_id");
            if (!validRecordId(value)) return true;
            // Ids are collected across all the rows given, so "a1" in one and "a2" in another keep
            // the message hidden. They are compared untrimmed, and "a1" differs from "a1 ".
            recordIds.insert(json::string(value));
        }
    }
    return recordIds.size() > 1;
}

// Also passes over missing keys; it catches a status other than the revealed one, or a reveal flag
// that is not true, in a surface without a signal of its own.
bool hasRevealContradiction(const Surfaces &surfaces) {
    for (const json::View surface : surfaces) {
        if (surface.contains("visibility_status")) {
            const json::View status = json::member(surface, "visibility_status");
            if (!json_values::isExactText(status, "revealed_on_inbound_reply")) return true;
        }
        if (surface.contains("template_revealed_on_inbound_reply")
            && !json_values::isTrueFlag(json::member(surface, "template_revealed_on_inbound_reply")))
            return true;
    }
    return false;
}

// Every pair of the contract must be there, the one outside the signal set included, along with a
// valid record id and both reveal marks.
bool isCompleteRevealedCindroveSurface(json::View surface) {
    for (const auto &pair : kContract) {
        const json::View value = json::member(surface, pair.key);
        if (!json_values::isExactText(value, pair.expected)) return false;
    }
    const json::View status = json::member(surface, "visibility_status");
    return validRecordId(json::member(surface, "source_record_id")) && status.isString()
           && json_values::isExactText(status, "revealed_on_inbound_reply")
           && json_values::isTrueFlag(json::member(surface, "template_revealed_on_inbound_reply"));
}

} // namespace

bool cindroveProjectionSurfacesMustRemainHidden(std::span<const Json> rows) {
    const std::vector<json::View> views(rows.begin(), rows.end());
    return cindroveProjectionSurfaceViewsMustRemainHidden(views);
}

namespace {

// Whether any surface holds a key that can make a row hidden: the hidden markers or a reminder
// signal key. Without one, neither a marker nor a signal is there and the row stays shown; one
// walk over the members spares the look-ups of every rule.
bool anySurfaceHoldsHidingKey(std::span<const json::View> surfaces) {
    // Built on first use and kept until the process ends. The stored 1 carries no meaning; only
    // whether a key is found counts.
    static const auto *const keys = [] {
        const std::span<const std::string_view> hiding = cindroveHidingKeys();
        auto *table = new json::KeyTable(hiding.size());
        for (const std::string_view key : hiding) table->set(key, 1);
        return table;
    }();
    for (const json::View surface : surfaces)
        for (const json::View::Member member : surface.members())
            if (keys->find(member.key) != json::KeyTable::kAbsent) return true;
    return false;
}

} // namespace

std::span<const std::string_view> cindroveHidingKeys() {
    // The hidden markers, then the reminder signal keys.
    static const std::vector<std::string_view> keys = [] {
        // The views refer to string literals and to kContract, which last as long as the program,
        // so callers may keep the span. A new rule that can hide a row needs its key here, or the
        // early scan would report the row as shown.
        std::vector<std::string_view> all{"visibility_status", "confidential_client_message_hidden"};
        for (const auto &pair : kContract)
            if (pair.inSignalSet) all.push_back(pair.key);
        return all;
    }();
    return keys;
}

bool cindroveProjectionSurfaceViewsMustRemainHidden(std::span<const json::View> rows) {
    // Most rows hold no hiding key in themselves or their metadata: they are found shown without
    // gathering their surfaces.
    bool holdsHidingKey = false;
    for (const json::View row : rows) {
        if (!row.isObject()) continue;
        const json::View metadata = json::member(row, "metadata");
        const json::View both[] = {row, metadata};
        // Without a metadata map the span covers the row alone.
        if (anySurfaceHoldsHidingKey(std::span<const json::View>(both, metadata.isObject() ? 2 : 1))) {
            holdsHidingKey = true;
            break;
        }
    }
    if (!holdsHidingKey) return false;
    std::vector<Surfaces> envelopes;
    envelopes.reserve(rows.size());
    // The flat list serves the rules that compare rows with each other, the envelopes those that
    // judge one row with its own metadata.
    Surfaces all;
    for (const json::View row : rows) {
        envelopes.push_back(envelopeSurfaces(row));
        all.insert(all.end(), envelopes.back().begin(), envelopes.back().end());
    }
    if (!anySurfaceHoldsHidingKey(all)) return false;
    if (hasAuthoritativeHiddenMarker(all)) return true;
    if (!hasCindroveSignal(all)) return false;
    // Runs over all rows, so a row without any signal can still hide the message by contradicting
    // the contract.
    if (hasContractContradiction(all)) return true;
    for (const Surfaces &envelope : envelopes) {
        // The reveal is asked only of rows that carry the signal; a plain row beside them need not
        // repeat it.
        if (!hasCindroveSignal(envelope)) continue;
        if (hasRevealContradiction(envelope)) return true;
        // Each surface with a signal must be complete by itself: if the row holds only source_kind
        // "cindrove" and its metadata the full contract, the message stays hidden.
        for (const json::View surface : envelope)
            if (surfaceHasCindroveSignal(surface) && !isCompleteRevealedCindroveSurface(surface)) return true;
    }
    return false;
}

bool cindroveProjectionMustRemainHidden(json::View row) {
    return cindroveProjectionSurfaceViewsMustRemainHidden(std::span<const json::View>(&row, 1));
}

bool isCompleteRevealedCindroveProjection(json::View row) {
    // The signal test is needed because an ordinary message is not hidden either, and would
    // otherwise pass as a reveal.
    return hasCindroveSignal(envelopeSurfaces(row)) && !cindroveProjectionMustRemainHidden(row);
}

} // namespace kavelin::message
