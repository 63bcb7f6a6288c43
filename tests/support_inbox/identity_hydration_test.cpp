#include "support/test_registry.h"

#include "support_inbox_fixture.h"

#include "chat_models/inbox_conversation_local.h"
#include "support_inbox/support_inbox_remote.h"
#include "support_inbox/support_inbox_remote_page.h"
#include "support_inbox/support_inbox_remote_profile_identity.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "runtime/async/timeout.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_text_store.h"
#include "supabase/errors.h"

#include <QTest>

using namespace kavelin::message;
using namespace kavelin::services;
using namespace supportinboxtest;

namespace {

namespace sender = support_sender_identity;
namespace profile = support_profile_identity;

// Fixtures are written as JSON text rather than built in code, so a case can hold repeated keys,
// escapes and wrong kinds exactly as a backend would send them.
Json identityJson(const char *text) {
    return json::readOrThrow(QByteArray(text));
}

QString textOf(const Json &row, const char *key) {
    return json::string(json::member(row, key));
}

const char *const kUnknownSender = "c0a80001-0000-4000-8000-000000000004";
// The same id appears as linked_member_id in the profile answers and as the key of the avatar maps
// and member rows. Changing it here alone would break the avatar expectations.
const char *const kMember = "9e0c5d2a-0000-4000-8000-000000000001";

standin::Response profilesAnswer(const Json &rows) {
    return standin::Response::json(rows);
}

} // namespace

// The sender identity (which business number a conversation runs on) and the customer's
// profile identity, read for the rows that need them.
class IdentityHydrationTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;

