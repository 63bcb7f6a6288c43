#pragma once

#include "privacy/kavelin_confidential_client_projection.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_text_store.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_message_own_texts.h"
#include "workspace_inbox/kavelin_workspace_media_descriptor.h"
#include "workspace_inbox/kavelin_workspace_message_metadata.h"
#include "workspace_inbox/kavelin_workspace_message_row.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

namespace kavelin::workspace_inbox {

using namespace kavelin::privacy;

// The texts few messages hold: the author's role, profile and user id (alike for every message of
// one author, whose messages share them), a button's text and a media URL. Held apart and made
// only when one is set; compared by their texts. Immutable once made: a record read on a worker
// is read on the UI thread as it is, and a change makes a record its own copy.
class KavelinMessageRareTexts {
public:
    struct Texts {
        std::optional<QString> senderRoleLabel;
        std::optional<QString> senderProfileId;
        std::optional<QString> senderUserUid;
        std::optional<QString> buttonText;
        std::optional<QString> mediaUrl;
        bool operator==(const Texts &) const = default;
    };

    const Texts &texts() const {
        static const Texts none;
        return _texts ? *_texts : none;
    }
    // Sets one text through `edit`; nothing is made for a text left unset on a record without any.
    template<typename Edit>
    void set(std::optional<QString> value, Edit &&edit) {
        if (!value && !_texts) return;
        auto copy = std::make_shared<Texts>(texts());
        edit(*copy, std::move(value));
        share(std::move(copy));
    }
    // `texts` as they are, or nothing held when they hold nothing.
    void share(std::shared_ptr<const Texts> texts) {
        if (texts && *texts == Texts()) texts.reset();
        _texts = std::move(texts);
    }
    const std::shared_ptr<const Texts> &shared() const { return _texts; }
    bool operator==(const KavelinMessageRareTexts &other) const {
        return _texts == other._texts || texts() == other.texts();
    }

private:
    std::shared_ptr<const Texts> _texts; // null: none set
};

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
    // The text member `slot` of the last message gave, when `value` is a text of the same bytes.
    [[gnu::always_inline]] const QString *same(int slot, json::View value) const {
        const Last &last = _last[slot];
        return value.isString() && !last.text.isNull() && kavelinSameBytes(value.text(), last.bytes) ? &last.text : nullptr;
    }
    // `text`, read from `bytes`, is what member `slot` of the next message gives for the same bytes.
    void remember(int slot, std::string_view bytes, const QString &text) { _last[slot] = {bytes, text}; }
    // `workspaceId` canonical, made once for the page (throws as the reader does).
    const std::optional<QString> &canonicalWorkspace(const QString &workspaceId);

    // The bytes of the last workspace text found to name the canonical workspace.
    std::string_view namedWorkspace;
    // The blocks the messages' own texts are kept in (shared when `sliced`).
    KavelinMessageOwnTexts::Writer ownTexts;
    // The rare texts the last message made: the next with the same texts shares them.
    std::shared_ptr<const KavelinMessageRareTexts::Texts> lastRare;
    // `projection` with its workspace id as the page's messages hold it, made once for the page.
    const KavelinConfidentialClientProjection &projection(const KavelinConfidentialClientProjection &projection);

    static constexpr int kSlots = 8;
    // The member order of the last row and of its metadata map.
    KavelinMessageRowOrder rowOrder, metadataOrder;

private:
    struct Last {
        std::string_view bytes;
        QString text;
    };
    Last _last[kSlots];
    std::optional<std::optional<QString>> _canonicalWorkspace;
    std::optional<KavelinConfidentialClientProjection> _projection;
    const KavelinConfidentialClientProjection *_projectionOf = nullptr;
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
    std::optional<QString> status;
    std::optional<QString> senderDisplayName;
    bool authoredByCurrentActor = false;
    // The body, text, external and client ids and member id, as UTF-8 (KavelinMessageOwnTexts).
    KavelinMessageOwnTexts ownTexts;
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    // The few texts most messages do not hold (KavelinMessageRareTexts).
    KavelinMessageRareTexts rare;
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

    // Each made when asked.
    std::optional<QString> body() const { return ownTexts.get(KavelinMessageOwnTexts::body); }
    std::optional<QString> text() const { return ownTexts.get(KavelinMessageOwnTexts::text); }
    std::optional<QString> externalMessageId() const { return ownTexts.get(KavelinMessageOwnTexts::externalMessageId); }
    std::optional<QString> clientMessageId() const { return ownTexts.get(KavelinMessageOwnTexts::clientMessageId); }
    std::optional<QString> senderMemberId() const { return ownTexts.get(KavelinMessageOwnTexts::senderMemberId); }
    bool hasExternalMessageId() const { return ownTexts.has(KavelinMessageOwnTexts::externalMessageId); }
    bool hasClientMessageId() const { return ownTexts.has(KavelinMessageOwnTexts::clientMessageId); }
    void setBody(const std::optional<QString> &value) { ownTexts.set(KavelinMessageOwnTexts::body, value); }
    void setText(const std::optional<QString> &value) { ownTexts.set(KavelinMessageOwnTexts::text, value); }
    void setExternalMessageId(const std::optional<QString> &value) {
        ownTexts.set(KavelinMessageOwnTexts::externalMessageId, value);
    }
    void setClientMessageId(const std::optional<QString> &value) {
        ownTexts.set(KavelinMessageOwnTexts::clientMessageId, value);
    }
    void setSenderMemberId(const std::optional<QString> &value) {
        ownTexts.set(KavelinMessageOwnTexts::senderMemberId, value);
    }

    const std::optional<QString> &senderRoleLabel() const { return rare.texts().senderRoleLabel; }
    const std::optional<QString> &senderProfileId() const { return rare.texts().senderProfileId; }
    const std::optional<QString> &senderUserUid() const { return rare.texts().senderUserUid; }
    const std::optional<QString> &buttonText() const { return rare.texts().buttonText; }
    // The signed or plain URL of the first medium that has one, else the row's own media URL.
    const std::optional<QString> &mediaUrl() const { return rare.texts().mediaUrl; }
    void setSenderRoleLabel(std::optional<QString> value) {
        rare.set(std::move(value), [](auto &texts, auto v) { texts.senderRoleLabel = std::move(v); });
    }
    void setSenderProfileId(std::optional<QString> value) {
        rare.set(std::move(value), [](auto &texts, auto v) { texts.senderProfileId = std::move(v); });
    }
    void setSenderUserUid(std::optional<QString> value) {
        rare.set(std::move(value), [](auto &texts, auto v) { texts.senderUserUid = std::move(v); });
    }
    void setButtonText(std::optional<QString> value) {
        rare.set(std::move(value), [](auto &texts, auto v) { texts.buttonText = std::move(v); });
    }
    void setMediaUrl(std::optional<QString> value) {
        rare.set(std::move(value), [](auto &texts, auto v) { texts.mediaUrl = std::move(v); });
    }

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
