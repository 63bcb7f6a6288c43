/*
 * Feeds hand-written JSON rows through the message record reader and checks what comes out:
 * accepted workspaces and authors, the masked form, types, texts, times, pages, quotes, media and
 * cleaned metadata. The data-driven slots come in pairs: the _data half fills named columns, the
 * other half fetches them, so column names and types must agree in both. Rows go in either as Json
 * values or as bytes read by json::readDocument, the latter where repeated keys or the way a page
 * stores its texts matter. Expected failures are compared by their exact error text, with an empty
 * text standing for success.
 */
#include "support/test_registry.h"
#include "message_records_test.h"
#include "inbox_test_support.h"

#include "chat_models/chat_shared_contact.h"
#include "workspace_inbox/kavelin_safe_message_metadata.h"
#include "workspace_inbox/kavelin_workspace_media_descriptor.h"
#include "workspace_inbox/kavelin_workspace_media_url.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"
#include "workspace_inbox/kavelin_workspace_message_quote.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

using namespace kavelin::workspace_inbox;

namespace {

// The expected storage links in mediaUrls are built on this origin, including one whose input
// names another host and port.
const QString kOrigin = QStringLiteral("https://api.kavelin.test");

// The payload names the same workspace as the second argument, which gives a projection that
// leaves messages readable.
KavelinConfidentialClientProjection visibleProjection() {
    return KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspaceA}}, kA);
}

// The payload names workspace B while A is passed as the expected one. That disagreement does not
// throw; it yields the projection under which maskedMessage finds its record masked.
KavelinConfidentialClientProjection confidentialProjection() {
    return KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspaceB}}, kA);
}

// The row names neither a workspace nor a sender, so it passes both identity checks as it stands.
// Tests add the one member they want to see rejected.
Json recordMessageRow(const char *id, const char *createdAt) {
    return Json{{"id", id}, {"conversation_id", "c1"}, {"type", "text"}, {"text", "Bonjour"}, {"created_at", createdAt}};
}

// The type matters for a scheme-less "url" value: the same row gives a link for "image" and none
// for "text", so the default is the stricter of the two.
std::optional<QString> mediaUrl(const QByteArray &row, const char *type = "text") {
    return resolveKavelinWorkspaceMediaUrl(inboxJson(row), QString::fromLatin1(type), kOrigin);
}

} // namespace

