/*
 * Runs the preparation of WhatsApp voice notes against a scripted converter, then the notices
 * shown for blocked contacts and unusable voice files. Each preparation case stores an outbox
 * entry with one real file, starts the preparation and compares both the returned attachment and
 * the one read back from the repository. The converter writes a file, throws or sleeps as the case
 * demands, and records what it was asked. Time comes from a fake clock that moves only when a test
 * advances it, so the timeout and the throttle are checked without real waiting.
 */
#include "support/test_registry.h"

#include "send_attempt_fixture.h"

#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_voice_prep.h"
#include "outbox_worker/outbox_guard_handler.h"
#include "outbox_worker/outbox_worker_support.h"

#include <QTest>

namespace {

// Enough of an OGG/Opus file for the header check: the page mark, then the Opus head.
QByteArray oggOpusBytes(qsizetype size) {
    QByteArray bytes("OggS");
    // The mark and these 24 zeros fill 28 bytes, the length of an Ogg page header with a single
    // segment entry, so "OpusHead" lands where the first packet begins.
    bytes.append(QByteArray(24, '\0'));
    bytes.append("OpusHead");
    // The marks take 36 bytes, so a request for 4000 adds 3964 of filler. A size below 36 adds
    // none and gives 36 bytes.
    bytes.append(QByteArray(qMax<qsizetype>(0, size - bytes.size()), 'x'));
    return bytes;
}

QString writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // An empty path reports a failed open or a short write. The file is closed when the function
    // returns, so callers can read it at once.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// How the scripted conversion answers.
enum class Conversion { ogg, notOgg, oversized, throwsTooLarge, throwsFormat, throwsOther, hangs };

// Shared by the test and the conversion coroutine, which holds a plain pointer to it. The script
// must therefore live until that coroutine has ended, even when the preparation has already given
// up on it.
struct ConversionScript {
    Conversion how = Conversion::ogg;
    QString folder;
    Clock *clock = nullptr;
    QList<VoiceTranscodeRequest> requests;
};

Task<TranscodedAudio> scriptedConversion(ConversionScript *script, VoiceTranscodeRequest request) {
    // Recorded before anything can throw or wait, so failed and hanging conversions count as one
    // request too.
    script->requests.append(request);
    const QString out = QDir(script->folder).filePath(QStringLiteral("wa_voice_1_64.ogg"));
    switch (script->how) {
    case Conversion::ogg:
        writeFile(out, oggOpusBytes(4000));
        break;
    case Conversion::notOgg:
        writeFile(out, QByteArray(4000, 'w'));
        break;
    case Conversion::oversized:
        // One byte over the limit, with a valid header, so that the size alone can be the reason
        // for the refusal.
        writeFile(out, oggOpusBytes(OutboxVoicePrep::targetMaxBytes + 1));
        break;
    case Conversion::throwsTooLarge:
        throw std::runtime_error("VOICE_TOO_LARGE");
    case Conversion::throwsFormat:
        throw std::runtime_error("voice_format_invalid: not a local file");
    case Conversion::throwsOther:
        throw std::runtime_error("voice_transcode_unavailable");
    case Conversion::hangs:
        // 60 s on the fake clock, far longer than the 20 s by which the test advances it to end
        // the preparation's wait.
        co_await script->clock->sleep(60'000'000);
        break;
    }
    co_return TranscodedAudio{out, 9000};
}

} // namespace

