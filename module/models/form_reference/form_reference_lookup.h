#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The person-detection tool's rules and calls: the reference codes of a form's confirmation
// (8 to 24 hexadecimal characters, lower case), the backend's lookups of the form submission
// behind one, the full-size image of an image message, and the invoicing hand-off link.

inline constexpr int formReferenceCandidateCap = 12;

// A failure of the tool whose text is a fixed code ("ORIGINAL_IMAGE_UNAVAILABLE",
// "QUENDO_HANDOFF_INVALID") or the reader's French text.
class FormReferenceError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Candidates read in a text: every run of 8 to 24 hexadecimal characters between word
// boundaries, line by line in lower case, none right after a "+" (phone numbers); first
// appearance kept, ranked by how close their length is to 20, at most 12.
QStringList extractFormReferences(const QString &text);
// Trimmed and lower-cased, a reference or none.
std::optional<QString> normalizedFormReference(const QString &text);

// The one accepted shape of a hand-off link: https, exactly `host`, no port or user, path "/",
// no query, and a fragment "/invoices?prepare_ticket=<64 lower-case hex>" with that single
// parameter once. Anything else: none.
std::optional<QUrl> validatedQuendoPreparationUri(const QString &text, const QString &host);
// The same against the build's invoicing host.
std::optional<QUrl> validatedQuendoPreparationUri(const QString &text);

// The image reader. On the desktop there is none: it fails at once with its French text.
Task<QString> readFormReferenceImage();
inline const char *const formReferenceReaderUnavailableText =
    "La lecture automatique est disponible sur le web. Saisissez la référence.";

// Opens a hand-off link in the system browser; true when the system took it.
bool launchFormReferenceQuendo(const QUrl &link);

// The backend half of the tool (RPCs of the default schema; the process-wide client unless one
// is given). Every call fails (throws) on its time-out, a failed call or a reply that is not a
// map; nothing is retried. An input that is not a reference never reaches the backend.
class FormReferenceLookup final {
public:
    static constexpr qint64 candidatesTimeoutMicros = 15'000'000;
    static constexpr qint64 singleTimeoutMicros = 20'000'000;
    static constexpr qint64 ticketTimeoutMicros = 20'000'000;

    explicit FormReferenceLookup(supabase::SupabaseClient *client = nullptr) : _client(client) {}

    // `kavelin_form_receipt_lookup_v2` with the valid references (first 12, no duplicates);
    // {"status": "invalid_reference"} without a call when none is valid. The reply is a map.
    Task<supabase::Answer> lookupCandidates(QString messageId, QStringList references) const;
    // `kavelin_form_receipt_lookup_v1` with one reference (the manual search).
    Task<supabase::Answer> lookupOne(QString messageId, QString reference) const;
    // `kavelin_quendo_prepare_ticket_v1`: the checked link of a "ready" reply, none for any other
    // reply; a "ready" reply whose link fails the check throws "QUENDO_HANDOFF_INVALID".
    Task<std::optional<QUrl>> prepareQuendo(QString messageId, QString reference) const;

private:
    Task<supabase::Answer> call(QString name, Json params, qint64 timeoutMicros) const;

    supabase::SupabaseClient *_client;
};

// The full-size image behind one image of a message: the medium's storage path then its raw
// path, resolved in the channel's storage context, the first that gives an http(s), blob or data
// URI; then the same after a forced refresh of the medium (with its signed and resolved URLs).
// Throws "ORIGINAL_IMAGE_UNAVAILABLE" when none does.
Task<QString> resolveFormReferenceOriginal(Message message, ChatResolvedMedia media);

} // namespace kavelin::message
