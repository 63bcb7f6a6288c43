/*
 * Checks how JSON from the inbox service becomes conversation, contact and connection records, and
 * what is shown of them. Most tests start from fullRow, change a part and read it through fromMap
 * or the page parser parseKavelinConfidentialInboxItems; the workspace given to the reader decides
 * whether customer details are masked. Others cover the member index under the readers, copies of
 * a record, the choice of a display name, texts and connections shared across a page, and rows
 * held back until a reply. The last one feeds parsed items to the projection cache, where the
 * order of the sequence numbers matters.
 */
#include "support/test_registry.h"
#include "conversation_records_test.h"
#include "inbox_test_support.h"

#include "privacy/kavelin_confidential_projection_cache.h"
#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <tuple>
#include <utility>

using namespace kavelin::privacy;
using namespace kavelin::workspace_inbox;

namespace {


// A full conversation row of workspace A, as the list window sends it.
Json fullRow(const char *workspace = kWorkspaceA) {
    // Values come in mixed forms on purpose: a count as text, and flags as "t", 1, "FALSE" and
    // "true". The second label has no name and the third is no map. The last message and the last
    // delivery share the id m9, so the row also yields a receipt.
    Json row = inboxJson(R"({
      "id":"c1","conversation_kind":"support","channel":"whatsapp","status":"open",
      "display_name":"Jean Mbarga","external_contact_id":"ext-1","last_message_preview":"Ma commande ?",
      "last_message_at":"2026-01-10T09:15:00Z","updated_at":"2026-01-10T09:16:00Z","unread_count":"2",
      "labels":[{"label_id":"l1","name":"Urgent","color":"#D64545"},{"color_hex":"#000"},"x"],
      "sender_display_name":"Boutique Douala","sender_display_number":"+237 699 00 00 00",
      "whatsapp_connection_id":"wa-1","sender_profile_code":"WA1","contact_age_label":"3 D",
      "assigned_profile_id":"p1","assigned_to_member_id":"m1","assigned_display_name":"Aïcha",
      "is_archived":"t","is_blacklisted":1,"is_blocked":"FALSE","last_message_from_customer":"true",
      "last_message_id":"m9","last_delivery_message_id":"m9","last_delivery_status":"read"})");
    // Compared with the workspace passed to fromMap: the same one gives a readable record, another
    // one a masked record.
    row["workspace_id"] = workspace;
    return row;
}

// Two sets of a conversation's fields side by side, by position; the bindings name all of them,
// so a field added to the record and not here does not compile.
template<typename Check>
void eachConversationFieldPair(const KavelinWorkspaceConversationFields &left,
                               const KavelinWorkspaceConversationFields &right, Check check) {
    // A structured binding must name exactly as many members as the struct has, here 35. When a
    // field is added, both binding lists and both ties below have to grow by one, in the same
    // position.
    const auto &[l00, l01, l02, l03, l04, l05, l06, l07, l08, l09, l10, l11, l12, l13, l14, l15, l16, l17, l18,
                 l19, l20, l21, l22, l23, l24, l25, l26, l27, l28, l29, l30, l31, l32, l33, l34] = left;
    const auto &[r00, r01, r02, r03, r04, r05, r06, r07, r08, r09, r10, r11, r12, r13, r14, r15, r16, r17, r18,
                 r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31, r32, r33, r34] = right;
    // The tie holds references, so the fields are compared in place. A name left out here would
    // still compile but its field would go unchecked.
    const auto l = std::tie(l00, l01, l02, l03, l04, l05, l06, l07, l08, l09, l10, l11, l12, l13, l14, l15,
                            l16, l17, l18, l19, l20, l21, l22, l23, l24, l25, l26, l27, l28, l29, l30, l31,
                            l32, l33, l34);
    const auto r = std::tie(r00, r01, r02, r03, r04, r05, r06, r07, r08, r09, r10, r11, r12, r13, r14, r15,
                            r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31,
                            r32, r33, r34);
    // Expands to one call of check per position, in order from 0 to 34. The position is passed
    // along because the fields have no names here, and a failure message needs to say which one it
    // was. A check that fails returns from its own lambda, so the later positions are still
    // visited.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (check(int(I), std::get<I>(l), std::get<I>(r)), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(l)>>{});
}

