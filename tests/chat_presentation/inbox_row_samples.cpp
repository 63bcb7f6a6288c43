#include "inbox_row_samples.h"

// Rows whose JSON holds JSON text: kept out of the test classes' files, whose moc pass does not
// read raw string literals.
namespace inboxsamples {

// A window row as the backend serves it for a WhatsApp customer of a Douala workspace.
QByteArray windowRow() {
    return R"({
  "conv_id": "c7d1a0e2-4b7f-4c1e-8d2a-5e6f7a8b9c0d",
  "channel": " WhatsApp ",
  "display_name": "Contact support",
  "phone_e164": "+237 699 11 22 33",
  "phone": "+237 677 44 55 66",
  "phone_norm": "+237699112233",
  "sender_display_number": "+237699112233",
  "country": "Cameroun",
  "conversation_metadata": "{\"raw_whatsapp_display_name\":\"Awa N.\",\"sender_identity\":{\"sender_profile_code\":\"qz12\",\"sender_waba_id\":\"1022334455\"}}",
  "last_text": "Photo du colis",
  "last_type": "image",
  "last_message_at": "2026-03-02T18:40:00.000Z",
  "last_created_at": "2026-03-02T18:40:00+01:00",
  "conversation_status": "Open",
  "unread_count": "2",
  "label_ids": ["l-1", null],
  "labels": [{"id":"l-1","name":"VIP"}, 7, {"id":"l-2","name":"Payé"}],
  "is_blocked": 0,
  "last_message_id": "m-41",
  "last_delivery_message_id": "m-41",
  "last_delivery_status": "read",
  "last_message_from_customer": true
})";
}

QByteArray memberNameInMetadataTextRow() {
    return R"({"channel":"whatsapp","metadata":"{\"member_display_name\":\"Awa Ngono\"}","display_name":"Row"})";
}

QByteArray deltaRowWithTextPayload() {
    return R"({"conv_id":"c-9","updated_at":"2026-03-02T18:41:00Z","matches_query":"true",
              "payload":"{\"conv_id\":\"c-9\",\"channel\":\"whatsapp\",\"last_text\":\"Merci\"}"})";
}

// Values of every wrong kind, and a sender identity whose JSON text is broken.
QByteArray oddValuesRow() {
    return R"({"conv_id":{"a":1},"channel":5,"labels":{"x":1},"duration":"1e400",
              "unread_count":1e300,"metadata":{"sender_identity":"{]"},"last_type":["image"]})";
}

} // namespace inboxsamples
