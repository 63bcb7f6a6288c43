#pragma once

#include "privacy/kavelin_confidential_client_projection.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_text_store.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_media_descriptor.h"
#include "workspace_inbox/kavelin_workspace_message_metadata.h"

#include <QList>
#include <QString>
#include <optional>
#include <string_view>

namespace kavelin::workspace_inbox {

using namespace kavelin::privacy;

// What a page's messages share while the page is read: the store their own texts are made in,
// the canonical workspace id, and the short texts the previous message held (its conversation,
// kinds, statuses, sender), given again without a look-up to the next that holds the same bytes.
class KavelinMessagePageTexts {
public:
    json::TextStore store;
    // Whether the messages' own texts are made in `store`: only for a page of many messages, as a
    // block is kept whole while any text of it lives (a few messages would keep a block each).
    bool sliced = false;
    static constexpr std::size_t kSlicedFrom = 64;
    // The shared short text of `value` (`kavelinSharedShortText`), as member `slot` of the last
    // message gave it when the bytes are the same.
    std::optional<QString> shared(int slot, json::View value);
    // `workspaceId` canonical, made once for the page (throws as the reader does).
    const std::optional<QString> &canonicalWorkspace(const QString &workspaceId);

    // The bytes of the last workspace text found to name the canonical workspace.
    std::string_view namedWorkspace;

    static constexpr int kSlots = 8;

private:
    struct Last {
        std::string_view bytes;
        QString text;
    };
    Last _last[kSlots];
    std::optional<std::optional<QString>> _canonicalWorkspace;
};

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
    // The same read into `into`, a record as default-made (a page makes each message in its place),
    // with what the page's messages share.
    static void readInto(KavelinWorkspaceMessage &into, json::View row, const QString &workspaceId,
                         const KavelinConfidentialClientProjection &projection, KavelinMessagePageTexts &page);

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