// A conversation with every field set; two different seeds differ in every field.
KavelinWorkspaceConversationFields filledConversation(int seed) {
    const QString n = QString::number(seed);
    // Flags, channel and status have just two values here and follow the parity of the seed. Two
    // seeds therefore differ everywhere only if one is odd and the other even: 1 and 2 do, 1 and 3
    // would agree on all of these.
    const bool odd = seed % 2 == 1;
    const auto time = [seed](int minute) {
        // Seconds from a fixed start, plus one hour per seed and one minute per field, turned into
        // microseconds. Seed 1 with minute 2 gives 1772359200 + 3600 + 120 = 1772362920 seconds.
        // Minutes stay far below 60, so no time of one seed meets a time of the next. The LL
        // suffix keeps the product in 64 bits.
        return Instant::fromMicros((1'772'359'200LL + seed * 3600 + minute * 60) * 1'000'000LL);
    };
    KavelinConfidentialClientProjection projection;
    projection.workspaceMatches = odd;
    projection.isProtected = !odd;
    projection.policyVersion = QStringLiteral("policy-") + n;
    projection.workspaceId = QStringLiteral("ws-") + n;
    projection.hiddenUntilReply = !odd;
    const auto text = [&n](const char *prefix) { return QString::fromLatin1(prefix) + n; };
    // Designated initialisers must follow the order in which the struct declares its members, so a
    // new field has to be put in at its declared place.
    return KavelinWorkspaceConversationFields{
        .id = text("conv-"),
        .kind = text("kind-"),
        .channel = odd ? QStringLiteral("whatsapp") : QStringLiteral("messenger"),
        .status = odd ? QStringLiteral("open") : QStringLiteral("closed"),
        .title = text("Awa "),
        .externalContactId = text("ext-"),
        .lastMessagePreview = text("Bonjour "),
        .lastMessageAt = time(1),
        .updatedAt = time(2),
        .unreadCount = seed,
        .labels = {KavelinConversationLabel{.id = text("l-"), .name = text("Étiquette "), .color = text("#00")}},
        .senderDisplayName = text("Boutique "),
        .senderDisplayNumber = text("+237 6"),
        .whatsappConnectionId = text("wa-"),
        .senderProfileCode = text("WA"),
        .senderPhoneNumberId = text("pn-"),
        .senderWabaId = text("waba-"),
        .firstMessageAt = time(3),
        .lastMessageType = text("type-"),
        .lastMessageFromCustomer = odd,
        .contactAgeLabel = text("age-"),
        .assignedToMemberId = text("mem-"),
        .assignedAgentId = text("agent-"),
        .assignedProfileId = text("p-"),
        .assignedDisplayName = text("Agent "),
        .assignedBadgeText = text("A"),
        .assignedColorHex = text("#11"),
        .assignedAt = time(4),
        .requesterAgentId = text("req-"),
        .isAssignedToMe = odd,
        .isArchived = !odd,
        .isBlacklisted = odd,
        .isBlocked = !odd,
        .blockedReason = text("raison "),
        .confidentialProjection = projection,
    };
}

} // namespace

void ConversationRecordsTest::readingRules() {
    // Text is trimmed and a number is turned into text, so an id may arrive as either. Blank text
    // and null both count as absent.
    QCOMPARE(kavelinNullableText(Json(" 12 ")), QStringLiteral("12"));
    QCOMPARE(kavelinNullableText(Json(12)), QStringLiteral("12"));
    QCOMPARE(kavelinNullableText(Json("  ")), std::nullopt);
    QCOMPARE(kavelinNullableText(Json()), std::nullopt);
    QCOMPARE(kavelinInt(Json(7)), 7);
    QCOMPARE(kavelinInt(Json(" 7 ")), 7);
    // A decimal is not rounded or cut to an integer: 7.0 and "3.0" both give 0, the same as text
    // that is no number.
    QCOMPARE(kavelinInt(Json(7.0)), 0);
    QCOMPARE(kavelinInt(Json("3.0")), 0);
    QCOMPARE(kavelinInt(Json("sept")), 0);
    // "t" and 1 are true after trimming and lower-casing, but "yes" isn't one of the accepted
    // words, and null is false.
    QVERIFY(kavelinFlag(Json(" T ")));
    QVERIFY(kavelinFlag(Json(1)));
    QVERIFY(!kavelinFlag(Json("yes")));
    QVERIFY(!kavelinFlag(Json()));
    // The offset is applied, so 09:15 at +01:00 becomes 08:15 UTC. Text that is no date gives an
    // absent value and no error.
    QCOMPARE(kavelinDate(Json("2026-01-10T09:15:00+01:00"))->toIsoUtc(), QStringLiteral("2026-01-10T08:15:00.000Z"));
    QCOMPARE(kavelinDate(Json("hier")), std::nullopt);
    // A value that isn't a map reads as an empty one, which lets readers ask for members without
    // checking the type first.
    COMPARE_INBOX_JSON(kavelinAsMap(Json("x")).toJson(), Json::object());
}

// The index a row's readers look members up through answers every key as the map itself does:
// present, absent, written twice (the last value), alike in length and ends (same hash), and in
// maps too large to index, read from a document or an ordered value.
void ConversationRecordsTest::memberIndexAnswersAsTheMap() {
    // Compares the index and the view built on it with a plain lookup, for each text and key
    // below. The plain lookup is the reference, so no expected values are written down.
    QByteArray wide = "{";
    // Builds {"key_0":0, ... ,"key_59":59}, more than the 48 members named below, with a comma
    // before each member but the first.
    for (int i = 0; i < 60; ++i) wide += (i ? "," : "") + QByteArray("\"key_") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    wide += "}";
    // Keys every row reader asks, past the first 48 members and written again.
    QByteArray wideWithRowKeys = wide;
    // Takes off the closing brace so that more members can follow. They land at positions past 48,
    // and display_name is written twice, so "b" is the value to be found.
    wideWithRowKeys.chop(1);
    wideWithRowKeys += R"(,"display_name":"a","title":"t","metadata":{"x":1},"display_name":"b","status":null})";
    // The aa and bb keys have the same length and the same ends, and cc, which is asked for but
    // absent, looks like both; a lookup that trusted the hash alone would answer for the wrong
    // key. The list and the bare text check that a root which is no map has no members.
    const QList<QByteArray> texts{
        R"({"id":"c1","status":"open","status":"closed","":"empty","a":1,"assigned_aa_member_id":"x","assigned_bb_member_id":"y","n":null})",
        R"({"assigned_to_member_id":"m1","assigned_to_member_id":"m2","assigned_to_member_id":"m3"})",
        R"({})", R"([1,2])", R"("text")", wide, wideWithRowKeys};
    const QList<std::string_view> asked{"id", "status", "", "a", "b", "assigned_aa_member_id", "assigned_bb_member_id",
                                        "assigned_cc_member_id", "assigned_to_member_id", "n", "key_0", "key_47",
                                        "key_48", "key_59", "key_60", "identifiant", "display_name", "title", "metadata"};
    for (const QByteArray &text : texts) {
        const json::DocumentResult document = json::readDocument(text);
        QVERIFY2(document.document, text.constData());
        // The second view reads this value, so it is a named variable that lives as long as the
        // loop below.
        const Json ordered = document.document->root().toJson();
        for (const json::View map : {document.document->root(), json::View(ordered)}) {
            const KavelinMemberIndex index(map);
            const KavelinMapView view(index);
            for (const std::string_view key : asked) {
                // Names the text and the key in a failure, since one line checks many pairs.
                const QByteArray where = text + " / " + QByteArray(key.data(), qsizetype(key.size()));
                QVERIFY2(index.member(key).exists() == map.member(key).exists(), where.constData());
                QVERIFY2(index.member(key).toJson() == map.member(key).toJson(), where.constData());
                QVERIFY2(view.member(key).toJson() == map.member(key).toJson(), where.constData());
            }
        }
    }
    // Whether a map holds one of some keys; a set naming a key no reader asks cannot tell.
    const Json row = inboxJson(R"({"id":"c1","source_kind":"x","other":1})");
    const KavelinMemberIndex index(row);
    // The row holds source_kind but not status, so one hit in the first set is enough.
    const std::string_view held[] = {"status", "source_kind"}, absent[] = {"status", "title"}, unknown[] = {"other_key"};
    QVERIFY(index.holdsAnyOf(KavelinMemberIndex::keySet(held)));
    QVERIFY(!index.holdsAnyOf(KavelinMemberIndex::keySet(absent)));
    // The row has "other" but not "other_key", and the answer is still true. A true answer may
    // therefore mean "perhaps", and the caller has to go on and look; a false one lets it skip the
    // reading.
    QVERIFY(index.holdsAnyOf(KavelinMemberIndex::keySet(unknown)));
}

void ConversationRecordsTest::conversationFields() {
    // The row belongs to the workspace doing the reading, so nothing is masked.
    const auto conversation = KavelinWorkspaceConversation::fromMap(fullRow(), kA);
    QVERIFY(!conversation.isConfidential());
    QCOMPARE(conversation->id, QStringLiteral("c1"));
    QCOMPARE(conversation->kind, QStringLiteral("support"));
    QCOMPARE(conversation->title, QStringLiteral("Jean Mbarga"));
    QCOMPARE(conversation->unreadCount, 2);
    // Three labels were sent and two remain: the text "x" is dropped, while the one without a name
    // is kept under a default name, with its colour taken from color_hex.
    QCOMPARE(conversation->labels.size(), 2);
    QCOMPARE(conversation->labels[1].name, QStringLiteral("Étiquette"));
    QCOMPARE(conversation->labels[1].color, QStringLiteral("#000"));
    QCOMPARE(conversation->assignedProfileId, QStringLiteral("p1"));
    // The row sends no agent id, and the profile id p1 fills in for it.
    QCOMPARE(conversation->assignedAgentId, QStringLiteral("p1"));
    // The row does carry the member id m1, yet it isn't reported beside the profile id p1. In
    // conversationFallbacks, where no profile is given, the member id is kept.
    QCOMPARE(conversation->assignedToMemberId, std::nullopt);
    QVERIFY(conversation->isArchived && conversation->isBlacklisted && !conversation->isBlocked);
    QVERIFY(conversation->lastMessageFromCustomer);
    // The receipt is asked of the conversation itself and not read as one of its fields; copies
    // and masking treat it separately, as the tests below show.
    QCOMPARE(conversation.deliveryReceipt()->status, DeliveryStatus::read);
}

void ConversationRecordsTest::conversationFallbacks() {
    // Each value here is present but unusable, or stands under a second key. Blank channel and
    // status fall back to their defaults, 7.0 counts as no integer, and labels that are no list
    // become an empty list.
    const auto bare = KavelinWorkspaceConversation::fromMap(
        inboxJson(R"({"conv_id":"c2","channel":"  ","conversation_status":" ","unread_count":7.0,
                      "last_message_at":"hier","last_created_at":"2026-01-10T09:15:00Z",
                      "updated_at":null,"conversation_updated_at":null,"labels":"x"})"),
        std::nullopt);
    QCOMPARE(bare->id, QStringLiteral("c2"));
    QCOMPARE(bare->channel, QStringLiteral("whatsapp"));
    QCOMPARE(bare->status, QStringLiteral("open"));
    QCOMPARE(bare->unreadCount, 0);
    QCOMPARE(bare->lastMessageAt, std::nullopt); // the fallback key is for a missing value only
    QVERIFY(bare->labels.isEmpty());
    const char *const rawJson1 = R"({"last_created_at":"2026-01-10T09:15:00Z"})";
    // With last_message_at missing altogether, last_created_at is used, unlike above where "hier"
    // was present but unreadable.
    QCOMPARE(KavelinWorkspaceConversation::fromMap(inboxJson(rawJson1),
                                                   std::nullopt)->lastMessageAt->toIsoUtc(),
             QStringLiteral("2026-01-10T09:15:00.000Z"));
    // A missing id is no error at this level and gives an empty text. Dropping such rows is left
    // to the page parser, see conversationIdRequired.
    QCOMPARE(KavelinWorkspaceConversation::fromMap(Json::object(), std::nullopt)->id, QString());
    // Without a profile id, the member and agent ids come from their other keys, and neither is
    // copied into the profile id.
    const auto member = KavelinWorkspaceConversation::fromMap(inboxJson(R"({"assigned_to_uuid":"m2","agent_id":"a3"})"),
                                                              std::nullopt);
    QCOMPARE(member->assignedToMemberId, QStringLiteral("m2"));
    QCOMPARE(member->assignedAgentId, QStringLiteral("a3"));
    QCOMPARE(member->assignedProfileId, std::nullopt);
}

