/*
 * Checks the rules that place a message: cleaning the direction and sender keys of its metadata,
 * choosing the side its bubble is drawn on, recognising system notices, and computing the 24-hour
 * WhatsApp window with the messages that may anchor it. Side and system tests describe a message
 * as a SideCase, which sideMessage lays over shared customer fields. The window table passes the
 * current time in, while a separate slot installs a fake clock and moves it to reach code that
 * reads the time itself.
 */
#include "support/test_registry.h"
#include "support/test_services.h"
#include "presentation_fixtures.h"

#include "chat_rules/message_direction.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>

using namespace kavelin::message;

using presentation::at;
using presentation::jsonOf;

namespace {

// The defaults describe a visitor's incoming WhatsApp text, so a case names only what differs.
// Metadata has no usable default, as an empty byte array is not JSON, and each case sets it.
// Designated initialisers must follow the member order, so reordering the fields breaks the cases
// below.
struct SideCase {
    QByteArray metadata;
    bool fromUser = false;
    QString senderRole = QStringLiteral("visitor");
    QString sender = QStringLiteral("visitor");
    QString channel = QStringLiteral("whatsapp");
    QString type = QStringLiteral("text");
    std::optional<QString> assistantId;
    std::optional<QString> externalId;
};

// Fields that SideCase does not have keep the values of customerFields, while those it has are
// overwritten even when the case left them at their default.
Message sideMessage(const SideCase &c) {
    MessageFields fields = presentation::customerFields();
    fields.metadata = jsonOf(c.metadata);
    fields.fromUser = c.fromUser;
    fields.senderRole = c.senderRole;
    fields.sender = c.sender;
    fields.channel = c.channel;
    fields.type = c.type;
    fields.assistantId = c.assistantId;
    fields.externalMessageId = c.externalId;
    return Message(fields);
}

} // namespace

// Lets SideCase travel in a QVariant, as a table column of a custom type must. The macro
// specialises a global template, so it has to stay outside the namespace above.
Q_DECLARE_METATYPE(SideCase)

class MessageDirectionTest final : public QObject {
    Q_OBJECT
private slots:
    void canonicalMetadata_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("metadata");

