/*
 * Exercises the search entries that TeamInboxLocalSearch keeps for a list query: what one entry
 * holds, where index, upsert and remove leave it in the list, and what text ends up in the store.
 * A test builds a Fixture, feeds rows through the search or plants a raw payload with store6, then
 * reads back through readEntries or straight from the inner store. Several tests rebuild the text
 * by dumping the entries just read and compare it with the stored text, so a write that patches or
 * extends the old text has to match a full rewrite. The order of writes matters within a test,
 * because each one starts from the list the previous one left.
 */
#include "support/test_registry.h"
#include "support/async_test.h"

#include "cache/memory_cache_store.h"
#include "counting_cache_store.h"
#include "team_inbox_cache/team_inbox_local_search.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "inbox_search/kavelin_search_normalization.h"
#include "runtime/clock/fake_clock.h"

#include <QTest>
#include <functional>
#include <optional>

using namespace kavelin::cache;
using namespace kavelin::message;

namespace searchtest {

// The parse result is dereferenced unchecked, so the literal must be valid ISO 8601.
Instant at(const char *iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }

// The fields are fixed, so separate fixtures get equal search keys; what keeps their lists apart
// is that each fixture has its own store.
TeamInboxQueryState query() {
    TeamInboxQueryState::Fields f;
    f.actorKey = QStringLiteral("uid:u1|role:agent");
    f.status = QStringLiteral("open");
    f.datePreset = QStringLiteral("last_2h");
    f.anchor = at("2026-12-16T10:00:00Z");
    return TeamInboxQueryState(f);
}

// A null name is replaced by "Client " plus the id, while an empty or blank name that isn't null
// is kept as given. Passing {} therefore asks for the default name and lets a caller reach the
// last text.
InboxConversationLocal row(const QString &id, const QString &name = {}, const QString &last = QStringLiteral("Bonjour")) {
    InboxConversationLocalFields f;
    f.id = id;
    f.source = QStringLiteral("teamSupport");
    f.channel = QStringLiteral("whatsapp");
    f.displayName = name.isNull() ? QStringLiteral("Client ") + id : name;
    f.conversationStatus = QStringLiteral("open");
    f.lastText = last;
    f.lastTime = at("2026-12-16T09:00:00Z");
    f.updateTime = f.lastTime;
    return InboxConversationLocal(f);
}

using teamcachetest::CountingStore;

// Members are initialised in declaration order, so clock has to stay above store, and store above
// search, because each is handed to the next one's constructor.
struct Fixture {
    FakeClock clock;
    CountingStore store{clock};
    TeamInboxLocalSearch search{store};
    TeamInboxQueryState q = query();

    // Gives the ids in list order, one per entry read, so a comparison checks both which entries
    // exist and where they stand.
    QStringList ids() {
        QStringList found;
        for (const Json &entry : await(search.readEntries(q.searchKey()))) found << json::string(json::member(entry, "id"));
        return found;
    }
    // Stops at the first entry with this id and reads last_text from its data object, which is the
    // stored conversation, not from the normalised blob.
    QString lastOf(const QString &id) {
        for (const Json &entry : await(search.readEntries(q.searchKey())))
            if (json::string(json::member(entry, "id")) == id) return json::string(json::member(json::member(entry, "data"), "last_text"));
        return {};
    }
    // Goes to the inner store under the search's own namespace and key, so a test can plant
    // elements and versions of its choice. The next search call finds them as the existing list.
    void store6(const QByteArray &payload, int version = 6) {
        await(store.inner.write(CacheKey(QStringLiteral("team_inbox_search"), q.searchKey()),
                                CacheEntry{QString::fromUtf8(payload), std::nullopt, version}));
    }
};

} // namespace searchtest

