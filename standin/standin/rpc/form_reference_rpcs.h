#pragma once

namespace standin {

class StandinServer;

// The forms product's receipts as the backend reaches them for the person-detection tool: a
// table "form_submissions" (schema "idrelo", the functions' own) of the seeded workspace's submissions, each with its
// hexadecimal reference, the person's name, the form's title and the phone typed into it, and the
// public functions
// - "kavelin_form_receipt_lookup_v2" (`p_message_id`, `p_references`: a list) and
//   "kavelin_form_receipt_lookup_v1" (`p_message_id`, `p_reference`): {status: "found",
//   reference, full_name, form_title, phone} for an exact reference; "confirm_reference" with the
//   reference when the input is part of exactly one; "ambiguous" when of several;
//   "invalid_reference" for an input that is no reference; "not_found" otherwise;
// - "kavelin_quendo_prepare_ticket_v1" (`p_message_id`, `p_reference`): {status: "ready",
//   launch_url} for a found submission (a submission marked so answers a link of another shape;
//   one without invoicing rights "unavailable").
// Each refuses (403) a caller who is no active agent of the message's conversation's workspace,
// and an unknown message the same way.
void installFormReferenceRpcs(StandinServer &server);

} // namespace standin