// A row read for another workspace keeps nothing of the customer.
void ConversationRecordsTest::confidentialMasking() {
    // The conversation belongs to workspace B but is read for A. The contact and the connection
    // carry no workspace of their own; the contact is still masked along with its conversation.
    const auto item = KavelinWorkspaceInboxItem::fromMap(
        Json{{"conversation", fullRow(kWorkspaceB)},
             {"contact", inboxJson(R"({"id":"k1","provider":"whatsapp","phone_e164":"+237670000001",
                                       "display_name":"Jean","avatar_url":"avatars/k1.png","country_iso":"CM",
                                       "preferred_display_name":"Jean M."})")},
             {"connection", inboxJson(R"({"id":"wa-1","label":"WhatsApp 1","display_number":"+237 699"})")}},
        kA);
    const auto &c = item.conversation;
    QVERIFY(c.isConfidential());
    QCOMPARE(c->title, QStringLiteral("Client confidentiel"));
    QCOMPARE(c->lastMessagePreview, QStringLiteral("Message confidentiel"));
    QCOMPARE(c->senderDisplayName, QStringLiteral("Client confidentiel"));
    // The sender fields are masked with the customer's, though the connection further down keeps
    // its own display number.
    QCOMPARE(c->senderDisplayNumber, QStringLiteral("••••"));
    QVERIFY(c->labels.isEmpty());
    QCOMPARE(c->externalContactId, std::nullopt);
    QCOMPARE(c->contactAgeLabel, std::nullopt);
    // The row holds a complete receipt for m9, but a masked conversation doesn't report one.
    QCOMPARE(c.deliveryReceipt(), std::nullopt);
    // Counts, assignment and flags are read as usual.
    QCOMPARE(c->unreadCount, 2);
    QCOMPARE(c->assignedProfileId, QStringLiteral("p1"));
    QVERIFY(c->isArchived);
    QCOMPARE(c->senderProfileCode, QStringLiteral("WA1"));
    // The contact keeps its id, so the row can still be told apart from others, while phone, name,
    // picture and country are replaced or removed.
    QCOMPARE(item.contact->id, QStringLiteral("k1"));
    QCOMPARE(item.contact->phone, QStringLiteral("••••"));
    QCOMPARE(item.contact->displayName, QStringLiteral("Client confidentiel"));
    QCOMPARE(item.contact->avatarUrl, std::nullopt);
    QCOMPARE(item.contact->countryIso, std::nullopt);
    // The hints hold names found in the payload, such as the preferred one sent here. They have to
    // be emptied, or the identity resolved below could show the customer's name after all.
    QCOMPARE(item.identityHints, KavelinContactIdentityHints::empty());
    QCOMPARE(item.resolvedIdentity(), (KavelinResolvedContactIdentity{QStringLiteral("Client confidentiel"),
                                                                      QStringLiteral("••••"),
                                                                      KavelinContactIdentitySource::conversationFallback}));
    QCOMPARE(item.title(), QStringLiteral("Client confidentiel"));
    // The connection describes the business's own line and is not masked.
    QCOMPARE(item.connection->displayNumber, QStringLiteral("+237 699"));
}

