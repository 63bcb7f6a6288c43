/*
 * Checks when two versions of a message must be replaced by a placeholder without content.
 * mergeRedactedMessage takes the held version and the incoming one and returns a placeholder, or
 * nothing when neither version calls for a redaction. The tests derive both versions from one
 * visible message, marking it as deleted, hidden or revealed. They cover which version the
 * placeholder is built on and which fields survive.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/message_placeholders.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// A complete reveal as it stands; being const, it is copied before a test changes its status to
// pending.
const Json kRevealedReminder = jsonOf(R"({
    "source_kind": "cindrove", "message_origin": "cindrove", "automation_kind": "cindrove",
    "source_module": "cindrove_worker", "kavelin_visibility_mode": "inbound_reply_only",
    "kavelin_delivery_scope": "rappel_cycle",
    "kavelin_correlation_version": "workspace_connection_waba_sender_provider_context_v1",
    "source_record_id": "rappel-7", "visibility_status": "revealed_on_inbound_reply",
    "template_revealed_on_inbound_reply": true, "workspace_id": "ws-1"})");

// A visible server row with media and content that must not survive a redaction.
Message visible() {
    MessageFields fields = whatsappFields();
    fields.clientMessageId = QStringLiteral("c-1");
    fields.externalMessageId = QStringLiteral("wamid.1");
    fields.media = {MessageMedia{.path = QStringLiteral("wa_media/x.jpg"), .mime = QStringLiteral("image/jpeg")}};
    // The phone number must vanish in a placeholder, and the numeric workspace id checks that only
    // text ids are carried over.
    fields.metadata = jsonOf(R"({"workspace_id":"ws-1","kavelin_workspace_id":7,"phone":"+237677000001"})");
    fields.fileUrl = QStringLiteral("wa_media/x.jpg");
    fields.blockerMemberIds = {QStringLiteral("mem-1")};
    fields.fromUser = true;
    return Message(fields);
}

// Only the type changes. The text, media and ids stay, so it is the merge that has to remove them.
Message hidden(const Message &base) {
    return base.copyWith([](MessageFields &f) { f.type = QStringLiteral("confidential_hidden"); });
}

} // namespace

class MessagePlaceholdersTest final : public QObject {
    Q_OBJECT
private slots:
    void incomingDeletionGivesADeletedPlaceholder() {
        const Message current = visible();
        // Here the incoming version is the deleted one, so the placeholder takes its id, srv-2,
        // and its deletion time.
        const Message incoming = current.copyWith([](MessageFields &f) {
            f.id = QStringLiteral("srv-2");
            f.deletedAt = at("2026-03-01T11:00:00Z");
        });
        const auto placeholder = mergeRedactedMessage(current, incoming);
        QVERIFY(placeholder);
        QCOMPARE(placeholder->id(), QStringLiteral("srv-2"));
        QCOMPARE(placeholder->type(), QStringLiteral("text"));
        QCOMPARE(placeholder->status(), QStringLiteral("deleted"));
        QCOMPARE(placeholder->deletedAt(), incoming.deletedAt());
        QVERIFY(placeholder->text().isEmpty());
        QVERIFY(placeholder->media().isEmpty() && placeholder->blockerMemberIds().isEmpty());
        QVERIFY(!placeholder->externalMessageId() && !placeholder->fileUrl());
        QVERIFY(!placeholder->fromUser() && !placeholder->isOutbox() && !placeholder->uploading());
        QCOMPARE(placeholder->sender(), QStringLiteral("system"));
        QCOMPARE(placeholder->senderRole(), QStringLiteral("system"));
        // Only text workspace ids survive; a numeric one does not.
        QCOMPARE(json::dump(placeholder->metadata()), QByteArray(R"({"workspace_id":"ws-1","preview_no_send":true})"));
    }

    // The held version is deleted and the incoming one is visible and later, 12:00 against 10:00.
    // The deletion still wins, and the placeholder keeps the deleted version's timestamp.
    void aDeletionNeverComesBack() {
        const Message deleted = visible().copyWith([](MessageFields &f) { f.deletedAt = at("2026-03-01T11:00:00Z"); });
        const Message newerVisible = visible().copyWith([](MessageFields &f) { f.timestamp = at("2026-03-01T12:00:00Z"); });
        const auto placeholder = mergeRedactedMessage(deleted, newerVisible);
        QVERIFY(placeholder);
        QCOMPARE(placeholder->status(), QStringLiteral("deleted"));
        QCOMPARE(placeholder->timestamp(), deleted.timestamp());
    }

    void hiddenVersions() {
        const Message current = hidden(visible());
        // A visible incoming row without a reveal doesn't lift the hiding of the held one.
        const auto placeholder = mergeRedactedMessage(current, visible());
        QVERIFY(placeholder);
        QCOMPARE(placeholder->type(), QStringLiteral("confidential_hidden"));
        QCOMPARE(placeholder->status(), QStringLiteral("hidden"));
        // Hiding isn't deletion: no deletion time may appear, and the metadata gains the
        // confidential_hidden flag that messageContentIsHidden recognises.
        QVERIFY(!placeholder->deletedAt());
        QCOMPARE(json::dump(placeholder->metadata()),
                 QByteArray(R"({"workspace_id":"ws-1","preview_no_send":true,"confidential_hidden":true})"));

        // A server row that carries a complete reveal lets the content through; an outbox copy does not.
        const Message revealed = visible().copyWith([](MessageFields &f) { f.metadata = kRevealedReminder; });
        // An empty result means no redaction, so the caller can go on with the incoming content.
        QVERIFY(!mergeRedactedMessage(current, revealed));
        QVERIFY(mergeRedactedMessage(current, revealed.copyWith([](MessageFields &f) { f.isOutbox = true; })));

        // A reminder still waiting for the reply hides the incoming row itself.
        Json pending = kRevealedReminder;
        pending["visibility_status"] = "hidden_pending_reply";
        // The held message is visible here, so the placeholder can only come from the incoming
        // metadata; the next line shows that two plain visible versions give none.
        QVERIFY(mergeRedactedMessage(visible(), visible().copyWith([&pending](MessageFields &f) { f.metadata = pending; })));
        QVERIFY(!mergeRedactedMessage(visible(), visible()));
    }

    void deletionWinsOverHidingAndTakesItsBase() {
        const Message current = hidden(visible());
        // Edited as plain fields and built into a new Message, because copyWith treats an emptied
        // optional as "keep the old value" and would leave the client id in place.
        MessageFields incomingFields = hidden(visible()).fields();
        incomingFields.id = QStringLiteral("srv-3");
        incomingFields.clientMessageId = std::nullopt;
        incomingFields.deletedAt = at("2026-03-01T11:00:00Z");
        const auto placeholder = mergeRedactedMessage(current, Message(incomingFields));
        QVERIFY(placeholder);
        // Both versions are hidden and one is also deleted: the status must be deleted, not
        // hidden.
        QCOMPARE(placeholder->status(), QStringLiteral("deleted"));
        QCOMPARE(placeholder->id(), QStringLiteral("srv-3"));
        // The base's client id, even though the other version has one.
        QVERIFY(!placeholder->clientMessageId());
    }

    // Either the type or the metadata flag hides the content. The flag counts only as the boolean
    // true, and null metadata is accepted as carrying no flag.
    void hiddenContentTests() {
        QVERIFY(messageContentIsHidden(QStringLiteral("confidential_hidden"), Json::object()));
        QVERIFY(messageContentIsHidden(QStringLiteral("text"), jsonOf(R"({"confidential_hidden":true})")));
        QVERIFY(!messageContentIsHidden(QStringLiteral("text"), jsonOf(R"({"confidential_hidden":"true"})")));
        QVERIFY(!messageContentIsHidden(QStringLiteral("text"), Json()));
        // The full contract counts as a reveal, an empty object doesn't.
        QVERIFY(messageContentHasReveal(kRevealedReminder));
        QVERIFY(!messageContentHasReveal(Json::object()));
    }
};

KAVELIN_TEST(MessagePlaceholdersTest)
#include "message_placeholders_test.moc"
