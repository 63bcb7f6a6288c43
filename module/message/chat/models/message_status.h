#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QString>
#include <optional>

class Message;

// The delivery state of a message reduced from every source that speaks of it (stored status,
// provider id, delivery and read times, the WhatsApp sender's metadata keys) to one of
// "queued", "sending", "sent", "delivered", "read" and "failed". All functions are pure;
// `metadata` may be null.

// Trimmed and lower-cased; "submitted" and "accepted" become "sent"; a word outside the six
// gives `fallback`.
QString normalizeMessageStatus(const QString &value, const QString &fallback);
QString normalizeMessageStatus(const Json &value, const QString &fallback);

// The best status the metadata's seven candidate keys name, "sending" for an incomplete
// WhatsApp batch, or the empty text.
QString metadataMessageStatus(const Json &metadata);

bool hasProviderAcceptanceProof(const QString &externalMessageId, const Json &metadata, const QString &status);

// Arguments in the order of the message's own field names, as every caller passes them.
QString effectiveMessageStatus(const std::optional<Instant> &deliveredAt, const QString &externalMessageId,
                               const Json &metadata, const std::optional<Instant> &readAt, const QString &status);
QString effectiveMessageStatus(const Message &message);

// read 40, delivered 30, sent 20, queued and sending 10, failed 0.
int messageStatusRank(const std::optional<Instant> &deliveredAt, const QString &externalMessageId,
                      const std::optional<Instant> &readAt, const QString &status, const Json &metadata = {});
int messageStatusRank(const Message &message);
// The rank of an already effective status; any word outside the six ranks 0.
int effectiveStatusRank(const QString &effectiveStatus);

bool messageStatusAtLeastSent(const std::optional<Instant> &deliveredAt, const QString &externalMessageId,
                              const Json &metadata, const std::optional<Instant> &readAt, const QString &status);
bool messageStatusAtLeastSent(const Message &message);

// "wa_batch_complete" is the flag false: a multi-unit WhatsApp send not yet accepted in full.
bool hasIncompleteWhatsappBatch(const Json &metadata);
