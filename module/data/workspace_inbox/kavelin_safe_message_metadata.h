#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "workspace_inbox/kavelin_workspace_message_metadata.h"
#include "workspace_inbox/kavelin_workspace_message_row.h"

namespace kavelin::workspace_inbox {

// The metadata a workspace message keeps of its row's free-form "metadata": the reply quote,
// the ad referral, the location, the shared contact cards, fixed classification texts cut to fixed lengths, a few
// boolean markers, the support-AI identity and a French label for two known send failures.
// Provider payloads, diagnostics and raw errors never enter it. Never fails. Read from the row in
// place, the row's members found through its index.
// `metadata` holds the members of `kavelinMetadataMapOf(row)` (a row without a metadata map reads
// as one with an empty map).
KavelinWorkspaceMessageMetadata readKavelinSafeMessageMetadata(const KavelinMessageRowMembers &row,
                                                               const KavelinMessageRowMembers &metadata);
json::View kavelinMetadataMapOf(const KavelinMessageRowMembers &row);
// The same in its map form.
Json parseKavelinSafeMessageMetadata(json::View row);
// The referral's known texts, cut to their lengths; URL entries only as http(s) URLs.
Json parseKavelinSafeCtwaReferral(json::View value);
// The first location found in the row's known places, in a fixed shape; empty when none.
Json parseKavelinSafeLocationMetadata(json::View row);
// The contact cards of the row's metadata as the card reader keeps them (names, numbers as shown,
// their labels and WhatsApp ids), in the shape that reader reads; an empty list when none.
Json parseKavelinSafeSharedContacts(json::View row);

} // namespace kavelin::workspace_inbox
