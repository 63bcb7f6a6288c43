#pragma once

#include "outbox_records/outbox_attachment.h"
#include "outbox_records/outbox_entry.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// Who writes a message. A customer-side context (a web visitor on the chat page) gets back the
// entry an identical earlier request made; a business-side one is refused the duplicate.
bool outboxSenderContextIsCustomer(const QString &senderContext);
bool outboxSenderContextRequiresCustomerReply(const QString &senderContext);

// Trimmed, white-space runs as one space, lower-cased.
QString normalizeOutboxDraftText(const std::optional<QString> &text);

// What makes two sends the same message: conversation, chat context, sender context (or the
// override), type, delivery subtype, normalised text, attachment and media identities. The
// local path of a file is not part of it; the remote place an upload fills in is.
struct OutboxDraftFingerprintInput {
    QString conversationId;
    QString chatContext;
    QString senderContext;
    QString type;
    std::optional<QString> text;
    QList<OutboxAttachmentDraft> attachments;
    QList<Json> prebuiltMedia;
};
QString outboxDraftFingerprintForRequest(const OutboxDraftFingerprintInput &request,
                                         const std::optional<QString> &senderContextOverride = std::nullopt);
QString outboxDraftFingerprintForEntry(const OutboxEntry &entry,
                                       const std::optional<QString> &senderContextOverride = std::nullopt);
// The entry's fingerprint with its own sender context and with `other`, from one reading of
// its text, attachments and media (the same texts as two calls above).
std::pair<QString, QString> outboxDraftFingerprintsForEntry(const OutboxEntry &entry, const QString &other);

} // namespace kavelin::message