void ConversationRecordsTest::copies() {
    const auto conversation = KavelinWorkspaceConversation::fromMap(fullRow(), kA);
    // The edit is a function that changes the fields in place, so a field can be cleared to
    // absent; that stays distinct from a field the edit doesn't touch.
    const auto cleared = conversation.copyWith([](KavelinWorkspaceConversationFields &f) { f.title.reset(); });
    QCOMPARE(cleared->title, std::nullopt);
    QCOMPARE(cleared->unreadCount, 2);
    QCOMPARE(cleared.deliveryReceipt(), conversation.deliveryReceipt());
    const auto changed = conversation.copyWith([](KavelinWorkspaceConversationFields &f) {
        f.isArchived = false;
        f.unreadCount = 0;
    });
    QVERIFY(!changed->isArchived);
    QCOMPARE(changed->unreadCount, 0);
    QCOMPARE(changed->title, conversation->title);
    // An edit that changes nothing gives a copy equal to the original.
    QVERIFY(conversation.copyWith([](KavelinWorkspaceConversationFields &) {}) == conversation);
}

// Every field an edit writes arrives in the copy, and the receipt rides along.
void ConversationRecordsTest::copiesReachEveryField() {
    const auto first = filledConversation(1);
    const auto second = filledConversation(2);
    // Checks the fixtures before the copy is tested. If the two seeds agreed on a field, a copy
    // that lost that field would still pass the second comparison.
    eachConversationFieldPair(first, second, [](int index, const auto &a, const auto &b) {
        QVERIFY2(!(a == b), qPrintable(QStringLiteral("fixtures agree on field %1").arg(index)));
    });
    const KavelinWorkspaceConversation original(first);
    // The receipt is registered under the conversation's identity and isn't one of the 35 fields.
    // It has to be set before the copy is made, because the copy is expected to carry it.
    InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(
        original.identity(), InboxDeliveryReceipt{QStringLiteral("m-1"), DeliveryStatus::delivered});
    // Overwrites the whole set of fields at once, so a field that copyWith fails to take over
    // shows up below with its number.
    const auto copy = original.copyWith([&second](KavelinWorkspaceConversationFields &f) { f = second; });
    eachConversationFieldPair(copy.fields(), second, [](int index, const auto &a, const auto &b) {
        QVERIFY2(a == b, qPrintable(QStringLiteral("field %1 did not reach the copy").arg(index)));
    });
    QCOMPARE(copy.deliveryReceipt(), original.deliveryReceipt());
    // The edit works on a copy of the fields; the original must come out unchanged.
    QCOMPARE(original.fields(), first);
}

