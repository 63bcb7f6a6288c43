/*
 * Drives VoiceDraftStore over an in-memory box store and checks which draft comes back, what is
 * stored and when a draft goes away. A draft lives in the box under its scope, a slash and its id,
 * so tests can also write entries past the store: older formats, corrupt ones, multi-part ones.
 * Time comes from a FakeClock that moves only when a test advances it, which makes the end of the
 * grace period exact. The last tests turn to file names, the download and the marking of drafts
 * whose message was delivered.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "media_fixture.h"
#include "outbox_records/outbox_attachment.h"
#include "outbox_records/outbox_message.h"
#include "voice_playback/voice_draft_store.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/diagnostics/debug_log.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

using namespace kavelin::message;

namespace {

// User id, chat context and conversation id joined by slashes, the shape markVoiceSourcesSent has
// to build for itself in the last test.
const QString kScope = QStringLiteral("user-1/support/conv-1");
// Lower case matters: idFromName turns an upper-case name into this form.
const QString kIdA = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const QString kIdB = QStringLiteral("1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const QString kIdC = QStringLiteral("2a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

// The default bytes need their explicit length of 7: they start with a zero byte, at which a plain
// C string would end and leave the draft empty.
VoiceDraft voiceDraftOf(const QString &id, qint64 updated, QByteArray bytes = QByteArray("\x00\x01\xFFopus", 7),
                 const QString &mime = QStringLiteral("audio/webm"), const QString &stage = QStringLiteral("ready")) {
    return VoiceDraft(id, mime, stage, bytes, 3200, updated);
}

// An exception_ptr shows its text only when rethrown. No error gives an empty text, so a
// comparison with an expected code fails if the call succeeded.
QString draftErrorText(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// The store is declared last, so the clock and the boxes exist before it and outlive it. Its
// opener reads boxes through this, so a Drafts must stay where it was built.
struct Drafts {
    Drafts() : store([this]() { return boxes; }, clock) {}
    // Opens the box by the store's own name, which gives a test the raw entries behind the drafts.
    std::shared_ptr<Box> box() { return boxes->open(QString::fromLatin1(VoiceDraftStore::kBoxName)); }
    FakeClock clock;
    std::shared_ptr<SqliteBoxStore> boxes = SqliteBoxStore::inMemory();
    VoiceDraftStore store;
};

} // namespace

// Voice drafts survive a crash: the newest unsent one comes back, one corrupt entry never hides
// the others, sent ones go away after a grace period.
class VoiceDraftTest final : public QObject {
    Q_OBJECT
private slots:
    void newestUnsentDraftComesBack() {
        Drafts d;
        await(d.store.save(kScope, voiceDraftOf(kIdA, 1000)));
        await(d.store.save(kScope, voiceDraftOf(kIdB, 2000)));
        // This scope ends in conv-10. A lookup for conv-1 that matched keys without the slash
        // after the scope would return this draft, as 9000 is newer than 2000.
        await(d.store.save(kScope + QStringLiteral("0"), voiceDraftOf(kIdC, 9000))); // a conversation id sharing the prefix
        QCOMPARE(await(d.store.latest(kScope)), voiceDraftOf(kIdB, 2000));
        QCOMPARE(await(d.store.latest(kScope + QStringLiteral("0")))->id(), kIdC);
        QVERIFY(!await(d.store.latest(QStringLiteral("user-1/support/conv-2"))));
        // The stored map has exactly the seven keys.
        QStringList keys;
        const Json stored = *d.box()->get(kScope + QLatin1Char('/') + kIdA);
        for (const auto &item : stored.items()) keys << QString::fromStdString(item.key());
        // The order counts as well as the names, since the lists are compared element by element.
        QCOMPARE(keys, QStringList({"id", "bytes", "mime", "duration", "updated", "stage", "parts"}));
        QVERIFY(stored["bytes"] == Json(QByteArray("\x00\x01\xFFopus", 7).toBase64().toStdString()));
    }

    // A long note (20 MB, some 21 minutes of M4A) comes back whole, and a draft an earlier
    // version wrote, its bytes as a list of numbers, still reads.
    void longAndEarlierDraftsComeBack() {
        Drafts d;
        QByteArray note(20'000'000, Qt::Uninitialized);
        // 131 is odd, so each run of 256 positions holds every byte value once: 0, 131, 6 (262 -
        // 256), 137 and so on. Zeros and bytes above 127 are thus covered throughout.
        for (qsizetype i = 0; i < note.size(); ++i) note[i] = char((i * 131) & 0xFF);
        await(d.store.save(kScope, voiceDraftOf(kIdA, 1000, note, QStringLiteral("audio/m4a"))));
        const std::optional<VoiceDraft> restored = await(d.store.latest(kScope));
        QVERIFY(restored);
        QVERIFY(restored->bytes() == note);

        Json earlier = voiceDraftOf(kIdB, 2000).toMap();
        // The characters become numbers here, 'o' being 111, so the list spells the same seven
        // bytes as voiceDraftOf's default. With 2000 against 1000 this draft is also the newer
        // one, which makes latest() read it.
        earlier["bytes"] = Json::array({0, 1, 255, 'o', 'p', 'u', 's'});
        QVERIFY(d.box()->put(kScope + QLatin1Char('/') + kIdB, earlier));
        QCOMPARE(await(d.store.latest(kScope)), voiceDraftOf(kIdB, 2000));
    }

    // The box store reads back what it wrote, however large (here 70 MB of text).
    void theBoxStoreReadsBackALargeValue() {
        auto boxes = SqliteBoxStore::inMemory();
        const std::shared_ptr<Box> box = boxes->open(QStringLiteral("large"));
        const std::string text(70'000'000, 'a');
        QVERIFY(box->put(QStringLiteral("value"), Json{{"text", text}}));
        const std::optional<Json> back = box->get(QStringLiteral("value"));
        QVERIFY(back);
        QVERIFY(json::member(*back, "text").get_ref<const std::string &>() == text);
        // However large, the value still shows as a single entry.
        QCOMPARE(box->entries().size(), 1);
    }

    void aCorruptNewestEntryHidesNothing() {
        Drafts d;
        LogCapture log;
        await(d.store.save(kScope, voiceDraftOf(kIdA, 1000)));
        // Both damaged drafts are newer (5000 and 4000) than the good one (1000), so latest()
        // meets them as better candidates and has to pass over them. Text is the normal form of
        // the bytes, but the spaces in this one are not base64.
        Json corrupt = voiceDraftOf(kIdB, 5000).toMap();
        corrupt["bytes"] = "not a list";
        QVERIFY(d.box()->put(kScope + QLatin1Char('/') + kIdB, corrupt));
        Json outOfRange = voiceDraftOf(kIdC, 4000).toMap();
        // 256 is one past the largest byte. Cut down to 8 bits it would become 0, and a draft with
        // wrong audio would come back instead of being skipped.
        outOfRange["bytes"] = Json::array({1, 256});
        QVERIFY(d.box()->put(kScope + QLatin1Char('/') + kIdC, outOfRange));
        // Here the whole entry is a text rather than a map, so there is no field to look at.
        QVERIFY(d.box()->put(kScope + QStringLiteral("/x"), Json("a text")));
        QCOMPARE(await(d.store.latest(kScope)), voiceDraftOf(kIdA, 1000));
        const QStringList skipped = log.withTag(QStringLiteral("[VoiceDraft]"));
        QCOMPARE(skipped.size(), 3);
        QVERIFY(!skipped.join(QLatin1Char('\n')).contains(QStringLiteral("user-1"))); // no ids of the scope in the log
    }

    void sentDraftsAreReadableThenDeleted() {
        Drafts d;
        await(d.store.save(kScope, voiceDraftOf(kIdA, 1000)));
        await(d.store.save(kScope, voiceDraftOf(kIdB, 2000)));
        await(d.store.markSent(kScope, kIdB));
        // A sent draft no longer counts for latest(), even as the newest, but read() still finds
        // it by id.
        QCOMPARE(await(d.store.latest(kScope))->id(), kIdA);
        QCOMPARE(await(d.store.read(kScope, kIdB))->stage(), QStringLiteral("sent"));
        await(d.store.markSent(kScope, QStringLiteral("unknown"))); // nothing to mark
        // The limit is inclusive: one microsecond short of the grace period the draft is still
        // there, and at exactly the full period it is gone. The unsent draft has no such limit.
        d.clock.advance(VoiceDraftStore::kSentGraceMicros - 1);
        QVERIFY(await(d.store.read(kScope, kIdB)));
        d.clock.advance(1);
        QVERIFY(!await(d.store.read(kScope, kIdB)));
        QVERIFY(await(d.store.read(kScope, kIdA)));
    }

    void sentDraftsLeftByAnEarlierRunAreSweptAtOpen() {
        FakeClock clock;
        auto boxes = SqliteBoxStore::inMemory();
        {
            // The first store ends with this block, so whatever the next one knows about the sent
            // draft must come from the box.
            VoiceDraftStore first([boxes]() { return boxes; }, clock);
            await(first.save(kScope, voiceDraftOf(kIdA, 1000)));
            await(first.save(kScope, voiceDraftOf(kIdB, 1000)));
            await(first.markSent(kScope, kIdB));
        } // the process ends before the grace period is over
        // Moved only once the first store is gone, so the deletion has to be the next store's
        // work.
        clock.advance(VoiceDraftStore::kSentGraceMicros);
        VoiceDraftStore next([boxes]() { return boxes; }, clock);
        QVERIFY(!await(next.read(kScope, kIdB)));
        QVERIFY(await(next.read(kScope, kIdA)));
    }

    void multiPartEntriesAndStages() {
        Drafts d;
        // The audio sits in the part entries, so the main entry has no bytes of its own. save()
        // refuses an empty draft, which is why these entries are put into the box directly.
        Json main = voiceDraftOf(kIdA, 1000, QByteArray()).toMap();
        main["parts"] = 2;
        main.erase("stage");
        const QString key = kScope + QLatin1Char('/') + kIdA;
        QVERIFY(d.box()->put(key, main));
        QVERIFY(d.box()->put(key + QStringLiteral("/part/0"), Json{{"bytes", Json::array({1, 2})}}));
        QVERIFY(d.box()->put(key + QStringLiteral("/part/1"), Json{{"bytes", Json::array({3})}}));
        const std::optional<VoiceDraft> restored = await(d.store.latest(kScope));
        QVERIFY(restored);
        // The parts are joined by their number: {1, 2} from part 0, then {3} from part 1.
        QCOMPARE(restored->bytes(), QByteArray("\x01\x02\x03", 3));
        QCOMPARE(restored->stage(), QStringLiteral("ready")); // no stage reads as ready
        QVERIFY(!await(d.store.read(kScope, kIdA)));        // a multi-part entry is not read
        await(d.store.remove(kScope, kIdA));
        // remove() must take the two part entries along with the main one; a part left behind
        // would still show up here.
        QVERIFY(d.box()->keys().isEmpty());
    }

    void emptyDraftsAreRefused() {
        Drafts d;
        // A missing scope and missing bytes fail with the same text, and neither leaves an entry
        // behind.
        QCOMPARE(draftErrorText(awaitError(d.store.save(QString(), voiceDraftOf(kIdA, 1)))), QStringLiteral("EMPTY_VOICE_DRAFT"));
        QCOMPARE(draftErrorText(awaitError(d.store.save(kScope, voiceDraftOf(kIdA, 1, QByteArray())))), QStringLiteral("EMPTY_VOICE_DRAFT"));
        QVERIFY(d.box()->keys().isEmpty());
    }

    void aFailedOpenIsTriedAgain() {
        FakeClock clock;
        auto boxes = SqliteBoxStore::inMemory();
        int opens = 0;
        // The first call yields a null store and the second a working one. A failure must not be
        // remembered, or the save below would fail as well; a success must be, or the last
        // latest() would raise the count to 3.
        VoiceDraftStore store([&]() { return ++opens == 1 ? std::shared_ptr<BoxStore>() : boxes; }, clock);
        QVERIFY(awaitError(store.latest(kScope)));
        await(store.save(kScope, voiceDraftOf(kIdA, 1)));
        QVERIFY(await(store.latest(kScope)));
        QCOMPARE(opens, 2); // remembered once open
    }

    void idsFromNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper case") << "VOICE_0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.M4A" << kIdA;
        // The dot has to follow the uuid at once, and here " (1)" stands between them.
        QTest::newRow("copy number is no id") << "voice_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d (1).webm" << "";
        QTest::newRow("no dot after the uuid") << "voice_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d" << "";
        QTest::newRow("other name") << "note.webm" << "";
    }
    void idsFromNames() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // No id becomes a null QString, which compares equal to the empty text in the rows.
        QCOMPARE(VoiceDraftStore::idFromName(name).value_or(QString()), expected);
    }

    void fileNamesAndDownload() {
        // The extension follows from the MIME type alone, as "x" is no audio. Parameters such as
        // codecs=opus don't change it.
        QCOMPARE(voiceDraftOf(kIdA, 1, "x", QStringLiteral("audio/mp4")).fileName(), QStringLiteral("voice_") + kIdA + QStringLiteral(".m4a"));
        QCOMPARE(voiceDraftOf(kIdA, 1, "x", QStringLiteral("audio/webm;codecs=opus")).extension(), QStringLiteral("webm"));
        QCOMPARE(voiceDraftOf(kIdA, 1, "x", QStringLiteral("audio/mpeg")).extension(), QStringLiteral("mp3"));
        QCOMPARE(voiceDraftOf(kIdA, 1, "x", QStringLiteral("audio/aac")).extension(), QStringLiteral("ogg"));
        QCOMPARE(voiceDraftFile(voiceDraftOf(kIdA, 1)).name(), QStringLiteral("voice_") + kIdA + QStringLiteral(".webm"));
        QTemporaryDir folder;
        setChatMediaDownloadFolderForTests(folder.path());
        const QByteArray audio("\x00\x10 m4a audio", 12);
        const ChatMediaDownloadSavedFile saved = await(downloadVoiceDraft(voiceDraftOf(kIdA, 1, audio, QStringLiteral("audio/mp4"))));
        // Reset before the comparisons, because a failing QCOMPARE leaves the function at once and
        // would keep the temporary folder set for later tests.
        setChatMediaDownloadFolderForTests(std::nullopt);
        QCOMPARE(saved.fileName, QStringLiteral("voice_") + kIdA + QStringLiteral(".m4a"));
        QFile file(folder.filePath(saved.fileName));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), audio);
    }

    void deliveredMessagesMarkTheirVoiceSources() {
        MediaBackend backend;
        QVERIFY(backend.listening);
        // Taken while the session exists, since the sign-out below ends it and the scope is still
        // needed afterwards.
        const QString userId = backend.client->auth().currentSession()->userId();
        QVERIFY(!userId.isEmpty());
        FakeClock clock;
        auto boxes = SqliteBoxStore::inMemory();
        VoiceDraftStore store([boxes]() { return boxes; }, clock);
        const QString scope = userId + QStringLiteral("/support/conv-9");
        await(store.save(scope, voiceDraftOf(kIdA, 1)));
        await(store.save(scope, voiceDraftOf(kIdB, 2)));
        OutboxMessage message;
        message.chatContext = QStringLiteral("support");
        message.conversationId = QStringLiteral("conv-9");
        OutboxAttachment photo;
        photo.fileName = QStringLiteral("photo.jpg");
        OutboxAttachment voice;
        // Upper case on purpose: the draft is saved under the lower-case id, so the name must be
        // normalized before the lookup. The photo's name holds no id and is passed over.
        voice.fileName = QStringLiteral("VOICE_") + kIdB.toUpper() + QStringLiteral(".webm");
        await(markVoiceSourcesSent(message, {photo, voice}, &store));
        QCOMPARE(await(store.read(scope, kIdB))->stage(), QStringLiteral("sent"));
        // kIdB has the later time, 2 against 1, so getting kIdA shows that the marking took
        // effect.
        QCOMPARE(await(store.latest(scope))->id(), kIdA);
        await(backend.client->auth().signOut());
        // The name does match kIdA's unsent draft, so only the missing user id, without which no
        // scope can be built, keeps it from being marked.
        await(markVoiceSourcesSent(QStringLiteral("support"), QStringLiteral("conv-9"),
                                   {QStringLiteral("voice_") + kIdA + QStringLiteral(".webm")}, &store));
        QCOMPARE(await(store.read(scope, kIdA))->stage(), QStringLiteral("ready")); // nobody signed in: nothing happens
    }
};

KAVELIN_TEST(VoiceDraftTest)
#include "voice_draft_test.moc"