// A WhatsApp voice note made ready before its upload: what goes as it is, what is converted,
// and how each conversion failure is told apart; then the blocked-contact notice's throttle.
class VoicePrepTest final : public QObject {
    Q_OBJECT
private slots:
    void thePreparation_data() {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("input");  // "ogg", "big ogg", "wav"
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<int>("conversion");
        QTest::addColumn<QString>("outcome"); // "unchanged", "as is", "converted" or a failure code
        QTest::addColumn<int>("conversions");
        // The cases that expect no conversion also get a converter that would succeed. A call made
        // by mistake would then show in the count instead of being hidden by an error.
        const int ogg = int(Conversion::ogg);
        QTest::newRow("a web chat's audio is left") << "webchat" << "voice" << "wav" << false << ogg << "unchanged" << 0;
        QTest::newRow("an audio file without voice intent is left") << "whatsapp" << "audio" << "wav" << false << ogg << "unchanged" << 0;
        QTest::newRow("an uploaded note is left") << "whatsapp" << "voice" << "wav" << true << ogg << "unchanged" << 0;
        QTest::newRow("a small OGG/Opus goes as it is") << "whatsapp" << "voice" << "ogg" << false << ogg << "as is" << 0;
        QTest::newRow("an OGG/Opus above 512 KiB is converted") << "whatsapp" << "voice" << "big ogg" << false << ogg << "converted" << 1;
        QTest::newRow("a recording is converted") << "whatsapp" << "ptt" << "wav" << false << ogg << "converted" << 1;
        QTest::newRow("a conversion that is not OGG") << "whatsapp" << "voice" << "wav" << false << int(Conversion::notOgg)
                                                     << "VOICE_FORMAT_INVALID" << 1;
        QTest::newRow("a conversion above the target") << "whatsapp" << "voice" << "wav" << false << int(Conversion::oversized)
                                                      << "VOICE_TOO_LARGE" << 1;
        QTest::newRow("nothing fits") << "whatsapp" << "voice" << "wav" << false << int(Conversion::throwsTooLarge)
                                      << "VOICE_TOO_LARGE" << 1;
        // The converter's errors are told apart by their text: a lower-case code with details
        // after it still becomes VOICE_FORMAT_INVALID, while an unknown text becomes
        // VOICE_TRANSCODE_FAILED.
        QTest::newRow("the converter refuses the input") << "whatsapp" << "voice" << "wav" << false
                                                         << int(Conversion::throwsFormat) << "VOICE_FORMAT_INVALID" << 1;
        QTest::newRow("no converter here") << "whatsapp" << "voice" << "wav" << false << int(Conversion::throwsOther)
                                           << "VOICE_TRANSCODE_FAILED" << 1;
        QTest::newRow("the conversion outlasts its wait") << "whatsapp" << "voice" << "wav" << false << int(Conversion::hangs)
                                                          << "VOICE_TRANSCODE_TIMEOUT" << 1;
    }
    void thePreparation() {
        QFETCH(QString, chat);
        QFETCH(QString, type);
        QFETCH(QString, input);
        QFETCH(bool, uploaded);
        QFETCH(int, conversion);
        QFETCH(QString, outcome);
        QFETCH(int, conversions);
        SendAttemptFixture fx;
        QTemporaryDir temp;
        ConversionScript script{Conversion(conversion), temp.path(), &fx.clock, {}};
        OutboxVoicePrep prep(fx.repository(), fx.service->attachmentReader(), fx.clock,
                             [&script](VoiceTranscodeRequest request) { return scriptedConversion(&script, std::move(request)); });

        const QString source = input == QLatin1String("wav")
                                   ? writeFile(temp.filePath(QStringLiteral("note.wav")), QByteArray(6000, 'r'))
                                   : writeFile(temp.filePath(QStringLiteral("note.ogg")),
                                               oggOpusBytes(input == QLatin1String("ogg") ? 3000 : OutboxVoicePrep::targetMaxBytes + 10));
        // "big ogg" is ten bytes above the target and so must be converted despite its valid
        // header, while the 3000-byte one passes. The wav has no such header, whatever its size.
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), chat, [&](OutboxEntry &e) {
            e.message.type = type;
            OutboxAttachment a = SendAttemptFixture::voiceAttachment(
                e.message, source, input == QLatin1String("wav") ? QStringLiteral("audio/wav") : QStringLiteral("audio/ogg"));
            if (uploaded) {
                a.uploadStatus = QStringLiteral("uploaded");
                a.remotePath = QStringLiteral("voice/note.wav");
            }
            e.attachments = {a};
        });
        // The attachment as it was stored, copied before the preparation starts, for the cases
        // that must leave it alone.
        const OutboxAttachment before = entry.attachments.first();

        // Other parts of the fixture may have timers on the same clock, so the new ones are
        // counted from this number.
        const int timersBefore = fx.clock.pendingTimers();
        auto running = fx.start(prep.prepareWhatsappVoice(entry.attachments, entry.message));
        if (Conversion(conversion) == Conversion::hangs) {
            // The wait's timer and the conversion's own both set: then the wait runs out.
            QVERIFY(spinUntilOutbox([&] { return fx.clock.pendingTimers() >= timersBefore + 2; }));
            // 20 s in microseconds. Advancing before both timers were set would be too early,
            // because a timer set afterwards would start from the new time and the wait would
            // never run out.
            fx.clock.advance(20'000'000);
        }
        spinUntilOutbox([&] { return running->done; });
        QVERIFY(running->done);
        QCOMPARE(int(script.requests.size()), conversions);
        if (conversions) {
            const VoiceTranscodeRequest &asked = script.requests.first();
            QCOMPARE(asked.inputPath, source);
            // A request without a limit would compare as 0 and fail.
            QCOMPARE(asked.targetMaxBytes.value_or(0), OutboxVoicePrep::targetMaxBytes);
            // The bitrates go from best to smallest, so a converter can step down until the result
            // fits the target.
            QCOMPARE(asked.bitrateLadderKbps, (QList<int>{64, 32, 24, 16, 12}));
        }
        // Read back from the repository, because the returned list alone would not show whether
        // the change was saved.
        const OutboxAttachment stored = fx.repository().findByLocalId(entry.message.localId).attachments.first();

        if (outcome == QLatin1String("unchanged") || outcome == QLatin1String("as is") || outcome == QLatin1String("converted")) {
            QVERIFY(!running->error);
            const OutboxAttachment &result = running->value->first();
            if (outcome == QLatin1String("unchanged")) {
                QCOMPARE(result, before);
                QCOMPARE(stored, before);
                return;
            }
            // Both roads set the full type with its codec: a note that goes as it is came in as
            // plain "audio/ogg" and is rewritten too. Its file name is already note.ogg, whereas a
            // converted note.wav gets a new ending.
            QCOMPARE(result.mimeType, QStringLiteral("audio/ogg; codecs=opus"));
            QCOMPARE(result.fileName, QStringLiteral("note.ogg"));
            QCOMPARE(result.uploadStatus, QStringLiteral("pending"));
            // The id stays the same, so the saved attachment takes the place of the old one and
            // does not become a second.
            QCOMPARE(result.id, before.id);
            QCOMPARE(stored, result); // saved in the place of the one it replaces
            if (outcome == QLatin1String("as is")) {
                QCOMPARE(result.localPath, source);
                QCOMPARE(result.durationMs, before.durationMs);
            } else {
                // Kept beside the entry's own copies, out of the temporary folder.
                QVERIFY(result.localPath.startsWith(fx.service->attachmentReader().outboxFolder()));
                QVERIFY(result.localPath.contains(entry.message.localId));
                QVERIFY(QFile::exists(result.localPath));
                // The converter's file must be gone from its folder, so the result was moved, or
                // copied and then removed.
                QVERIFY(!QFile::exists(temp.filePath(QStringLiteral("wa_voice_1_64.ogg"))));
                QCOMPARE(result.bytesLength, qint64(4000));
                // The length and duration now describe the converted file: 4000 bytes as written
                // by the script and the 9000 that it reports, not the values of the recording.
                QCOMPARE(result.durationMs, std::optional<qint64>(9000));
            }
            return;
        }
        QVERIFY(running->error);
        QString code;
        // The failure was kept as an exception pointer, so it has to be thrown again to learn its
        // type. Both expected types carry a code; anything else fails the test at once.
        try {
            std::rethrow_exception(running->error);
        } catch (const VoiceFormatInvalidException &error) {
            code = error.code();
        } catch (const VoiceTranscodeException &error) {
            code = error.code();
        } catch (...) {
            QFAIL("another failure came out");
        }
        QCOMPARE(code, outcome);
        QCOMPARE(stored, before); // nothing saved
        // With the 20 s from before this makes 60 s, so the conversion's sleep ends and its
        // coroutine finishes while the script and the folder still exist.
        if (Conversion(conversion) == Conversion::hangs) fx.clock.advance(40'000'000); // let it end
    }

    // One notice per conversation within 8 s (whole seconds: 7 or less is a repeat); another
    // conversation always gets its own; a notice with nowhere to show still counts.
    void theBlockedNoticeThrottle() {
        FakeClock clock;
        QStringList shown;
        OutboxNotifications notices(clock);
        // Starts the throttle at time 0 although no text can be shown yet. Its reason differs from
        // the later ones, so a repeat is judged by the conversation and not by the reason.
        notices.maybeShowBlockedSnack(QStringLiteral("c-1"), QStringLiteral("x")); // nowhere to show
        notices.setShow([&shown](const QString &text) { shown.append(text); });
        clock.advance(5'000'000);
        notices.maybeShowBlockedSnack(QStringLiteral("c-1"), QStringLiteral("blocked_by_other_member"));
        QVERIFY(shown.isEmpty());
        clock.advance(2'900'000); // 7.9 s after the first: still 7 whole seconds
        notices.maybeShowBlockedSnack(QStringLiteral("c-1"), QStringLiteral("BLOCKED_BY_OTHER_MEMBER"));
        QVERIFY(shown.isEmpty());
        // The two refused repeats at 5 s and 7.9 s did not restart the wait: it is measured from
        // the notice at 0, so this one is shown.
        clock.advance(100'000); // 8 s
        // The reason is found inside a longer text and, as the call before it also assumes, in
        // either case of letters.
        notices.maybeShowBlockedSnack(QStringLiteral("c-1"), QStringLiteral("ERR: blocked_by_other_member"));
        QCOMPARE(shown, QStringList{QStringLiteral("You cannot message this user.")});
        notices.maybeShowBlockedSnack(QStringLiteral("c-2"), QStringLiteral("YOU_BLOCKED_THIS_MEMBER"));
        // These three calls come at the same instant and all are shown, although c-1 had its
        // notice just before. Only the conversation of the latest notice is held back, so going
        // back and forth between c-1 and c-2 gets a new text each time.
        notices.maybeShowBlockedSnack(QStringLiteral("c-1"), QStringLiteral("other"));
        notices.maybeShowBlockedSnack(QStringLiteral("c-2"), QStringLiteral("other"));
        // An unknown reason such as "other" falls back to the general text, which is why the last
        // two are alike.
        QCOMPARE(shown, (QStringList{QStringLiteral("You cannot message this user."),
                                     QStringLiteral("You blocked this user. Unblock to message."),
                                     QStringLiteral("You can't send messages because this user is blocked."),
                                     QStringLiteral("You can't send messages because this user is blocked.")}));
        notices.showVoiceFormatSnack();
        notices.showVoiceFormatSnack(); // no throttle
        QCOMPARE(shown.count(OutboxWorkerSupport::invalidVoiceText()), 2);
    }
};

KAVELIN_TEST(VoicePrepTest)
#include "voice_prep_test.moc"