void ConversationRecordsTest::contactAndConnection() {
    // The three-letter CMR is refused as a country code, so the metadata is asked next, and "cm "
    // becomes CM after trimming and upper-casing.
    const auto contact = KavelinWorkspaceContact::fromMap(
        inboxJson(R"({"country_iso":"CMR","metadata":{"country":"cm "}})"));
    QCOMPARE(contact.countryIso, QStringLiteral("CM"));
    QCOMPARE(contact.provider, QStringLiteral("whatsapp"));
    const char *const rawJson2 = R"({"country":"Cameroun","metadata":"x"})";
    // A country name is not shortened to a code, and metadata that is no map offers nothing
    // further, so the country stays absent.
    QCOMPARE(KavelinWorkspaceContact::fromMap(inboxJson(rawJson2)).countryIso,
             std::nullopt);
    // Without a label the connection gets a default one, and the colour is accepted under
    // ui_color_hex.
    const auto connection = KavelinWorkspaceConnection::fromMap(inboxJson(R"({"ui_color_hex":"#123"})"));
    QCOMPARE(connection.label, QStringLiteral("WhatsApp"));
    QCOMPARE(connection.colorHex, QStringLiteral("#123"));
}

void ConversationRecordsTest::identityResolution_data() {
    QTest::addColumn<Json>("payload");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("source");
    // Builds an item payload in the reading workspace, so masking doesn't interfere. A null
    // pointer leaves the key out, whereas "{}" sends an empty map, and the rows below use both.
    const auto with = [](const char *conversation, const char *contact, const char *connection = nullptr) {
        Json payload{{"conversation", inboxJson(conversation)}};
        payload["conversation"]["workspace_id"] = kWorkspaceA;
        if (contact) payload["contact"] = inboxJson(contact);
        if (connection) payload["connection"] = inboxJson(connection);
        return payload;
    };
    // "WA3" is a code for a line of the business, and "whatsapp-1 !" is the connection's label but
    // for case and punctuation. Neither names the customer, so the normalised phone becomes the
    // name as well.
    QTest::newRow("line code and label refused, phone wins")
        << with(R"({"channel":"whatsapp","display_name":"WA3"})",
                R"({"display_name":"whatsapp-1 !","phone_e164":"+237 670-00-00 01"})",
                R"({"label":"WhatsApp 1"})")
        << "+237670000001" << "+237670000001" << "phone";
    // For Messenger the contact's phone is neither shown nor used as a name, so the placeholder
    // remains.
    QTest::newRow("messenger placeholder") << with(R"({"channel":"messenger"})", R"({"phone_e164":"+33 6"})")
                                           << "Contact Messenger" << "" << "conversationFallback";
    // On Messenger a contact name is not refused for being the same as the sender's display name.
    QTest::newRow("messenger keeps a name equal to the business")
        << with(R"({"channel":"messenger","sender_display_name":"Awa Shop"})", R"({"display_name":"Awa Shop"})")
        << "Awa Shop" << "" << "workspaceContact";
    QTest::newRow("web chat without anything") << with(R"({"channel":"webvisitor"})", nullptr)
                                               << "Conversation Kavelin" << "" << "conversationFallback";
    QTest::newRow("whatsapp without anything") << with(R"({"channel":"whatsapp"})", "{}")
                                               << "Contact WhatsApp" << "" << "whatsappFallback";
    // The generic name is passed over and the next candidate is taken. Its five digits are too few
    // to be held for a phone number.
    QTest::newRow("generic name refused, five digits accepted")
        << with(R"({"channel":"whatsapp"})", R"({"display_name":"Contact inconnu","whatsapp_profile_name":"12345"})")
        << "12345" << "" << "whatsappProfile";
    // The contact's name is made of digits and is treated as a number, not a name. It also doesn't
    // fill the phone column, which stays empty because no phone field was sent. The conversation's
    // title is what is left.
    QTest::newRow("six digits is a phone, title as last resort")
        << with(R"({"channel":"whatsapp","title":"Jean"})", R"({"display_name":"+237 670 000"})")
        << "Jean" << "" << "synchronizedContact";
    // The linked member id is enough, although the flag beside it says false. The member's name
    // goes before the contact's and is shown whole, with its country mark and sign.
    QTest::newRow("linked member comes first")
        << with(R"({"channel":"whatsapp","is_member_resolved":false,"linked_member_id":"m1"})",
                R"({"display_name":"Jean","member_display_name":"Jean Mbarga -CM- ✅"})")
        << "Jean Mbarga -CM- ✅" << "" << "linkedMember";
    // The contact's flag, sent as the text "false", outweighs the conversation's true. The member
    // name is then left aside and the contact's own name is used.
    QTest::newRow("first present flag decides")
        << with(R"({"channel":"whatsapp","is_member_resolved":true})",
                R"({"display_name":"Jean","is_member_resolved":"false","member_display_name":"Support"})")
        << "Jean" << "" << "workspaceContact";
    // The preferred name is also found inside the contact's metadata, and its source is still the
    // contact.
    QTest::newRow("preferred over contact name")
        << with(R"({"channel":"whatsapp"})", R"({"display_name":"Jean","metadata":{"preferred_display_name":"Jean-Paul"}})")
        << "Jean-Paul" << "" << "workspaceContact";
}

void ConversationRecordsTest::identityResolution() {
    QFETCH(Json, payload);
    QFETCH(QString, name);
    QFETCH(QString, phone);
    QFETCH(QString, source);
    const auto identity = KavelinWorkspaceInboxItem::fromMap(payload, kA).resolvedIdentity();
    QCOMPARE(identity.displayName, name);
    QCOMPARE(identity.phone, phone);
    // The source is compared by its name, so the table can hold plain text and the enum needs no
    // column type of its own.
    QCOMPARE(kavelinContactIdentitySourceName(identity.source), source);
}

void ConversationRecordsTest::itemWithoutContact() {
    // A contact that is text and a connection that is a number are treated as absent, and the
    // conversation is still read.
    const auto item = KavelinWorkspaceInboxItem::fromMap(
        Json{{"conversation", fullRow()}, {"contact", "not a map"}, {"connection", 3}}, kA);
    QCOMPARE(item.contact, std::nullopt);
    QCOMPARE(item.connection, std::nullopt);
    QCOMPARE(item.resolvedIdentity().displayName, QStringLiteral("Jean Mbarga"));
    // The business's own number is in the row, but it must not be offered as the customer's phone.
    QCOMPARE(item.resolvedIdentity().phone, QString());
    // This text form puts the type's name and a dot before the short name that identityResolution
    // compares.
    QCOMPARE(kavelinContactIdentitySourceText(item.resolvedIdentity().source),
             QStringLiteral("KavelinContactIdentitySource.synchronizedContact"));
}

void ConversationRecordsTest::rowShapes() {
    const Json flat = fullRow();
    // The three shapes a row may take: flat, already split into conversation, contact and
    // connection, and wrapped under "row".
    const Json nested{{"conversation", flat}, {"contact", Json{{"id", "k"}}}, {"connection", Json{{"id", "wa"}}}};
    // {rows: {rows: [...]}} is unwrapped twice; non-map elements are skipped.
    const Json answer{{"rows", Json{{"rows", Json::array({flat, 4, nested, Json{{"row", flat}}})}}}};
    // Four elements go in and three come out, as the number 4 is no map.
    QCOMPARE(int(kavelinWorkspaceRows(answer).size()), 3);
    const auto items = parseKavelinConfidentialInboxItems(answer, kA, true);
    QCOMPARE(items.size(), 3);
    for (const auto &item : items) QCOMPARE(item.conversation->id, QStringLiteral("c1"));
    QCOMPARE(items[1].contact->id, QStringLiteral("k"));
    QCOMPARE(items[1].connection->id, QStringLiteral("wa"));
    // A payload that is already split is returned unchanged, and a wrapped row gives the same
    // result as the row alone.
    COMPARE_INBOX_JSON(kavelinConfidentialInboxItemPayload(nested), nested);
    COMPARE_INBOX_JSON(kavelinConfidentialInboxItemPayload(Json{{"row", flat}}), kavelinConfidentialInboxItemPayload(flat));
    // A flat row with a phone gets a contact made for it: the phone is written under both keys,
    // the provider defaults to whatsapp, and the id is an empty text because the row's id belongs
    // to the conversation. No connection is added, which leaves two members in the payload.
    const Json payload = kavelinConfidentialInboxItemPayload(inboxJson(R"({"id":"c","phone":"+2376"})"));
    const char *const rawJson3 = R"({"id":"","phone":"+2376","external_id":null,"provider":"whatsapp","phone_e164":"+2376"})";
    COMPARE_INBOX_JSON(payload["contact"],
                       inboxJson(rawJson3));
    QCOMPARE(int(payload.size()), 2);
    // Null, text, a map without "rows" and "rows" that is no list all raise the same error code,
    // so a malformed answer can't pass for an empty inbox. The cast to void discards the result,
    // as just the failure matters here.
    for (const Json &bad : {Json(), Json("rows"), Json{{"data", Json::array()}}, Json{{"rows", 3}}})
        QCOMPARE(failureCode([&] { (void)kavelinWorkspaceRows(bad); }),
                 QStringLiteral("KAVELIN_INBOX_ROWS_PAYLOAD_INVALID"));
}

namespace {
// Serves both as the connection of a row and as the value that decides which labels a row gets in
// the test below.
Json wa2Of() { return Json{{"id", "wa-2"}, {"label", "WhatsApp 2"}, {"code", "WA2"}, {"display_number", "+237 699"}}; }
} // namespace

// The rows of a page that run on the same number hold one connection, those carrying the same
// labels one list; a connection or list written otherwise is read for itself. The rows' texts are made in shared blocks, which outlive the
// page's other rows.
void ConversationRecordsTest::pageRowsShareConnectionsAndTexts() {
    // The two lists have the same length and colour and differ in id and name, so a comparison
    // that stopped early would merge them.
    const Json urgent = Json::array({Json{{"label_id", "l1"}, {"name", "Urgent"}, {"color", "#D64545"}}});
    const Json calm = Json::array({Json{{"label_id", "l2"}, {"name", "Calme"}, {"color", "#D64545"}}});
    // Gives the row the calm labels if it runs on the second line and the urgent ones otherwise.
    // The other fields are the same in each row, which makes them candidates for sharing.
    const auto rowOn = [&](const char *conversation, Json connection) {
        Json row = fullRow();
        row["id"] = conversation;
        row["labels"] = connection == wa2Of() ? calm : urgent;
        return Json{{"conversation", row}, {"contact", Json{{"id", "k"}, {"display_name", "Ama Owusu"}}}, {"connection", connection}};
    };
    const Json wa1{{"id", "wa-1"}, {"label", "WhatsApp 1"}, {"code", "WA1"}};
    // Same id and code, different label: sharing by id alone would show the wrong label on the
    // fourth row.
    Json wa1Renamed = wa1;
    wa1Renamed["label"] = "WhatsApp un";
    const Json wa2 = wa2Of();
    // Used for the last two rows. The list inside it is what keeps them from sharing a connection.
    const Json withLabels{{"id", "wa-1"}, {"label", "WhatsApp 1"}, {"code", "WA1"}, {"labels", Json::array({"x"})}};
    const Json answer{{"rows", Json::array({rowOn("conversation-first", wa1), rowOn("conversation-second", wa2),
                                            rowOn("conversation-third", wa1), rowOn("conversation-fourth", wa1Renamed),
                                            rowOn("conversation-fifth", withLabels), rowOn("conversation-sixth", withLabels)})}};
    // Writes the answer out as text and reads it back, so the rows are parsed from a document as
    // they would be from a response. The document is a named variable because root() gives a view
    // into it.
    const json::Document document = json::readDocumentOrThrow(QByteArray::fromStdString(answer.dump()));
    QList<KavelinWorkspaceInboxItem> items = parseKavelinConfidentialInboxItems(document.root(), kA, true);
    QCOMPARE(items.size(), 6);

    // Compares addresses, not contents: &* gives the connection object behind the shared handle.
    // Rows one and three were sent equal connections and must hold the same object.
    QCOMPARE(&*items[0].connection, &*items[2].connection);
    QVERIFY(&*items[0].connection != &*items[1].connection);
    QVERIFY(&*items[0].connection != &*items[3].connection);
    // A connection holding a map or list is read for each row.
    QVERIFY(&*items[4].connection != &*items[5].connection);
    // Two objects, but equal in content, since the handles compare what they point to.
    QCOMPARE(items[4].connection, items[5].connection);
    QCOMPARE(items[1].connection->id, u"wa-2"_qs);
    QCOMPARE(items[1].connection->displayNumber, u"+237 699"_qs);
    QCOMPARE(items[2].connection->label, u"WhatsApp 1"_qs);
    QCOMPARE(items[3].connection->label, u"WhatsApp un"_qs);
    QVERIFY(items[0].connection != items[3].connection);
    // A connection read by itself equals the one from the page, so sharing changes no value.
    QCOMPARE(items[0].connection, KavelinSharedConnection(KavelinWorkspaceConnection::fromMap(wa1)));
    // The same data pointer means the same list buffer. Rows one and four have different
    // connections but equal labels, which shows that the two are shared independently. constData
    // is used because it doesn't detach the list.
    QCOMPARE(items[0].conversation->labels.constData(), items[3].conversation->labels.constData());
    QVERIFY(items[0].conversation->labels.constData() != items[1].conversation->labels.constData());
    QCOMPARE(items[1].conversation->labels.size(), 1);
    QCOMPARE(items[1].conversation->labels[0].name, u"Calme"_qs);
    QCOMPARE(items[3].conversation->labels[0].name, u"Urgent"_qs);
    // A kind, a channel and a status are short texts every row repeats: one text for all of them.
    QCOMPARE(items[5].conversation->kind, u"support"_qs);
    QCOMPARE(items[5].conversation->channel, u"whatsapp"_qs);
    // Equal values would not prove sharing, so the character pointers are compared, again without
    // detaching.
    QCOMPARE(items[0].conversation->kind->constData(), items[5].conversation->kind->constData());
    QCOMPARE(items[0].conversation->channel.constData(), items[5].conversation->channel.constData());
    QCOMPARE(items[0].conversation->status.constData(), items[5].conversation->status.constData());

    // Texts of two rows in one block; the second row kept alone still reads its own.
    const auto blockOf = [](const QString &text) { return const_cast<QString &>(text).data_ptr().d_ptr(); };
    QCOMPARE(blockOf(items[0].conversation->id), blockOf(items[1].conversation->id));
    // The copy is taken before the list is cleared, so from then on it alone keeps the block
    // alive. If it didn't hold a share of the block, the reads below would touch freed memory.
    const KavelinWorkspaceInboxItem kept = items[1];
    items.clear();
    QCOMPARE(kept.conversation->id, u"conversation-second"_qs);
    QCOMPARE(kept.contact->displayName, u"Ama Owusu"_qs);
    QCOMPARE(kept.title(), u"Ama Owusu"_qs);
    // QString::utf16() promises a zero after the last character, so a text that is a slice of a
    // shared block must have one there too, and not the start of the next text.
    QCOMPARE(kept.conversation->id.utf16()[kept.conversation->id.size()], u'\0');
}

void ConversationRecordsTest::conversationIdRequired() {
    // The last argument asks for an id: with true a row without one is dropped, with false it is
    // kept and its id is empty.
    const Json answer = Json::array({inboxJson(R"({"display_name":"x"})")});
    QCOMPARE(parseKavelinConfidentialInboxItems(answer, kA, true).size(), 0);
    const auto kept = parseKavelinConfidentialInboxItems(answer, kA, false);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().conversation->id, QString());
}

// Each row must be recognised as hidden through a different place or key; hiddenRows applies the
// same checks to all of them.
void ConversationRecordsTest::hiddenRows_data() {
    QTest::addColumn<Json>("row");
    // The status is trimmed and lower-cased before it is compared, and it is looked for inside
    // last_message.
    QTest::newRow("last_message status, mixed case")
        << inboxJson(R"({"id":"c1","last_message":{"visibility_status":"  Hidden_Pending_Reply "}})");
    QTest::newRow("conversation metadata") << inboxJson(R"({"conversation":{"id":"c1","metadata":{"visibility_status":"hidden_pending_reply"}}})");
    QTest::newRow("payload last_message_metadata")
        << inboxJson(R"({"payload":{"id":"c1","last_message_metadata":{"visibility_status":"hidden_pending_reply"}}})");
    QTest::newRow("nested row") << inboxJson(R"({"row":{"id":"c1","last_message_visibility_status":"hidden_pending_reply"}})");
    // The status here is just "pending". It hides the row together with the source_kind that marks
    // the message as a reminder.
    QTest::newRow("reminder not yet revealed")
        << inboxJson(R"({"id":"c1","last_message":{"metadata":{"source_kind":"cindrove","visibility_status":"pending"}}})");
    // A key that can hide a row, on the row, its metadata or a nested conversation: the reminder
    // rules are asked whenever one is there.
    QTest::newRow("reminder in the row's metadata")
        << inboxJson(R"({"id":"c1","metadata":{"source_kind":"cindrove","visibility_status":"pending"}})");
    // The mark may also stand under message_origin and in capitals, and the conversation may be
    // nested beside a contact.
    QTest::newRow("reminder on a nested conversation")
        << inboxJson(R"({"conversation":{"id":"c1","message_origin":"Cindrove","visibility_status":"pending"},"contact":{"id":"k"}})");
    // A true flag hides the row by itself, with no status beside it.
    QTest::newRow("hidden message flag on the row") << inboxJson(R"({"id":"c1","confidential_client_message_hidden":true})");
    QTest::newRow("hidden message flag in a conversation's metadata")
        << inboxJson(R"({"conversation":{"id":"c1","metadata":{"confidential_client_message_hidden":true}}})");
}

void ConversationRecordsTest::hiddenRows() {
    QFETCH(Json, row);
    row["workspace_id"] = kWorkspaceA;
    // The visible row next to the hidden one shows that hiding removes a single row and not the
    // page.
    const Json answer = Json::array({row, fullRow()});
    QVERIFY(kavelinWorkspaceContainsHiddenPendingReply(answer));
    // Rows without an id are allowed here, so the missing row was dropped for being hidden and not
    // for lack of an id.
    const auto items = parseKavelinConfidentialInboxItems(answer, kA, false);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().conversation->title, QStringLiteral("Jean Mbarga"));
    // A hidden row gives an empty map, and so do a value that is no map and an empty one. A caller
    // can test for empty and needn't tell the cases apart.
    COMPARE_INBOX_JSON(kavelinVisibleConfidentialInboxItemPayload(row), Json::object());
    QVERIFY(!kavelinVisibleConfidentialInboxItemPayload(fullRow()).empty());
    COMPARE_INBOX_JSON(kavelinVisibleConfidentialInboxItemPayload(Json("x")), Json::object());
    COMPARE_INBOX_JSON(kavelinVisibleConfidentialInboxItemPayload(Json::object()), Json::object());
}