// The search entries of a list query: what an entry holds, and the order rules of its three writes.
class LocalSearchTest final : public QObject {
    Q_OBJECT
private slots:
    void anEntryHoldsTheNormalisedTextsAndDigits() {
        InboxConversationLocalFields f = searchtest::row(QStringLiteral("c-42")).fields();
        // A blank name must add nothing to the blob. If its three spaces were joined in as they
        // are, the checks below for a leading blank and for double blanks would fail.
        f.displayName = QStringLiteral("   ");
        f.phone = QStringLiteral("+237 690 12 34 56");
        f.phoneNorm = QStringLiteral("+237690123456");
        // The digits 7781 are searchable through the blob, but they must not turn up in
        // invoice_digits, which is expected to hold the phone's digits and the 42 of the id.
        f.lastText = QStringLiteral("Ma FACTURE n° 7781");
        const auto entry = TeamInboxLocalSearch::toEntry(InboxConversationLocal(f));
        // QVERIFY leaves the test on failure, which keeps the dereferences below from touching an
        // empty optional.
        QVERIFY(entry);
        QStringList keys;
        for (auto it = entry->begin(); it != entry->end(); ++it) keys << QString::fromStdString(it.key());
        // Compared in iteration order, not as a set: the tests that compare stored text depend on
        // the keys keeping this order.
        QCOMPARE(keys, (QStringList{"id", "blob", "digits", "phone_digits", "invoice_digits", "data"}));
        // Both phone fields reduce to the same twelve digits, and the result lists them once.
        QCOMPARE(json::string((*entry)["digits"]), QStringLiteral("237690123456"));
        QCOMPARE(json::string((*entry)["phone_digits"]), QStringLiteral("237690123456"));
        const QString blob = json::string((*entry)["blob"]);
        QVERIFY(!blob.startsWith(QLatin1Char(' ')));
        QVERIFY(!blob.contains(QStringLiteral("  ")));
        QVERIFY(blob.contains(normalizeKavelinSearchText(QStringLiteral("+237 690 12 34 56"))));
        QVERIFY(blob.contains(normalizeKavelinSearchText(QStringLiteral("Ma FACTURE n° 7781"))));
        QVERIFY(blob.endsWith(normalizeKavelinSearchText(QStringLiteral("c-42"))));
        // References: phone_norm's digits, then the id's.
        QCOMPARE(json::string((*entry)["invoice_digits"]), QStringLiteral("237690123456 42"));
        QCOMPARE(json::string(json::member((*entry)["data"], "conversation_id")), QStringLiteral("c-42"));
        // A row without an id has no entry.
        QVERIFY(!TeamInboxLocalSearch::toEntry(searchtest::row(QString(QStringLiteral(" ")))));
    }

    // A payload handed in stands for rows with the fields it was made of: a copy of those fields
    // takes it, a row of the same id with other fields builds its own entry.
    void aHandedPayloadStandsForRowsOfItsFields() {
        searchtest::Fixture fx;
        const InboxConversationLocal a = searchtest::row(QStringLiteral("A"));
        const InboxConversationLocal b = searchtest::row(QStringLiteral("B"), {}, QStringLiteral("plus récent"));
        const InboxConversationLocal staleB = searchtest::row(QStringLiteral("B"), {}, QStringLiteral("ancien"));
        Json madeA = TeamInboxWindowCache::serializeConversation(a);
        // The row itself says "Bonjour", so reading "du cache" back proves that the entry was made
        // from the handed payload and not serialised again from the row.
        madeA["last_text"] = "du cache";
        TeamInboxRowPayloads payloads;
        payloads.push_back({a, a.inboxDeliveryReceipt(), madeA});
        // This payload has the id of b but the older text "ancien". Matching by id alone would
        // store it, and lastOf("B") would then give the stale text.
        payloads.push_back({staleB, staleB.inboxDeliveryReceipt(), TeamInboxWindowCache::serializeConversation(staleB)});
        // Built anew from the fields, so the match with a's payload has to come from equal content
        // and not from being the same object.
        const InboxConversationLocal copyOfA(a.fields());
        await(fx.search.index(fx.q, {copyOfA, b}, std::move(payloads)));
        QCOMPARE(fx.lastOf(QStringLiteral("A")), QStringLiteral("du cache"));
        QCOMPARE(fx.lastOf(QStringLiteral("B")), QStringLiteral("plus récent"));
    }

