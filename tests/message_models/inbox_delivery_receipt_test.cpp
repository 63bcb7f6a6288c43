/*
 * Checks how a delivery receipt is read from an inbox row and how it is then kept beside a
 * conversation object without being part of it. Parsing goes through fromProjection, which gives
 * nothing unless the receipt belongs to the row's last message. The store is keyed by the shared
 * pointer an object returns as its identity, so both address and ownership count. It is shared by
 * the tests of the process, which is why the entry count is compared with an earlier reading.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/inbox_delivery_receipt.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// The shape of a conversation record: a handle on shared immutable data.
struct ConversationHandle {
    std::shared_ptr<const QString> data;
    // The conversion to const void keeps the same owner, so the store can follow the object's
    // lifetime without knowing its type.
    std::shared_ptr<const void> identity() const { return data; }
};

// Each call allocates a new string, so two conversations with equal ids still have different
// identities.
ConversationHandle conversation(const QString &id) {
    return {std::make_shared<const QString>(id)};
}

} // namespace

class InboxDeliveryReceiptTest final : public QObject {
    Q_OBJECT
private slots:
    void fromProjection_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("messageId"); // empty: no receipt
        QTest::addColumn<QString>("status");
        QTest::newRow("conversation row of the inbox")
            << QByteArray(R"({"conv_id":"c1","last_message_id":"m-9","last_delivery_message_id":"m-9","last_delivery_status":"delivered","unread_count":0})")
            << "m-9" << "delivered";
        // The receipt's id is trimmed before the comparison, and the status is trimmed and
        // lowercased: "  READ " becomes "read".
        QTest::newRow("status in capitals with blanks")
            << QByteArray(R"({"last_message_id":"m-9","last_delivery_message_id":" m-9 ","last_delivery_status":"  READ "})") << "m-9" << "read";
        // The receipt is for m-9 while the last message is m-10; showing it would put the old tick
        // on the new message.
        QTest::newRow("status of the previous message")
            << QByteArray(R"({"last_message_id":"m-10","last_delivery_message_id":"m-9","last_delivery_status":"read"})") << "" << "";
        // The ids match, but "submitted" isn't translated to a known status, so there is no
        // receipt.
        QTest::newRow("no alias") << QByteArray(R"({"last_message_id":"m","last_delivery_message_id":"m","last_delivery_status":"submitted"})") << "" << "";
        QTest::newRow("numeric id matches its text")
            << QByteArray(R"({"last_message_id":"4411","last_delivery_message_id":4411,"last_delivery_status":"sent"})") << "4411" << "sent";
        QTest::newRow("last id absent") << QByteArray(R"({"last_delivery_message_id":"m","last_delivery_status":"sent"})") << "" << "";
        QTest::newRow("status null") << QByteArray(R"({"last_message_id":"m","last_delivery_message_id":"m","last_delivery_status":null})") << "" << "";
        QTest::newRow("status of another kind") << QByteArray(R"({"last_message_id":"m","last_delivery_message_id":"m","last_delivery_status":{"s":"sent"}})") << "" << "";
        // The two blank ids equal each other, yet a blank id identifies no message.
        QTest::newRow("blank ids") << QByteArray(R"({"last_message_id":" ","last_delivery_message_id":" ","last_delivery_status":"sent"})") << "" << "";
        QTest::newRow("not a map") << QByteArray(R"(["m","m","sent"])") << "" << "";
    }

    void fromProjection() {
        QFETCH(QByteArray, row);
        QFETCH(QString, messageId);
        QFETCH(QString, status);
        const auto receipt = InboxDeliveryReceipt::fromProjection(jsonOf(row));
        // The early return also keeps the checks below from dereferencing an empty optional.
        if (messageId.isEmpty()) {
            QVERIFY(!receipt);
            return;
        }
        QVERIFY(receipt);
        QCOMPARE(receipt->messageId, messageId);
        QCOMPARE(deliveryStatusText(receipt->status), status);
        // Writing the receipt out and reading it back must give an equal one, so toProjection has
        // to include the last message id that fromProjection compares with.
        QCOMPARE(InboxDeliveryReceipt::fromProjection(receipt->toProjection()), receipt);
    }

    void receiptRidesBesideItsObjectOnly() {
        const ConversationHandle first = conversation(QStringLiteral("c1"));
        // Copying the handle shares the string, whereas the rebuilt conversation has equal text in
        // a different object.
        const ConversationHandle sameObject = first;
        const ConversationHandle rebuilt = conversation(*first.data);
        const InboxDeliveryReceipt receipt{QStringLiteral("m-9"), DeliveryStatus::delivered};

        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(first.identity(), receipt);
        QCOMPARE(InboxDeliveryReceiptProjection::inboxDeliveryReceipt(sameObject.identity()), receipt);
        QVERIFY(!InboxDeliveryReceiptProjection::inboxDeliveryReceipt(rebuilt.identity()));
        // One side has a receipt and the other has none, which counts as a change; two objects
        // without a receipt, as on the next line, don't.
        QVERIFY(inboxDeliveryReceiptChanged(first.identity(), rebuilt.identity()));
        QVERIFY(!inboxDeliveryReceiptChanged(rebuilt.identity(), conversation(QStringLiteral("c2")).identity()));

        // Same message id on both sides, but delivered against read: a new status alone is a
        // change.
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(rebuilt.identity(),
                                                                InboxDeliveryReceipt{receipt.messageId, DeliveryStatus::read});
        QVERIFY(inboxDeliveryReceiptChanged(first.identity(), rebuilt.identity()));

        // Storing nullopt removes the entry, after which only the rebuilt object has a receipt.
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(first.identity(), std::nullopt);
        QVERIFY(!InboxDeliveryReceiptProjection::inboxDeliveryReceipt(first.identity()));
        QVERIFY(inboxDeliveryReceiptChanged(first.identity(), rebuilt.identity()));
        // A null identity is accepted and finds nothing.
        QVERIFY(!InboxDeliveryReceiptProjection::inboxDeliveryReceipt(nullptr));
    }

    // Two owners of one address, as a freed object leaves its address to a later one: the later
    // object finds no receipt, and takes the place over once the first is gone.
    void aLaterObjectAtTheSameAddressFindsNone() {
        // Static, so that the address stays valid however long an entry refers to it.
        static const QString place = QStringLiteral("c1");
        auto firstOwner = std::make_shared<int>(1);
        // The aliasing constructor points at place but shares ownership with firstOwner. The
        // second pointer has the same address and another owner, which reproduces address reuse
        // without relying on the allocator.
        std::shared_ptr<const void> first(firstOwner, &place);
        const std::shared_ptr<const void> later(std::make_shared<int>(2), &place);
        const InboxDeliveryReceipt receipt{QStringLiteral("m-1"), DeliveryStatus::read};

        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(first, receipt);
        QVERIFY(!InboxDeliveryReceiptProjection::inboxDeliveryReceipt(later));
        // Clearing through the later object mustn't erase the entry that belongs to the first.
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(later, std::nullopt);
        QCOMPARE(InboxDeliveryReceiptProjection::inboxDeliveryReceipt(first), receipt);

        // Both pointers share one count, so both must go before the first owner is dead and its
        // entry expires.
        first.reset();
        firstOwner.reset();
        QVERIFY(!InboxDeliveryReceiptProjection::inboxDeliveryReceipt(later));
        const InboxDeliveryReceipt laterReceipt{QStringLiteral("m-2"), DeliveryStatus::sent};
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(later, laterReceipt);
        QCOMPARE(InboxDeliveryReceiptProjection::inboxDeliveryReceipt(later), laterReceipt);
    }

    void entriesGoWithTheirObjects() {
        const int before = InboxDeliveryReceiptProjection::liveEntryCount();
        // Created before the loop and alive until the end, so no transient object can take its
        // address.
        const ConversationHandle kept = conversation(QStringLiteral("kept"));
        for (int i = 0; i < 500; ++i) {
            // Dies at the end of each pass, and its entry must go with it; otherwise the count
            // below would grow by up to 500 instead of by 1.
            const ConversationHandle transient = conversation(QString::number(i));
            InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(
                transient.identity(), InboxDeliveryReceipt{QString::number(i), DeliveryStatus::sent});
        }
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(kept.identity(),
                                                                InboxDeliveryReceipt{QStringLiteral("k"), DeliveryStatus::sent});
        QCOMPARE(InboxDeliveryReceiptProjection::liveEntryCount(), before + 1);
        QVERIFY(InboxDeliveryReceiptProjection::inboxDeliveryReceipt(kept.identity()));
    }
};

KAVELIN_TEST(InboxDeliveryReceiptTest)
#include "inbox_delivery_receipt_test.moc"
