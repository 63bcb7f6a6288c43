/*
 * Pins down how stored workspace messages turn into the bubble records that the chat timeline
 * shows. Most tests start from chatMessage(), change a few fields, map the message through
 * adapted() and compare the bubble's fields and metadata tags. The list mappings are tested apart,
 * because they drop rows that the single mapping refuses or replaces with a placeholder, and can
 * take over records from an earlier mapping. The last test covers the comparison that decides
 * whether two message lists count as the same.
 */
#include "chat_panel_test_support.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_workspace_message_adapter.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace {

// A null pointer means a missing field, while "" gives a field that is present but empty. The
// mapping treats the two differently in places, so tests have to choose deliberately.
std::optional<QString> optionalText(const char *text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// Stops the whole run when nothing was mapped, since reading an empty optional would be undefined.
// Use it for messages with a valid workspace id and message id; refused rows have to call the
// mapping directly. Hidden messages are fine here, as they map to a placeholder.
Message adapted(const KavelinWorkspaceMessage &message) {
    const auto mapped = mapWorkspaceMessageToOfficial(message);
    if (!mapped) qFatal("message did not map");
    return *mapped;
}

// The link arguments default to null, so a two-argument call describes an object known by bucket
// and path alone. Other fields, such as the size, are left for the test to set.
KavelinWorkspaceMediaDescriptor descriptor(const char *bucket, const char *path, const char *url = nullptr,
                                           const char *signedUrl = nullptr) {
    KavelinWorkspaceMediaDescriptor media;
    media.bucket = optionalText(bucket);
    media.storagePath = optionalText(path);
    media.url = optionalText(url);
    media.signedUrl = optionalText(signedUrl);
    return media;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once per row of that
// partner. The names and types in QFETCH must match the columns added there, or the test aborts at
// run time.
class MessageAdapterTest final : public QObject {
    Q_OBJECT
private slots:
    void typeAndCaption_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expectedType");
        QTest::addColumn<QString>("expectedCaption");
        // An empty column stands for a missing field.
        QTest::newRow("voice note without text") << "ptt" << "" << "" << "audio" << "";
        // The spelling is matched without regard to case, and the hyphenated form counts as a
        // voice note just like "ptt" here and "voice_note" in the media link rows.
        QTest::newRow("voice-note spelling") << "Voice-Note" << "" << "" << "audio" << "";
        QTest::newRow("document is a file") << "document" << "Contrat" << "" << "file" << "Contrat";
        QTest::newRow("photo is an image") << " PHOTO " << "" << "" << "image" << "";
        QTest::newRow("empty type is text") << "" << "  Bonjour  " << "" << "text" << "Bonjour";
        QTest::newRow("other types stay, lower-cased") << "Sticker" << "" << "" << "sticker" << "";
        // Text made only of spaces counts as missing, so the body is used, trimmed: "   " and "
        // Corps " give "Corps".
        QTest::newRow("blank text falls back to the body") << "text" << "   " << " Corps " << "text" << "Corps";
        // On a location message this placeholder is not a caption. It is discarded whatever its
        // case, and the body takes its place: with no body the caption is empty, with " Rue des
        // Palmiers " it is the trimmed street. The last row shows that the same words stay a
        // caption when the type is text.
        QTest::newRow("location placeholder in any case") << "location"
                                                           << "Unsupported WhatsApp message type: LOCATION" << ""
                                                           << "location" << "";
        QTest::newRow("location placeholder then the body") << "location"
                                                            << "unsupported whatsapp message type: location"
                                                            << " Rue des Palmiers " << "location" << "Rue des Palmiers";
        QTest::newRow("the placeholder text is a caption on a text message")
            << "text" << "Unsupported WhatsApp message type: location" << "" << "text"
            << "Unsupported WhatsApp message type: location";
    }
    void typeAndCaption() {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QString, body);
        QFETCH(QString, expectedType);
        QFETCH(QString, expectedCaption);
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        message.type = type;
        // Only a truly empty column becomes a missing field. The "   " row therefore reaches the
        // mapping as text that is set but blank, which is the case it is there to test.
        message.setText(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
        message.setBody(body.isEmpty() ? std::nullopt : std::optional<QString>(body));
        const Message bubble = adapted(message);
        QCOMPARE(bubble.type(), expectedType);
        QCOMPARE(bubble.text(), expectedCaption);
        QCOMPARE(bubble.waMessageType(), std::optional<QString>(type)); // as read, not normalised
    }

    void structuredMediaKeepsOnlyBucketAndPathOfPrivateObjects() {
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        message.type = QStringLiteral("image");
        message.setMediaUrl(QStringLiteral("https://cdn.example.com/ignored.png")); // descriptors win
        message.media = {descriptor("chat_media", " conv/photo.jpg "),
                         descriptor("chat_media", "conv/scan.pdf",
                                    "https://proj.example.co/storage/v1/object/public/chat_media/conv/scan.pdf")};
        const Message bubble = adapted(message);
        QCOMPARE(bubble.media().size(), 2);
        const MessageMedia &first = bubble.media().at(0);
        QCOMPARE(first.path, QStringLiteral("conv/photo.jpg"));
        QCOMPARE(first.bucket, std::optional<QString>(QStringLiteral("chat_media")));
        QVERIFY(!(first.url).has_value());
        // The descriptors set no mime, so it is derived from the extension, and the name from the
        // last part of the path: " conv/photo.jpg " is trimmed, then gives image/jpeg and
        // photo.jpg.
        QCOMPARE(first.mime, QStringLiteral("image/jpeg"));
        QCOMPARE(first.name, std::optional<QString>(QStringLiteral("photo.jpg")));
        // A raw link into the private bucket is dropped; only the object path goes on.
        const MessageMedia &second = bubble.media().at(1);
        QVERIFY(!(second.url).has_value());
        QCOMPARE(second.path, QStringLiteral("conv/scan.pdf"));
        // The extension decides even against the message type: the message is an image, yet its
        // .pdf item is application/pdf.
        QCOMPARE(second.mime, QStringLiteral("application/pdf"));
        // The file fields repeat the first media item. For a private object fileUrl() therefore
        // holds an object path, not something that can be opened as a link.
        QCOMPARE(bubble.fileUrl(), std::optional<QString>(QStringLiteral("conv/photo.jpg")));
        QCOMPARE(bubble.fileName(), std::optional<QString>(QStringLiteral("photo.jpg")));
        QCOMPARE(json::string(json::member(bubble.metadata(), "workspace_media_origin")), QStringLiteral("structured"));
        QVERIFY(json::member(bubble.metadata(), "workspace_media_auto_probe") == Json(true));
    }

    void legacyMediaUrl_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("origin");
        // The link is trimmed, then split after the storage prefix: "chat_media" becomes the
        // bucket and the rest, conv/b.png, the path. An empty link column means the bubble must
        // carry no url.
        QTest::newRow("private object becomes bucket and path")
            << "image" << " https://proj.example.co/storage/v1/object/public/chat_media/conv/b.png "
            << "conv/b.png" << "chat_media" << "" << "image/png" << "b.png" << "legacy";
        // For a public link the path column repeats the whole url and there is no bucket, so code
        // that reads the path has to expect either an object path or a full link.
        QTest::newRow("public https link is kept as it is")
            << "image" << "https://cdn.example.com/img/c.webp" << "https://cdn.example.com/img/c.webp" << ""
            << "https://cdn.example.com/img/c.webp" << "image/webp" << "c.webp" << "";
        // The .webm extension fits both sound and video, so the message type settles it: a voice
        // note gives audio/webm, and the video row below gives video/webm from the same extension.
        QTest::newRow("webm voice note") << "voice_note" << "https://cdn.example.com/v/note.webm"
                                         << "https://cdn.example.com/v/note.webm" << ""
                                         << "https://cdn.example.com/v/note.webm" << "audio/webm" << "note.webm" << "";
        QTest::newRow("webm video") << "video" << "https://cdn.example.com/v/clip.webm"
                                    << "https://cdn.example.com/v/clip.webm" << ""
                                    << "https://cdn.example.com/v/clip.webm" << "video/webm" << "clip.webm" << "";
        // The link ends in a slash, so there is no last part to take a name or an extension from.
        // The name comes out empty and the mime falls back to image/jpeg for a sticker.
        QTest::newRow("no extension: by type") << "sticker" << "https://cdn.example.com/s/"
                                               << "https://cdn.example.com/s/" << ""
                                               << "https://cdn.example.com/s/" << "image/jpeg" << "" << "";
    }
    void legacyMediaUrl() {
        QFETCH(QString, type);
        QFETCH(QString, url);
        QFETCH(QString, path);
        QFETCH(QString, bucket);
        QFETCH(QString, link);
        QFETCH(QString, mime);
        QFETCH(QString, name);
        QFETCH(QString, origin);
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        message.type = type;
        message.setMediaUrl(url);
        const Message bubble = adapted(message);
        QCOMPARE(bubble.media().size(), 1);
        const MessageMedia &media = bubble.media().first();
        QCOMPARE(media.path, path);
        // A missing bucket and an empty one both pass against an empty column here, and the same
        // holds for the link below.
        QCOMPARE(media.bucket.value_or(QString()), bucket);
        QCOMPARE(media.url.value_or(QString()), link);
        QCOMPARE(media.mime, mime);
        QCOMPARE(media.name.value_or(QStringLiteral("<none>")), name);
        QCOMPARE(json::string(json::member(bubble.metadata(), "workspace_media_origin")), origin);
        // The two media tags go together: the probe flag is present exactly in the rows that
        // expect an origin, which here is the private object alone.
        QCOMPARE(json::member(bubble.metadata(), "workspace_media_auto_probe").is_null(), origin.isEmpty());
    }

    void mediaTextsThatAreNoWebLinkNeverBecomeLinks() {
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        // Not a web link: at most an object path of the private bucket, for the resolver to sign.
        message.setMediaUrl(QStringLiteral("javascript:alert(1)"));
        const Message bubble = adapted(message);
        QCOMPARE(bubble.media().size(), 1);
        QVERIFY(!bubble.media().first().url.has_value());
        QCOMPARE(bubble.media().first().bucket, std::optional<QString>(QStringLiteral("chat_media")));
        message.setMediaUrl(QStringLiteral("ftp://files.example.com/a.pdf"));
        const Message ftp = adapted(message);
        // The number of items is left open on purpose of this check: an empty list passes too.
        // What must hold is that an ftp address does not end up as a url.
        for (const auto &media : ftp.media()) QVERIFY(!media.url.has_value());
        message.setMediaUrl(QStringLiteral("   "));
        QVERIFY(adapted(message).media().isEmpty());
        QVERIFY(!(adapted(message).fileUrl()).has_value());
    }

    // A bubble belongs to the outbox when its metadata marks it optimistic and its status is
    // sending, queued or failed. Uploading leaves out failed, since nothing is under way then. The
    // error label depends on the failed status alone, so a failed server row shows it without
    // being in the outbox.
    void outboxFlags_data() {
        QTest::addColumn<bool>("optimistic");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("isOutbox");
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<QString>("errorLabel"); // "<none>": not set
        QTest::newRow("optimistic sending") << true << "sending" << true << true << "<none>";
        QTest::newRow("optimistic queued, any case") << true << " Queued " << true << true << "<none>";
        QTest::newRow("optimistic failed") << true << "failed" << true << false << "Réseau indisponible";
        QTest::newRow("optimistic sent") << true << "sent" << false << false << "<none>";
        QTest::newRow("server row failed") << false << "failed" << false << false << "Réseau indisponible";
        QTest::newRow("server row sending") << false << "sending" << false << false << "<none>";
    }
    void outboxFlags() {
        QFETCH(bool, optimistic);
        QFETCH(QString, status);
        QFETCH(bool, isOutbox);
        QFETCH(bool, uploading);
        QFETCH(QString, errorLabel);
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("local-1"), 1);
        message.status = status;
        message.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"kavelin_optimistic", optimistic}, {"last_error_label", "Réseau indisponible"}});
        const Message bubble = adapted(message);
        QCOMPARE(bubble.isOutbox(), isOutbox);
        QCOMPARE(bubble.uploading(), uploading);
        QCOMPARE(bubble.lastErrorLabel().value_or(QStringLiteral("<none>")), errorLabel);
        QCOMPARE(bubble.lastError().value_or(QStringLiteral("<none>")), errorLabel);
        QCOMPARE(bubble.status(), status); // as read
        // An optimistic row without a client id is matched by its own id.
        QCOMPARE(bubble.clientMessageId(), optimistic ? std::optional<QString>(QStringLiteral("local-1")) : std::nullopt);
    }

    void failedWithoutLabelCarriesAnEmptyLabel() {
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        message.status = QStringLiteral("failed");
        // A label that is set but empty still tells a failed message from one that did not fail,
        // where the label is missing, as the last check of this test shows.
        QCOMPARE(adapted(message).lastErrorLabel(), std::optional<QString>(QString()));
        // A missing status reads as "sent", so such a row shows neither a failure nor a pending
        // send.
        message.status.reset();
        QCOMPARE(adapted(message).status(), QStringLiteral("sent"));
        QVERIFY(!(adapted(message).lastErrorLabel()).has_value());
    }

    // The system kind wins over the direction: it gives "system" for inbound and outbound alike.
    // Otherwise outbound gives "assistant" and inbound gives "visitor". An assistant id is
    // expected only beside the "assistant" sender, so an outbound system message has none.
    void senderAndRole_data() {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("senderKind");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("hasAssistant");
        QTest::newRow("inbound customer") << "inbound" << "" << "visitor" << false;
        QTest::newRow("outbound agent") << " Outbound " << "agent" << "assistant" << true;
        QTest::newRow("outbound system") << "outbound" << " System " << "system" << false;
        QTest::newRow("inbound system") << "inbound" << "system" << "system" << false;
    }
    void senderAndRole() {
        QFETCH(QString, direction);
        QFETCH(QString, senderKind);
        QFETCH(QString, sender);
        QFETCH(bool, hasAssistant);
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        message.direction = direction;
        message.senderKind = senderKind.isEmpty() ? std::nullopt : std::optional<QString>(senderKind);
        // Set for every row, the customer's included, to show that the member id passes through
        // whatever sender is worked out.
        message.setSenderMemberId(QStringLiteral("member-7"));
        const Message bubble = adapted(message);
        QCOMPARE(bubble.sender(), sender);
        QCOMPARE(bubble.senderRole(), sender);
        QCOMPARE(bubble.memberId(), std::optional<QString>(QStringLiteral("member-7")));
        QCOMPARE(bubble.assistantId().has_value(), hasAssistant);
        // The direction tag holds the trimmed, lower-case form, " Outbound " becoming "outbound",
        // whereas status() and waMessageType() keep the stored spelling.
        QCOMPARE(json::string(json::member(bubble.metadata(), "workspace_direction")), direction.trimmed().toLower());
        QCOMPARE(json::member(bubble.metadata(), "workspace_sender_kind").is_null(), senderKind.isEmpty());
    }

    void recordFieldsAndWorkspaceTags() {
        KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m1"), 1);
        // Upper case and surrounding spaces must not get the row refused. Both workspace id tags
        // below expect the trimmed, lower-case form, so later comparisons with the usual spelling
        // work.
        message.workspaceId = QStringLiteral("  7F0C2F64-3B7E-4A59-9C39-1D6A5B0A0001 ");
        message.createdAt.reset();
        message.authoredByCurrentActor = true;
        message.setExternalMessageId(QStringLiteral("wamid.1"));
        message.setButtonText(QStringLiteral("Oui"));
        message.deliveredAt = chatAt("2026-01-01T10:00:00Z");
        message.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"reply_to_message_id", "m0"}});
        const Message bubble = adapted(message);
        QCOMPARE(bubble.timestamp(), Instant()); // the epoch
        QVERIFY(bubble.fromUser());
        QCOMPARE(bubble.externalMessageId(), message.externalMessageId());
        QCOMPARE(bubble.buttonText(), message.buttonText());
        QCOMPARE(bubble.deliveredAt(), message.deliveredAt);
        QCOMPARE(bubble.convId(), QString::fromLatin1(kChatConversation));
        QVERIFY(bubble.interactivePayload().empty());
        const Json &metadata = bubble.metadata();
        // Keys already in the message's metadata have to survive beside the tags that the mapping
        // adds; losing this one would cut the link to the message replied to.
        QCOMPARE(json::string(json::member(metadata, "reply_to_message_id")), QStringLiteral("m0"));
        QVERIFY(json::member(metadata, "workspace_scoped") == Json(true));
        QVERIFY(json::member(metadata, "preview_no_send") == Json(true));
        QCOMPARE(json::string(json::member(metadata, "workspace_id")), QString::fromLatin1(kChatWorkspace));
        QCOMPARE(json::string(json::member(metadata, "kavelin_workspace_id")), QString::fromLatin1(kChatWorkspace));
        QVERIFY(json::member(metadata, "workspace_media_origin").is_null());
    }

    void hiddenMessages() {
        // Filled with text, a sender name, media and a delivery time, so that the emptiness checks
        // on the placeholder have something to catch. The second message is hidden for another
        // reason, a workspace mismatch, and must end up the same.
        KavelinWorkspaceMessage reminder = chatMessage(QStringLiteral("m1"), 1, QStringLiteral("Relance secrète"));
        reminder.confidentialProjection.hiddenUntilReply = true;
        reminder.senderDisplayName = QStringLiteral("Awa");
        reminder.media = {descriptor("chat_media", "conv/a.jpg")};
        reminder.deliveredAt = chatAt("2026-01-01T10:00:00Z");
        KavelinWorkspaceMessage foreign = chatMessage(QStringLiteral("m2"), 2);
        foreign.confidentialProjection.workspaceMatches = false;
        const KavelinWorkspaceMessage shown = chatMessage(QStringLiteral("m3"), 3);

        // The timeline drops them before mapping: no placeholder.
        const QList<Message> list = mapWorkspaceMessagesToOfficial({reminder, foreign, shown});
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().id(), QStringLiteral("m3"));

        // The single mapping gives a placeholder that carries nothing of the hidden message.
        for (const auto &hidden : {reminder, foreign}) {
            const Message placeholder = adapted(hidden);
            QCOMPARE(placeholder.type(), QStringLiteral("confidential_hidden"));
            QCOMPARE(placeholder.status(), QStringLiteral("hidden"));
            QCOMPARE(placeholder.sender(), QStringLiteral("system"));
            QVERIFY(placeholder.text().isEmpty());
            QVERIFY(placeholder.media().isEmpty());
            QVERIFY(!(placeholder.senderName()).has_value());
            QVERIFY(!(placeholder.deliveredAt()).has_value());
            QVERIFY(!placeholder.isOutbox());
            QVERIFY(json::member(placeholder.metadata(), "confidential_hidden") == Json(true));
            // Counting the keys guards against leaks that the named checks would miss: a further
            // key copied from the hidden message makes six and fails. A tag added to the
            // placeholder on purpose needs this number changed too.
            QCOMPARE(placeholder.metadata().size(), std::size_t(5));
        }
    }

    // Both ids must hold for a row to be mapped. The UUID rows differ from the valid test id in
    // one digit each: the one opening the third group, 4 turned into 6, is the version, and the
    // one opening the fourth, 9 turned into 7, is the variant. A message id of spaces counts as
    // missing.
    void rowsWithoutValidScopeAreDroppedAndLogged_data() {
        QTest::addColumn<QString>("workspaceId");
        QTest::addColumn<QString>("id");
        QTest::newRow("no workspace id") << "" << "m2";
        QTest::newRow("not a uuid") << "workspace-1" << "m2";
        QTest::newRow("version 6 is refused") << "7f0c2f64-3b7e-6a59-9c39-1d6a5b0a0001" << "m2";
        QTest::newRow("wrong variant") << "7f0c2f64-3b7e-4a59-7c39-1d6a5b0a0001" << "m2";
        QTest::newRow("no message id") << kChatWorkspace << "  ";
    }
    void rowsWithoutValidScopeAreDroppedAndLogged() {
        QFETCH(QString, workspaceId);
        QFETCH(QString, id);
        KavelinWorkspaceMessage bad = chatMessage(id, 2);
        bad.workspaceId = workspaceId.isEmpty() ? std::nullopt : std::optional<QString>(workspaceId);
        QVERIFY(!(mapWorkspaceMessageToOfficial(bad)).has_value());
        LogCapture log;
        const auto rows = mapWorkspaceMessagesForTimeline({chatMessage(QStringLiteral("m1"), 1), bad,
                                                           chatMessage(QStringLiteral("m3"), 3)});
        // The refused row sits between two good ones, so this also shows that dropping it neither
        // ends the mapping nor breaks the pairing: index 1 holds m3 with its own bubble.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).first.id, QStringLiteral("m1"));
        QCOMPARE(rows.at(1).second.id(), QStringLiteral("m3"));
        QVERIFY(log.contains(QStringLiteral("KAVELIN_MESSAGE_WORKSPACE_SCOPE_REQUIRED")));
    }

    // Mapping again over the rows shown before gives what a fresh mapping gives, taking the
    // bubble record of an unchanged row as it was and mapping a changed one anew.
    void previousRowsAreTakenOnlyWhenUnchanged() {
        const KavelinWorkspaceMessage a = chatMessage(QStringLiteral("m2"), 2, QStringLiteral("Bonjour"));
        KavelinWorkspaceMessage b = chatMessage(QStringLiteral("m3"), 3, QStringLiteral("Ma commande ?"));
        b.status = QStringLiteral("sent");
        const auto shown = mapWorkspaceMessagesForTimeline({a, b});
        KavelinWorkspaceMessage read = b;
        read.status = QStringLiteral("read");
        KavelinWorkspaceMessage hidden = chatMessage(QStringLiteral("m4"), 4);
        hidden.confidentialProjection.hiddenUntilReply = true;
        // An older row is put in front, which moves the unchanged one from index 0 to index 1.
        // Reuse therefore has to match rows by id; matching by position would pair it with the
        // wrong record.
        const QList<KavelinWorkspaceMessage> next = {chatMessage(QStringLiteral("m1"), 1, QStringLiteral("Plus ancien")), a, read, hidden};
        const auto fresh = mapWorkspaceMessagesForTimeline(next);
        const auto reused = mapWorkspaceMessagesForTimeline(next, shown);
        QCOMPARE(reused.size(), fresh.size());
        // Equal fields are the main promise, as reuse must not change what is shown. The identity
        // checks after the loop then tell a record taken over from one mapped again with the same
        // content.
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            QCOMPARE(reused[i].first.id, fresh[i].first.id);
            QVERIFY(reused[i].second.fields() == fresh[i].second.fields());
        }
        QVERIFY(reused[1].second.isSameObject(shown[0].second)); // unchanged: taken as it was
        QCOMPARE(reused[2].second.status(), QStringLiteral("read"));
        QVERIFY(!reused[2].second.isSameObject(shown[1].second));

        // The same over rows in step, moving the unchanged rows out of the previous ones; an id
        // that comes twice takes the row once and is mapped again the second time.
        KavelinMatureTimelineRows previous;
        for (const auto &row : shown) {
            previous.messages.append(row.first);
            previous.records.append(row.second);
        }
        // Copied before the rows are moved away, because the mapping consumes them and they should
        // not be read afterwards. The copy still counts as the same object as its source, which
        // the identity checks below rely on.
        const Message kept = shown[0].second;
        QList<KavelinWorkspaceMessage> twice = next;
        // The list becomes m1, m2, m2, m3, m4. The hidden m4 is dropped, leaving four rows, one
        // more than the three of the fresh mapping, and m3 moves from index 2 to index 3.
        twice.insert(2, a);
        const auto moved = mapWorkspaceMessagesForTimeline(twice, std::move(previous));
        QCOMPARE(moved.messages.size(), fresh.size() + 1);
        QCOMPARE(moved.records.size(), moved.messages.size());
        QCOMPARE(chatIds(moved.messages), (QStringList{"m1", "m2", "m2", "m3"}));
        QVERIFY(moved.records[1].isSameObject(kept));
        // The first m2 has already taken the previous record, so the second gets a new one with
        // equal fields. Two rows thus do not share one record.
        QVERIFY(!moved.records[2].isSameObject(kept));
        QVERIFY(moved.records[2].fields() == kept.fields());
        QCOMPARE(moved.messages[3].status, std::optional<QString>(QStringLiteral("read")));
        QVERIFY(moved.records[3].fields() == fresh[2].second.fields());
    }

    void projectionEquality_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("new instances of the same rows") << 0 << true;
        QTest::newRow("one delivered time") << 1 << false;
        QTest::newRow("metadata keys in another order") << 2 << true;
        // Metadata is compared by value: 1 equals 1.0 and the order of keys does not matter. The
        // order inside an array does, so [1, 2] and [2, 1] differ.
        QTest::newRow("a number as integer or real") << 3 << true;
        QTest::newRow("a nested metadata value") << 4 << false;
        QTest::newRow("a media descriptor's size") << 5 << false;
        QTest::newRow("the projection's hidden flag") << 6 << false;
        QTest::newRow("one row more") << 7 << false;
        QTest::newRow("the same rows in another order") << 8 << false;
        QTest::newRow("a status in another case") << 9 << false;
    }
    void projectionEquality() {
        QFETCH(int, change);
        QFETCH(bool, same);
        const auto build = []() {
            KavelinWorkspaceMessage first = chatMessage(QStringLiteral("m1"), 1);
            first.metadata = KavelinWorkspaceMessageMetadata::of(chatJson(R"({"a": 1, "b": {"c": [1, 2]}})"));
            first.media = {descriptor("chat_media", "conv/a.jpg")};
            first.media[0].size = 10;
            KavelinWorkspaceMessage second = chatMessage(QStringLiteral("m2"), 2);
            second.status = QStringLiteral("sent");
            return QList<KavelinWorkspaceMessage>{first, second};
        };
        // Built twice instead of copied: a copied QList shares its data with the source, so the
        // first row could pass on shared storage without the contents being compared.
        const QList<KavelinWorkspaceMessage> before = build();
        QList<KavelinWorkspaceMessage> after = build();
        switch (change) {
        case 1: after[1].deliveredAt = chatAt("2026-01-01T10:00:00Z"); break;
        case 2: after[0].metadata = KavelinWorkspaceMessageMetadata::of(chatJson(R"({"b": {"c": [1, 2]}, "a": 1})")); break;
        case 3: after[0].metadata = KavelinWorkspaceMessageMetadata::of(chatJson(R"({"a": 1.0, "b": {"c": [1, 2]}})")); break;
        case 4: after[0].metadata = KavelinWorkspaceMessageMetadata::of(chatJson(R"({"a": 1, "b": {"c": [2, 1]}})")); break;
        case 5: after[0].media[0].size = 11; break;
        case 6: after[1].confidentialProjection.hiddenUntilReply = true; break;
        case 7: after.append(chatMessage(QStringLiteral("m3"), 3)); break;
        case 8: std::swap(after[0], after[1]); break;
        // The status is compared as stored, so "sent" and "SENT" differ, although the mapping
        // ignores case when it looks for a pending status.
        case 9: after[1].status = QStringLiteral("SENT"); break;
        default: break;
        }
        // Asked both ways round because the answer must not depend on the order of the arguments.
        // With one row more, two against three, a comparison that walks just the first list would
        // miss the extra row in one direction.
        QCOMPARE(sameKavelinMatureMessageProjection(before, after), same);
        QCOMPARE(sameKavelinMatureMessageProjection(after, before), same);
    }
};

// The class is declared in a .cpp file and uses Q_OBJECT, so the moc file has to be included after
// it; without that its meta-object is not defined and the slots cannot be found.
KAVELIN_TEST(MessageAdapterTest)
#include "message_adapter_test.moc"