    void indexMergesInPlaceAndAppendsNewIds() {
        searchtest::Fixture fx;
        // An empty batch must not reach the store, not even to write an empty list.
        await(fx.search.index(fx.q, {}));
        QCOMPARE(fx.store.writes, 0);
        await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("A")), searchtest::row(QStringLiteral("B"))}));
        // With A, B stored, B is known and C is new: B takes the new text in second place and C
        // goes to the end, giving A, B, C.
        await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("B"), {}, QStringLiteral("nouveau")), searchtest::row(QStringLiteral("C"))}));
        QCOMPARE(fx.ids(), (QStringList{"A", "B", "C"}));
        QCOMPARE(fx.lastOf(QStringLiteral("B")), QStringLiteral("nouveau"));
        // Two rows of one id: the later wins, at the first one's place.
        searchtest::Fixture twice;
        await(twice.search.index(twice.q, {searchtest::row(QStringLiteral("X"), {}, QStringLiteral("un")), searchtest::row(QStringLiteral("Y")),
                                           searchtest::row(QStringLiteral("X"), {}, QStringLiteral("deux"))}));
        QCOMPARE(twice.ids(), (QStringList{"X", "Y"}));
        QCOMPARE(twice.lastOf(QStringLiteral("X")), QStringLiteral("deux"));
    }

    void upsertMovesTheEntryLastAndRemoveWritesOnlyWhenShorter() {
        searchtest::Fixture fx;
        await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("A")), searchtest::row(QStringLiteral("B")), searchtest::row(QStringLiteral("C"))}));
        // Unlike index, which replaces a known id where it stands, upsert takes the entry out and
        // puts it last: A, B, C becomes B, C, A.
        await(fx.search.upsert(fx.q, searchtest::row(QStringLiteral("A"), {}, QStringLiteral("relance"))));
        QCOMPARE(fx.ids(), (QStringList{"B", "C", "A"}));
        QCOMPARE(fx.lastOf(QStringLiteral("A")), QStringLiteral("relance"));
        // Taken after the earlier writes, so the checks measure the removals alone: none for the
        // unknown id Z, exactly one for C.
        const int before = fx.store.writes;
        await(fx.search.remove(fx.q, QStringLiteral("Z")));
        QCOMPARE(fx.store.writes, before);
        await(fx.search.remove(fx.q, QStringLiteral("C")));
        QCOMPARE(fx.store.writes, before + 1);
        QCOMPARE(fx.ids(), (QStringList{"B", "A"}));
        // A stored element that is no object goes with any removal.
        fx.store6(R"({"items":[{"id":"B"},7,{"id":"A"}]})");
        // Z matches no entry, yet the list read afterwards must be B and A without the 7 between
        // them.
        await(fx.search.remove(fx.q, QStringLiteral("Z")));
        QCOMPARE(fx.ids(), (QStringList{"B", "A"}));
        QCOMPARE(await(fx.search.readEntries(fx.q.searchKey())).size(), size_t(2));
    }

    // Each write stores the JSON text of the whole list, whatever the list held before (ids
    // repeated, elements without an id or no object) and however many writes came before.
    void everyWriteStoresTheWholeListsText() {
        searchtest::Fixture fx;
        // Gives the raw bytes as the store holds them, or an empty array when there is no entry,
        // without any help from the search's own reading.
        const auto stored = [&fx]() {
            const auto entry = await(fx.store.inner.read(CacheKey(QStringLiteral("team_inbox_search"), fx.q.searchKey())));
            return entry ? entry->payload.toUtf8() : QByteArray();
        };
        // Builds the expected text the plain way: the entries read back, put under "items" and
        // dumped in one go.
        const auto listText = [&fx]() {
            Json payload = Json::object();
            payload["items"] = await(fx.search.readEntries(fx.q.searchKey()));
            return json::dump(payload);
        };
        // B stands here twice with different n, next to a number and an object without an id.
        // Indexing C has to leave B, A, C: the repeated id merges at its first place, and the two
        // elements without a usable id drop out.
        fx.store6(R"({"items":[{"id":"B","n":1},7,{"id":"A"},{"x":1},{"id":"B","n":2}]})");
        await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("C"))}));
        QCOMPARE(fx.ids(), (QStringList{"B", "A", "C"}));
        // The first B had n 1 and the second n 2, so a 2 at index 0 shows the later value sitting
        // in the earlier place.
        QVERIFY(json::member(await(fx.search.readEntries(fx.q.searchKey()))[0], "n") == Json(2));
        QCOMPARE(stored(), listText());
        // The accented text takes five QString units but eight UTF-8 bytes, so replacing A in
        // place must not mix the two lengths. The list is now B, A, C, D.
        await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("A"), {}, QStringLiteral("é à ü")), searchtest::row(QStringLiteral("D"))}));
        QCOMPARE(stored(), listText());
        QCOMPARE(fx.lastOf(QStringLiteral("A")), QStringLiteral("é à ü"));
        // Moves B behind D, giving A, C, D, B. Removing C and appending E then leaves A, D, B, E,
        // the order checked below.
        await(fx.search.upsert(fx.q, searchtest::row(QStringLiteral("B"), {}, QStringLiteral("relance"))));
        await(fx.search.remove(fx.q, QStringLiteral("C")));
        await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("E"))}));
        QCOMPARE(fx.ids(), (QStringList{"A", "D", "B", "E"}));
        QCOMPARE(stored(), listText());
        // A purge between two writes: the next write starts from what the store holds.
        await(fx.store.inner.remove(CacheKey(QStringLiteral("team_inbox_search"), fx.q.searchKey())));
        // The entry was removed behind the search object's back. If the object went on from a text
        // it remembered, the older ids would return; F alone shows that it did not.
        await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("F"))}));
        QCOMPARE(fx.ids(), QStringList{"F"});
        QCOMPARE(stored(), listText());
    }

    // A list written page after page, in place and by appending, holds the very text one write
    // of the same rows in one batch gives, and what reading it back gives.
    void pagesOfNewIdsStoreTheTextOfOneWrite() {
        // Takes four indexed batches, while whole gets the same rows in a single one. Both must
        // end with identical text.
        searchtest::Fixture paged;
        searchtest::Fixture whole;
        const auto stored = [](searchtest::Fixture &fx) {
            const auto entry = await(fx.store.inner.read(CacheKey(QStringLiteral("team_inbox_search"), fx.q.searchKey())));
            return entry ? entry->payload : QString();
        };
        const auto listText = [](searchtest::Fixture &fx) {
            Json payload = Json::object();
            payload["items"] = await(fx.search.readEntries(fx.q.searchKey()));
            return QString::fromUtf8(json::dump(payload));
        };
        QList<InboxConversationLocal> all;
        for (int page = 0; page < 4; ++page) {
            QList<InboxConversationLocal> rows;
            for (int i = 0; i < 3; ++i) rows << searchtest::row(QStringLiteral("p%1-%2").arg(page).arg(i), {}, QStringLiteral("n° %1 « é »").arg(i));
            // The third page also brings a newer copy of a row already listed.
            if (page == 2) rows << searchtest::row(QStringLiteral("p0-1"), {}, QStringLiteral("plus récent"));
            // The comparison runs after each page, so a wrong join shows at the page that caused
            // it and not just in the final text.
            await(paged.search.index(paged.q, rows));
            QCOMPARE(stored(paged), listText(paged));
            all << rows;
        }
        // This batch has 13 rows for 12 ids, since p0-1 appears twice. The later copy wins at the
        // first one's place, just as it did when the third page replaced it in the stored list.
        await(whole.search.index(whole.q, all));
        QCOMPARE(stored(paged), stored(whole));
        QCOMPARE(paged.lastOf(QStringLiteral("p0-1")), QStringLiteral("plus récent"));
        // Appending after an upsert and a removal still gives the text of the whole list.
        await(paged.search.upsert(paged.q, searchtest::row(QStringLiteral("p1-0"), {}, QStringLiteral("relance"))));
        // The upsert keeps 12 entries and moves p1-0 last, this removal leaves 11, and the append
        // of p9-0 brings the count back to 12.
        await(paged.search.remove(paged.q, QStringLiteral("p2-2")));
        await(paged.search.index(paged.q, {searchtest::row(QStringLiteral("p9-0"))}));
        QCOMPARE(stored(paged), listText(paged));
        QCOMPARE(paged.ids().size(), 12);
        QCOMPARE(paged.ids().last(), QStringLiteral("p9-0"));
    }

    // A write reuses the last text's buffer when nothing else holds it: a text read before a
    // write stays as it was read, and whatever the step (new ids joined after, a known id replaced, most rows removed), the
    // store holds the text of the whole list.
    void aTextReadBeforeAWriteStaysAsItWas() {
        searchtest::Fixture fx;
        const auto stored = [&fx] {
            const auto entry = await(fx.store.inner.read(CacheKey(QStringLiteral("team_inbox_search"), fx.q.searchKey())));
            return entry ? entry->payload : QString();
        };
        const auto listText = [&fx] {
            Json payload = Json::object();
            payload["items"] = await(fx.search.readEntries(fx.q.searchKey()));
            return QString::fromUtf8(json::dump(payload));
        };
        // Makes ids from the prefix and a running number, so a later call with the same prefix and
        // a smaller count hits the first rows again.
        const auto page = [](const QString &prefix, int count, const QString &last) {
            QList<InboxConversationLocal> rows;
            for (int i = 0; i < count; ++i) rows << searchtest::row(prefix + QString::number(i), {}, last);
            return rows;
        };
        // The steps build on each other: 40 a-rows, 40 b-rows appended, a0 to a4 replaced, the
        // b-rows removed one at a time, a0 and a1 replaced again, c0 appended. That leaves 40 + 1
        // = 41 entries.
        const std::vector<std::function<void()>> steps{
            [&] { await(fx.search.index(fx.q, page(QStringLiteral("a"), 40, QStringLiteral("premier")))); },
            [&] { await(fx.search.index(fx.q, page(QStringLiteral("b"), 40, QStringLiteral("suite")))); },
            [&] { await(fx.search.index(fx.q, page(QStringLiteral("a"), 5, QStringLiteral("plus récent")))); },
            [&] {
                for (int i = 0; i < 40; ++i) await(fx.search.remove(fx.q, QStringLiteral("b%1").arg(i)));
            },
            [&] { await(fx.search.index(fx.q, page(QStringLiteral("a"), 2, QStringLiteral("encore")))); },
            [&] { await(fx.search.index(fx.q, page(QStringLiteral("c"), 1, QStringLiteral("dernier")))); },
        };
        for (std::size_t step = 0; step < steps.size(); ++step) {
            // Every other step, nothing but the store holds the last text while the write runs.
            std::optional<QString> before;
            // Steps 1, 3 and 5 run while this copy shares the stored text, which covers both
            // appends to an existing list and the removals. Steps 2 and 4, the replacements, run
            // without it.
            if (step % 2 == 1) before = stored();
            // Copying the QString itself would share its buffer, so an overwrite in place would
            // change both and the comparison would still pass. Building from pointer and length
            // allocates separate characters.
            const QString kept = before ? QString(before->constData(), before->size()) : QString(); // a copy of its own
            steps[step]();
            if (before) QCOMPARE(*before, kept);
            QCOMPARE(stored(), listText());
        }
        QCOMPARE(fx.ids().size(), 41);
        QCOMPARE(fx.lastOf(QStringLiteral("a1")), QStringLiteral("encore"));
        // a3 was replaced by the third step but lies outside the two rows of the fifth, so it must
        // still have the text from the third.
        QCOMPARE(fx.lastOf(QStringLiteral("a3")), QStringLiteral("plus récent"));
    }

    // The entry made over a payload written as text straight from the row reads the row's own
    // fields; it matches the entry read from the payload's value for every text an entry reads.
    void anEntryFromTheRowsFieldsMatchesTheOneFromItsPayload_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("sender");
        const QString c9 = QStringLiteral("c-9");
        // A null QString in the phone, badge or sender column means that the test leaves that
        // field unset, which differs from a blank text.
        QTest::newRow("plain") << c9 << QStringLiteral("Client A") << QString() << QString() << QString();
        QTest::newRow("phone and badge") << c9 << QStringLiteral("Awa Ndiaye") << QStringLiteral("+237 690 12 34 56")
                                         << QStringLiteral("Agent 7") << QStringLiteral("+237 222 00 11");
        QTest::newRow("blank name") << c9 << QStringLiteral("   ") << QStringLiteral("00 241 0 77 88 99 00") << QString()
                                    << QStringLiteral("N° 5");
        // The badge here is blank but not null, so it is set on the row and both ways of building
        // the entry have to treat the two spaces alike.
        QTest::newRow("accents and signs") << c9 << QStringLiteral("Éloïse Œuvre — ça va ?") << QString() << QStringLiteral("  ")
                                           << QString();
        QTest::newRow("emoji name") << c9 << QStringLiteral("Ama \U0001F600 Kofi") << QString() << QString() << QString();
        // Ids that JSON escapes, or whose UTF-8 conversion changes them.
        QTest::newRow("quoted id") << QStringLiteral("c\"9\\x") << QStringLiteral("Client") << QString() << QString() << QString();
        QTest::newRow("control id") << QStringLiteral("c\t9\u0001") << QStringLiteral("Client") << QString() << QString() << QString();
        // U+1F600 in the row above is the pair D83D DE00. Here D83D stands alone, which has no
        // valid UTF-8 form, so the id read from the payload's text differs from the one in the
        // row.
        QTest::newRow("lone surrogate id") << QString(QStringLiteral("c9") + QChar(0xD83D)) << QStringLiteral("Client") << QString()
                                           << QString() << QString();
    }
    void anEntryFromTheRowsFieldsMatchesTheOneFromItsPayload() {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, phone);
        QFETCH(QString, badge);
        QFETCH(QString, sender);
        InboxConversationLocalFields f = searchtest::row(id).fields();
        f.displayName = name;
        if (!phone.isNull()) f.phone = phone;
        // Derived from the phone so the two agree, as digits behind a plus sign; both stay unset
        // when the column is null.
        if (!phone.isNull()) f.phoneNorm = QStringLiteral("+") + normalizeKavelinPhoneDigits(phone);
        if (!badge.isNull()) f.assignedBadgeText = badge;
        if (!sender.isNull()) f.senderDisplayNumber = sender;
        f.memberDisplayName = QStringLiteral("Membre Zoé");
        f.contactAgeLabel = QStringLiteral("Nouveau");
        f.labelName = QStringLiteral("VIP");
        f.assistantName = QStringLiteral("Aïda");
        f.externalContactId = QStringLiteral("ext-4471");
        const InboxConversationLocal row(f);
        // This is the reference: the entry built from the row by toEntry, without any payload
        // handed in.
        const std::optional<Json> fromValue = TeamInboxLocalSearch::toEntry(row);
        QVERIFY(fromValue);
        searchtest::Fixture fx;
        TeamInboxRowPayloads payloads;
        // The value slot is left null and the payload is given as text in the fourth slot, so
        // index gets no parsed value to take the entry's texts from.
        payloads.push_back({row, row.inboxDeliveryReceipt(), Json(), TeamInboxWindowCache::serializeConversationText(row)});
        await(fx.search.index(fx.q, {row}, std::move(payloads)));
        const Json entries = await(fx.search.readEntries(fx.q.searchKey()));
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(QString::fromUtf8(json::dump(entries[0])), QString::fromUtf8(json::dump(*fromValue)));
        // The stored text is the one the value's dump gives, byte for byte.
        Json whole = Json::object();
        whole["items"] = Json::array({*fromValue});
        // Read raw, because going through readEntries would parse the text and hide a difference
        // in escaping or spacing.
        const auto stored = await(fx.store.inner.read(CacheKey(QStringLiteral("team_inbox_search"), fx.q.searchKey())));
        QVERIFY(stored);
        QCOMPARE(stored->payload, QString::fromUtf8(json::dump(whole)));
    }

    void storedListsOfAnotherVersionOrShapeReadEmpty_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("count");
        // The payload is well formed, so the version alone makes it read as empty.
        QTest::newRow("version 5") << QByteArray(R"({"items":[{"id":"old"}]})") << 5 << 0;
        QTest::newRow("empty payload") << QByteArray() << 6 << 0;
        QTest::newRow("broken") << QByteArray("{not json") << 6 << 0;
        QTest::newRow("items no list") << QByteArray(R"({"items":{"id":"x"}})") << 6 << 0;
        QTest::newRow("no items") << QByteArray(R"({})") << 6 << 0;
        // A list without the "items" wrapper is still accepted, unlike an object whose "items" is
        // not a list.
        QTest::newRow("a bare list") << QByteArray(R"([{"id":"x"}])") << 6 << 1;
        QTest::newRow("version 6") << QByteArray(R"({"items":[{"id":"x"},{"id":"y"}]})") << 6 << 2;
    }
    void storedListsOfAnotherVersionOrShapeReadEmpty() {
        QFETCH(QByteArray, payload);
        QFETCH(int, version);
        QFETCH(int, count);
        searchtest::Fixture fx;
        fx.store6(payload, version);
        QCOMPARE(int(await(fx.search.readEntries(fx.q.searchKey())).size()), count);
        // Applies to the first data row alone. The entry "old" must not be merged into the new
        // list, so N is the single id left.
        if (version == 5) {
            // The next index replaces it with the new entries alone.
            await(fx.search.index(fx.q, {searchtest::row(QStringLiteral("N"))}));
            QCOMPARE(fx.ids(), QStringList{"N"});
        }
    }
};

KAVELIN_TEST(LocalSearchTest)
#include "local_search_test.moc"
