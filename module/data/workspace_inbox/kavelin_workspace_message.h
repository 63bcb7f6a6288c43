#pragma once

#include "privacy/kavelin_confidential_client_projection.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_media_descriptor.h"
#include "workspace_inbox/kavelin_workspace_message_metadata.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

using namespace kavelin::privacy;

// One message of an open workspace conversation, as the confidential message RPCs give it.
// The reader refuses a row of another workspace and a row with an inconsistent author; a
// message whose conversation is confidential, or that must stay hidden, keeps no text, media,
// metadata or sender identity ("confidential_hidden"). Other producers (the outbox, the disk
// cache) fill the fields directly.
struct KavelinWorkspaceMessage {
    QString id;
    // Beside the id: merges and orderings read only these two from each record.
    std::optional<Instant> createdAt;
    std::optional<QString> workspaceId; // the canonical id the caller passed
    QString conversationId;
    std::optional<QString> senderKind;
    QString direction = QStringLiteral("inbound");
    QString channel = QStringLiteral("whatsapp");
    QString type = QStringLiteral("text");
    std::optional<QString> body;
    std::optional<QString> text;
    std::optional<QString> status;
    std::optional<QString> mediaUrl;
    std::optional<QString> senderDisplayName;
    std::optional<QString> senderRoleLabel;
    std::optional<QString> senderMemberId;
    std::optional<QString> senderProfileId;
    std::optional<QString> senderUserUid;
    bool authoredByCurrentActor = false;
    std::optional<QString> externalMessageId;
    std::optional<QString> clientMessageId;
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    std::optional<QString> buttonText;
    QList<KavelinWorkspaceMediaDescriptor> media;
    KavelinWorkspaceMessageMetadata metadata; // the safe subset only
    KavelinConfidentialClientProjection confidentialProjection;

    // Throws KavelinFormatError: "KAVELIN_MESSAGE_WORKSPACE_ID_INVALID",
    // "KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH" or "KAVELIN_MESSAGE_AUTHOR_IDENTITY_INVALID".
    static KavelinWorkspaceMessage fromMap(json::View row, const QString &workspaceId,
                                           const KavelinConfidentialClientProjection &projection);
    // The same read into `into`, a record as default-made (a page makes each message in its place).
    static void readInto(KavelinWorkspaceMessage &into, json::View row, const QString &workspaceId,
                         const KavelinConfidentialClientProjection &projection);

    bool isMasked() const { return confidentialProjection.isProtected || confidentialProjection.hiddenUntilReply; }
    // What the bubble shows; empty when masked.
    QString displayText() const;
    // What copy, forward and quote use; nothing when masked or without text.
    std::optional<QString> copyText() const;

    bool operator==(const KavelinWorkspaceMessage &) const = default;
};

} // namespace kavelin::workspace_inbox

// Its members keep no pointer into the record itself, so lists move it as bytes when they grow.
Q_DECLARE_TYPEINFO(kavelin::workspace_inbox::KavelinWorkspaceMessage, Q_RELOCATABLE_TYPE);