// Each row varies either the workspace passed by the caller or the one named inside the message,
// and an empty code means the pair is accepted.
void MessageRecordsTest::workspaceChecks_data() {
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<Json>("row");
    QTest::addColumn<QString>("code");
    // Names no workspace, so a failure with this row can come only from the workspace that the
    // caller passes.
    const Json plain = recordMessageRow("m1", "2026-01-10T09:15:00Z");
    Json namingA = plain;
    // Upper case under the key kavelin_workspace_id, while namingB uses workspace_id: both keys
    // are read as the row's own name of its workspace.
    namingA["kavelin_workspace_id"] = QString::fromLatin1(kWorkspaceA).toUpper();
    Json namingB = plain;
    namingB["workspace_id"] = kWorkspaceB;
    QTest::newRow("upper case, blanks") << QStringLiteral("  ") + kA.toUpper() + QStringLiteral(" ") << plain << "";
    QTest::newRow("not a UUID") << "workspace-1" << plain << "KAVELIN_MESSAGE_WORKSPACE_ID_INVALID";
    // The first digit of the third group is the UUID version. Here 4a59 became 6a59, and versions
    // 1, 4 and 5 are the ones these rows show as accepted.
    QTest::newRow("version 6") << "7f0c2f64-3b7e-6a59-9c39-1d6a5b0a0001" << plain
                               << "KAVELIN_MESSAGE_WORKSPACE_ID_INVALID";
    // The first digit of the fourth group carries the variant; c lies outside the accepted 8, 9, a
    // and b.
    QTest::newRow("variant c") << "7f0c2f64-3b7e-4a59-cc39-1d6a5b0a0001" << plain
                               << "KAVELIN_MESSAGE_WORKSPACE_ID_INVALID";
    // Near misses of one valid id. The misplaced dash and the inner blank keep the full 36
    // characters, so a check of the length alone would let them through; the two length cases keep
    // every other character valid.
    const struct {
        const char *name;
        const char *id;
        bool valid;
    } shapes[] = {
        {"version 1, variant 8", "7f0c2f64-3b7e-1a59-8c39-1d6a5b0a0001", true},
        {"version 5, variant b", "7f0c2f64-3b7e-5a59-bc39-1d6a5b0a0001", true},
        {"variant 9 and a", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", true},
        {"version 0", "7f0c2f64-3b7e-0a59-9c39-1d6a5b0a0001", false},
        {"variant 7", "7f0c2f64-3b7e-4a59-7c39-1d6a5b0a0001", false},
        {"a letter past f", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a000g", false},
        {"a dash out of place", "7f0c2f6-43b7e-4a59-9c39-1d6a5b0a0001", false},
        {"one digit short", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a000", false},
        {"one digit too many", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a00011", false},
        {"an inner blank", "7f0c2f64-3b7e-4a59-9c39 1d6a5b0a0001", false},
    };
    for (const auto &shape : shapes) {
        // A valid id is also written into the row, so the shape has to pass the comparison of the
        // two names as well. An invalid one goes with the plain row, which leaves the caller's
        // argument as the sole cause of the failure.
        Json naming = plain;
        naming["workspace_id"] = shape.id;
        QTest::newRow(shape.name) << QString::fromLatin1(shape.id) << (shape.valid ? naming : plain)
                                  << (shape.valid ? "" : "KAVELIN_MESSAGE_WORKSPACE_ID_INVALID");
    }
    // Blanks trim down to nothing, which counts as no workspace given. That is accepted as long as
    // the row names none either.
    QTest::newRow("blank is no workspace") << "  " << plain << "";
    QTest::newRow("row names the same workspace") << kA << namingA << "";
    QTest::newRow("row names another") << kA << namingB << "KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH";
    // With no workspace given, a row that names one is still a mismatch: the reader does not adopt
    // the row's own name.
    QTest::newRow("row names one, none given") << "" << namingA << "KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH";
    // The row's own name of the workspace, compared trimmed and in any case.
    const struct {
        const char *name;
        // A null QString marks the case in which the row holds a number instead of a text.
        QString named;
        bool same;
    } namings[] = {
        {"row names it with blanks around", QStringLiteral(" \t") + kA + QStringLiteral("\n"), true},
        {"row names it one character longer", kA + QStringLiteral("0"), false},
        {"row names it one character shorter", kA.chopped(1), false},
        {"row names it with a full-width digit", QStringLiteral("\uFF17") + kA.mid(1), false},
        {"row names it as a number", QString(), false},
    };
    // The full-width case swaps the leading 7 for U+FF17 and keeps the length at 36. A comparison
    // that went by the digit's numeric value would wrongly take the two as equal, so the
    // characters themselves must match.
    for (const auto &naming : namings) {
        Json row = plain;
        // isNull is true for the default-made QString of the last entry alone; the others are
        // built from kA. The number 7 must end as a mismatch, not as a row that names no
        // workspace.
        if (naming.named.isNull()) row["workspace_id"] = 7;
        else row["workspace_id"] = naming.named;
        QTest::newRow(naming.name) << kA << row << (naming.same ? "" : "KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH");
    }
}

void MessageRecordsTest::workspaceChecks() {
    QFETCH(QString, workspace);
    QFETCH(Json, row);
    QFETCH(QString, code);
    // The row goes through the visible projection because masking would skip part of the checks,
    // as maskedMessage shows for the author.
    QCOMPARE(failureCode([&] { (void)KavelinWorkspaceMessage::fromMap(row, workspace, visibleProjection()); }), code);
    // Accepted ids are kept trimmed and in lower case, whatever form the caller used. Blank input
    // is left out here, since there is no id to compare.
    if (code.isEmpty() && !workspace.trimmed().isEmpty())
        QCOMPARE(KavelinWorkspaceMessage::fromMap(row, workspace, visibleProjection()).workspaceId,
                 workspace.trimmed().toLower());
}

// The rule behind the rows: kind "profile" needs a profile id and a user uid and must have no
// member id, and a profile id may not appear under another kind.
void MessageRecordsTest::authorChecks_data() {
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("code");
    QTest::newRow("profile with member id")
        << QByteArray(R"({"sender_kind":"profile","sender_profile_id":"p","sender_user_uid":"u","sender_member_id":"m"})")
        << "KAVELIN_MESSAGE_AUTHOR_IDENTITY_INVALID";
    QTest::newRow("profile id with another kind")
        << QByteArray(R"({"sender_kind":"member","sender_profile_id":"p","sender_user_uid":"u"})")
        << "KAVELIN_MESSAGE_AUTHOR_IDENTITY_INVALID";
    QTest::newRow("profile without user") << QByteArray(R"({"sender_kind":"profile","sender_profile_id":"p"})")
                                          << "KAVELIN_MESSAGE_AUTHOR_IDENTITY_INVALID";
    // An empty profile id still counts as present, so it clashes with the kind "agent". Only a
    // missing or null member would count as absent.
    QTest::newRow("empty profile id, other kind") << QByteArray(R"({"sender_kind":"agent","sender_profile_id":""})")
                                                  << "KAVELIN_MESSAGE_AUTHOR_IDENTITY_INVALID";
    // The kind is compared as written: with its leading blank it is not "profile", so the member
    // id beside it breaks no rule.
    QTest::newRow("blank-led kind, no profile id") << QByteArray(R"({"sender_kind":" profile","sender_member_id":"m"})")
                                                   << "";
    // A member id of null counts as absent, which keeps this profile consistent.
    QTest::newRow("consistent profile")
        << QByteArray(R"({"sender_kind":"profile","sender_profile_id":"p","sender_user_uid":"u","sender_member_id":null})")
        << "";
}

void MessageRecordsTest::authorChecks() {
    QFETCH(QByteArray, row);
    QFETCH(QString, code);
    QCOMPARE(failureCode([&] { (void)KavelinWorkspaceMessage::fromMap(inboxJson(row), kA, visibleProjection()); }), code);
}

// Under a confidential projection the same inconsistent row passes, masked.
void MessageRecordsTest::maskedMessage() {
    // The sender is a profile with a member id, a mix that authorChecks expects to be rejected.
    // The row names no workspace, so the scope check stays out of the way.
    const Json row = inboxJson(R"({"id":"m1","conversation_id":"c1","sender_kind":"profile","sender_member_id":"m",
        "sender_profile_id":"p","sender_display_name":"Jean","text":"secret","body":"secret","status":"read",
        "client_message_id":"cl1","external_message_id":"wamid.1","created_at":"2026-01-10T09:15:00Z",
        "media_url":"https://x.test/a.jpg","metadata":{"template_name":"x"},"button_text":"Oui"})");
    const auto m = KavelinWorkspaceMessage::fromMap(row, kA, confidentialProjection());
    QVERIFY(m.isMasked());
    // Type and sender name are replaced by fixed values, and the content, media, metadata and
    // sender ids read as absent. Absent means no value at all, not an empty text.
    QCOMPARE(m.type, QStringLiteral("confidential_hidden"));
    QCOMPARE(m.senderDisplayName, QStringLiteral("Client confidentiel"));
    QCOMPARE(m.text(), std::nullopt);
    QCOMPARE(m.body(), std::nullopt);
    QCOMPARE(m.mediaUrl(), std::nullopt);
    QVERIFY(m.media.isEmpty());
    COMPARE_INBOX_JSON(m.metadata.toJson(), Json::object());
    QCOMPARE(m.senderProfileId(), std::nullopt);
    QCOMPARE(m.senderMemberId(), std::nullopt);
    QCOMPARE(m.buttonText(), std::nullopt);
    // Ids, status and creation time survive masking.
    QCOMPARE(m.id, QStringLiteral("m1"));
    QCOMPARE(m.status, QStringLiteral("read"));
    QCOMPARE(m.clientMessageId(), QStringLiteral("cl1"));
    QCOMPARE(m.externalMessageId(), QStringLiteral("wamid.1"));
    QCOMPARE(m.createdAt->toIsoUtc(), QStringLiteral("2026-01-10T09:15:00.000Z"));
    // A masked message shows an empty text, unlike an empty visible one, which shows the
    // placeholder checked in texts.
    QCOMPARE(m.displayText(), QString());
    QCOMPARE(m.copyText(), std::nullopt);
}

// The rows show an order of precedence: a location wins over everything, then audio keeps its own
// type, then a text or template takes its type from the media, provided that media can be located.
void MessageRecordsTest::effectiveTypes_data() {
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("type");
    // A plain text message takes over the full MIME type, while the template in the next row gets
    // only the family, "image".
    QTest::newRow("text with a JPEG") << QByteArray(R"({"type":"text","media":{"url":"https://x.test/a","mime_type":"image/jpeg"}})")
                                      << "image/jpeg";
    QTest::newRow("template with a JPEG")
        << QByteArray(R"({"type":"template","media":{"url":"https://x.test/a","mime_type":"image/jpeg"}})") << "image";
    QTest::newRow("audio stays") << QByteArray(R"({"type":"audio","media":{"url":"https://x.test/a","mime_type":"image/jpeg"}})")
                                 << "audio";
    // The provider's type is compared in any letter case and overrides both the row's own type and
    // its media.
    QTest::newRow("location whatever the media")
        << QByteArray(R"({"type":"image","wa_message_type":"LoCaTiOn","media_url":"https://x.test/a"})") << "location";
    QTest::newRow("location within white space")
        << QByteArray(R"({"type":"text","wa_message_type":" \tLOCATION\n"})") << "location";
    // U+00A0 and U+2003 are blanks outside ASCII, so trimming has to follow the Unicode notion of
    // white space.
    QTest::newRow("location within a no-break space")
        << QByteArray(R"({"type":"text","wa_message_type":"\u00a0location\u2003"})") << "location";
    // U+03BF looks like a Latin o but is another letter; letter case is ignored, look-alikes are
    // not.
    QTest::newRow("location with a Greek o") << QByteArray(R"({"type":"text","wa_message_type":"l\u03bfcation"})") << "text";
    QTest::newRow("a longer word") << QByteArray(R"({"type":"text","wa_message_type":"locations"})") << "text";
    // Coordinates in the metadata are enough to make the message a location, without any
    // wa_message_type.
    QTest::newRow("location from metadata")
        << QByteArray(R"({"type":"text","metadata":{"location":{"latitude":4.05,"longitude":9.7}}})") << "location";
    // A MIME type with neither a link nor a path describes nothing that can be shown, so the type
    // stays "text".
    QTest::newRow("no media url") << QByteArray(R"({"type":"text","media":{"mime_type":"image/jpeg"}})") << "text";
    // The attachments are a list written as JSON inside a text, so the reader must parse that text
    // first. A path without a link is enough here for the media to set the type.
    QTest::newRow("type from the resolver")
        << QByteArray(json::dump(Json{{"type", "message"},
                                      {"attachments", json::dump(inboxJson(R"([{"path":"c/1.ogg","mime_type":"audio/ogg"}])")).toStdString()}}))
        << "audio/ogg";
    // The type "whatsapp_template" is treated as a template too: a PDF gives the family
    // "document", not its MIME type.
    QTest::newRow("template with a pdf") << QByteArray(R"({"type":"whatsapp_template","file_url":"https://x.test/f.pdf","mime_type":"application/pdf"})")
                                         << "document";
    QTest::newRow("default") << QByteArray("{}") << "text";
}

void MessageRecordsTest::effectiveTypes() {
    QFETCH(QByteArray, row);
    QFETCH(QString, type);
    QCOMPARE(KavelinWorkspaceMessage::fromMap(inboxJson(row), kA, visibleProjection()).type, type);
}

void MessageRecordsTest::texts() {
    // A blank text counts as none, so the display falls back to a phrase made with the type.
    const auto sticker = KavelinWorkspaceMessage::fromMap(inboxJson(R"({"type":"sticker","text":"  "})"), kA,
                                                          visibleProjection());
    QCOMPARE(sticker.displayText(), QStringLiteral("Message sticker"));
    // The placeholder is for display only: with no real text there is nothing to copy.
    QCOMPARE(sticker.copyText(), std::nullopt);
    const auto empty = KavelinWorkspaceMessage::fromMap(inboxJson(R"({"type":"text"})"), kA, visibleProjection());
    QCOMPARE(empty.displayText(), QStringLiteral("Message vide"));
    // The body stands in when there is no text, and both the shown and the copied form are
    // trimmed.
    const auto body = KavelinWorkspaceMessage::fromMap(inboxJson(R"({"body":" Salut "})"), kA, visibleProjection());
    QCOMPARE(body.displayText(), QStringLiteral("Salut"));
    QCOMPARE(body.copyText(), QStringLiteral("Salut"));
}

// The author's texts of a page's messages, shared between them, change for one message only.
void MessageRecordsTest::rareTexts() {
    // Three rows with identical sender texts, of which the first alone gets a button text. Sharing
    // must therefore neither lose that one difference nor spread it to the others.
    Json rows = Json::array();
    for (const char *id : {"m3", "m2", "m1"})
        rows.push_back(Json{{"id", id}, {"sender_kind", "profile"}, {"sender_profile_id", "p1"}, {"sender_user_uid", "u1"},
                            {"sender_role_label", "Gérante"}, {"created_at", "2026-01-10T09:00:00Z"}});
    rows[0]["button_text"] = "Oui";
    auto page = KavelinWorkspaceMessagePage::fromRpc(rows, kA, visibleProjection());
    QCOMPARE(page.messages.size(), 3);
    for (const auto &m : page.messages) {
        QCOMPARE(m.senderProfileId(), QStringLiteral("p1"));
        QCOMPARE(m.senderUserUid(), QStringLiteral("u1"));
        QCOMPARE(m.senderRoleLabel(), QStringLiteral("Gérante"));
        QCOMPARE(m.buttonText(), m.id == QLatin1String("m3") ? std::optional<QString>(QStringLiteral("Oui")) : std::nullopt);
    }
    // This copy is taken before the change. A setter that wrote into storage shared with the copy,
    // or with the other messages of the page, would show up in the checks that follow.
    const KavelinWorkspaceMessage before = page.messages[0];
    page.messages[0].setSenderRoleLabel(QStringLiteral("Agent"));
    QCOMPARE(page.messages[0].senderRoleLabel(), QStringLiteral("Agent"));
    QCOMPARE(page.messages[1].senderRoleLabel(), QStringLiteral("Gérante"));
    QCOMPARE(before.senderRoleLabel(), QStringLiteral("Gérante"));
    QVERIFY(!(page.messages[0] == before));
    // Putting the old label back makes the records equal again, so equality goes by the texts and
    // not by the storage that holds them.
    page.messages[0].setSenderRoleLabel(QStringLiteral("Gérante"));
    QVERIFY(page.messages[0] == before);
    // A text set then cleared leaves the record as one that never held it.
    KavelinWorkspaceMessage cleared;
    // Clearing must also release the storage: the record equals a fresh one, and its rare part
    // tests false as well.
    cleared.setMediaUrl(QStringLiteral("https://cdn.test/a.jpg"));
    cleared.setMediaUrl(std::nullopt);
    QVERIFY(cleared == KavelinWorkspaceMessage());
    QVERIFY(!cleared.rare.shared());
}

// The body, text and ids kept as UTF-8: each reads as the lenient reader reads its value, on a
// page of few messages and of many; a change to one record leaves the others; records compare by
// their texts wherever those are kept.
void MessageRecordsTest::ownTexts() {
    // The byte order mark is written as a literal of its own because a hex escape takes every hex
    // digit after it: the D of "Deux" or the A of "Après" would otherwise be swallowed. Numbers, a
    // flag and a map are there to show what the lenient reader does with values that are not
    // texts.
    const Json values[] = {"Bonjour", "  à trimmer \n", "", "   ", "prête à être livrée", 42, 1.0, true,
                           Json::object({{"a", 1}}), "\xEF\xBB\xBF" "Marque", "\xEF\xBB\xBF\xEF\xBB\xBF" "Deux marques",
                           " \xEF\xBB\xBF" "Après un blanc", "😀 émoji", nullptr};
    for (const int count : {3, 100}) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i) {
            // The list has 14 values and the second pick runs five ahead, so message 0 pairs
            // "Bonjour" with 42 and message 9 pairs the marked text with "Bonjour". With 100 rows
            // every value passes through both groups of fields; with 3 rows only the first few do.
            const Json &value = values[std::size_t(i) % std::size(values)];
            const Json &other = values[std::size_t(i + 5) % std::size(values)];
            rows.push_back(Json{{"id", QStringLiteral("m%1").arg(i)}, {"text", value}, {"body", other},
                                {"external_message_id", value}, {"client_message_id", other}, {"sender_member_id", value},
                                {"created_at", "2026-01-10T09:00:00Z"}});
        }
        // The bytes stay in a named variable for as long as the document and its root are in use.
        const QByteArray bytes = json::dump(rows);
        const json::DocumentResult read = json::readDocument(bytes);
        const auto page = KavelinWorkspaceMessagePage::fromRpc(read.root(), kA, visibleProjection());
        QCOMPARE(page.messages.size(), count);
        for (const auto &m : page.messages) {
            // The row number is taken back from the id, "m12" giving 12, so the checks do not
            // depend on the order in which the page holds its messages.
            const int i = m.id.mid(1).toInt();
            // The expected text comes from the lenient reader applied to the original value. The
            // page must agree with it on absent values as well as on present ones.
            const std::optional<QString> value = kavelinNullableText(values[std::size_t(i) % std::size(values)]);
            const std::optional<QString> other = kavelinNullableText(values[std::size_t(i + 5) % std::size(values)]);
            const QByteArray name = m.id.toUtf8();
            QVERIFY2(m.text() == value && m.externalMessageId() == value && m.senderMemberId() == value, name);
            QVERIFY2(m.body() == other && m.clientMessageId() == other, name);
            QVERIFY2(m.hasExternalMessageId() == value.has_value(), name);
            // Only a present value can be compared in place, hence the guard.
            if (value) QVERIFY2(m.ownTexts.equals(KavelinMessageOwnTexts::text, *value), name);
            // No value in the list reads "Bonjour!", yet one is a prefix of it. A comparison that
            // stopped at the end of the stored text would wrongly report the two as equal.
            QVERIFY2(!m.ownTexts.equals(KavelinMessageOwnTexts::text, QStringLiteral("Bonjour!")), name);
        }
    }
    // Set by hand: the same texts as a read record, in a block of its own, compare equal.
    const auto readOne = KavelinWorkspaceMessage::fromMap(
        Json{{"id", "m1"}, {"text", "Bonjour"}, {"external_message_id", "wamid.1"}}, kA, visibleProjection());
    // The copy starts out with the same texts as readOne. Clearing its text must change the copy
    // alone and leave its other texts, such as the external id, in place.
    KavelinWorkspaceMessage byHand = readOne;
    byHand.setText(std::nullopt);
    QVERIFY(!(byHand == readOne));
    QCOMPARE(readOne.text(), QStringLiteral("Bonjour"));
    QCOMPARE(byHand.externalMessageId(), QStringLiteral("wamid.1"));
    byHand.setText(QStringLiteral("Bonjour"));
    // After the edits the two records no longer use the same block, yet they compare equal, which
    // proves that the comparison looks at the texts themselves.
    QVERIFY(!byHand.ownTexts.sharesBlockWith(readOne.ownTexts));
    QVERIFY(byHand == readOne);
    // A mark that begins a text set by hand stays, an empty text stays a text.
    const QString marked = QChar(0xFEFF) + QStringLiteral("é");
    byHand.setBody(marked);
    // A null QString is still a value for the setter; only std::nullopt clears the field. The id
    // therefore reads back as present and empty.
    byHand.setClientMessageId(QString());
    QCOMPARE(byHand.body(), marked);
    QVERIFY(byHand.clientMessageId() && byHand.clientMessageId()->isEmpty());
    QCOMPARE(byHand.text(), QStringLiteral("Bonjour"));
    // Every text cleared: as a record that never held one.
    for (const auto field : {&KavelinWorkspaceMessage::setText, &KavelinWorkspaceMessage::setBody,
                             &KavelinWorkspaceMessage::setExternalMessageId, &KavelinWorkspaceMessage::setClientMessageId})
        (byHand.*field)(std::nullopt);
    // The yardstick is readOne without its own texts, not a default record, because the remaining
    // fields of byHand still come from readOne.
    KavelinWorkspaceMessage bare = readOne;
    bare.ownTexts = {};
    QVERIFY(byHand == bare);
}

// A page's rows read one after another (each compared with the row before it: its member order,
// its words) read as each row read alone: rows of one shape and of shapes that differ, the same
// names at other places, names alike but for one byte, repeated keys, more members than are kept.
void MessageRecordsTest::pageAsRowsAlone() {
    // Eleven values, close to one another on purpose: the same word with a blank, in capitals, one
    // letter longer, or not a text at all. A reader that reuses the result of the previous row on
    // too loose a match would return the wrong one.
    const Json words[] = {"text", " text", "TEXT", "texte", 7, nullptr, "read", "read ", "whatsapp", "sms", "delivered"};
    Json rows = Json::array();
    for (int i = 0; i < 80; ++i) {
        // Since 7 and 11 share no factor, each member runs through all eleven words in eleven rows
        // and changes with every row. Row 0 gets type "text" and status "TEXT", row 1 gets type
        // "read " and status "sms".
        const auto word = [&](int shift) { return words[std::size_t(i * 7 + shift) % std::size(words)]; };
        Json row{{"id", QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'))}, {"type", word(0)},
                 {"direction", i % 3 ? "inbound" : "outbound"}, {"channel", word(1)}, {"status", word(2)},
                 {"sender_kind", word(3)}, {"text", QStringLiteral("texte %1").arg(i)},
                 {"created_at", "2026-01-10T09:00:00Z"}, {"metadata", Json{{"wa_message_type", word(4)}}}};
        if (i % 5 == 1) row.erase("channel"); // one member fewer: the names after it move up
        if (i % 5 == 2) row["statut"] = "failed"; // a name of the same length as another
        // The members are collected first and then written back from the last to the first into an
        // empty object, so a Json type that keeps insertion order holds the same names at other
        // places. Rows 3, 10, 17 and so on are built this way.
        if (i % 7 == 3) {
            // The same names in the other order.
            std::vector<std::pair<std::string, Json>> members;
            for (auto it = row.items().begin(); it != row.items().end(); ++it) members.emplace_back(it.key(), it.value());
            row = Json::object();
            for (auto m = members.rbegin(); m != members.rend(); ++m) row[m->first] = m->second;
        }
        // Rows 4, 15, 26 and so on get 60 members on top of their usual ones.
        if (i % 11 == 4)
            for (int extra = 0; extra < 60; ++extra) row[QStringLiteral("extra_%1").arg(extra).toStdString()] = extra;
        rows.push_back(std::move(row));
    }
    // A repeated key answers its last value, in the page as alone.
    QByteArray bytes = json::dump(rows);
    // The second copy of the key is made in the dumped bytes, because a Json object holds one
    // value per name. "queued" goes in front, so the original status stays last and is the one
    // that must be read.
    bytes.replace("\"status\":", "\"status\":\"queued\",\"status\":");
    const json::DocumentResult read = json::readDocument(bytes);
    QVERIFY(read);
    const auto page = KavelinWorkspaceMessagePage::fromRpc(read.root(), kA, visibleProjection());
    QCOMPARE(page.messages.size(), 80);
    // Every row is read once more by itself, without a neighbour to lean on, and that record is
    // the reference for the one from the page.
    for (const json::View row : read.root().items()) {
        const auto alone = KavelinWorkspaceMessage::fromMap(row, kA, visibleProjection());
        // The search goes by id because the page does not promise the order of the incoming rows.
        const auto found = std::find_if(page.messages.begin(), page.messages.end(),
                                        [&](const KavelinWorkspaceMessage &m) { return m.id == alone.id; });
        QVERIFY2(found != page.messages.end(), qPrintable(alone.id));
        QVERIFY2(*found == alone, qPrintable(alone.id));
        QCOMPARE(found->type, alone.type);
        QCOMPARE(found->status, alone.status);
    }
}

// Times read one message after another as a page reads them, days repeated and not: each reads
// as the text alone reads, valid or not.
void MessageRecordsTest::times() {
    // The list does not say which texts are valid; the parser decides that in the loop. The
    // impossible 2026-02-29 stands on both sides of 2026-02-28, so a day remembered from a
    // neighbouring message must not make it pass, and "1OT" holds a letter O in place of a zero.
    const char *const texts[] = {
        "2026-01-10T09:00:00.123456Z", "2026-01-10T23:59:59.999999+00:00", "2026-01-10T24:00:00Z",
        "2026-01-10T09:60:00Z", "2026-01-10T09:00:60Z", "2026-01-10T09:00:00.1234567890123Z",
        "2026-01-10T09:00:00.123456789012Z", "2026-01-10T09:00:00.5Z", "2026-01-10T09:00:00", "2026-01-10T09:00:00+01:00",
        "2026-01-10T09:00:00-00:00", "2026-01-10 09:00:00Z", "2026-01-10T09:00:00,5Z", "2026-01-10T09:00:00z",
        "2026-01-10T09:00:00Zjunk", "2026-01-10T09:00:00Z ", " 2026-01-10T09:00:00Z", "2026-01-10T09:00Z",
        "2026-01-10T09:00:00.Z", "2026-01-10T9:00:00Z", "2026-02-29T10:00:00Z", "2026-02-28T10:00:00Z",
        "2026-02-29T10:00:00Z", "2028-02-29T10:00:00.000001Z", "2026-13-01T10:00:00Z", "0000-01-01T00:00:00Z",
        "2026-01-10T09:00:00.123456Z", "2026-01-1OT09:00:00Z", "2026-01-10T09:00:00+00:0"};
    for (const char *text : texts) {
        // Three fields of one message carry the same text, so a time read after an identical one
        // is covered within a single record too.
        const auto m = KavelinWorkspaceMessage::fromMap(
            Json{{"id", "m1"}, {"created_at", text}, {"delivered_at", text}, {"read_at", text}}, kA, visibleProjection());
        // A text without an offset is taken as local time, so its instant depends on the machine.
        // The expectation is computed the same way here and holds in any time zone.
        const std::optional<Instant> alone = Instant::parseIso8601(QString::fromLatin1(text), Instant::MissingOffset::local);
        QVERIFY2(m.createdAt == alone && m.deliveredAt == alone && m.readAt == alone, text);
    }
    const auto first = KavelinWorkspaceMessage::fromMap(Json{{"created_at", "2026-01-10T09:00:00.123456Z"}}, kA,
                                                        visibleProjection());
    // A fixed number anchors the test, since the loop above only compares the reader with the
    // parser. 1,768,035,600 seconds lead to 09:00:00 UTC on that day, and the remaining 123,456
    // are the microseconds.
    QCOMPARE(first.createdAt, Instant::fromMicros(1'768'035'600'123'456));
}

void MessageRecordsTest::livePage() {
    Json rows = Json::array();
    for (int i = 100; i >= 1; --i) {
        // The minute is i % 60, so times do not rise with the ids: m059 is at 09:59 and m060 at
        // 09:00. The temporaries behind qPrintable live until the whole call has ended, long
        // enough for the row to be built.
        Json row = recordMessageRow(qPrintable(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'))),
                              qPrintable(QStringLiteral("2026-01-10T09:%1:00Z").arg(i % 60, 2, 10, QLatin1Char('0'))));
        // Three reminder messages that stay hidden until the customer replies.
        if (i == 10 || i == 50 || i == 90) row["metadata"] = Json{{"source_kind", "cindrove"}};
        rows.push_back(row);
    }
    // A text among the rows must be skipped without failing the page, but it still occupies the
    // last place of the raw answer.
    rows.push_back("not a row");
    const auto page = KavelinWorkspaceMessagePage::fromRpc(rows, kA, visibleProjection(), 100);
    // From 100 rows three are hidden, and the text is no message, which leaves 97.
    QCOMPARE(page.messages.size(), 97);
    QCOMPARE(page.messages.first().id, QStringLiteral("m001"));
    QCOMPARE(page.messages.last().id, QStringLiteral("m100"));
    // Ids rise although the minutes wrap around, m060 at 09:00 following m059 at 09:59. The page
    // therefore turns the newest-first answer round and does not sort it by time.
    for (qsizetype i = 1; i < page.messages.size(); ++i) QVERIFY(page.messages[i - 1].id < page.messages[i].id);
    QVERIFY(std::none_of(page.messages.begin(), page.messages.end(), [](const KavelinWorkspaceMessage &m) {
        return m.id == QLatin1String("m010") || m.id == QLatin1String("m050") || m.id == QLatin1String("m090");
    }));
    // The last raw element is no map: no cursor, so no further page.
    QVERIFY(!page.hasMore);
    // Without the text the answer holds exactly 100 raw rows, the number asked for, so a further
    // page is expected even though only 97 messages are visible. Counting the visible ones would
    // end the history too early.
    rows.erase(rows.end() - 1);
    const auto paged = KavelinWorkspaceMessagePage::fromRpc(rows, kA, visibleProjection(), 100);
    QVERIFY(paged.hasMore);
    // The cursor is the oldest row, the last one of the raw answer.
    QCOMPARE(paged.nextBeforeId, QStringLiteral("m001"));
    // With 101 asked for, 100 rows are a short answer and end the history. The next line passes no
    // limit at all, and then a bare list never announces more.
    QVERIFY(!KavelinWorkspaceMessagePage::fromRpc(rows, kA, visibleProjection(), 101).hasMore);
    QVERIFY(!KavelinWorkspaceMessagePage::fromRpc(rows, kA, visibleProjection()).hasMore);
}

// A page of few messages keeps its texts on their own; a page of many shares blocks.
void MessageRecordsTest::pageTextBlocks() {
    for (const int count : {3, 100}) {
        Json rows = Json::array();
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid while the row is made.
        for (int i = 0; i < count; ++i)
            rows.push_back(recordMessageRow(QStringLiteral("m%1").arg(i).toLatin1().constData(), "2026-01-10T09:00:00Z"));
        const QByteArray text = json::dump(rows);
        const json::DocumentResult read = json::readDocument(text);
        QVERIFY(read);
        const auto page = KavelinWorkspaceMessagePage::fromRpc(read.root(), kA, visibleProjection());
        QCOMPARE(page.messages.size(), count);
        QCOMPARE(*page.messages.first().text(), QStringLiteral("Bonjour"));
        // The first and the last message are compared because they lie farthest apart. With 100
        // rows they must still share one block, with 3 they must not.
        QCOMPARE(page.messages.first().ownTexts.sharesBlockWith(page.messages.last().ownTexts), count == 100);
    }
}

void MessageRecordsTest::livePageMap() {
    // The second row is the oldest and has a time but no id, so the rows alone cannot give a
    // complete cursor, whatever has_more says.
    Json payload{{"rows", Json::array({recordMessageRow("m2", "2026-01-10T09:02:00Z"), Json{{"created_at", "2026-01-10T09:01:00Z"}}})},
                 {"has_more", true}};
    QVERIFY(!KavelinWorkspaceMessagePage::fromRpc(payload, kA, visibleProjection()).hasMore); // no id anywhere
    // The id now comes from the payload, while the time is still taken from the last row, 09:01.
    // The two halves of the cursor may thus have different sources.
    payload["next_before_id"] = "m1";
    const auto page = KavelinWorkspaceMessagePage::fromRpc(payload, kA, visibleProjection());
    QVERIFY(page.hasMore);
    QCOMPARE(page.nextBeforeCreatedAt->toIsoUtc(), QStringLiteral("2026-01-10T09:01:00.000Z"));
    // The text "false" ends the paging without an error, whereas the archive page rejects a flag
    // that is a text.
    payload["has_more"] = "false";
    QVERIFY(!KavelinWorkspaceMessagePage::fromRpc(payload, kA, visibleProjection()).hasMore);
    // A row of another workspace fails the whole page.
    payload["rows"].push_back(Json{{"workspace_id", kWorkspaceB}});
    QCOMPARE(failureCode([&] { (void)KavelinWorkspaceMessagePage::fromRpc(payload, kA, visibleProjection()); }),
             QStringLiteral("KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH"));
    // A payload that is neither a list nor a map gives an empty page and does not fail.
    QCOMPARE(KavelinWorkspaceMessagePage::fromRpc(Json("x"), kA, visibleProjection()).messages.size(), 0);
    // Rows naming the workspace alike, in either case: one naming another still fails the page,
    // wherever it stands among them.
    for (const int other : {-1, 0, 1, 3}) {
        // The value -1 matches no row and gives the page that must pass. The others put the
        // foreign workspace first, second and last, the last place coming after the upper-case
        // row.
        Json rows = Json::array();
        for (int i = 0; i < 4; ++i) {
            Json row = recordMessageRow(QStringLiteral("m%1").arg(i).toLatin1().constData(), "2026-01-10T09:00:00Z");
            // Row 2 names the same workspace in capitals, which breaks any shortcut that compares
            // a name only with the bytes of the previous row. It must pass, and the row after it
            // must still be checked.
            row["workspace_id"] = i == other ? QString::fromLatin1(kWorkspaceB)
                                  : i == 2   ? QString::fromLatin1(kWorkspaceA).toUpper()
                                             : QString::fromLatin1(kWorkspaceA);
            rows.push_back(std::move(row));
        }
        const QByteArray text = json::dump(Json{{"rows", rows}});
        const json::DocumentResult read = json::readDocument(text);
        QVERIFY(read);
        QCOMPARE(failureCode([&] { (void)KavelinWorkspaceMessagePage::fromRpc(read.root(), kA, visibleProjection()); }),
                 other < 0 ? QString() : QStringLiteral("KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH"));
    }
    // Of two rows that fail, the older one's error fails the page (the answer is newest first).
    const Json otherWorkspace{{"id", "m9"}, {"workspace_id", kWorkspaceB}};
    // This row names no workspace and the other names no sender, so each can fail with one code
    // only, and the code tells which row was reported.
    const Json noAuthor{{"id", "m8"}, {"sender_kind", "profile"}};
    QCOMPARE(failureCode([&] {
                 (void)KavelinWorkspaceMessagePage::fromRpc(Json::array({otherWorkspace, noAuthor}), kA, visibleProjection());
             }),
             QStringLiteral("KAVELIN_MESSAGE_AUTHOR_IDENTITY_INVALID"));
    // The same two rows swapped: the foreign workspace now stands last and is therefore the older
    // one.
    QCOMPARE(failureCode([&] {
                 (void)KavelinWorkspaceMessagePage::fromRpc(Json::array({noAuthor, otherWorkspace}), kA, visibleProjection());
             }),
             QStringLiteral("KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH"));
}

void MessageRecordsTest::archivePage() {
    // m2 and m3 share their time and arrive in the wrong order, so the time alone cannot give m1,
    // m2, m3; the id has to settle the tie.
    const Json payload{{"messages", Json::array({recordMessageRow("m1", "2026-01-01T00:00:00Z"), recordMessageRow("m3", "2026-01-03T00:00:00Z"),
                                                recordMessageRow("m2", "2026-01-03T00:00:00Z")})},
                       {"exhausted", false},
                       {"next_before", "2026-01-01T00:00:00Z"},
                       {"next_before_message_id", "m1"}};
    const auto page = KavelinWorkspaceMessagePage::fromArchiveRpc(payload, kA, visibleProjection());
    QStringList ids;
    for (const auto &m : page.messages) ids.append(m.id);
    QCOMPARE(ids, (QStringList{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}));
    // There is more to read because exhausted is false and both halves of the cursor are given.
    QVERIFY(page.hasMore);
    Json textFlag = payload;
    // The flag has to be a real boolean. Read as a loose text it might end or prolong the history
    // wrongly, so the page fails.
    textFlag["exhausted"] = "true";
    QCOMPARE(failureCode([&] { (void)KavelinWorkspaceMessagePage::fromArchiveRpc(textFlag, kA, visibleProjection()); }),
             QStringLiteral("KAVELIN_WORKSPACE_ARCHIVE_PAGE_INVALID"));
    Json badElement = payload;
    // An element that is no map fails the whole archive page, while the live page in livePage
    // merely skips it.
    badElement["messages"].push_back(1);
    QCOMPARE(failureCode([&] { (void)KavelinWorkspaceMessagePage::fromArchiveRpc(badElement, kA, visibleProjection()); }),
             QStringLiteral("KAVELIN_WORKSPACE_ARCHIVE_PAGE_INVALID"));
    // Not exhausted and yet no cursor: going on would have no starting point, so this has an error
    // of its own.
    const Json noCursor{{"messages", Json::array({Json{{"id", "m1"}}})}, {"exhausted", false}};
    QCOMPARE(failureCode([&] { (void)KavelinWorkspaceMessagePage::fromArchiveRpc(noCursor, kA, visibleProjection()); }),
             QStringLiteral("KAVELIN_WORKSPACE_ARCHIVE_CURSOR_INVALID"));
    // An exhausted page needs no cursor, and it may be empty.
    const Json done{{"messages", Json::array()}, {"exhausted", true}};
    QVERIFY(!KavelinWorkspaceMessagePage::fromArchiveRpc(done, kA, visibleProjection()).hasMore);
}

void MessageRecordsTest::quotes() {
    // The two ids come from different places, the first from the row and the second from the
    // provider's context nested in the metadata. The UUID is turned to lower case, the external id
    // keeps its case.
    const auto quote = KavelinWorkspaceMessageQuote::fromRow(
        inboxJson(R"({"reply_to_message_id":"4F1C2A9B-0D3E-4B5A-9C8D-7E6F5A4B3C2D","metadata":{"wa":{"context":{"id":"wamid.X"}}}})"));
    QCOMPARE(quote.replyToMessageId, QStringLiteral("4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"));
    QCOMPARE(quote.replyToExternalMessageId, QStringLiteral("wamid.X"));
    const char *const rawJson1 = R"({"reply_to_message_id":"4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d",
                                                         "reply_to_external_message_id":"wamid.X"})";
    COMPARE_INBOX_JSON(quote.toMetadata(), inboxJson(rawJson1));
    // The metadata holds a valid id each time, yet the result is empty: a bad id on the row is not
    // replaced by a good one from the metadata.
    for (const char *bad : {"4f1c2a9b 0d3e", "https://x/4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d", "wamid.provider"}) {
        Json row{{"reply_to_message_id", bad}, {"metadata", {{"reply_to_message_id", "4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"}}}};
        QCOMPARE(KavelinWorkspaceMessageQuote::fromRow(row).replyToMessageId, std::nullopt);
    }
    // A text of 513 characters is too long for an external id. It is dropped whole, since a
    // shortened id would point to nothing or to another message.
    Json tooLong{{"reply_to_external_message_id", std::string(513, 'a')}};
    QCOMPARE(KavelinWorkspaceMessageQuote::fromRow(tooLong).replyToExternalMessageId, std::nullopt);
    // Null on the row counts as not given, and only then does the metadata answer. Compare the
    // loop above, where a wrong value blocks that fallback.
    Json fromMetadata{{"reply_to_message_id", nullptr}, {"metadata", {{"reply_to_message_id", "4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"}}}};
    QVERIFY(KavelinWorkspaceMessageQuote::fromRow(fromMetadata).replyToMessageId.has_value());
    COMPARE_INBOX_JSON(KavelinWorkspaceMessageQuote().toMetadata(), Json::object());
}

void MessageRecordsTest::descriptors() {
    const Json mediaList = inboxJson(R"([{"bucket":"chat_media","path":"c/1.jpg","mime_type":"image/jpeg"},
                                         {"bucket":"chat_media","path":"c/2.jpg"}])");
    // The media are given as JSON inside a text and the attachments as a real list. "/c/1.jpg"
    // loses its leading slash and becomes the same object as the first entry, so three entries
    // yield two descriptors.
    const auto two = KavelinWorkspaceMediaDescriptor::fromRow(
        Json{{"media", json::dump(mediaList).toStdString()},
             {"attachments", inboxJson(R"([{"bucket":"chat_media","path":"/c/1.jpg","mime_type":"image/png","size":"12"}])")}});
    QCOMPARE(two.size(), 2);
    QCOMPARE(two[0].storagePath, QStringLiteral("c/1.jpg"));
    QCOMPARE(two[0].mimeType, QStringLiteral("image/png")); // the later copy wins, in the earlier place
    // The size arrives as the text "12" and is kept as a number.
    QCOMPARE(two[0].size, 12);
    QCOMPARE(two[1].storagePath, QStringLiteral("c/2.jpg"));
    const char *const rawJson2 = R"({"media":{"url":"ftp://x/y"}})";
    // A link with a scheme other than those accepted leaves nothing to show, so no descriptor is
    // made at all.
    QVERIFY(KavelinWorkspaceMediaDescriptor::fromRow(inboxJson(rawJson2)).isEmpty());
    // After JSON unescaping the value is two backslashes, dir, one backslash and a.pdf.
    // Backslashes become slashes and the leading ones go, which leaves a relative storage path.
    const auto relative = KavelinWorkspaceMediaDescriptor::fromRow(inboxJson(R"({"file":"\\\\dir\\a.pdf"})"));
    QCOMPARE(relative.size(), 1);
    QCOMPARE(relative[0].storagePath, QStringLiteral("dir/a.pdf"));
    // A path that climbs out of its folder is refused, not shortened to its harmless part.
    const char *const rawJson3 = R"({"file":"../etc/passwd"})";
    QVERIFY(KavelinWorkspaceMediaDescriptor::fromRow(inboxJson(rawJson3)).isEmpty());
    // The first link key that is present decides: the https link under media_url does not stand in
    // for the rejected url.
    const char *const rawJson4 = R"({"media":{"url":"ftp://x","media_url":"https://x/y"}})";
    QCOMPARE(KavelinWorkspaceMediaDescriptor::fromRow(inboxJson(rawJson4)).size(), 0);
    // A size with a fraction is no byte count. Only the size is dropped; the descriptor itself
    // remains.
    const char *const rawJson5 = R"({"media":{"path":"a","size":1.5}})";
    QCOMPARE(KavelinWorkspaceMediaDescriptor::fromRow(inboxJson(rawJson5))[0].size, std::nullopt);
    // Depth: a map five levels below a source is read, six levels below is not.
    Json five = Json{{"path", "deep/five.jpg"}};
    Json six = Json{{"path", "deep/six.jpg"}};
    // Each turn wraps the map in one more list, so the loops put it exactly five and six levels
    // below the "media" value, on either side of the limit.
    for (int i = 0; i < 5; ++i) five = Json::array({five});
    for (int i = 0; i < 6; ++i) six = Json::array({six});
    QCOMPARE(KavelinWorkspaceMediaDescriptor::fromRow(Json{{"media", five}}).size(), 1);
    QCOMPARE(KavelinWorkspaceMediaDescriptor::fromRow(Json{{"media", six}}).size(), 0);
    // The row itself can act as the descriptor when its fields lie beside media_url. The duration
    // is read from a text and the file name is trimmed.
    const auto flat = KavelinWorkspaceMediaDescriptor::fromRow(
        inboxJson(R"({"media_url":"https://x.test/v.mp4","mime_type":"video/mp4","duration_ms":"1200","file_name":" v.mp4 "})"));
    QCOMPARE(flat.size(), 1);
    QCOMPARE(flat[0].displayUrl(), QStringLiteral("https://x.test/v.mp4"));
    QCOMPARE(flat[0].durationMs, 1200);
    QCOMPARE(flat[0].fileName, QStringLiteral("v.mp4"));
}

void MessageRecordsTest::mediaUrls() {
    const char *const rawJson6 = R"({"media_url":"https://other.example/a.jpg"})";
    // An absolute https link to a host that has nothing to do with storage is returned unchanged.
    QCOMPARE(mediaUrl(rawJson6), QStringLiteral("https://other.example/a.jpg"));
    const char *const rawJson7 = R"({"media":[{"bucket":"voice_notes","path":"a/b/c.ogg"}]})";
    QCOMPARE(mediaUrl(rawJson7),
             kOrigin + QStringLiteral("/storage/v1/object/public/voice_notes/a/b/c.ogg"));
    // The first path segment is taken as the bucket. Such a value is ambiguous without a scheme,
    // so it counts as media for an image, and for a text message it gives nothing.
    const char *const rawJson8 = R"({"url":"chat_media/conv/1.jpg"})";
    QCOMPARE(mediaUrl(rawJson8, "image"),
             kOrigin + QStringLiteral("/storage/v1/object/public/chat_media/conv/1.jpg"));
    const char *const rawJson9 = R"({"url":"chat_media/conv/1.jpg"})";
    QCOMPARE(mediaUrl(rawJson9, "text"), std::nullopt);
    // A relative signed path is rewritten to the public form and loses its query with the token.
    const char *const rawJson10 = R"({"media":"storage/v1/object/sign/chat_media/x/y.png?token=abc"})";
    QCOMPARE(mediaUrl(rawJson10),
             kOrigin + QStringLiteral("/storage/v1/object/public/chat_media/x/y.png"));
    // An absolute signed link keeps its path and token, and only scheme, host and port are
    // exchanged for the current origin. So the two signed forms must not be handled alike.
    const char *const rawJson11 = R"({"media":"https://old.host:8443/storage/v1/object/sign/chat_media/x/y.png?token=abc"})";
    QCOMPARE(mediaUrl(rawJson11),
             kOrigin + QStringLiteral("/storage/v1/object/sign/chat_media/x/y.png?token=abc"));
    // A bare file name is placed in the chat_media bucket if its extension is a known one, in any
    // letter case. Without an extension, as in the next case, it is not recognised as a file.
    const char *const rawJson12 = R"({"file":"photo.JPG"})";
    QCOMPARE(mediaUrl(rawJson12), kOrigin + QStringLiteral("/storage/v1/object/public/chat_media/photo.JPG"));
    const char *const rawJson13 = R"({"file":"photo"})";
    QCOMPARE(mediaUrl(rawJson13), std::nullopt);
    // The parent steps are refused even in the middle of a path, before any link is built.
    const char *const rawJson14 = R"({"media_path":"conv/../../secret.jpg"})";
    QCOMPARE(mediaUrl(rawJson14), std::nullopt);
    // A blank in a path is legal but must be percent-encoded in the link.
    const char *const rawJson15 = R"({"media_path":"conv/my photo.jpg"})";
    QCOMPARE(mediaUrl(rawJson15),
             kOrigin + QStringLiteral("/storage/v1/object/public/chat_media/conv/my%20photo.jpg"));
    const char *const rawJson16 = R"({"media":"file:///etc/passwd"})";
    QCOMPARE(mediaUrl(rawJson16), std::nullopt);
    const char *const rawJson17 = R"({"media":"javascript:alert%281%29"})";
    QCOMPARE(mediaUrl(rawJson17), std::nullopt);
    // In the raw string the escape is left for the JSON parser, so the value holds a real line
    // break. A control character rejects the whole value.
    const char *const rawJson18 = R"({"media":"conv/a.jpg\nb"})";
    QCOMPARE(mediaUrl(rawJson18), std::nullopt);
    // Depth: the row's candidates are at depth 1; a value reached at depth 7 is not searched.
    Json six = Json("https://x.test/six.jpg");
    Json seven = six;
    // The value itself is at depth 1 and every list adds one: five lists put the link at depth 6,
    // which is still searched, and six put it at depth 7.
    for (int i = 0; i < 5; ++i) six = Json::array({six});
    for (int i = 0; i < 6; ++i) seven = Json::array({seven});
    QCOMPARE(resolveKavelinWorkspaceMediaUrl(Json{{"media", six}}, QStringLiteral("text"), kOrigin),
             QStringLiteral("https://x.test/six.jpg"));
    QCOMPARE(resolveKavelinWorkspaceMediaUrl(Json{{"media", seven}}, QStringLiteral("text"), kOrigin), std::nullopt);
    // The same list is given twice, first as parsed JSON and then as a text that contains JSON.
    // Both must give the same type.
    const char *const rawJson19 = R"([{"mime_type":"audio/ogg"}])";
    QCOMPARE(resolveKavelinWorkspaceMediaType(inboxJson(rawJson19)), QStringLiteral("audio/ogg"));
    const char *const rawJson20 = R"([{"mime_type":"audio/ogg"}])";
    QCOMPARE(resolveKavelinWorkspaceMediaType(Json(rawJson20)), QStringLiteral("audio/ogg"));
    // The closing slash of the origin is not doubled. The é is encoded as its two UTF-8 bytes, the
    // slash inside the path stays a separator, and the brackets and the exclamation mark stay as
    // they are.
    QCOMPARE(kavelinPublicStorageUrl(kOrigin + QStringLiteral("/"), QStringLiteral("b b"), QStringLiteral("é/(x)!.png")),
             kOrigin + QStringLiteral("/storage/v1/object/public/b%20b/%C3%A9/(x)!.png"));
}

void MessageRecordsTest::safeMetadata() {
    // One row mixes members to keep, to convert and to drop, so the checks below also show that
    // dropping one does not disturb its neighbours.
    Json row = inboxJson(R"({"template_name":"row-level","metadata":{
        "template_name":"meta","quendo_test":"true","ombrevo_is_automation":true,"source_kind":42,
        "wa":{"unsupported":{"raw_type":"album"},"token":"secret"},"provider_payload":{"x":1},
        "message_origin":"support_ai","support_ai_schema_version":1,"automation_kind":"support_ai_reply",
        "errors":[{"a":{"code":131053}}],"ctwa_referral":{"headline":"Promo","image_url":"javascript:alert%281%29",
        "source_url":"relative/path","thumbnail_url":"https://cdn.test/t.jpg","extra":"no"}}})");
    const Json safe = parseKavelinSafeMessageMetadata(row);
    // The row's own template name wins over the one in the metadata.
    QCOMPARE(json::string(safe["template_name"]), QStringLiteral("row-level"));
    // A number under a text key is kept as its text, whereas a flag is kept only as a real
    // boolean: "true" for quendo_test is a text and disappears.
    QCOMPARE(json::string(safe["source_kind"]), QStringLiteral("42"));
    QVERIFY(!safe.contains("quendo_test"));
    QVERIFY(safe["ombrevo_is_automation"] == Json(true));
    const char *const rawJson21 = R"({"unsupported":{"type":"album"}})";
    // raw_type is renamed to type, and the token beside it does not get through. Nested maps are
    // rebuilt from known members and not copied.
    COMPARE_INBOX_JSON(safe["wa"], inboxJson(rawJson21));
    QVERIFY(!safe.contains("provider_payload"));
    QVERIFY(safe["support_ai_schema_version"] == Json(1));
    const char *const rawJson22 = R"({"headline":"Promo","thumbnail_url":"https://cdn.test/t.jpg"})";
    // Of the three links only the absolute https one stays; the script link and the relative path
    // are dropped without costing the headline its place.
    COMPARE_INBOX_JSON(safe["ctwa_referral"], inboxJson(rawJson22));
    // The label comes from the code 131053, found in a map inside a list inside the metadata. The
    // reader sees this sentence and never the raw code.
    QCOMPARE(json::string(safe["last_error_label"]),
             QStringLiteral("WhatsApp a refusé ce média. Ajoutez ou enregistrez un nouveau média, puis envoyez-le ; "
                            "l’ancien ne sera pas renvoyé automatiquement."));
    // The blocked-send label wins over the media refusal.
    Json both = inboxJson(R"({"metadata":{"e":["131053","recipient_blocked "]}})");
    // The blocked code stands second in the list and ends with a blank, yet it decides the label.
    // So the search may not stop at the first code it knows.
    QCOMPARE(json::string(parseKavelinSafeMessageMetadata(both)["last_error_label"]),
             QStringLiteral("Envoi bloqué : ce contact a demandé STOP ou est protégé. Aucun message WhatsApp n’a été transmis."));
    // Seven levels down is not searched.
    Json deep = Json(131053);
    // Seven maps are wrapped round the number, one level more than the search goes down.
    for (int i = 0; i < 7; ++i) deep = Json{{"n", deep}};
    QVERIFY(!parseKavelinSafeMessageMetadata(Json{{"metadata", deep}}).contains("last_error_label"));
    Json longName{{"metadata", {{"template_name", std::string(300, 'n')}}}};
    // Unlike an over-long external id, a long name is cut to 255 characters and kept.
    QCOMPARE(json::string(parseKavelinSafeMessageMetadata(longName)["template_name"]).size(), 255);
    Json longUrl{{"ctwa_referral", {{"source_url", "https://x.test/" + std::string(3000, 'p')}}}};
    // The same holds for links in a referral, with 2048 as the limit: of the 3,015 characters
    // given, the first 2048 remain.
    QCOMPARE(json::string(parseKavelinSafeCtwaReferral(longUrl["ctwa_referral"])["source_url"]).size(), 2048);
    // A cut never leaves half of a surrogate pair.
    Json emoji{{"relance_stage", std::string(39, 'a') + "\xF0\x9F\x98\x80"}};
    // The text has 39 letters and an emoji of two UTF-16 units, 41 units in all. The result ends
    // at 39, because a cut between the two units would leave a broken character.
    QCOMPARE(json::string(parseKavelinSafeMessageMetadata(emoji)["relance_stage"]).size(), 39);
    // Location: a text "location" is skipped in favour of the interactive payload.
    Json located = inboxJson(R"({"location":"here","interactive_payload":{"location":{"latitude":4.05,"longitude":9.7,"name":"Akwa"}}})");
    const char *const rawJson23 = R"({"latitude":4.05,"longitude":9.7,"name":"Akwa","kind":"static"})";
    // The kind "static" is not in the input; the parser adds it to a plain position.
    COMPARE_INBOX_JSON(parseKavelinSafeLocationMetadata(located),
                       inboxJson(rawJson23));
    // The flag counts on the row itself, even when there is no metadata.
    QVERIFY(parseKavelinSafeMessageMetadata(Json{{"template_body_only_v1", true}}).contains("template_body_only_v1"));
}

// The record keeps the metadata as fields; the bubbles get it back as the map the reader adds
// entry by entry: a later entry of the same key (the support-AI identity) keeps the earlier's place,
// the body-only rule comes after the markers.
void MessageRecordsTest::safeMetadataMapOrder() {
    // This row carries the support-AI markers, but its automation kind "manuel" does not belong to
    // that identity. The copy below changes this single member, so the difference between the two
    // results is due to it alone.
    const Json row = inboxJson(R"({"reply_to_message_id":"4F1C2A9B-0D3E-4B5A-9C8D-7E6F5A4B3C2D",
        "location":{"latitude":4.05,"longitude":9.7},"metadata":{
        "error":{"code":"RECIPIENT_BLOCKED"},"template_name":"relance_j1","tovardine_body_only_v1":true,
        "automation_kind":"manuel","message_origin":"support_ai","support_ai_schema_version":1,
        "support_ai_receipt_kind":"provider_acceptance","support_ai_queue_payment_attempt_id":"5b1c0a52-0000-4000-8000-00000000aaaa",
        "ctwa_referral":{"headline":"Promo","token":"x"},"wa":{"unsupported":{"type":"album"}}}})");
    Json queuePayment = row;
    queuePayment["metadata"]["automation_kind"] = "support_ai_queue_payment";
    const auto m = KavelinWorkspaceMessage::fromMap(queuePayment, kA, visibleProjection());
    // The macro compares dumped texts, so the place of each member can be checked along with its
    // value. automation_kind stands before template_name although the identity is added later, and
    // template_body_only_v1 follows from the tovardine flag.
    COMPARE_INBOX_JSON(m.metadata.toJson(), inboxJson(R"({"wa":{"unsupported":{"type":"album"}},
        "reply_to_message_id":"4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d","ctwa_referral":{"headline":"Promo"},
        "location":{"latitude":4.05,"longitude":9.7,"kind":"static"},"message_origin":"support_ai",
        "automation_kind":"support_ai_queue_payment","template_name":"relance_j1","tovardine_body_only_v1":true,
        "template_body_only_v1":true,"support_ai_schema_version":1,"support_ai_receipt_kind":"provider_acceptance",
        "support_ai_queue_payment_attempt_id":"5b1c0a52-0000-4000-8000-00000000aaaa",
        "last_error_label":"Envoi bloqué : ce contact a demandé STOP ou est protégé. Aucun message WhatsApp n’a été transmis."})"));
    QCOMPARE(m.metadata.replyToMessageId(), std::optional<QString>(QStringLiteral("4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d")));
    QCOMPARE(m.metadata.classificationText("template_name"), std::optional<QString>(QStringLiteral("relance_j1")));
    QVERIFY(m.metadata.hasLocation());
    // The position on the row sets the type, although the row itself states none.
    QCOMPARE(m.type, QStringLiteral("location"));
    // Not of the identity's schema: the row's own automation kind stays, no identity is added.
    const auto manual = KavelinWorkspaceMessage::fromMap(row, kA, visibleProjection()).metadata.toJson();
    QCOMPARE(json::string(manual["automation_kind"]), QStringLiteral("manuel"));
    QVERIFY(!manual.contains("support_ai_schema_version"));
    // A row without metadata keeps nothing, and its map form is the empty map.
    const auto plain = KavelinWorkspaceMessage::fromMap(inboxJson(R"({"id":"m1","metadata":{"wa_last_status":"read"}})"), kA,
                                                        visibleProjection());
    QVERIFY(plain.metadata.isEmpty());
    COMPARE_INBOX_JSON(plain.metadata.toJson(), Json::object());
}

// The template body-only rule holds for a true flag of either key anywhere in the row and the maps
// nested in it (six levels down), read as written: a repeated key answers its last value, and a map
// written twice under the same key is searched each time.
// The failure label of rows that hold no other safe key, and of rows that do.
void MessageRecordsTest::failureLabels_data() {
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("label"); // "stop", "media" or empty
    // None of these values is a failure code, so the search must end without a label.
    QTest::newRow("short texts and flags") << QByteArray(R"({"metadata":{"wa_last_status":"read","seen":true,"n":null}})") << "";
    QTest::newRow("number code") << QByteArray(R"({"metadata":{"code":131053}})") << "media";
    // Codes are compared trimmed and in any letter case, here in lower case between blanks.
    QTest::newRow("text code") << QByteArray(R"({"metadata":{"status":" recipient_blocked "}})") << "stop";
    QTest::newRow("code in a list") << QByteArray(R"({"metadata":{"e":["131053"]}})") << "media";
    QTest::newRow("code in a map") << QByteArray(R"({"metadata":{"e":{"c":"RECIPIENT_BLOCKED"}}})") << "stop";
    // The null reply id and the template name in the next row are there because other known keys,
    // empty or filled, must not make the reader skip the search for a code.
    QTest::newRow("beside a null reply") << QByteArray(R"({"metadata":{"code":131053,"reply_to_message_id":null}})") << "media";
    QTest::newRow("beside a template name") << QByteArray(R"({"metadata":{"template_name":"j1","c":"131053"}})") << "media";
    // Only the metadata is searched: the same code directly on the row gives no label.
    QTest::newRow("on the row only") << QByteArray(R"({"code":"131053","metadata":{"wa_last_status":"read"}})") << "";
    // The metadata is itself the code as a text. It is not a map, so nothing is searched.
    QTest::newRow("no metadata map") << QByteArray(R"({"code":"131053","metadata":"131053"})") << "";
}

void MessageRecordsTest::failureLabels() {
    QFETCH(QByteArray, row);
    QFETCH(QString, label);
    // The row is wrapped in a list and read from bytes, so the record is made from a view of one
    // element, as it is for a page.
    const QByteArray text = "[" + row + "]";
    const json::DocumentResult read = json::readDocument(text);
    QVERIFY(read);
    const auto m = KavelinWorkspaceMessage::fromMap(*read.root().items().begin(), kA, visibleProjection());
    const std::optional<QString> &found = m.metadata.lastErrorLabel();
    // The column holds a short word, and the check compares only the beginning of the sentence it
    // stands for. The full wording is pinned down in safeMetadata.
    if (label.isEmpty()) QCOMPARE(found, std::nullopt);
    else QVERIFY(found && found->startsWith(label == QLatin1String("stop") ? QStringLiteral("Envoi bloqué") : QStringLiteral("WhatsApp a refusé")));
}

void MessageRecordsTest::templateBodyOnlyRule_data() {
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<bool>("bodyOnly");
    QTest::newRow("none") << QByteArray(R"({"id":"m1","metadata":{"wa_last_status":"read"}})") << false;
    // The rule looks at the row too, so a missing metadata map does not end the search.
    QTest::newRow("no metadata") << QByteArray(R"({"id":"m1","template_body_only_v1":true})") << true;
    QTest::newRow("row flag") << QByteArray(R"({"tovardine_body_only_v1":true,"metadata":{"a":1}})") << true;
    QTest::newRow("metadata flag") << QByteArray(R"({"metadata":{"template_body_only_v1":true}})") << true;
    QTest::newRow("false flag") << QByteArray(R"({"metadata":{"template_body_only_v1":false}})") << false;
    // Only a boolean true counts; the text "true" does not.
    QTest::newRow("text flag") << QByteArray(R"({"metadata":{"tovardine_body_only_v1":"true"}})") << false;
    // Within one map the last value of a repeated key answers, so the earlier true is void.
    QTest::newRow("last value answers") << QByteArray(R"({"metadata":{"template_body_only_v1":true,"template_body_only_v1":false}})")
                                        << false;
    QTest::newRow("nested in metadata") << QByteArray(R"({"metadata":{"wa":{"x":{"tovardine_body_only_v1":true}}}})") << true;
    // Any map on the row is searched, not the metadata alone.
    QTest::newRow("nested beside metadata") << QByteArray(R"({"payload":{"template_body_only_v1":true},"metadata":{}})") << true;
    // The flag is in the first of two maps under the same key. Both are searched, in contrast to a
    // repeated flag, where the earlier value is lost.
    QTest::newRow("metadata written twice") << QByteArray(R"({"metadata":{"template_body_only_v1":true},"metadata":{"a":1}})")
                                            << true;
    // The search goes through maps only. The failure codes differ here: they are found inside
    // lists as well.
    QTest::newRow("in a list") << QByteArray(R"({"metadata":{"l":[{"template_body_only_v1":true}]}})") << false;
    // Counting from the row, metadata is the first map and f the seventh, so the flag lies one
    // level too deep. In the next row it sits in e, the sixth, and is found.
    QTest::newRow("seven levels down")
        << QByteArray(R"({"metadata":{"a":{"b":{"c":{"d":{"e":{"f":{"template_body_only_v1":true}}}}}}}})") << false;
    QTest::newRow("six levels down")
        << QByteArray(R"({"metadata":{"a":{"b":{"c":{"d":{"e":{"template_body_only_v1":true}}}}}}})") << true;
}

void MessageRecordsTest::templateBodyOnlyRule() {
    QFETCH(QByteArray, row);
    QFETCH(bool, bodyOnly);
    // Read in place, as the live answers are, so that repeated keys stay as written.
    const json::DocumentResult read = json::readDocument(row);
    QVERIFY(read);
    const auto m = KavelinWorkspaceMessage::fromMap(read.root(), kA, visibleProjection());
    // The flag is read from the record's fields, not from the map form that safeMetadataMapOrder
    // checks.
    QCOMPARE(m.metadata.fields().templateBodyOnly, bodyOnly);
}

// A shared contact reaches the card through the message record: its cleaned names and numbers only.
void MessageRecordsTest::sharedContacts() {
    using kavelin::message::ChatSharedContact;
    using kavelin::message::SharedContactPhone;
    // Four cards, each for one case: complete with members to drop, first and last name without
    // numbers, a number without a name, and neither a name nor a usable list of numbers.
    const Json row = inboxJson(R"({"id":"m1","conversation_id":"c1","type":"contacts","created_at":"2026-01-10T09:15:00Z",
        "metadata":{"contacts":[
            {"name":{"formatted_name":"A\u00efcha\nBello"},"vcard":"BEGIN:VCARD secret","org":{"company":"x"},
             "phones":[{"phone":"+237 6 77 12 34 56","type":"Mobile","wa_id":"237677123456","token":"t"},
                       {"phone":"2 33 42 10 10","type":"Bureau"}]},
            {"name":{"first_name":"Joseph","last_name":"Ndongo"},"phones":[]},
            {"phones":[{"wa_id":"33612345678"}]},
            {"name":{}, "phones":"none"}]}})");
    const auto m = KavelinWorkspaceMessage::fromMap(row, kA, visibleProjection());
    // The cards are parsed from the record's own map form, not from the row, so the test covers
    // the cleaning and the later reading together.
    const QList<ChatSharedContact> cards = ChatSharedContact::parse(m.metadata.toJson());
    // The line break in the first name becomes a blank. A wa_id gives the dialable number with a
    // plus in front and also stands in for a missing phone text; without one the number is shown
    // but has no dialable form. The nameless card gets a general title, and the fourth card is
    // dropped.
    const QList<ChatSharedContact> expected{
        {QStringLiteral("Aïcha Bello"),
         {SharedContactPhone{QStringLiteral("+237 6 77 12 34 56"), QStringLiteral("Mobile"), QStringLiteral("+237677123456")},
          SharedContactPhone{QStringLiteral("2 33 42 10 10"), QStringLiteral("Bureau"), std::nullopt}}},
        {QStringLiteral("Joseph Ndongo"), {}},
        {QStringLiteral("Contact partagé"),
         {SharedContactPhone{QStringLiteral("+33612345678"), QString(), QStringLiteral("+33612345678")}}}};
    QCOMPARE(cards, expected);
    // Nothing else of a card survives the record.
    const QByteArray kept = json::dump(m.metadata.toJson()["contacts"]);
    // The words are looked for in the dumped bytes, so a leftover is found at any depth, as a key
    // or inside a value.
    for (const char *word : {"vcard", "secret", "org", "token", "company"}) QVERIFY2(!kept.contains(word), word);
    // No card, no entry; a masked message keeps none either.
    QVERIFY(!parseKavelinSafeMessageMetadata(Json{{"metadata", {{"contacts", "Aïcha"}}}}).contains("contacts"));
    // The same row under the confidential projection gives an empty list, since masking clears the
    // metadata that the cards come from.
    QVERIFY(ChatSharedContact::parse(KavelinWorkspaceMessage::fromMap(row, kA, confidentialProjection()).metadata.toJson()).isEmpty());
}

KAVELIN_TEST(MessageRecordsTest)