        // Only the canonical keys are cleaned; a key such as note passes through unchanged.
        QTest::newRow("outbound in capitals with blanks")
            << QByteArray(R"({"metadata":{"direction":"  OUTBOUND ","note":"x"}})")
            << QByteArray(R"({"direction":"outbound","note":"x"})");
        // A word outside the accepted directions removes the key, so later code never meets a raw
        // value it does not know.
        QTest::newRow("outgoing is no direction") << QByteArray(R"({"metadata":{"direction":"outgoing"}})") << QByteArray("{}");
        // 128 characters is the longest value kept, as the next row shows; one more drops the key
        // instead of cutting it. The raw literal is split around QByteArray(129, 'a') so that the
        // letters land between the JSON quotes.
        QTest::newRow("129 characters") << QByteArray(R"({"metadata":{"sender_member_id":")" + QByteArray(129, 'a') + R"("}})")
                                        << QByteArray("{}");
        QTest::newRow("128 characters kept")
            << QByteArray(R"({"metadata":{"sender_member_id":")" + QByteArray(128, 'a') + R"("}})")
            << QByteArray(R"({"sender_member_id":")" + QByteArray(128, 'a') + R"("})");
        // In a raw literal the \n stays a JSON escape, and the parser turns it into a real line
        // break. The value is dropped, not joined into "inbound".
        QTest::newRow("line break") << QByteArray(R"({"metadata":{"direction":"in\nbound"}})") << QByteArray("{}");
        // Being present in the row is what counts, not having a value: the null removes the
        // metadata's inbound instead of falling back to it.
        QTest::newRow("row's null wins over metadata")
            << QByteArray(R"({"direction":null,"metadata":{"direction":"inbound"}})") << QByteArray("{}");
        QTest::newRow("row's value wins") << QByteArray(R"({"direction":"inbound","metadata":{"direction":"outbound"}})")
                                          << QByteArray(R"({"direction":"inbound"})");
        // The source is chosen key by key: sender_kind comes from the row, sender_member_id from
        // the metadata. Both are trimmed where needed, but only the kind is lowered, since
        // lowering an id could make it a different one.
        QTest::newRow("member id keeps its case, kind lowered")
            << QByteArray(R"({"sender_kind":"Member","metadata":{"sender_member_id":" Ab12-CD "}})")
            << QByteArray(R"({"sender_member_id":"Ab12-CD","sender_kind":"member"})");
        QTest::newRow("number is no text") << QByteArray(R"({"metadata":{"sender_kind":7}})") << QByteArray("{}");
        // Metadata that is not a map counts as empty, and the row's own direction is still added
        // to it.
        QTest::newRow("metadata not a map") << QByteArray(R"({"metadata":"direction","direction":"outbound"})")
                                            << QByteArray(R"({"direction":"outbound"})");
    }

    void canonicalMetadata() {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, metadata);
        // Compared with keys sorted: the copy keeps the metadata's own order and adds keys at the end.
        const auto sorted = [](const Json &value) { return QString::fromStdString(nlohmann::json::parse(json::dump(value).toStdString()).dump()); };
        // nlohmann::json keeps object keys sorted by default, so parsing and dumping both sides
        // again removes the difference in order.
        QCOMPARE(sorted(chatCanonicalMessageMetadata(jsonOf(row))), sorted(jsonOf(metadata)));
    }

    void cacheMetadataKeepsOnlyCanonicalKeysInOrder() {
        // The input has the three keys in another order, plus a note. Comparing the dumped bytes
        // therefore fixes the order of the output as well as its content.
        const Json kept = chatCanonicalMessageCacheMetadata(
            jsonOf(R"({"sender_member_id":"m-1","note":"x","sender_kind":"SYSTEM","direction":"inbound"})"));
        QCOMPARE(json::dump(kept), QByteArray(R"({"direction":"inbound","sender_kind":"system","sender_member_id":"m-1"})"));
        QCOMPARE(chatCanonicalMessageDirection(jsonOf(R"({"direction":" Inbound"})")), QStringLiteral("inbound"));
        QVERIFY(!chatCanonicalMessageDirection(jsonOf(R"({"direction":"both"})")));
    }

    void side_data() {
        QTest::addColumn<SideCase>("message");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("outgoing");

        // fromUser keeps its default false, so only the direction in the metadata can make this
        // message outgoing.
        SideCase workspaceOutbound{.metadata = R"({"workspace_scoped":true,"workspace_direction":"outbound"})"};
        QTest::newRow("workspace outbound though not authored") << workspaceOutbound << "support" << true;
        // The same direction keys as above with sender_kind system added, which flips the result;
        // the sender kind has to be looked at before the direction.
        SideCase systemKind{.metadata = R"({"workspace_scoped":true,"workspace_direction":"outbound","sender_kind":"system"})"};
        QTest::newRow("sender kind system ignores the direction keys") << systemKind << "support" << false;
        // The generic direction and fromUser both speak for outgoing, yet workspace_direction says
        // inbound and wins over them.
        SideCase workspaceUsesOwnKey{.metadata = R"({"workspace_scoped":true,"workspace_direction":"inbound","direction":"outbound"})",
                                     .fromUser = true};
        QTest::newRow("workspace message reads workspace_direction") << workspaceUsesOwnKey << "support" << false;
        SideCase metadataDirection{.metadata = R"({"direction":" Outbound"})"};
        QTest::newRow("canonical direction decides") << metadataDirection << "inbox" << true;
        // One message is run with two kinds: the assistant is the other party in a direct chat,
        // but speaks for the support side in a support inbox.
        SideCase assistant{.metadata = "{}", .senderRole = QStringLiteral("assistant"), .sender = QStringLiteral("assistant")};
        QTest::newRow("assistant in a direct chat is incoming") << assistant << "direct" << false;
        QTest::newRow("assistant in support is outgoing") << assistant << "support" << true;
        // The role is recognised inside a longer value and without regard to case: Seller_Douala
        // counts as a seller.
        SideCase seller{.metadata = "{}", .senderRole = QStringLiteral("Seller_Douala")};
        QTest::newRow("seller role") << seller << "support_inbox" << true;
        // Role and sender still say visitor and the kind is empty, so the assistant id alone has
        // to be enough.
        SideCase withAssistantId{.metadata = "{}", .assistantId = QStringLiteral("a-7")};
        QTest::newRow("assistant id") << withAssistantId << "" << true;
        // With an empty kind the channel tells that this is a group, where authorship decides. The
        // next case has an unrecognised kind and a role that counts as outgoing in support, but is
        // not authored and stays incoming.
        SideCase authored{.metadata = "{}", .fromUser = true, .senderRole = QStringLiteral("member"),
                          .channel = QStringLiteral("team_group")};
        QTest::newRow("null kind with a group channel is a group") << authored << "" << true;
        SideCase groupAssistant{.metadata = "{}", .senderRole = QStringLiteral("assistant"),
                                .channel = QStringLiteral("group_ops")};
        QTest::newRow("group assistant not authored") << groupAssistant << "whatever" << false;
        // Even fromUser true does not make a system message outgoing.
        SideCase system{.metadata = "{}", .fromUser = true, .senderRole = QStringLiteral("SYSTEM")};
        QTest::newRow("system message is never outgoing") << system << "support" << false;
        // The role system would give false, as in the case above, so the support AI test must come
        // before the system test.
        SideCase supportAi{.metadata = presentation::supportAiReplyMetadata(), .senderRole = QStringLiteral("system")};
        QTest::newRow("support AI is outgoing even from system") << supportAi << "direct" << true;
        // The role is still visitor and the chat is direct: what marks the message as sent is a
        // template type and name together with an external id.
        SideCase outboundTemplate{.metadata = R"({"template_name":"order_update"})", .type = QStringLiteral("template"),
                                  .externalId = QStringLiteral("wamid.HBgM")};
        QTest::newRow("outbound template mirror") << outboundTemplate << "direct" << true;
        SideCase customer{.metadata = "{}"};
        QTest::newRow("customer") << customer << "support" << false;
    }

    void side() {
        QFETCH(SideCase, message);
        QFETCH(QString, kind);
        QFETCH(bool, outgoing);
        QCOMPARE(isOutgoingForUI(sideMessage(message), kind), outgoing);
    }

    void systemMessages() {
        // The sender alone is enough, whatever its case; the role is still visitor here.
        QVERIFY(isSystemMessage(sideMessage({.metadata = "{}", .sender = QStringLiteral("System")})));
        // A workspace outbound message with a provider id was really sent: not a system notice.
        QVERIFY(!isSystemMessage(sideMessage({.metadata = R"({"workspace_scoped":true,"workspace_direction":"outbound"})",
                                              .senderRole = QStringLiteral("system"),
                                              .externalId = QStringLiteral("wamid.1")})));
        // There is no provider id this time. The automation kind is what keeps this message from
        // being taken for a notice.
        QVERIFY(!isSystemMessage(sideMessage({.metadata = R"({"workspace_scoped":true,"workspace_direction":"outbound",
                                                             "automation_kind":"country_yes_sequence"})",
                                              .senderRole = QStringLiteral("system")})));
        // Metadata, role and provider id are those of the first negative check; only the type
        // differs. The type system therefore has to win over the exception for messages really
        // sent.
        QVERIFY(isSystemMessage(sideMessage({.metadata = R"({"workspace_scoped":true,"workspace_direction":"outbound"})",
                                             .senderRole = QStringLiteral("system"),
                                             .type = QStringLiteral("system"),
                                             .externalId = QStringLiteral("wamid.1")})));
    }

    // The window is open through its exact end instant and closed one second later.
    void window_data() {
        QTest::addColumn<QList<std::optional<Instant>>>("candidates");
        QTest::addColumn<std::optional<Instant>>("anchorAt");
        QTest::addColumn<std::optional<Instant>>("expiresAt");
        QTest::addColumn<Instant>("now");
        QTest::addColumn<std::optional<Instant>>("anchor");
        QTest::addColumn<std::optional<Instant>>("end");
        QTest::addColumn<std::optional<bool>>("open");
        using Times = QList<std::optional<Instant>>;
        const std::optional<Instant> none;
        // Both instants carry the same offset, so they lie exactly 24 hours apart, the full length
        // of the window.
        const Instant yesterday10 = at("2026-03-01T10:00:00+01:00");
        const Instant today10 = at("2026-03-02T10:00:00+01:00");

        QTest::newRow("exactly 24 h later") << Times{yesterday10} << none << none << today10
                                            << std::optional(yesterday10) << std::optional(today10) << std::optional(true);
        QTest::newRow("one second more") << Times{yesterday10} << none << none << today10.plusMicros(1'000'000)
                                         << std::optional(yesterday10) << std::optional(today10) << std::optional(false);
        // With neither an anchor nor a server end the state is unknown: isOpen is empty, not
        // false, so a caller can tell it from a closed window.
        QTest::newRow("nothing known") << Times{none, none} << none << none << today10 << none << none
                                       << std::optional<bool>();
        // The server's end is used as it stands, and no anchor is worked back from it: the anchor
        // stays empty although 24 hours earlier would be yesterday10.
        QTest::newRow("server end when no anchor") << Times{} << none << std::optional(today10) << yesterday10 << none
                                                   << std::optional(today10) << std::optional(true);
        // The end comes from the anchor: 1 March 10:00 plus 24 hours is 2 March 10:00. At 3 March
        // 10:00 the window is closed, while the server's end of 5 March would have left it open.
        QTest::newRow("later server end ignored with an anchor")
            << Times{} << std::optional(yesterday10) << std::optional(at("2026-03-05T10:00:00+01:00"))
            << at("2026-03-03T10:00:00+01:00") << std::optional(yesterday10) << std::optional(today10)
            << std::optional(false);
        // Empty candidates are skipped and the latest time wins wherever it stands in the list: 2
        // March 09:00 beats 1 March 12:00 and the server's 1 March 10:00. The end is then 3 March
        // 09:00, still ahead of now.
        QTest::newRow("latest candidate wins over the server anchor")
            << Times{none, at("2026-03-02T09:00:00+01:00"), at("2026-03-01T12:00:00+01:00")} << std::optional(yesterday10)
            << none << today10 << std::optional(at("2026-03-02T09:00:00+01:00"))
            << std::optional(at("2026-03-03T09:00:00+01:00")) << std::optional(true);
    }

    void window() {
        QFETCH(QList<std::optional<Instant>>, candidates);
        QFETCH(std::optional<Instant>, anchorAt);
        QFETCH(std::optional<Instant>, expiresAt);
        QFETCH(Instant, now);
        QFETCH(std::optional<Instant>, anchor);
        QFETCH(std::optional<Instant>, end);
        QFETCH(std::optional<bool>, open);
        // The call takes expiresAt before anchorAt, the reverse of the table's columns. Both have
        // the same type, so swapping them would compile without a word.
        const WhatsappWindowSnapshot snapshot = computeWhatsappWindowSnapshot(candidates, now, expiresAt, anchorAt);
        QCOMPARE(snapshot.now, now);
        QCOMPARE(snapshot.anchorAt, anchor);
        QCOMPARE(snapshot.expiresAt, end);
        QCOMPARE(snapshot.isOpen, open);
    }

    // Without a given time the window reads the shared clock.
    void windowReadsTheSharedClock() {
        // The clock is declared before the services that receive it, so it is destroyed after
        // them.
        FakeClock clock(at("2026-03-02T10:00:00+01:00"));
        TestServices root(clock, TestServices::Plugins::none);
        const auto anchor = at("2026-03-01T10:00:00+01:00");
        QCOMPARE(effectiveWhatsappWindowIsOpen(std::nullopt, anchor), std::optional(true));
        // Moving the same clock by one second crosses the end instant, so a result that changes
        // proves the time is read again at each call.
        clock.advance(seconds(1));
        QCOMPARE(effectiveWhatsappWindowIsOpen(std::nullopt, anchor), std::optional(false));
        QCOMPARE(computeWhatsappWindowSnapshot({anchor}).now, clock.now());
    }

    void customerAnchor_data() {
        QTest::addColumn<std::optional<QString>>("assistantId");
        QTest::addColumn<bool>("fromUser");
        QTest::addColumn<bool>("isSystem");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("senderRole");
        QTest::addColumn<std::optional<QString>>("visitorId");
        QTest::addColumn<bool>("candidate");
        const std::optional<QString> none;
        // The role contains both words; the staff word has to win, or an agent's message could
        // open the customer window.
        QTest::newRow("agent and visitor in the role") << none << false << false << "" << "agent_visitor" << none << false;
        // A visitor id is enough when sender and role are both empty, but the next row shows that
        // an authored message is refused in spite of it.
        QTest::newRow("visitor id") << none << false << false << "" << "" << std::optional<QString>("v-1") << true;
        QTest::newRow("visitor id but authored") << none << true << false << "" << "" << std::optional<QString>("v-1") << false;
        // The system flag outweighs a sender and a role that both point to a customer.
        QTest::newRow("system") << none << false << true << "user" << "customer" << none << false;
        QTest::newRow("assistant id") << std::optional<QString>("a-1") << false << false << "user" << "" << none << false;
        // The role is trimmed and lowered, then searched for the word, so a suffix such as _Widget
        // does not matter.
        QTest::newRow("webvisitor role") << none << false << false << "" << " WebVisitor_Widget " << none << true;
        QTest::newRow("customer role") << none << false << false << "" << "Customer" << none << true;
        QTest::newRow("external sender kind") << none << false << false << " External " << "" << none << true;
        QTest::newRow("member sender") << none << false << false << "member" << "member" << none << false;
    }

    void customerAnchor() {
        QFETCH(std::optional<QString>, assistantId);
        QFETCH(bool, fromUser);
        QFETCH(bool, isSystem);
        QFETCH(QString, sender);
        QFETCH(QString, senderRole);
        QFETCH(std::optional<QString>, visitorId);
        QFETCH(bool, candidate);
        // Two neighbouring arguments are bool and two are QString, so a wrong order compiles; keep
        // them in step with the function's declaration.
        QCOMPARE(isWhatsappCustomerAnchorCandidate(assistantId, fromUser, isSystem, sender, senderRole, visitorId), candidate);
    }
};

KAVELIN_TEST(MessageDirectionTest)
#include "message_direction_test.moc"
