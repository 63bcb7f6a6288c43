#pragma once

namespace standin {

class StandinServer;

// Who is on the other side of a conversation, as the chat header's partner loader reads it:
// the chat table "conversations" served with the row security of the hosted backend (the
// caller's workspaces only) and the embed "conversation_members(member_id)"; the contact lookup
// "support_external_contact_lookup_v1" over the chat table "external_contacts" (its
// `metadata_*` columns, `linked_member_id`); the owner name "galbern_owner_display_name_for_member_v1"
// over the table "galbern_owners"; the last support invoice "quarnel_last_invoice_with_prefix_v1"
// over the billing table "quarnel" (quoted column names with spaces). The tables "members" and
// "quarnel" are plain tables of the default schema.
void installPartnerRpcs(StandinServer &server);

// The partners of the seeded workspaces' first conversations, dated from the server's clock:
// every seeded conversation becomes a support row with its display name and phone; the
// WhatsApp customer of Boutique Douala has a contact with bill references, a support start
// three months ago and invoices before and after it; the web visitor a profile with a name and
// a phone; the WhatsApp customer of Service client Yaoundé a contact linked to a member with a
// bill reference and a membership date; one more member has an owner name.
void seedPartnerRows(StandinServer &server);

} // namespace standin