private slots:
    // QtTest runs this once before the first test, whereas init() and cleanup() surround each test
    // function and also each data row of a data-driven one.
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        // Fixed at noon so that the rows dated 11:00 fall in the middle of the two-hour window
        // (10:00 to 12:00) that the window page test asks for.
        _fx.clock.setNow(at("2026-03-02T12:00:00Z"));
        // Three WhatsApp rows and one messenger row, at the same instant so that only the id
        // decides their order. "w-2" lies in another workspace, and the tests expect a sender code
        // for it that differs from that of "w-1".
        Json rows = Json::array({conversation("w-1", "whatsapp", "2026-03-02T11:00:00Z"),
                                 conversation("w-2", "whatsapp", "2026-03-02T11:00:00Z", Json{{"workspace_id", kOtherWorkspace}}),
                                 conversation(kUnknownSender, "whatsapp", "2026-03-02T11:00:00Z"),
                                 conversation("m-1", "messenger", "2026-03-02T11:00:00Z")});
        // A failed check in init() makes QtTest skip the test body, so no test runs against a
        // server that did not start.
        QVERIFY(_fx.start(rows));
    }
    void cleanup() { _fx.stop(); }

    // The rows pin down what counts as already having a sender. Each case changes one thing from
    // the bare WhatsApp row, so a failure names the rule that moved.
    void whichRowsNeedTheSender_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("needs");
        QTest::newRow("bare WhatsApp") << QByteArray(R"({"channel":"whatsapp"})") << true;
        // The channel is compared without regard to case, yet the next case shows that it is not
        // trimmed: "whatsapp " with its trailing blank is not taken for WhatsApp.
        QTest::newRow("channel in capitals") << QByteArray(R"({"channel":"WhatsApp"})") << true;
        QTest::newRow("channel with a blank") << QByteArray(R"({"channel":"whatsapp "})") << false;
        QTest::newRow("messenger") << QByteArray(R"({"channel":"messenger"})") << false;
        // The generic code "wa" names no particular number, so it outweighs the enriched flag and
        // the row is asked for again. Without this rule, a row once marked enriched with "wa"
        // would keep the generic code.
        QTest::newRow("generic code even when enriched")
            << QByteArray(R"({"channel":"whatsapp","sender_profile_code":"wa","sender_identity_enriched":true})") << true;
        // The flag also counts when it arrives as the text "true" instead of a JSON boolean.
        QTest::newRow("enriched") << QByteArray(R"({"channel":"whatsapp","sender_identity_enriched":"true"})") << false;
        QTest::newRow("a number") << QByteArray(R"({"channel":"whatsapp","sender_phone_number_id":"1090"})") << false;
        // The text "NULL" is read as an absent value, so a display number holding it does not make
        // the sender known.
        QTest::newRow("null texts") << QByteArray(R"({"channel":"whatsapp","sender_display_number":"NULL"})") << true;
    }

    void whichRowsNeedTheSender() {
        QFETCH(QByteArray, row);
        QFETCH(bool, needs);
        QCOMPARE(sender::needsSenderIdentityHydration(json::readOrThrow(row)), needs);
    }

    // Rows without a sender get the backend's (either spelling of the code and of the id), are
    // cached, and come back as new rows; a row the backend has no sender for stays as it was.
    void rowsGetTheirSenderIdentity() {
        // "w-1" starts with the generic code and still needs a sender, "w-2" has none, the third
        // is asked about but gets no answer, and the messenger row must not be asked about at all.
        std::vector<Json> rows = {Json{{"conv_id", "w-1"}, {"channel", "whatsapp"}, {"sender_profile_code", "WA"}},
                                  Json{{"conv_id", "w-2"}, {"channel", "whatsapp"}},
                                  Json{{"conv_id", kUnknownSender}, {"channel", "whatsapp"}},
                                  Json{{"conv_id", "m-1"}, {"channel", "messenger"}}};
        // A copy taken before the call. It serves to show that the argument was left alone, and
        // later as the expected value of the two rows that get no sender.
        const std::vector<Json> input = rows;
        const std::vector<Json> out = await(sender::hydrateSenderIdentityRows(_fx.client.get(), rows, seconds(8)));
        QCOMPARE(out.size(), std::size_t(4));
        QVERIFY(rows == input); // the caller's rows are not touched
        // The backend's specific "WA1" replaces the generic "WA" the row came with.
        QCOMPARE(textOf(out[0], "sender_profile_code"), QStringLiteral("WA1"));
        // The identity is written twice: flat at the top of the row and as a nested map inside the
        // conversation metadata, where readers of the metadata look for it.
        QCOMPARE(textOf(out[0]["conversation_metadata"]["sender_identity"], "sender_phone_number_id"),
                 QStringLiteral("109000000000001"));
        SAME_JSON(out[0]["sender_identity_enriched"], Json(true));
        // The row keeps the code as the backend spelled it. Turning "QZ2" into "WA2" happens
        // later, when the effective code is asked for, as the cache check below shows.
        QCOMPARE(textOf(out[1], "sender_profile_code"), QStringLiteral("QZ2"));
        SAME_JSON(out[2], input[2]);
        SAME_JSON(out[3], input[3]);
        // One call serves the whole batch. It lists the ids in row order and leaves out "m-1",
        // because a messenger row is no candidate.
        const QList<Json> bodies = _fx.bodies("support_sender_identity_by_conversation_ids_v1");
        QCOMPARE(bodies.size(), 1);
        SAME_JSON(bodies[0]["p_conv_ids"], (Json::array({"w-1", "w-2", kUnknownSender})));

        SupportSenderIdentityCache &cache = SupportSenderIdentityCache::instance();
        // The look-up trims its id, so " w-2 " finds the entry of "w-2". The effective code for
        // WhatsApp reads the stored "QZ2" as "WA2".
        QCOMPARE(cache.entry(QStringLiteral(" w-2 "))->identity.effectiveProfileCode(QStringLiteral("whatsapp")),
                 std::optional<QString>(QStringLiteral("WA2")));
        QCOMPARE(cache.entry(QStringLiteral("w-1"))->source, QStringLiteral("support_inbox_remote"));
        // An id the backend did not answer leaves no entry that entry() returns.
        QVERIFY(!cache.entry(QString::fromLatin1(kUnknownSender)));
        // Counts the whole process-wide cache, so an entry left behind by another test would break
        // this line even if the hydration were right.
        QCOMPARE(cache.size(), 2);
    }

    // A window page carries both hydrations: the sender of its WhatsApp rows and the contact's
    // profile.
    void aWindowPageCarriesBothIdentities() {
        SupportInboxRemote remote(_fx.client.get(), &_fx.clock);
        SupportInboxFetchRequest request;
        request.datePreset = QStringLiteral("last_2h");
        request.channel = QStringLiteral("whatsapp");
        // The window is taken from the fixture's clock and not from the system time. From noon
        // minus 7200 s it starts at 10:00, and the rows at 11:00 lie inside.
        request.to = _fx.clock.now();
        request.from = request.to.plusMicros(-seconds(7200));
        request.limit = 50;
        const Result<SupportInboxRemote::Rows> result = await(remote.fetch(request));
        QVERIFY(result.isSuccess());
        // The messenger row is dropped by the channel filter. The order that results is "w-2",
        // "w-1", then the id starting with "c", which is why the checks below use positions 0 and
        // 2.
        QCOMPARE(result.data()->size(), 3); // equal instants: the larger id first
        const SupportInboxConversation &unknown = result.data()->at(2);
        QCOMPARE(unknown.convId(), QString::fromLatin1(kUnknownSender));
        // A row without a sender still comes back as a record. The missing hydration leaves the
        // field empty instead of failing the page or dropping the row.
        QVERIFY(!unknown.senderPhoneNumberId());
        const SupportInboxConversation &w2 = result.data()->at(0);
        QCOMPARE(w2.convId(), QStringLiteral("w-2"));
        // Records expose the effective code, so the "QZ2" of the raw rows appears here as "WA2".
        QCOMPARE(w2.senderProfileCode(), std::optional<QString>(QStringLiteral("WA2")));
        QCOMPARE(w2.senderDisplayName(), std::optional<QString>(QStringLiteral("Service client Yaoundé")));
        QCOMPARE(w2.displayName(), QStringLiteral("Client w-2")); // the contact's, not the sender's
        // One look-up of each kind covers the three rows of the page. A count of three would mean
        // that the page asks row by row.
        QCOMPARE(_fx.calls("support_external_contact_profile_lookup_v1").size(), 1);
        QCOMPARE(_fx.calls("support_sender_identity_by_conversation_ids_v1").size(), 1);
    }

    // Every row of an id becomes the merged last candidate row of that id (a row with its own
    // sender included); a metadata text is read and written back as a map in its place, beside
    // its other keys.
    void repeatedIdsAndMetadataTexts() {
        // Three rows share "d-1". The second has its own sender number and is no candidate, so the
        // last candidate is the third row, with the note "second", and that is the one the answer
        // is merged into.
        std::vector<Json> rows = {
            identityJson(R"({"conv_id":"d-1","channel":"whatsapp","conversation_metadata":{"note":"first"}})"),
            identityJson(R"({"conv_id":"d-1","channel":"whatsapp","sender_phone_number_id":"1"})"),
            identityJson(R"({"conv_id":"d-1","channel":"whatsapp","conversation_metadata":{"note":"second"}})"),
            identityJson(R"({"conv_id":"d-2","channel":"whatsapp","conversation_metadata":null})"),
            identityJson(R"({"conv_id":"d-3","channel":"whatsapp"})")};
        // Replaces the null with a JSON string that itself contains an object. The parsed literal
        // above could only give the null or a map without a second level of escaping.
        rows[3]["conversation_metadata"] = std::string(R"({"note":"vip","sender_identity":{"x":1}})"); // a text
        // Collected from the rows before they are merged. The result keeps each id once, in the
        // order in which it first appears, although "d-1" occurs three times.
        sender::SenderCandidates candidates = sender::collectSenderCandidates(rows);
        QCOMPARE(candidates.order, (QStringList{"d-1", "d-2", "d-3"}));
        // "d-3" is deliberately not answered, to show that an asked id without an answer row
        // changes neither the row nor the cache.
        const Json answer = identityJson(R"([{"conv_id":"d-1","sender_profile_code":"QZ7"},
                                             {"conv_id":"d-2","sender_profile_code":"QZ8"}])");
        const std::vector<Json> out = sender::applySenderIdentities(rows, std::move(candidates), answer);
        QCOMPARE(out.size(), rows.size());
        // The expected row carries the note of the third row. The first row's note and the second
        // row's own number "1" are both gone, since the merged candidate replaces the rows of its
        // id whole instead of being blended into them.
        const Json mergedFirst = identityJson(
            R"({"conv_id":"d-1","channel":"whatsapp",
                "conversation_metadata":{"note":"second","sender_profile_code":"QZ7","sender_identity_enriched":true,
                                         "sender_identity":{"sender_profile_code":"QZ7"}},
                "sender_profile_code":"QZ7","sender_identity_enriched":true})");
        // Row 1 is included although it was no candidate: replacement goes by conversation id, not
        // by whether the row needed a sender.
        for (int i : {0, 1, 2}) SAME_JSON(out[std::size_t(i)], mergedFirst);
        // The metadata text comes back as a map. The nested sender map keeps its own "x" beside
        // the new code, so the merge adds to an existing sender_identity instead of overwriting
        // it.
        SAME_JSON(out[3], identityJson(
            R"({"conv_id":"d-2","channel":"whatsapp",
                "conversation_metadata":{"note":"vip","sender_identity":{"x":1,"sender_profile_code":"QZ8"},
                                         "sender_profile_code":"QZ8","sender_identity_enriched":true},
                "sender_profile_code":"QZ8","sender_identity_enriched":true})"));
        SAME_JSON(out[4], rows[4]); // not answered: as it was
        // Cached as the merged row reads, once per answered id.
        const auto cached = SupportSenderIdentityCache::instance().entry(QStringLiteral("d-2"));
        QVERIFY(cached);
        QCOMPARE(cached->source, QStringLiteral("support_inbox_remote"));
        // Compares against an identity read from the merged row rather than against literals, so
        // the cache and the row cannot drift apart in how they read the same fields.
        QCOMPARE(cached->identity.effectiveDisplayNumber(),
                 InboxSenderIdentity::fromMap(out[3], QStringLiteral("whatsapp")).effectiveDisplayNumber());
        QCOMPARE(cached->identity.effectiveProfileCode(QStringLiteral("whatsapp")),
                 InboxSenderIdentity::fromMap(out[3], QStringLiteral("whatsapp")).effectiveProfileCode(QStringLiteral("whatsapp")));
        QVERIFY(!SupportSenderIdentityCache::instance().entry(QStringLiteral("d-3")));
    }

    // An answer naming one conversation twice, in any form of its id (padded, under
    // "conversation_id"), is read as its last row.
    void answerRowsOfOneIdTakeTheLast() {
        // Each of the three conversations is answered by more than one row or followed by a
        // misleading one, so that a match on the raw id text would give a different code.
        std::vector<Json> rows = {identityJson(R"({"conv_id":"d-1","channel":"whatsapp"})"),
                                  identityJson(R"({"conv_id":"d-2","channel":"whatsapp"})"),
                                  identityJson(R"({"conv_id":"d-3","channel":"whatsapp"})")};
        // "d-1" is answered with QZ1 and then, padded, with QZ2. "d-2" is answered with a trailing
        // tab and then through conversation_id, because its conv_id is null. The last row has the
        // text "null" as its id and belongs to nobody, so QZ6 must not reach "d-3".
        const Json answer = identityJson(R"([{"conv_id":"d-1","sender_profile_code":"QZ1"},
                                             {"conv_id":" d-1 ","sender_profile_code":"QZ2"},
                                             {"conv_id":" d-2\t","sender_profile_code":"QZ3"},
                                             {"conv_id":null,"conversation_id":"d-2","sender_profile_code":"QZ4"},
                                             {"conv_id":"d-3","sender_profile_code":"QZ5"},
                                             {"conv_id":"null","sender_profile_code":"QZ6"}])");
        const std::vector<Json> out = sender::applySenderIdentities(rows, sender::collectSenderCandidates(rows), answer);
        QCOMPARE(out.size(), rows.size());
        // Expected results of the last-row rule: QZ2 for "d-1", QZ4 for "d-2" and QZ5 for "d-3".
        for (const auto &[index, code] : {std::pair{0, "QZ2"}, std::pair{1, "QZ4"}, std::pair{2, "QZ5"}})
            QCOMPARE(QString::fromStdString(out[std::size_t(index)].value("sender_profile_code", std::string())), QLatin1String(code));
    }

    // The sender cache outlives the page it was filled from: its texts are its own, not slices of
    // the blocks the page's texts were read into (which would keep all of them alive).
    void senderCacheKeepsItsOwnTexts() {
        // Assigning a new instance empties the shared cache, so the entry inspected below can only
        // come from this test.
        SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
        {
            // The inner scope matters: both documents, the page reads and the records are
            // destroyed at its closing brace. What still holds the texts after that is the cache,
            // and the reference counts below measure just that.
            const json::DocumentResult page = json::readDocument(
                R"([{"conv_id":"k-1","channel":"whatsapp","display_name":"Client Paul Mbarga",
                     "last_text":"Bonjour, je voudrais savoir si la commande est partie"}])");
            const json::DocumentResult answer = json::readDocument(
                R"([{"conv_id":"k-1","sender_profile_code":"WA1","sender_display_number":"+237 6 99 00 00 01",
                     "sender_display_name":"Boutique Douala Akwa","sender_phone_number_id":"109000000000001",
                     "sender_waba_id":"209000000000001"}])");
            QVERIFY(page && answer);
            // Follows the window's own path by hand: read the rows, collect the candidates, merge
            // the senders, then make the records. The last argument is filled with the row each
            // record is to be made from.
            support_inbox_page::Page read;
            read.rows = support_inbox_page::readRows(page.root(), 1, QStringLiteral("support_inbox_window_keyset_v3"));
            support_inbox_page::applySenderIdentities(read.rows, support_inbox_page::collectSenderCandidates(read.rows),
                                                      answer.root(), read.recordOf);
            // Making the records is part of the path under test, so the cache is inspected only
            // after this call. The name checked below shows that the sender did reach the record.
            const SupportInboxRemote::Rows records = SupportInboxRemote::recordsOf(read);
            QCOMPARE(records.size(), 1);
            QCOMPARE(records[0].senderDisplayName().value_or(QString()), QStringLiteral("Boutique Douala Akwa"));
        }
        const auto entry = SupportSenderIdentityCache::instance().entry(QStringLiteral("k-1"));
        QVERIFY(entry);
        const InboxSenderIdentity &identity = entry->identity;
        // The four texts are collected as optionals, which adds one holder to each. They are the
        // long-lived fields that a cached identity would keep a page's memory alive through.
        for (const std::optional<QString> &text : {identity.effectiveDisplayNumber(), identity.effectiveDisplayName(),
                                                  identity.effectivePhoneNumberId(), identity.effectiveWabaId()}) {
            QVERIFY(text);
            // Held by the cache and the three copies made here (a short text also by the thread's
            // shared texts), by nothing else.
            QString copy = *text;
            // The reference count belongs to the block, not to the single text, so slices of a
            // shared page block would add up here. The cache, `entry`, the optional in the list
            // and `copy` make four holders, and the thread's shared texts can add a fifth.
            QVERIFY2(copy.data_ptr().d_ptr()->ref_.loadRelaxed() <= 5, qPrintable(copy));
        }
        // Leaves the shared cache empty, so tests that count entries or expect a missing id do not
        // meet "k-1".
        SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
    }

    // A conversation id read from a page may share that page's text block: the cache's key does
    // not, or every cached id would keep its page's texts alive.
    void senderCacheKeysAreTheirOwnTexts() {
        SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
        // The store may place several texts in one block. The id and the neighbour come from the
        // same store so that keeping a slice of one would show up in the holder count of the
        // other.
        json::TextStore texts;
        const QString id = texts.text("c0a80001-0000-4000-8000-000000000001");
        QString neighbour = texts.text("Bonjour, je voudrais savoir si la commande est partie");
        // Read after both texts exist and before the store call, so that the only thing able to
        // change the count is what the cache keeps. The d-pointer is followed without a check, so
        // this needs a text with a heap block; a QStringLiteral in Qt 6 has none.
        const int holders = neighbour.data_ptr().d_ptr()->ref_.loadRelaxed();
        // Only the code is set, and from a literal, which holds no part of the store's block. A
        // rise in the count could then come only from the key.
        SupportSenderIdentityCache::instance().store(id, InboxSenderIdentity::fromFields(QStringLiteral("WA1"), {}, {}, {}, {}, false),
                                                     QStringLiteral("support_inbox_remote"));
        QVERIFY(SupportSenderIdentityCache::instance().entry(id));
        // An equal count means that the cache copied the id's characters. A key that was a slice
        // would raise it by one for as long as the entry lived.
        QCOMPARE(neighbour.data_ptr().d_ptr()->ref_.loadRelaxed(), holders);
        SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
    }

    // The same of the identity's texts: a row's own sender texts may be slices of its page.
    void senderCacheIdentitiesAreTheirOwnTexts() {
        SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
        json::TextStore texts;
        // The five fields all come from the same store, so an identity copied as it stands would
        // carry its slices into the cache.
        const InboxSenderIdentity identity = InboxSenderIdentity::fromFields(
            texts.text("QZ7"), texts.text("+237 6 99 00 00 01"), texts.text("Boutique Douala Akwa"),
            texts.text("109000000000001"), texts.text("209000000000001"), false);
        QString neighbour = texts.text("Bonjour, je voudrais savoir si la commande est partie");
        // Taken after `identity` was built, so the slices it holds are already counted and do not
        // look like growth later.
        const int holders = neighbour.data_ptr().d_ptr()->ref_.loadRelaxed();
        SupportSenderIdentityCache::instance().store(QStringLiteral("c-1"), identity, QStringLiteral("support_inbox_remote"));
        const auto entry = SupportSenderIdentityCache::instance().entry(QStringLiteral("c-1"));
        QVERIFY(entry);
        // Copying the characters must not change the value: the cached identity still compares
        // equal to the one made of slices, and "QZ7" still reads as "WA7".
        QCOMPARE(entry->identity, identity);
        QCOMPARE(entry->identity.effectiveProfileCode(QStringLiteral("whatsapp")), QStringLiteral("WA7"));
        // `identity` and `entry` are both alive here, so an unchanged count shows that neither the
        // cached identity nor the copy read from it holds the store's block.
        QCOMPARE(neighbour.data_ptr().d_ptr()->ref_.loadRelaxed(), holders);
        SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
    }

    // A page read in place, the hydrations written over its rows, makes the same records as the
    // same page merged into ordered rows: metadata as a map, a text, under "metadata" or "meta",
    // none, undecodable; a repeated key in the bytes; a repeated conversation id; a generic "WA"
    // code; a nested sender map as text; rows no hydration touches.
    void pageRowsReadInPlaceMakeTheRecordsOfTheirMergedRows() {
        // A metadata text holding a nested sender map as text.
        Json second = identityJson(R"({"conv_id":"p-2","channel":"whatsapp","phone":"+237670000002",
                                       "display_name":"contact inconnu"})");
        // Two levels of encoding: the nested sender map is a text inside the metadata, and the
        // metadata is itself dumped to a text on the next line. The merge has to decode both to
        // add the sender.
        const Json nestedText = Json{{"note", "text"}, {"sender_identity", json::dump(Json{{"x", 1}}).toStdString()}};
        second["conversation_metadata"] = json::dump(nestedText).toStdString();
        // Positions matter further down: "p-1" stands at 0 and again at 5, "p-2" at 1 and "p-4" at
        // 3. "p-4" repeats display_name in the bytes, and in "p-7" phone_e164 is the business's
        // own number while phone is the contact's.
        QByteArray page = R"([
            {"conv_id":"p-1","channel":"whatsapp","external_contact_id":"x-1","phone":"+237670000001",
             "display_name":"Client 1","last_message_at":"2026-03-02T11:00:00Z","conversation_metadata":{"note":"vip"}},
            ROW_2,
            {"conv_id":"p-3","channel":"whatsapp","external_contact_id":"x-3","metadata":{"profile_name":"Jean"},
             "sender_profile_code":"WA"},
            {"conv_id":"p-4","channel":"whatsapp","external_contact_id":"x-4","meta":"not json","display_name":"A",
             "display_name":"Awa Diop"},
            {"conv_id":"p-5","channel":"members","external_contact_id":"x-5","display_name":"Support"},
            {"conv_id":"p-1","channel":"whatsapp","external_contact_id":"x-1","conversation_metadata":null},
            {"conv_id":"p-6","channel":"messenger","display_name":"Marie"},
            {"conv_id":"p-7","channel":"whatsapp","external_contact_id":"x-7","sender_display_number":"+237 6 99 00 00 01",
             "phone_e164":"+237699000001","phone":"+237670000007"}
        ])";
        // The second row is put in as bytes because its escaped texts would be hard to write by
        // hand inside the raw literal.
        page.replace("ROW_2", json::dump(second));
        // "p-2" has no contact id and can be matched only by its phone: "+237670000002" becomes
        // the key "237670000002". The answer for "x-5" belongs to a row on the "members" channel.
        const QByteArray profiles = R"([
            {"external_contact_id":"x-1","computed_display_name":"Premier","profile_kind":"unknown_whatsapp",
             "unknown_contact_display_name":"Paul","contact_age_label":"Contact depuis 3 jours","country_iso":"CM"},
            {"phone_norm":"237670000002","is_member_resolved":true,"profile_kind":"member",
             "member_display_name":"Aïcha Bello","linked_member_id":"9e0c5d2a-0000-4000-8000-000000000001"},
            {"external_contact_id":"x-3","computed_display_name":"Jean M.","phone_e164":"+237670000003"},
            {"external_contact_id":"x-4","unknown_contact_display_name":"Awa","profile_kind":"unknown_whatsapp"},
            {"external_contact_id":"x-5","member_display_name":"Carine Mballa","is_member_resolved":"true"},
            {"external_contact_id":"x-7","computed_display_name":"Client sept","phone_norm":"237670000007"}
        ])";
        // Nothing is answered for "p-7", which already has a sender number, nor for the two rows
        // that are not on WhatsApp.
        const QByteArray senders = R"([
            {"conv_id":"p-1","sender_profile_code":"QZ7","sender_display_number":"+237 6 99 00 00 01"},
            {"conv_id":"p-2","sender_phone_number_id":"109"},
            {"conv_id":"p-3","sender_profile_code":"WA2","sender_identity_enriched":true},
            {"conv_id":"p-4","sender_display_name":"Boutique"}
        ])";
        // Keyed by the member id that the profile of "p-2" links to. It stands in for the separate
        // avatar read, so this test needs no server call.
        const QHash<QString, QString> avatars{{QStringLiteral("9e0c5d2a-0000-4000-8000-000000000001"),
                                               QStringLiteral("https://cdn.example/a.png")}};
        // Runs the comparison with and without the flag that makes candidates of rows regardless
        // of need, since the two runs can choose different sets of rows.
        for (const bool force : {false, true}) {
            // Read in place.
            const json::DocumentResult pageDocument = json::readDocument(page);
            const json::DocumentResult profileDocument = json::readDocument(profiles);
            const json::DocumentResult senderDocument = json::readDocument(senders);
            QVERIFY(pageDocument && profileDocument && senderDocument);
            support_inbox_page::Page read;
            read.rows = support_inbox_page::readRows(pageDocument.document->root(), 100, QStringLiteral("support_inbox_window_keyset_v3"));
            std::vector<json::View> found;
            // The profile merge takes a flat list of views rather than a document, the form in
            // which answers from several look-ups can be joined.
            for (const json::View item : profileDocument.document->root().items()) found.push_back(item);
            // Profiles first and senders second, the same order as in the merged-rows half below.
            // Both halves have to keep it for their results to be comparable.
            support_inbox_page::applyProfileIdentities(read.rows, support_inbox_page::collectProfileCandidates(read.rows, force),
                                                       found, avatars);
            // Besides writing the senders, this fills recordOf, which maps a row to the row whose
            // merged state it takes when a conversation id is repeated.
            support_inbox_page::applySenderIdentities(read.rows, support_inbox_page::collectSenderCandidates(read.rows),
                                                      senderDocument.document->root(), read.recordOf);
            const std::vector<Json> pageRows = SupportInboxRemote::extractRows(json::readOrThrow(page));
            // The written row has to go over the source it was read from, so the index goes
            // through recordOf first. "p-1" is at 0 and 5 and the last candidate wins, so row 0 is
            // written over source row 5. An index beyond recordOf stands for itself.
            const auto readRow = [&](std::size_t i) { return support_inbox_page::recordRead(read, i).written(pageRows[i < read.recordOf.size() ? read.recordOf[i] : i]); };
            const auto inPlaceRecord = [&](std::size_t i) { return SupportInboxConversation::fromRead(support_inbox_page::recordRead(read, i)); };

            // Merged into ordered rows.
            std::vector<Json> rows = SupportInboxRemote::extractRows(json::readOrThrow(page));
            // Must stay alive as long as `profileViews`, whose elements are views onto its items
            // rather than copies.
            const Json profileRows = json::readOrThrow(profiles);
            std::vector<json::View> profileViews;
            for (const Json &item : profileRows) profileViews.push_back(json::View(item));
            profile::applyProfileIdentities(rows, profile::collectProfileCandidates(rows, force), profileViews, avatars);
            {
                // Rows that stay rows (the engine's cached records): read once, the profiles merged
                // into the reads and written back make the records of the rows merged in place.
                const std::vector<Json> source = SupportInboxRemote::extractRows(json::readOrThrow(page));
                support_inbox_page::Rows reads;
                // The reads are made over the elements of `source`, which is const and outlives
                // them. Growing or reordering that vector would invalidate the views.
                for (const Json &item : source) reads.emplace_back(json::View(item));
                support_inbox_page::applyProfileIdentities(reads, support_inbox_page::collectProfileCandidates(reads, force),
                                                           found, avatars);
                // This block compares against `rows` while they carry profiles but no senders yet,
                // so it has to stay ahead of the sender merge further down.
                QCOMPARE(source.size(), rows.size());
                // One fixed instant for both sides, so that fields depending on the current time
                // cannot differ between the two conversions.
                const Instant now = Instant::fromMicros(1'800'000'000'000'000);
                for (std::size_t i = 0; i < source.size(); ++i) {
                    const QString where = QStringLiteral("written row %1, forced %2").arg(i).arg(force);
                    // Writes the changed fields of the read back over its own source row. No
                    // recordOf is involved, because only profiles were merged and those do not
                    // redirect repeated ids.
                    const Json written = reads[i].written(source[i]);
                    QVERIFY2(SupportInboxConversation::fromMap(written).fields() == SupportInboxConversation::fromMap(rows[i]).fields(),
                             qPrintable(where));
                    // Some rows cannot become a local conversation and throw. Turning that into an
                    // empty value makes the comparison cover both outcomes: either both sides
                    // fail, or both give equal fields.
                    const auto local = [&now](const Json &row) -> std::optional<InboxConversationLocalFields> {
                        try {
                            return InboxConversationLocal::fromMap(row, QStringLiteral("teamSupport"), now).fields();
                        } catch (const InboxConversationRowError &) {
                            return std::nullopt;
                        }
                    };
                    QVERIFY2(local(written) == local(rows[i]), qPrintable(where));
                }
            }
            auto candidates = sender::collectSenderCandidates(rows); // before `rows` moves into the call
            // The rows are moved in and replaced by the result, so from here on `rows` carries
            // both identities and is the reference for the in-place reads.
            rows = sender::applySenderIdentities(std::move(rows), std::move(candidates), json::readOrThrow(senders));

            QCOMPARE(read.rows.size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // Compares the rows as JSON before the records, which separates a wrong merge from
                // a wrong reading of a correct merge.
                SAME_JSON(readRow(i), rows[i]);
                const SupportInboxConversation inPlace = inPlaceRecord(i);
                const SupportInboxConversation merged = SupportInboxConversation::fromMap(rows[i]);
                QVERIFY2(inPlace.fields() == merged.fields(), qPrintable(QStringLiteral("row %1").arg(i)));
                // The delivery receipt is compared on its own in addition to the fields.
                QCOMPARE(inPlace.inboxDeliveryReceipt(), merged.inboxDeliveryReceipt());
            }
            // The hydrations did write: names, the member's avatar, the senders.
            QCOMPARE(inPlaceRecord(1).displayName(), QStringLiteral("Aïcha Bello"));
            QCOMPARE(inPlaceRecord(1).avatarUrl(), std::optional<QString>(QStringLiteral("https://cdn.example/a.png")));
            // The backend sent "QZ7" for "p-1". Rows 0 and 5 are both that conversation, so both
            // records give "WA7".
            QCOMPARE(inPlaceRecord(0).senderProfileCode(), std::optional<QString>(QStringLiteral("WA7")));
            QCOMPARE(inPlaceRecord(5).senderProfileCode(), std::optional<QString>(QStringLiteral("WA7")));
            QCOMPARE(inPlaceRecord(3).convId(), QStringLiteral("p-4"));
        }
    }

    // A page made records straight from its row reads (the window read) makes the same records,
    // and caches the same senders, as the same page merged into ordered rows: older spellings of
    // every key, missing and wrong-kind values, metadata under each of its keys or as a text, a
    // nested sender map (a map, a text, the camel key), repeated keys, repeated ids, a generic
    // "WA" code, the business's number among the phones, rows no hydration touches.
    void pageReadsMakeTheRecordsOfTheirMergedRows_data() {
        QTest::addColumn<QByteArray>("row");
        // Each row is added under a name, and QtTest prints that name when the row fails. Most
        // cases differ in the spelling or kind of a few keys, so the name is what tells them
        // apart.
        const auto add = [](const char *name, const char *row) { QTest::newRow(name) << QByteArray(row); };
        add("plain WhatsApp", R"({"conv_id":"q-1","channel":"whatsapp","external_contact_id":"x-1","phone":"+237670000001",
            "display_name":"Client 1","conversation_metadata":{"note":"vip"},"last_message_at":"2026-03-02T11:00:00.000001Z"})");
        // Nearly all of the contact data sits in the metadata under camel-case keys. The row has
        // no contact id, so the profile match has to come from a phone, of which several different
        // ones are on offer.
        add("camel metadata spellings", R"({"conv_id":"q-2","channel":"whatsapp","phone_e164":"+237670000002",
            "conversation_metadata":{"computedDisplayName":"Meta nom","memberDisplayName":"Membre","phoneNorm":"237670000099",
            "profileKind":"member","isMemberResolved":"true","contactAgeLabel":"Client","rawWhatsappDisplayName":"Jo",
            "effective_display_name":"Eff","senderDisplayNumber":"+237 6 99 00 00 01","wa_id_digits":"237670000077"}})");
        add("metadata under meta", R"({"conv_id":"q-3","channel":"whatsapp","external_contact_id":"x-3",
            "meta":{"profile_name":"Jean","phone":"+237670000003"}})");
        add("metadata under metadata", R"({"conv_id":"q-4","channel":"whatsapp","external_contact_id":"x-4",
            "metadata":{"name":"Awa","sender_profile_code":"QZ3"}})");
        // Two containers with competing names: full_name under meta, and a contact name next to a
        // sender name under payload. Both paths have to give them the same precedence.
        add("payload beside meta", R"({"conv_id":"q-5","channel":"whatsapp","external_contact_id":"x-5",
            "meta":{"full_name":"Meta"},"payload":{"sender_display_name":"Boutique P","display_name":"Contact P"}})");
        {
            // A metadata text holding a nested sender map as text.
            const Json nested = Json{{"note", "t"}, {"sender_identity", json::dump(Json{{"sender_waba_id", "w-9"}}).toStdString()}};
            // The sender map is text inside metadata that is text again. The row is built in code
            // because the second level of escaping is easier to produce with dump() than by hand.
            Json textRow = identityJson(R"({"conv_id":"q-6","channel":"whatsapp","external_contact_id":"x-6"})");
            textRow["conversation_metadata"] = json::dump(nested).toStdString();
            QTest::newRow("metadata as a text") << json::dump(textRow);
        }
        // The first metadata key holds a text that is no JSON while a usable map stands beside it.
        // The two readers must agree on whether the usable one is then considered.
        add("undecodable metadata", R"({"conv_id":"q-7","channel":"whatsapp","external_contact_id":"x-7",
            "conversation_metadata":"pas du json","metadata":{"name":"Caché"}})");
        // The counterpart of the previous case: here the first metadata key is null rather than
        // unreadable, which is a separate branch for a reader to get wrong.
        add("null metadata, metadata beside", R"({"conv_id":"q-8","channel":"whatsapp","external_contact_id":"x-8",
            "conversation_metadata":null,"metadata":{"computed_display_name":"Sous clé","phone_norm":"237670000008"}})");
        // The contact's phone and the nested sender number are the same digits, which tests how a
        // phone equal to the business's number is treated when the number is known only from the
        // metadata.
        add("nested sender map", R"({"conv_id":"q-9","channel":"whatsapp","external_contact_id":"x-9",
            "conversation_metadata":{"sender_identity":{"sender_display_number":"+237670000009","display_name":"Boutique N"},
            "metadata":{"display_phone_number":"+237 6 70 00 00 10"}},"phone":"+237670000009"})");
        add("camel nested sender map", R"({"conv_id":"q-10","channel":"whatsapp","external_contact_id":"x-10",
            "conversation_metadata":{"senderIdentity":{"senderPhoneNumberId":"555","sender_identity_enriched":"yes"}}})");
        // Repeated keys occur at the top and for the metadata map. "x-0" is also the contact of
        // the neighbouring row, so if one path kept the first contact id it would pull in "Zéro"
        // where the other finds "Onze" for "x-11".
        add("repeated keys", R"({"conv_id":"q-11","channel":"whatsapp","external_contact_id":"x-0","external_contact_id":"x-11",
            "display_name":"A","display_name":"Bintou","sender_profile_code":"WA","sender_profile_code":"wa",
            "conversation_metadata":{"note":"a"},"conversation_metadata":{"note":"b","phone":"+237670000011"}})");
        // Numbers, arrays and objects stand where texts are expected, and texts or numbers where
        // flags are expected. The profile list answers this row with the id "12" as a text,
        // although the row has the number 12.
        add("wrong kinds", R"({"conv_id":"q-12","channel":"WhatsApp","external_contact_id":12,"phone":237670000012,
            "display_name":["x"],"computed_display_name":{"a":1},"is_member_resolved":"TRUE","unread_count":"3",
            "profile_kind":7,"conversation_metadata":[1,2],"label_ids":["l-1",null,3],"is_blocked":1,"duration":2.7})");
        // Blank, empty and "null" texts fill the usual places, and the only usable phone is the
        // one in the metadata, which the profile list answers as "Treize".
        add("blank and null texts", R"({"conv_id":"q-13","channel":"whatsapp","external_contact_id":" ","phone":"null",
            "phone_norm":"  ","display_name":"NULL","sender_display_name":"","conversation_metadata":{"phone_norm":"237670000013"}})");
        // Three phones are given, and two of them are the business's own number in different
        // spellings. The profile answer repeats that number too, so only the field phone
        // identifies the contact.
        add("generic code with the sender's number as phone", R"({"conv_id":"q-14","channel":"whatsapp",
            "external_contact_id":"x-14","sender_profile_code":"WA","sender_display_number":"+237 6 99 00 00 01",
            "phone_e164":"+237699000001","phone":"+237670000014","phone_norm":"237699000001"})");
        // The id is present only under its other key. The sender answer for this row uses the same
        // key, so both sides of the match rely on it.
        add("conversation_id only", R"({"conversation_id":"q-15","channel":"whatsapp","external_contact_id":"x-15"})");
        // Marked enriched yet without any sender field. By the rule tested at the top, such a row
        // is not asked about again, and the sender list has no answer for it.
        add("enriched without sender", R"({"conv_id":"q-16","channel":"whatsapp","external_contact_id":"x-16",
            "sender_identity_enriched":"true","display_name":"contact inconnu"})");
        add("members channel", R"({"conv_id":"q-17","channel":"members","external_contact_id":"x-17","display_name":"Support"})");
        // Shares the contact id "x-1" with a profile that the list does answer. The visitor
        // channel is no profile channel, so the row must not pick it up.
        add("visitor", R"({"conv_id":"q-18","channel":"visitor","external_contact_id":"x-1","display_name":"Visiteur"})");
        add("messenger", R"({"conv_id":"q-19","channel":"messenger","display_name":"Marie","phone":"+33600000019"})");
        add("no channel", R"({"conv_id":"q-20","external_contact_id":"x-20","phone":"+237670000020"})");
        // Has the fields of the "complete member" row in the profile-need test, so it shows a
        // difference between the unforced and the forced run.
        add("complete member", R"({"conv_id":"q-21","channel":"whatsapp","external_contact_id":"x-21","phone":"+237670000021",
            "is_member_resolved":true,"profile_kind":"member","member_display_name":"Jean Mbarga",
            "computed_display_name":"Jean Mbarga","raw_whatsapp_display_name":"Jean","contact_age_label":"Client",
            "display_name":"Jean Mbarga","sender_profile_code":"WA2"})");
        // The last message and the last delivery name the same message, so the receipt comparison
        // has something to work on. Labels here are objects, whereas an earlier case gives a list
        // of ids.
        add("receipt and labels", R"({"conv_id":"q-22","channel":"whatsapp","external_contact_id":"x-22",
            "last_message_id":"m-1","last_delivery_message_id":"m-1","last_delivery_status":"read",
            "labels":[{"id":"l-1","name":"VIP"}],"assigned_to":"a-1","last_type":"image","workspace_id":"W-1"})");
    }

    void pageReadsMakeTheRecordsOfTheirMergedRows() {
        QFETCH(QByteArray, row);
        // The row beside a plain one and a second row of its id (when it has one): repeated ids
        // take their candidate's merged row.
        const QByteArray page = "[" + row + R"(,{"conv_id":"q-0","channel":"whatsapp","external_contact_id":"x-0"},)" + row + "]";
        // One answer list serves every case. Answers that match no row of the page stay unused,
        // which also shows that they do no harm. Some are odd on purpose: a padded name, a number
        // as a name, and 0 as a flag.
        const QByteArray profiles = R"([
            {"external_contact_id":"x-1","computed_display_name":"Premier","profile_kind":"unknown_whatsapp",
             "unknown_contact_display_name":"Paul","contact_age_label":"Contact depuis 3 jours","country_iso":"CM"},
            {"phone_norm":"237670000002","is_member_resolved":true,"profile_kind":"member",
             "member_display_name":"Aïcha Bello","linked_member_id":"9e0c5d2a-0000-4000-8000-000000000001"},
            {"external_contact_id":"x-3","computed_display_name":" Jean M. ","phone_e164":"+237670000003"},
            {"external_contact_id":"x-4","unknown_contact_display_name":"Awa","profile_kind":"whatsapp_profile"},
            {"external_contact_id":"x-5","member_display_name":"Carine Mballa","is_member_resolved":"true"},
            {"external_contact_id":"x-6","computed_display_name":"Six","is_member_resolved":0},
            {"external_contact_id":"x-8","computed_display_name":"Huit","phone_norm":"237670000008"},
            {"external_contact_id":"x-9","member_display_name":"Neuf","profile_kind":"member","is_member_resolved":true},
            {"external_contact_id":"x-11","computed_display_name":"Onze","contact_age_label":"Client"},
            {"external_contact_id":"12","computed_display_name":12,"profile_kind":"unknown_whatsapp"},
            {"phone_norm":"237670000013","computed_display_name":"Treize"},
            {"external_contact_id":"x-14","computed_display_name":"Quatorze","phone_e164":"+237699000001"},
            {"external_contact_id":"x-16","unknown_contact_display_name":"Seize","profile_kind":"unknown_whatsapp"},
            {"external_contact_id":"x-17","member_display_name":"Dix-sept","is_member_resolved":true},
            {"external_contact_id":"x-20","computed_display_name":"Vingt"},
            {"external_contact_id":"x-21","member_display_name":"Jean Mbarga","is_member_resolved":true,"linked_member_id":"9e0c5d2a-0000-4000-8000-000000000001"},
            {"external_contact_id":"x-22","computed_display_name":"Vingt-deux","country_iso":"SN"},
            {"external_contact_id":"x-0","computed_display_name":"Zéro"}
        ])";
        // Includes a sender name made of blanks for "q-13", a lower-case code for "q-14" and an
        // answer keyed by conversation_id for "q-15". "q-16" has no answer here.
        const QByteArray senders = R"([
            {"conv_id":"q-1","sender_profile_code":"QZ7","sender_display_number":"+237 6 99 00 00 01"},
            {"conv_id":"q-2","sender_phone_number_id":"109"},{"conv_id":"q-3","sender_profile_code":"WA2","sender_identity_enriched":true},
            {"conv_id":"q-4","sender_display_name":"Boutique"},{"conv_id":"q-5","sender_waba_id":"w-5"},
            {"conv_id":"q-6","sender_profile_code":"WA"},{"conv_id":"q-7","sender_profile_code":"WA7"},
            {"conv_id":"q-8","sender_display_number":"+237670000008"},{"conv_id":"q-9","sender_profile_code":"WA9"},
            {"conv_id":"q-10","sender_profile_code":"WA10"},{"conv_id":"q-11","sender_profile_code":"WA11"},
            {"conv_id":"q-12","sender_profile_code":"WA12"},{"conv_id":"q-13","sender_display_name":"  "},
            {"conv_id":"q-14","sender_profile_code":"qz14"},{"conversation_id":"q-15","sender_profile_code":"WA15"},
            {"conv_id":"q-20","sender_profile_code":"WA20"},{"conv_id":"q-0","sender_profile_code":"WA0"}
        ])";
        const QHash<QString, QString> avatars{{QStringLiteral("9e0c5d2a-0000-4000-8000-000000000001"),
                                               QStringLiteral("https://cdn.example/a.png")}};
        const json::DocumentResult profileDocument = json::readDocument(profiles);
        const json::DocumentResult senderDocument = json::readDocument(senders);
        QVERIFY(profileDocument && senderDocument);
        std::vector<json::View> found;
        for (const json::View item : profileDocument.document->root().items()) found.push_back(item);
        // The ids whose cache entries are compared. The members, visitor and messenger cases are
        // left out, while "q-20", which has no channel, is kept.
        const QStringList ids{"q-0", "q-1", "q-2", "q-3", "q-4", "q-5", "q-6", "q-7", "q-8", "q-9", "q-10", "q-11",
                              "q-12", "q-13", "q-14", "q-15", "q-16", "q-20", "q-21", "q-22"};
        for (const bool force : {false, true}) {
            // Merged into ordered rows, the records read from them.
            std::vector<Json> rows = SupportInboxRemote::extractRows(json::readOrThrow(page));
            const Json profileRows = json::readOrThrow(profiles);
            std::vector<json::View> profileViews;
            for (const Json &item : profileRows) profileViews.push_back(json::View(item));
            profile::applyProfileIdentities(rows, profile::collectProfileCandidates(rows, force), profileViews, avatars);
            auto candidates = sender::collectSenderCandidates(rows); // before `rows` moves into the call
            rows = sender::applySenderIdentities(std::move(rows), std::move(candidates), json::readOrThrow(senders));
            // Both paths store into the same cache, so the first path's entries are copied out
            // before it is emptied for the second. Comparing afterwards without this copy would
            // compare the second path with itself.
            QHash<QString, std::optional<SupportSenderIdentityCacheEntry>> mergedCache;
            for (const QString &id : ids) mergedCache.insert(id, SupportSenderIdentityCache::instance().entry(id));
            const QList<SupportInboxConversation> merged = [&rows] {
                QList<SupportInboxConversation> records;
                // The reader that takes the members written over a row, each looked up by its key.
                for (const Json &merged : rows) records.append(SupportInboxConversation::fromRow(SupportInboxRow(json::View(merged))));
                return records;
            }();

            // Read once, straight into the records.
            SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
            const json::DocumentResult pageDocument = json::readDocument(page);
            QVERIFY(pageDocument);
            support_inbox_page::Page read;
            read.rows = support_inbox_page::readRows(pageDocument.document->root(), std::size_t(merged.size()),
                                                     QStringLiteral("support_inbox_window_keyset_v3"));
            support_inbox_page::applyProfileIdentities(read.rows, support_inbox_page::collectProfileCandidates(read.rows, force),
                                                       found, avatars);
            support_inbox_page::applySenderIdentities(read.rows, support_inbox_page::collectSenderCandidates(read.rows),
                                                      senderDocument.document->root(), read.recordOf);
            // Makes all records in one call, where the previous test takes them one by one with
            // fromRead. Redirecting repeated ids through recordOf is left to this call.
            const SupportInboxRemote::Rows direct = SupportInboxRemote::recordsOf(read);

            QCOMPARE(direct.size(), merged.size());
            for (qsizetype i = 0; i < direct.size(); ++i) {
                const QString where = QStringLiteral("row %1, forced %2").arg(i).arg(force);
                // The names and phones of both sides go into the failure text, since a plain
                // comparison of the fields would not say which one differs.
                QVERIFY2(direct[i].fields() == merged[i].fields(),
                         qPrintable(where + QStringLiteral(": ") + direct[i].displayName() + QStringLiteral(" / ") +
                                    merged[i].displayName() + QStringLiteral(", ") + direct[i].phone().value_or(QString()) +
                                    QStringLiteral(" / ") + merged[i].phone().value_or(QString())));
                QCOMPARE(direct[i].inboxDeliveryReceipt(), merged[i].inboxDeliveryReceipt());
            }
            for (const QString &id : ids) {
                const auto entry = SupportSenderIdentityCache::instance().entry(id);
                const auto expected = mergedCache.value(id);
                // Checks presence before content. An id that neither path cached is a match, and
                // one cached by a single path fails here, before anything is dereferenced.
                QCOMPARE(bool(entry), bool(expected));
                // Only the identity is compared; the source stored with the entry is not.
                if (entry) QVERIFY2(entry->identity == expected->identity, qPrintable(id));
            }
            // Empties the cache for the second round and, after the last one, for the next data
            // row or test.
            SupportSenderIdentityCache::instance() = SupportSenderIdentityCache();
        }
    }

    // Two kinds of evidence make an error retryable: its code, or a phrase in one of its texts.
    // The code "XX000" is used where the phrase alone has to decide.
    void retryableErrors_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("retryable");
        // The code is matched without regard to case, and the third row shows the same for the
        // phrase "schema cache" in the details.
        QTest::newRow("schema cache loading") << "pgrst002" << "" << "" << "" << true;
        QTest::newRow("recovery") << "57P03" << "" << "" << "" << true;
        QTest::newRow("schema cache in details") << "XX000" << "" << "Reloading SCHEMA CACHE" << "" << true;
        QTest::newRow("recovery mode in hint") << "XX000" << "" << "" << "in recovery mode" << true;
        QTest::newRow("timeout in message") << "XX000" << "statement timeout" << "" << "" << true;
        // The counterpart of the row above. The word "timeout" counts in the message but not in
        // the hint, where it may merely be advice on a setting, while "recovery mode" does count
        // in the hint.
        QTest::newRow("timeout in hint only") << "XX000" << "" << "" << "raise the timeout" << false;
        QTest::newRow("permission") << "42501" << "permission denied" << "" << "" << false;
    }

    void retryableErrors() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, details);
        QFETCH(QString, hint);
        QFETCH(bool, retryable);
        // The status is 503 in every row, including those expected not to be retried. The decision
        // therefore cannot rest on the HTTP status alone.
        const auto error = std::make_exception_ptr(supabase::PostgrestException(code, message, details, hint, 503));
        QCOMPARE(sender::isRetryableSenderIdentityError(error), retryable);
        // A timeout on the client's side is recognised by its exception type; neither its text "x"
        // nor any code could give it away.
        QVERIFY(sender::isRetryableSenderIdentityError(std::make_exception_ptr(TimeoutError(QStringLiteral("x"), 1))));
    }

    // The single read before a send: retried once at once after a retryable error; a
    // non-retryable error is thrown; no row means an unknown sender, answered and cached as none.
    void singleReadBeforeASend() {
        // Counts the calls across the handlers, which capture it by reference. It therefore has to
        // outlive their use by the server within this test.
        int calls = 0;
        _fx.server->onRpc(QStringLiteral("support_sender_identity_by_conversation_ids_v1"),
                          [&calls](const standin::Request &) {
                              // The first call fails with a code the predicate accepts and later
                              // ones succeed, so a single retry is enough for the read to return
                              // an identity.
                              if (++calls == 1)
                                  return standin::Response::postgrestError(503, QStringLiteral("PGRST002"),
                                                                           QStringLiteral("Could not query the database for the schema cache"));
                              return standin::Response::json(Json::array({Json{{"conv_id", "w-1"}, {"sender_profile_code", "qz5"}}}));
                          },
                          QString::fromLatin1(kChat));
        const auto identity = await(sender::fetchSupportConversationSenderIdentity(_fx.client.get(), QStringLiteral("w-1"), seconds(1)));
        // Exactly two calls: the failed one and its retry.
        QCOMPARE(calls, 2);
        // The backend's lower-case "qz5" is read as "WA5", so the spelling of the prefix does not
        // depend on case either.
        QCOMPARE(identity->effectiveProfileCode(QStringLiteral("whatsapp")), std::optional<QString>(QStringLiteral("WA5")));
        // Entries from this single read carry a different source from those filled by a page,
        // which are marked "support_inbox_remote".
        QCOMPARE(SupportSenderIdentityCache::instance().entry(QStringLiteral("w-1"))->source,
                 QStringLiteral("support_sender_identity_rpc"));

        // Replaces the previous handler for the same function. This one fails every time, so a
        // wrongly repeated read would show in the count.
        _fx.server->onRpc(QStringLiteral("support_sender_identity_by_conversation_ids_v1"),
                          [&calls](const standin::Request &) {
                              ++calls;
                              return standin::Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
                          },
                          QString::fromLatin1(kChat));
        calls = 0;
        // The exception has to come out of the await itself, with the backend's own type
        // preserved, so that a caller can tell a refusal from an unknown sender.
        QVERIFY_THROWS_EXCEPTION(supabase::PostgrestException,
                                 await(sender::fetchSupportConversationSenderIdentity(_fx.client.get(), QStringLiteral("w-9"), seconds(1))));
        // One call only: a permission error would give the same answer again, so no retry is made.
        QCOMPARE(calls, 1);
        // Against the same failing server, the refreshing variant gives no identity instead of
        // throwing. A caller that must carry on regardless can use it, but cannot tell an error
        // from a missing sender.
        QVERIFY(!await(sender::tryRefreshSupportConversationSenderIdentity(_fx.client.get(), QStringLiteral("w-9"),
                                                                           QStringLiteral("outbox_worker_send"), seconds(1))));

        _fx.server->onRpc(QStringLiteral("support_sender_identity_by_conversation_ids_v1"),
                          [](const standin::Request &) { return standin::Response::json(Json::array()); },
                          QString::fromLatin1(kChat));
        // An empty answer is a valid result and not an error: the await returns normally, with no
        // identity in it.
        QVERIFY(!await(sender::fetchSupportConversationSenderIdentity(_fx.client.get(), QStringLiteral("w-7"), seconds(1))));
        QVERIFY(!SupportSenderIdentityCache::instance().entry(QStringLiteral("w-7")));
    }

    // A prefetch reads again only once the cached routing entry is as old as the freshness (900 s).
    void prefetchFreshness() {
        // Fills the cache at the clock's noon, which is the age zero that the following steps
        // count from.
        QVERIFY(await(sender::fetchSupportConversationSenderIdentity(_fx.client.get(), QStringLiteral("w-1"), seconds(1))));
        QCOMPARE(_fx.calls("support_sender_identity_by_conversation_ids_v1").size(), 1);
        // At 899 s the entry is one second short of the limit, so the prefetch is served from the
        // cache and the call count stays at one.
        _fx.clock.advance(seconds(899));
        await(sender::prefetchSupportConversationSenderIdentity(_fx.client.get(), QStringLiteral("w-1"), seconds(1)));
        QCOMPARE(_fx.calls("support_sender_identity_by_conversation_ids_v1").size(), 1);
        // Brings the age to exactly 900 s. The limit itself already counts as stale, so the second
        // call is made here and not a second later.
        _fx.clock.advance(seconds(1));
        await(sender::prefetchSupportConversationSenderIdentity(_fx.client.get(), QStringLiteral("w-1"), seconds(1)));
        QCOMPARE(_fx.calls("support_sender_identity_by_conversation_ids_v1").size(), 2);
    }

    void whichRowsNeedTheProfile_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("needs");
        // The reference row, with every field the check looks at filled in. The later cases are
        // made by changing one thing in it, so each isolates a single reason to hydrate.
        const QByteArray complete = R"({"channel":"whatsapp","external_contact_id":"x","phone":"+237 6 70 00 00 01",
            "is_member_resolved":true,"profile_kind":"member","member_display_name":"Jean Mbarga",
            "computed_display_name":"Jean Mbarga","raw_whatsapp_display_name":"Jean","contact_age_label":"Client",
            "display_name":"Jean Mbarga"})";
        QTest::newRow("complete member") << complete << false;
        QTest::newRow("not a profile channel") << QByteArray(R"({"channel":"visitor","external_contact_id":"x"})") << false;
        // With neither a contact id nor a phone there is nothing to look a profile up by, so the
        // row is not a candidate however incomplete it is.
        QTest::newRow("no id and no phone") << QByteArray(R"({"channel":"whatsapp"})") << false;
        QTest::newRow("unknown contact") << QByteArray(R"({"channel":"whatsapp","phone":"+237670000001"})") << true;
        QByteArray withMember = complete;
        // The needle starts with the opening quote and ends with the brace, so it matches just the
        // last field. The computed and member names end in the same text but are left alone. The
        // added member id calls for an avatar that the row does not have.
        withMember.replace("\"display_name\":\"Jean Mbarga\"}", "\"display_name\":\"Jean Mbarga\",\"linked_member_id\":\"m\"}");
        QTest::newRow("member without avatar") << withMember << true;
        QByteArray placeholder = complete;
        // A name that is filled in but is the placeholder "contact inconnu" counts as missing, so
        // the row is read again.
        placeholder.replace("\"display_name\":\"Jean Mbarga\"}", "\"display_name\":\"contact inconnu\"}");
        QTest::newRow("placeholder name") << placeholder << true;
        QByteArray noAge = complete;
        // Removing the age label alone is enough to need the profile, even though all the names
        // are present.
        noAge.replace("\"contact_age_label\":\"Client\",", "");
        QTest::newRow("no age label") << noAge << true;
    }

    void whichRowsNeedTheProfile() {
        QFETCH(QByteArray, row);
        QFETCH(bool, needs);
        QCOMPARE(profile::needsProfileIdentityHydration(json::readOrThrow(row)), needs);
    }

    // A phone's look-up key is its normalised form without the "+", whatever form it came in.
    void phoneLookupKeys() {
        // Blanks, brackets and dashes are dropped, so "(+237) 677-44" becomes "23767744". A
        // leading "00" is kept and not read as a plus sign. A masked number keeps its stars and
        // blanks and loses only the plus, and a text without digits gives an empty key.
        for (const auto &[phone, key] :
             {std::pair{"+237677445566", "237677445566"}, std::pair{"237677445566", "237677445566"},
              std::pair{" +237677445566 ", "237677445566"}, std::pair{"+237 6 77 44 55 66", "237677445566"},
              std::pair{"00237677445566", "00237677445566"}, std::pair{"(+237) 677-44", "23767744"},
              std::pair{"+237 6** ** 66", "237 6** ** 66"}, std::pair{"+", ""}, std::pair{"  ", ""},
              std::pair{"++237", "237"}, std::pair{"abc", ""}}) {
            const QString text = QString::fromUtf8(phone);
            QCOMPARE(support_inbox_page::phoneLookupKey(text), QString::fromUtf8(key));
        }
    }

    // 95 contact ids and 10 phones: three lookups of 40+10, 40+0 and 15+0.
    void lookupChunks() {
        // Records the size of both lists per call, in call order, so the test can check how the
        // batch was divided and not just how many calls there were.
        QList<QPair<int, int>> sizes;
        _fx.server->onRpc(QStringLiteral("support_external_contact_profile_lookup_v1"),
                          [&sizes](const standin::Request &request) {
                              const Json body = request.json().value_or(Json());
                              sizes.append({int(body["p_external_contact_ids"].size()), int(body["p_phone_norms"].size())});
                              // Answers with no profile, so the rows should come back unchanged
                              // and the test is left with the chunking alone.
                              return standin::Response::json(Json::array());
                          },
                          QString::fromLatin1(kChat));
        std::vector<Json> rows;
        // The first ten rows also get a phone, each a different number, for example
        // "+237670000003" for i = 3, so that removing duplicates does not shorten either list.
        for (int i = 0; i < 95; ++i) {
            Json row{{"channel", "whatsapp"}, {"external_contact_id", QStringLiteral("x-%1").arg(i)}};
            if (i < 10) row["phone"] = QStringLiteral("+23767000%1").arg(i, 4, 10, QLatin1Char('0'));
            rows.push_back(row);
        }
        profile::HydrationStats stats;
        const std::vector<Json> out = await(support_inbox_page::hydrateProfileRows(_fx.client.get(), rows, false, &stats));
        // Both lists are cut in slices of 40 that share a call by position. The 95 ids need three
        // calls, and the ten phones fit into the first, so the later calls go out with an empty
        // phone list.
        QCOMPARE(sizes, (QList<QPair<int, int>>{{40, 10}, {40, 0}, {15, 0}}));
        QCOMPARE(stats.lookupCalls, 3);
        QVERIFY(out == rows);
    }

    // Rank ties keep the first answer; a strictly higher phone match beats the id match; a
    // resolved member's name replaces the row's, an unknown contact's only a placeholder; a
    // failing avatar read leaves avatars out and still hydrates names.
    void profilesAreMergedByRank() {
        // Answers carry either a contact id or a phone, and "r2" matches one of each. Its two
        // answers compete by rank, while the two for "x-1" tie.
        _fx.server->onRpc(QStringLiteral("support_external_contact_profile_lookup_v1"),
                          [](const standin::Request &) {
                              return profilesAnswer(identityJson(R"([
                                {"external_contact_id":"x-1","computed_display_name":"Premier","profile_kind":"unknown_whatsapp"},
                                {"external_contact_id":"x-1","computed_display_name":"Second","profile_kind":"unknown_whatsapp"},
                                {"external_contact_id":"x-2","computed_display_name":"Par id"},
                                {"phone_norm":"237670000002","is_member_resolved":true,"profile_kind":"member",
                                 "member_display_name":"Aïcha Bello","linked_member_id":"9e0c5d2a-0000-4000-8000-000000000001"},
                                {"external_contact_id":"x-3","unknown_contact_display_name":"Paul","profile_kind":"unknown_whatsapp"},
                                {"external_contact_id":"x-4","unknown_contact_display_name":"Paul","profile_kind":"unknown_whatsapp"}
                              ])"));
                          },
                          QString::fromLatin1(kChat));
        _fx.server->setTable(QStringLiteral("members"),
                             Json::array({Json{{"id", kMember}, {"avatar_url", "https://cdn.example/a.png"}}}));
        // "r3" already has a proper name and "r4" only the placeholder, with the same kind of
        // answer for both. "r3" also keeps its metadata under meta.
        std::vector<Json> rows = {
            identityJson(R"({"conv_id":"r1","channel":"whatsapp","external_contact_id":"x-1","display_name":"Client 1"})"),
            identityJson(R"({"conv_id":"r2","channel":"whatsapp","external_contact_id":"x-2","phone":"+237670000002","display_name":"Client 2"})"),
            identityJson(R"({"conv_id":"r3","channel":"whatsapp","external_contact_id":"x-3","display_name":"Marie Claire",
                "unknown_contact_display_name":"Marie Claire","meta":{"note":"vip"}})"),
            identityJson(R"({"conv_id":"r4","channel":"whatsapp","external_contact_id":"x-4","display_name":"contact inconnu"})"),
            identityJson(R"({"conv_id":"r5","channel":"visitor","external_contact_id":"x-1","display_name":"Visiteur"})")};
        // Forced, so that rows are looked up without regard to whether they seem complete. The
        // input is reused for the second pass further down.
        std::vector<Json> out = await(support_inbox_page::hydrateProfileRows(_fx.client.get(), rows, true));
        // The two answers for "x-1" have the same fields and so the same rank. A later answer has
        // to be strictly better to replace an earlier one, so "Premier" stays.
        QCOMPARE(textOf(out[0], "computed_display_name"), QStringLiteral("Premier"));
        // By the weights tested below, "Par id" has only a computed name and ranks 8. The answer
        // found by phone is a resolved member with a name and a linked id and ranks 240, so it
        // wins over the id match.
        QCOMPARE(textOf(out[1], "member_display_name"), QStringLiteral("Aïcha Bello"));
        QCOMPARE(textOf(out[1], "display_name"), QStringLiteral("Aïcha Bello"));
        QCOMPARE(textOf(out[1], "avatar_url"), QStringLiteral("https://cdn.example/a.png"));
        // The avatar is written to the row and, under a camel-case key, also into the conversation
        // metadata, so both places have to be kept in step.
        QCOMPARE(textOf(out[1]["conversation_metadata"], "memberAvatarUrl"), QStringLiteral("https://cdn.example/a.png"));
        QCOMPARE(textOf(out[2], "display_name"), QStringLiteral("Marie Claire"));
        // The metadata found under meta is carried into conversation_metadata and the original key
        // is left in place, so the note can be read from both.
        QCOMPARE(textOf(out[2]["conversation_metadata"], "note"), QStringLiteral("vip"));
        QCOMPARE(textOf(out[2]["meta"], "note"), QStringLiteral("vip"));
        QCOMPARE(textOf(out[3], "display_name"), QStringLiteral("Paul"));
        SAME_JSON(out[3]["profile_identity_enriched"], Json(true));
        SAME_JSON(out[4], rows[4]); // "visitor" is no profile channel, even forced

        // The avatar read fails: names still come, avatars stay out.
        _fx.server->onTable(QStringLiteral("members"),
                            [](const standin::Request &) {
                                return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
                            });
        // Starts again from `rows` and not from `out`, whose rows already hold an avatar from the
        // first pass and would make the last check meaningless.
        out = await(support_inbox_page::hydrateProfileRows(_fx.client.get(), rows, true));
        QCOMPARE(textOf(out[1], "display_name"), QStringLiteral("Aïcha Bello"));
        QVERIFY(!out[1].contains("avatar_url"));
    }

    // A profile's rank counts only the fields that hold a clean text: blank, "null" in any case
    // and blanks of other scripts count as none; numbers and flags count; the kind "member" is
    // read trimmed and in any case.
    void profileRankCountsOnlyCleanTexts() {
        const struct {
            const char *profile;
            int rank;
        } cases[] = {
            {R"({})", 0},
            {R"({"linked_member_id":"9e0c5d2a-0000-4000-8000-000000000001"})", 40},
            {R"({"linked_member_id":"  "})", 0},
            {R"({"linked_member_id":" NuLl "})", 0},
            {R"({"linked_member_id":"nulls"})", 40},
            {R"({"linked_member_id":"\u00a0\u2003"})", 0},
            {R"({"linked_member_id":"\u00a0é"})", 40},
            {R"({"linked_member_id":null})", 0},
            {R"({"linked_member_id":7})", 40},
            {R"({"computed_display_name":false})", 8},
            {R"({"unknown_contact_display_name":"\tPaul\n"})", 4},
            {R"({"profile_kind":" MEMBER "})", 80},
            {R"({"profile_kind":"members"})", 0},
            {R"({"profile_kind":"\u00a0member"})", 80},
            {R"({"is_member_resolved":true,"profile_kind":"member","member_display_name":"Aïcha Bello",
                "computed_display_name":"A","unknown_contact_display_name":"B","linked_member_id":"m"})",
             252},
        };
        // The JSON behind the view is a temporary that lives until the end of the full expression,
        // so the rank has to be computed within it. On failure the profile's own text is printed.
        for (const auto &c : cases)
            QVERIFY2(profile::profileIdentityRank(json::View(identityJson(c.profile))) == c.rank, c.profile);
    }

    // Member ids that are no UUID never reach the in-list; the others are read in slices of 80.
    void avatarReadsCheckTheirIds() {
        // The first entry is no UUID and has to be dropped. The second is a valid id with a
        // leading blank, which has to be trimmed before it is compared or sent.
        QStringList ids{QStringLiteral("1) or true"), QStringLiteral(" ") + QString::fromLatin1(kMember)};
        // Generates 85 ids, and the one for i = 1 equals the member id above once that is trimmed.
        // The 86 valid entries therefore hold 85 distinct ids.
        for (int i = 0; i < 85; ++i) ids.append(QStringLiteral("9e0c5d2a-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        _fx.server->setTable(QStringLiteral("members"),
                             Json::array({Json{{"id", kMember}, {"avatar_url", "https://cdn.example/a.png"}}}));
        profile::HydrationStats stats;
        const QHash<QString, QString> avatars = await(profile::fetchMemberAvatarUrls(_fx.client.get(), ids, &stats));
        QCOMPARE(stats.avatarCalls, 2); // 85 distinct ids: 80, then 5
        // The result is keyed by the trimmed id, so it is found although the list had it with a
        // blank in front.
        QCOMPARE(avatars.value(QString::fromLatin1(kMember)), QStringLiteral("https://cdn.example/a.png"));
        const QList<standin::Request> reads = _fx.server->requestsTo(QStringLiteral("/rest/v1/members"));
        QCOMPARE(reads.size(), 2);
        // Looks at the filter as it reached the server. The dropped entry would have ended the
        // list early and added a condition of its own to the query.
        for (const standin::Request &read : reads) QVERIFY(!read.queryValue(QStringLiteral("id")).contains(QLatin1String("or true")));
    }
};

// Adds the class to the test registry. The moc output is included after it because a Q_OBJECT
// class defined in a .cpp file needs its generated code in the same translation unit, below the
// class definition.
KAVELIN_TEST(IdentityHydrationTest)
#include "identity_hydration_test.moc"