void ConversationRecordsTest::rememberedProjections() {
    KavelinConfidentialProjectionCache cache;
    // The key under which the cache files projections joins a user part and the workspace, and the
    // same scope must be used for writing and reading.
    const QString scope = QStringLiteral("u1::") + kA;
    const auto items = parseKavelinConfidentialInboxItems(Json::array({fullRow(kWorkspaceB)}), kA, true);
    // The last argument orders the answers. A protected projection is stored with 5 first, so that
    // the next call can arrive late.
    rememberKavelinConfidentialItems(cache, scope, items, 5);
    QVERIFY(cache.projectionOrNull(QStringLiteral("c1"), scope)->isProtected);
    const auto visible = parseKavelinConfidentialInboxItems(Json::array({fullRow()}), kA, true);
    // An answer numbered 4 is older than the 5 already stored and is refused with an error.
    // Otherwise a slow, outdated response could lift the protection of a conversation.
    QCOMPARE(failureCode([&] { rememberKavelinConfidentialItems(cache, scope, visible, 4); }),
             QStringLiteral("KAVELIN_CONFIDENTIAL_PROJECTION_SUPERSEDED"));
    // The same items numbered 6 are newer and replace the stored projection, so the conversation
    // is no longer protected.
    rememberKavelinConfidentialItems(cache, scope, visible, 6);
    QVERIFY(!cache.projectionOrNull(QStringLiteral("c1"), scope)->isProtected);
}

KAVELIN_TEST(ConversationRecordsTest)
