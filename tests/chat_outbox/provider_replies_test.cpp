/*
 * Checks how replies of the WhatsApp and Messenger send functions become delivery states and send
 * outcomes, without any network. Reply bodies are built as JSON, wrapped by answerOf and handed
 * either straight to the readers or, through canned coroutines, to the receipt recovery functions.
 * Data-driven slots fetch by name the columns declared in the matching _data slot, so the two must
 * change together. The recovery tests run on a FakeClock, so re-asks happen when the test advances
 * it; settleReply and Pending keep the result of a task that is still running meanwhile.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "outbox_test_types.h"

#include "outbox_records/outbox_state_error.h"
#include "outbox/messenger_outbox_sender.h"
#include "outbox/whatsapp_outbox_sender.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/ids/uuid.h"

#include <QTest>
#include <deque>

using namespace kavelin::message;

namespace {

// An answer's body as the client reads it.
supabase::Answer answerOf(const QByteArray &body) { return supabase::Answer(json::readDocumentOrThrow(body)); }
// Goes through text on purpose: the value is dumped and parsed again, so a body built in code is
// read by the same path as raw bytes.
supabase::Answer answerOf(const Json &body) { return answerOf(json::dump(body)); }

Json replyJson(const char *text) {
    return json::readOrThrow(QByteArray(text));
}

// A WhatsApp answer of the current contract accepting `accepted` of `units` units.
Json waBatch(int units, QList<int> accepted, bool ok, bool pending, const char *messageId = "l-1") {
    // The flags `ok` and `pending` are set by the caller independently of the units, which lets a
    // row contradict itself, while the counts follow from `accepted`. waBatch(3, {0, 1}, true,
    // false) gives accepted_unit_count 2, all_units_accepted false and provider_accepted true. The
    // patch is present in every batch, so a test can tell whether the reader passes it on or holds
    // it back.
    Json list = Json::array();
    for (int index : accepted) list.push_back(Json{{"unit_index", index}, {"provider_message_id", "wamid." + std::to_string(index)}});
    return Json{{"contract_version", 2},       {"may_resend", false},
                {"ok", ok},                    {"persistence_pending", pending},
                {"message_id", messageId},     {"unit_count", units},
                {"accepted_unit_count", accepted.size()}, {"accepted_units", list},
                {"all_units_accepted", accepted.size() == units}, {"provider_accepted", !accepted.isEmpty()},
                {"message_patch", Json{{"id", "row-1"}, {"external_message_id", "wamid.0"}}}};
}

// The co_return makes this a coroutine, so the throw happens inside the task and reaches whoever
// awaits it, as a failed network call would, instead of escaping from the invoke function itself.
// The reply is taken by value so that the coroutine owns it.
Task<WhatsappEdgeReply> cannedWhatsapp(std::optional<WhatsappEdgeReply> reply) {
    if (!reply) throw std::runtime_error("network");
    co_return std::move(*reply);
}

Task<MessengerEdgeReply> cannedMessenger(std::optional<MessengerEdgeReply> reply) {
    if (!reply) throw std::runtime_error("network");
    co_return std::move(*reply);
}

// Result slot shared between a running task and the test that looks at it. Once `done` is true
// exactly one of `value` and `error` is filled, so check `error` before dereferencing `value`.
template<typename T>
struct Pending {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Awaits the task and stores its result or its exception, so that nothing is thrown out of the
// wrapper. The shared pointer is held by value: the slot stays alive for as long as the coroutine
// is suspended. `done` is set last, after either branch, so a reader that sees it true finds the
// result in place.
template<typename T>
Task<void> settleReply(Task<T> task, std::shared_ptr<Pending<T>> pending) {
    try {
        pending->value = co_await std::move(task);
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done = true;
}

} // namespace


// How the provider functions' answers are read, and the receipt recovery that asks again
// instead of sending twice.
class ProviderRepliesTest final : public QObject {
    Q_OBJECT
private slots:
    // `state` is what the reply says by itself; `outcome` is what the sender makes of it for the
    // message "l-1". They part where a reply reads as rejected but came with status 200, and where
    // the batch names another message: in both cases the outcome is uncertain, because a wrong
    // "not sent" would invite a second send.
    void whatsappStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<WhatsappDeliveryState>("state");
        QTest::addColumn<OutboxProviderState>("outcome");
        using W = WhatsappDeliveryState;
        using O = OutboxProviderState;
        QTest::newRow("accepted and stored") << 200 << QByteArray(json::dump(waBatch(1, {0}, true, false))) << W::accepted << O::accepted;
        QTest::newRow("storage pending") << 200 << QByteArray(json::dump(waBatch(1, {0}, true, true))) << W::synchronizing << O::synchronizing;
        // The body is the same as in the first row, with persistence_pending false; the status 202
        // alone moves it from accepted to synchronizing.
        QTest::newRow("202 is not accepted") << 202 << QByteArray(json::dump(waBatch(1, {0}, true, false))) << W::synchronizing << O::synchronizing;
        // An accepted unit outweighs `ok` false: the provider has the message, so this must not
        // read as a refusal.
        QTest::newRow("ok false with units") << 200 << QByteArray(json::dump(waBatch(1, {0}, false, false))) << W::synchronizing << O::synchronizing;
        QTest::newRow("two of three units") << 200 << QByteArray(json::dump(waBatch(3, {0, 1}, true, false))) << W::partial << O::partial;
        // No accepted unit is listed here, and neither `ok` true nor may_resend true turns the
        // reply into a success or a refusal.
        QTest::newRow("may resend") << 200 << QByteArray(R"({"contract_version":2,"may_resend":true,"ok":true})") << W::uncertain << O::uncertain;
        QTest::newRow("provider accepted without units")
            << 200 << QByteArray(R"({"contract_version":2,"may_resend":false,"provider_accepted":true})") << W::uncertain << O::uncertain;
        QTest::newRow("refused 422") << 422 << QByteArray(R"({"contract_version":2,"may_resend":false,"ok":false,"error_code":"WHATSAPP_WINDOW_EXPIRED"})")
                                     << W::rejected << O::rejected;
        // Compare with the 422 row: a server error does not prove that nothing was sent, so it
        // stays uncertain where the client error is a refusal.
        QTest::newRow("refused 503 is unknown") << 503 << QByteArray(R"({"contract_version":2,"may_resend":false,"ok":false})")
                                                << W::uncertain << O::uncertain;
        QTest::newRow("ok false at 200 is unknown")
            << 200 << QByteArray(R"({"contract_version":2,"may_resend":false,"ok":false,"dispatch_state":"rejected"})")
            << W::rejected << O::uncertain;
        // The explicit dispatch_state wins over the status: a 400 would otherwise look like a
        // plain refusal.
        QTest::newRow("dispatch uncertain") << 400 << QByteArray(R"({"contract_version":2,"may_resend":false,"ok":false,"dispatch_state":"uncertain"})")
                                            << W::uncertain << O::uncertain;
        // The rows marked "older" carry no contract_version, and acceptance is read from the
        // presence of a provider id. That id may stand in a list, in a top-level field or inside
        // message_patch, as these rows show.
        QTest::newRow("older: ids list") << 200 << QByteArray(R"({"wa_message_ids":["wamid.9"]})") << W::accepted << O::accepted;
        QTest::newRow("older: blocked at 200") << 200 << QByteArray(R"({"blocked":true,"wa_message_id":"x"})") << W::rejected << O::uncertain;
        // The code is in lower case with a blank on each side and an id stands next to it; the
        // reply must still count as rejected.
        QTest::newRow("older: no-send guard code") << 200 << QByteArray(R"({"code":" wa_send_no_send_guard ","wa_message_id":"x"})")
                                                   << W::rejected << O::uncertain;
        QTest::newRow("older: error at 400") << 400 << QByteArray(R"({"error":"boom"})") << W::rejected << O::rejected;
        QTest::newRow("older: id in patch") << 200 << QByteArray(R"({"message_patch":{"provider_message_id":"p"}})") << W::accepted << O::accepted;
        // `ok` is the text "false" here, not a boolean, so it is not taken as a refusal and the
        // external id decides.
        QTest::newRow("older: text true is no flag") << 200 << QByteArray(R"({"ok":"false","external_message_id":"e"})") << W::accepted << O::accepted;
        // `ok` true without any provider id is not proof of a send; with status 200 it is not
        // proof of a refusal either, hence the uncertain outcome.
        QTest::newRow("older: nothing") << 200 << QByteArray(R"({"ok":true})") << W::rejected << O::uncertain;
        QTest::newRow("not a map") << 200 << QByteArray(R"(["ok"])") << W::rejected << O::uncertain;
        // The batch is complete, but its message_id is "l-2" while the test asks about "l-1", so
        // the acceptance may not be credited to this message.
        QTest::newRow("another message's batch") << 200 << QByteArray(json::dump(waBatch(1, {0}, true, false, "l-2"))) << W::accepted << O::uncertain;
    }

    void whatsappStates() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(WhatsappDeliveryState, state);
        QFETCH(OutboxProviderState, outcome);
        const WhatsappEdgeReply reply{status, answerOf(body)};
        QCOMPARE(reply.state(), state);
        // "l-1" has to equal the default message_id of waBatch; with another id the batch rows
        // would fall into the "another message" case.
        const SendOutcome result = WhatsappOutboxSender::outcomeOf(reply, QStringLiteral("l-1"));
        QCOMPARE(result.providerState, outcome);
        // Several bodies name no message at all, yet each outcome must still carry an id by which
        // the outbox can find its entry.
        QCOMPARE(result.messageId.isEmpty(), false);
    }

    // Follows single fields into the outcome: which id is taken, when the patch is passed on, and
    // what may become the provider code.
    void whatsappOutcomeFields() {
        const SendOutcome accepted = WhatsappOutboxSender::outcomeOf({200, answerOf(waBatch(1, {0}, true, false))}, QStringLiteral("l-1"));
        QCOMPARE(accepted.messageId, QStringLiteral("l-1"));
        QCOMPARE(accepted.externalMessageId, QStringLiteral("wamid.0"));
        QVERIFY(accepted.messagePatch);
        QCOMPARE(json::string((*accepted.messagePatch)["id"]), QStringLiteral("row-1"));
        const SendOutcome pending = WhatsappOutboxSender::outcomeOf({200, answerOf(waBatch(1, {0}, true, true))}, QStringLiteral("l-1"));
        // The body does hold a patch, but it is withheld while storage is pending; only the
        // accepted outcome above passes it on.
        QVERIFY(!pending.messagePatch);
        QCOMPARE(pending.receiptCode(), QStringLiteral("KAVELIN_PROVIDER_ACCEPTED_PENDING"));
        const SendOutcome rejected = WhatsappOutboxSender::outcomeOf(
            {422, answerOf(replyJson(R"({"contract_version":2,"may_resend":false,"ok":false,"error_code":"window_expired","error":"x"})"))},
            QStringLiteral("l-1"));
        // error_code arrives in lower case and is expected in upper case, so later comparisons
        // need one spelling only.
        QCOMPARE(rejected.providerCode, QStringLiteral("WINDOW_EXPIRED"));
        // There is no error_code here, just free text in `error`. The outcome must fall back to a
        // general code, so that text with a token or a link in it does not end up in providerCode.
        const SendOutcome hostile = WhatsappOutboxSender::outcomeOf(
            {403, answerOf(replyJson(R"({"contract_version":2,"may_resend":false,"ok":false,"error":"token abc=secret at https:\/\/x"})"))},
            QStringLiteral("l-1"));
        QCOMPARE(hostile.providerCode, QStringLiteral("KAVELIN_PROVIDER_REJECTED"));
        // An older reply names its own row, so messageId becomes "row-7" instead of the "l-1" that
        // was passed in.
        const SendOutcome older = WhatsappOutboxSender::outcomeOf({200, answerOf(replyJson(R"({"id":"row-7","wa_message_id":"w-7"})"))},
                                                                  QStringLiteral("l-1"));
        QCOMPARE(older.messageId, QStringLiteral("row-7"));
        QCOMPARE(older.externalMessageId, QStringLiteral("w-7"));
    }

    void whatsappRequestBody() {
        OutboxMessage message;
        message.localId = QStringLiteral("l-1");
        message.conversationId = QStringLiteral("c-1");
        message.enqueueOrder = 4;
        message.createdAtMs = 1'767'225'600'250;
        message.whatsappLastCustomerAtMs = 1'767'225'000'000;
        // A null profile code must leave its key out of the body altogether, whereas the missing
        // text below still gives a `body` key with an empty string.
        message.senderProfileCode = QString();
        message.senderPhoneNumberId = QStringLiteral("pn-1");
        const Json body = WhatsappOutboxSender::requestBody(message, {}, QStringLiteral("TEXT"));
        QStringList keys;
        // The expected list is not alphabetical, so the comparison fixes the insertion order of
        // the keys as well as their set.
        for (auto it = body.begin(); it != body.end(); ++it) keys.append(QString::fromStdString(it.key()));
        QCOMPARE(keys, QStringList({"conversation_id", "client_message_id", "type", "body", "media", "client_enqueue_order",
                                    "client_queued_at", "sender_phone_number_id", "client_last_customer_message_at"}));
        QCOMPARE(json::string(body["type"]), QStringLiteral("text"));
        QCOMPARE(json::string(body["body"]), QString());
        // createdAtMs 1'767'225'600'250 is 250 ms after midnight UTC on 1 January 2026; the
        // milliseconds must survive the conversion.
        QCOMPARE(json::string(body["client_queued_at"]), QStringLiteral("2026-01-01T00:00:00.250Z"));
    }

    // Re-asks after 1 s and 3 s while the answer stays recoverable; at most three calls.
    void whatsappRecovery_data() {
        // One list element answers one call, in order. `calls` counts the first call too, so 3
        // means both re-asks were used up.
        QTest::addColumn<QList<QByteArray>>("answers"); // "network" for a failed call
        QTest::addColumn<int>("calls");
        QTest::addColumn<WhatsappDeliveryState>("final");
        using W = WhatsappDeliveryState;
        const QByteArray accepted = json::dump(waBatch(1, {0}, true, false));
        const QByteArray pending = json::dump(waBatch(1, {0}, true, true));
        const QByteArray partial = json::dump(waBatch(3, {0, 1}, true, false));
        const QByteArray lessPartial = json::dump(waBatch(3, {0}, true, false));
        const QByteArray resend = R"({"contract_version":2,"may_resend":true})";
        QTest::newRow("accepted at once") << QList<QByteArray>{accepted} << 1 << W::accepted;
        QTest::newRow("pending then accepted") << QList<QByteArray>{pending, accepted} << 2 << W::accepted;
        QTest::newRow("pending throughout") << QList<QByteArray>{pending, pending, pending} << 3 << W::synchronizing;
        QTest::newRow("second re-ask accepted") << QList<QByteArray>{pending, pending, accepted} << 3 << W::accepted;
        QTest::newRow("a re-ask that loses a unit is ignored") << QList<QByteArray>{partial, lessPartial, lessPartial} << 3 << W::partial;
        QTest::newRow("failed re-ask ignored") << QList<QByteArray>{pending, "network", accepted} << 3 << W::accepted;
        QTest::newRow("may resend: no re-ask") << QList<QByteArray>{resend} << 1 << W::uncertain;
    }

    void whatsappRecovery() {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, calls);
        QFETCH(WhatsappDeliveryState, final);
        FakeClock clock;
        // Queue and log sit behind shared pointers because the invoke function may be copied; all
        // copies then draw from the same answers. A call beyond the prepared answers behaves as a
        // network failure, and it would also show in the count.
        auto queue = std::make_shared<std::deque<QByteArray>>(answers.begin(), answers.end());
        auto asked = std::make_shared<QList<bool>>();
        WhatsappInvoke invoke = [queue, asked](bool recoveryOnly) {
            asked->append(recoveryOnly);
            const QByteArray next = queue->empty() ? QByteArray("network") : queue->front();
            if (!queue->empty()) queue->pop_front();
            if (next == "network") return cannedWhatsapp(std::nullopt);
            return cannedWhatsapp(WhatsappEdgeReply{200, answerOf(next)});
        };
        auto pendingReply = std::make_shared<Pending<WhatsappEdgeReply>>();
        auto runner = settleReply(invokeWhatsappWithReceiptRecovery(invoke, clock), pendingReply);
        QCOMPARE(asked->size(), 1);
        // One clock tick short of the first wait. The next two advances release the re-ask due at
        // 1 s and the one due 3 s later, and change nothing for rows that ended at the first
        // answer.
        clock.advance(seconds(1) - 1);
        QCOMPARE(asked->size(), 1); // not before the full second
        clock.advance(1);
        clock.advance(seconds(3));
        QVERIFY(pendingReply->done);
        QVERIFY(!pendingReply->error);
        QCOMPARE(asked->size(), calls);
        QCOMPARE(pendingReply->value->state(), final);
        // The first call is a real send with recoveryOnly false; the later ones must pass true, so
        // they ask for the receipt and do not send again.
        for (int i = 0; i < asked->size(); ++i) QCOMPARE(asked->at(i), i > 0);
    }

    // When the first call itself fails there is no receipt to recover. The clock is not advanced,
    // so the task has to end without waiting for a re-ask, and the plain runtime_error must come
    // out as an OutboxStateError whose code asks for reconciliation.
    void whatsappFirstCallFailureNeverResends() {
        FakeClock clock;
        int asked = 0;
        WhatsappInvoke invoke = [&asked](bool) {
            ++asked;
            return cannedWhatsapp(std::nullopt);
        };
        const std::exception_ptr error = awaitError(invokeWhatsappWithReceiptRecovery(invoke, clock));
        QCOMPARE(asked, 1);
        try {
            std::rethrow_exception(error);
        } catch (const OutboxStateError &stateError) {
            QCOMPARE(stateError.message(), QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"));
        } catch (...) {
            QFAIL("another error");
        }
    }

    void messengerUnits() {
        const QString id = QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a10");
        const QList<Json> media{Json{{"path", "a"}}, Json{{"path", "b"}}};
        // Media come first, one per unit, then the text in pieces of at most 1900 code units: 2
        // media and 1901 characters give 2 + 2 = 4 units.
        const QList<MessengerMessageUnit> units = messengerMessageUnits(media, id, QString(1901, QLatin1Char('x')));
        QCOMPARE(units.size(), 4);
        QCOMPARE(units[0].media.size(), 1);
        QCOMPARE(json::string(units[1].media.first()["path"]), QStringLiteral("b"));
        QCOMPARE(units[2].text.size(), 1900);
        QCOMPARE(units[3].text.size(), 1);
        // The first unit keeps the message's own id. Later ones get a version 5 UUID made from
        // that id and the unit's position, counted across media and text, so a replay gives the
        // same ids and the server can recognise each unit.
        QCOMPARE(units[0].clientMessageId, id);
        for (int i = 1; i < 4; ++i)
            QCOMPARE(units[i].clientMessageId, uuid::v5(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"),
                                                        QStringLiteral("kavelin:messenger:%1:%2").arg(id).arg(i)));
        // Blank text counts as no text: both calls give just the two media units.
        QCOMPARE(messengerMessageUnits(media, id, QString()), messengerMessageUnits(media, id, QStringLiteral("  ")));

        // An emoji across the 1900th and 1901st code units starts the second unit.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // 1899 characters and a surrogate pair make 1901 code units. A cut at 1900 would leave
        // half an emoji on each side, so the first unit stops at 1899.
        const QList<MessengerMessageUnit> split = messengerMessageUnits({}, id, QString(1899, QLatin1Char('y')) + emoji);
        QCOMPARE(split.size(), 2);
        QCOMPARE(split[0].text.size(), 1899);
        QCOMPARE(split[1].text, emoji);
        QVERIFY(messengerMessageUnits({}, id, QStringLiteral(" \n ")).isEmpty());
    }

    // `definitive` is true in a single row: a 403 with provider_accepted false, dispatch_state
    // rejected and no external id. A server error, a status of 200 or an external id is enough to
    // lose that certainty, even where the state is rejected.
    void messengerStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<MessengerDeliveryState>("state");
        QTest::addColumn<bool>("definitive");
        using M = MessengerDeliveryState;
        QTest::newRow("pending 202") << 202
                                     << QByteArray(R"({"contract_version":2,"may_resend":false,"provider_accepted":true,"persistence_pending":true,"message_id":"m","external_message_id":"e"})")
                                     << M::synchronizing << false;
        QTest::newRow("accepted") << 200 << QByteArray(R"({"contract_version":2,"may_resend":false,"provider_accepted":true,"ok":true,"message_id":"m","external_message_id":"e"})")
                                  << M::accepted << false;
        // Under the current contract an external id is not enough; without message_id the
        // acceptance cannot be tied to a stored row. The older form below needs the external id
        // alone.
        QTest::newRow("accepted without message id") << 200 << QByteArray(R"({"contract_version":2,"may_resend":false,"provider_accepted":true,"ok":true,"external_message_id":"e"})")
                                                     << M::uncertain << false;
        QTest::newRow("dispatch uncertain") << 500 << QByteArray(R"({"contract_version":2,"may_resend":false,"dispatch_state":"uncertain"})")
                                            << M::uncertain << false;
        QTest::newRow("older accepted") << 200 << QByteArray(R"({"external_message_id":"e"})") << M::accepted << false;
        QTest::newRow("older refused") << 200 << QByteArray(R"({"ok":false,"external_message_id":"e"})") << M::rejected << false;
        QTest::newRow("definitive 403") << 403 << QByteArray(R"({"contract_version":2,"may_resend":false,"ok":false,"provider_accepted":false,"dispatch_state":"rejected","message_id":"u","error":"MESSENGER_PAGE_TOKEN_INVALID"})")
                                        << M::rejected << true;
        QTest::newRow("500 not definitive") << 500 << QByteArray(R"({"contract_version":2,"may_resend":false,"ok":false,"provider_accepted":false,"dispatch_state":"rejected"})")
                                            << M::rejected << false;
        QTest::newRow("external id not definitive") << 403 << QByteArray(R"({"contract_version":2,"may_resend":false,"ok":false,"provider_accepted":false,"dispatch_state":"rejected","external_message_id":"e"})")
                                                    << M::rejected << false;
    }

    void messengerStates() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(MessengerDeliveryState, state);
        QFETCH(bool, definitive);
        const Json data = json::readOrThrow(body);
        QCOMPARE(messengerDeliveryState(status, data), state);
        QCOMPARE(isDefinitiveMessengerRejection(status, data), definitive);
    }

    void messengerRecovery() {
        FakeClock clock;
        const Json uncertain = replyJson(R"({"contract_version":2,"may_resend":false,"dispatch_state":"uncertain"})");
        const Json refusal = replyJson(R"({"contract_version":2,"may_resend":false,"ok":false,"provider_accepted":false,"dispatch_state":"rejected","message_id":"u"})");
        auto asked = std::make_shared<int>(0);
        // The counter is raised before it is read, so the first call answers 503 with an unknown
        // outcome and a later one 409 with a refusal.
        MessengerInvoke invoke = [asked, uncertain, refusal](bool) {
            ++*asked;
            return cannedMessenger(MessengerEdgeReply{*asked == 1 ? 503 : 409, answerOf(*asked == 1 ? uncertain : refusal)});
        };
        auto pendingReply = std::make_shared<Pending<MessengerEdgeReply>>();
        auto runner = settleReply(invokeMessengerWithReceiptRecovery(invoke, clock), pendingReply);
        clock.advance(seconds(1));
        QVERIFY(pendingReply->done);
        QCOMPARE(*asked, 2); // an unknown outcome settled by a definitive refusal
        // The status shows which reply was returned: the refusal replaced the first, uncertain
        // answer.
        QCOMPARE(pendingReply->value->status, 409);
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output is included below, after the class
// definition.
KAVELIN_TEST(ProviderRepliesTest)
#include "provider_replies_test.moc"
