/*
 * Decides whether message rows that carry the cindrove reminder signal must stay hidden, by
 * checking their fields against a fixed contract. A row contributes up to two surfaces, itself and
 * its metadata map, and the checks run over these surfaces rather than over rows. The group check
 * looks for explicit hidden markers first, lets groups without a signal through, then searches for
 * contradictions and finally demands a complete reveal on the surfaces that signal. The two
 * single-row functions rest on that group check, so one row and many rows follow the same rules.
 */
#include "message/chat/models/cindrove_projection.h"

#include "message/chat/utils/values/json_values.h"

#include <QSet>
#include <array>
#include <utility>
#include <vector>

namespace kavelin::message {

namespace {

using Surfaces = std::vector<const Json *>;

struct ContractPair {
    std::string_view key;
    std::string_view expected;
    bool inSignalSet; // part of the reminder signal set
};

// One matching entry marked true is enough to give a surface the signal. The version entry is left
// out of that set, so a row holding only the version key does not signal, yet its value still
// counts for contradictions and completeness.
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

QString expectedText(std::string_view expected) {
    return QString::fromLatin1(expected.data(), qsizetype(expected.size()));
}

// The row and, when its "metadata" is a map, that map.
Surfaces envelopeSurfaces(const Json &row) {
    // The pointers lead into the caller's row, so that row must outlive the result. A row that is
    // not an object yields no surfaces and so can neither signal nor hide anything.
    Surfaces surfaces;
    if (!row.is_object()) return surfaces;
    surfaces.push_back(&row);
    const Json &metadata = json::member(row, "metadata");
    if (metadata.is_object()) surfaces.push_back(&metadata);
    return surfaces;
}

// Signal detection is deliberately looser than the contract checks, which compare exactly: "
// Cindrove " under "source_kind" raises the signal here and then fails the exact comparison, so
// the row ends up hidden.
QString normalizedSignalValue(const Json &value) {
    return json_values::text(value).trimmed().toLower();
}

bool surfaceHasCindroveSignal(const Json &surface) {
    for (const auto &pair : kContract)
        if (pair.inSignalSet && normalizedSignalValue(json::member(surface, pair.key)) == expectedText(pair.expected))
            return true;
    return false;
}

bool hasCindroveSignal(const Surfaces &surfaces) {
    for (const Json *surface : surfaces)
        if (surfaceHasCindroveSignal(*surface)) return true;
    return false;
}

bool hasAuthoritativeHiddenMarker(const Surfaces &surfaces) {
    // Policy flags are gathered from all surfaces before any marker is judged, because a flag on
    // the row also qualifies a hidden marker that sits in the metadata.
    bool policy = false;
    for (const Json *surface : surfaces)
        for (const auto key : {"confidential_client_policy_enabled", "confidential_client_is_protected",
                               "confidential_client_hide_financial_messages"})
            policy = policy || json_values::isTrueFlag(json::member(*surface, key));
    for (const Json *surface : surfaces) {
        const Json &status = json::member(*surface, "visibility_status");
        // This status hides the group whatever the policy flags or the signal say.
        if (status.is_string() && json::string(status).trimmed().toLower() == QLatin1String("hidden_pending_reply"))
            return true;
        if (json_values::isTrueFlag(json::member(*surface, "confidential_client_message_hidden"))) {
            // Under a confidential-client policy the flag may stem from the policy itself, so it
            // counts only together with the reminder signal.
            if (!policy || hasCindroveSignal(surfaces)) return true;
        }
    }
    return false;
}

bool validRecordId(const Json &value) {
    if (!value.is_string()) return false;
    const QString id = json::string(value);
    // The length is taken from the untrimmed text: 128 characters pass and 129 fail, while an id
    // of spaces alone fails as blank.
    return !id.trimmed().isEmpty() && id.size() <= kMaxRecordIdLength;
}

bool hasContractContradiction(const Surfaces &surfaces) {
    QSet<QString> recordIds;
    for (const Json *surface : surfaces) {
        for (const auto &pair : kContract) {
            // A missing key is no contradiction, but a key that is present with null is, since
            // null is not a string.
            if (!surface->contains(pair.key)) continue;
            const Json &value = json::member(*surface, pair.key);
            if (!value.is_string() || json::string(value) != expectedText(pair.expected)) return true;
        }
        if (surface->contains("source_record_id")) {
            const Json &value = json::member(*surface, "source_record_id");
            if (!validRecordId(value)) return true;
            recordIds.insert(json::string(value));
        }
    }
    // Ids are compared exactly as stored, across all given surfaces. The same id repeated leaves
    // one entry and passes; two different ids, even from two rows, contradict.
    return recordIds.size() > 1;
}

bool hasRevealContradiction(const Surfaces &surfaces) {
    for (const Json *surface : surfaces) {
        if (surface->contains("visibility_status")) {
            const Json &status = json::member(*surface, "visibility_status");
            if (!status.is_string() || json::string(status) != QLatin1String("revealed_on_inbound_reply")) return true;
        }
        if (surface->contains("template_revealed_on_inbound_reply")
            && !json_values::isTrueFlag(json::member(*surface, "template_revealed_on_inbound_reply")))
            return true;
    }
    return false;
}

// Here a missing key fails, unlike in the contradiction checks, so the surface must hold the full
// contract, a valid record id and both reveal fields by itself.
bool isCompleteRevealedCindroveSurface(const Json &surface) {
    for (const auto &pair : kContract) {
        const Json &value = json::member(surface, pair.key);
        if (!value.is_string() || json::string(value) != expectedText(pair.expected)) return false;
    }
    const Json &status = json::member(surface, "visibility_status");
    return validRecordId(json::member(surface, "source_record_id")) && status.is_string()
           && json::string(status) == QLatin1String("revealed_on_inbound_reply")
           && json_values::isTrueFlag(json::member(surface, "template_revealed_on_inbound_reply"));
}

} // namespace

bool cindroveProjectionSurfacesMustRemainHidden(std::span<const Json> rows) {
    std::vector<Surfaces> envelopes;
    Surfaces all;
    for (const Json &row : rows) {
        envelopes.push_back(envelopeSurfaces(row));
        all.insert(all.end(), envelopes.back().begin(), envelopes.back().end());
    }
    // This runs before the signal test so that explicit markers also hide rows that carry no
    // signal.
    if (hasAuthoritativeHiddenMarker(all)) return true;
    if (!hasCindroveSignal(all)) return false;
    if (hasContractContradiction(all)) return true;
    for (const Surfaces &envelope : envelopes) {
        // A row without the signal is not asked for reveal fields, though its contract fields were
        // already compared in the group check above.
        if (!hasCindroveSignal(envelope)) continue;
        if (hasRevealContradiction(envelope)) return true;
        // Surfaces do not complete one another: if the row holds only "source_kind" and its
        // metadata holds the whole contract, the row still signals while incomplete and stays
        // hidden.
        for (const Json *surface : envelope)
            if (surfaceHasCindroveSignal(*surface) && !isCompleteRevealedCindroveSurface(*surface)) return true;
    }
    return false;
}

bool cindroveProjectionMustRemainHidden(const Json &row) {
    return cindroveProjectionSurfacesMustRemainHidden(std::span<const Json>(&row, 1));
}

bool isCompleteRevealedCindroveProjection(const Json &row) {
    // A row without the signal is false both here and in the hidden check, so the two functions
    // are not opposites.
    return hasCindroveSignal(envelopeSurfaces(row)) && !cindroveProjectionMustRemainHidden(row);
}

} // namespace kavelin::message
