/*
 * Checks the two ways a draft becomes a step: describe() fills one in from what the draft already
 * holds, without a request, and resolve() delivers the final step for a channel, importing a new
 * file or checking a stored medium. A draft remembers its imports, so the tests compare the number
 * of reserve requests with importCount() to tell a new import from a shared, reused or forgotten
 * one. Refusals are read as strings through outcome(), and the fixture has to be started before a
 * draft is resolved.
 */
#include "automation_fixture.h"
#include "support/test_registry.h"

#include "automation/kavelin_workspace_automation_limits.h"
#include "automation/kavelin_workspace_automation_step_draft.h"

#include <QTest>

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace drafttest {

using Type = KavelinAutomationStepType;
using Mode = KavelinAutomationAudioMode;
using Draft = KavelinWorkspaceAutomationStepDraft;

// Position 7 differs from every position the tests ask for, so a draft that failed to replace it
// would show. Text has content and no file name, and the other types the reverse. The id is fixed,
// so two calls give steps with equal ids.
KavelinWorkspaceAutomationStep stored(Type type, const QString &connection, const QString &path) {
    KavelinWorkspaceAutomationStep step;
    step.id = QStringLiteral("55555555-5555-4555-8555-555555555555");
    step.type = type;
    step.position = 7;
    step.content = type == Type::text ? QStringLiteral("Bienvenue") : QString();
    step.storagePath = path;
    step.fileName = type == Type::text ? QString() : QStringLiteral("stock.png");
    step.byteSize = 10;
    step.connectionId = connection;
    step.mediaId = QStringLiteral("m");
    return step;
}

// This is not a coroutine: it hands on the draft's own task, so the draft and the fixture must
// live until that task is done. The position is always 2, and the scope holds unless a test passes
// its own check.
Task<KavelinWorkspaceAutomationStep> resolve(Draft &draft, const AutomationFixture &fx, const QString &connection,
                                             KavelinAutomationScopeCheck scope = [] { return true; }) {
    return draft.resolve(connection, 2, *fx.repository, std::move(scope), kSequence, QString::fromLatin1(kDouala));
}

} // namespace drafttest

using namespace drafttest;

// Step drafts: what they say they become without any request, and how they become it, with
// one import per workspace, channel and sequence.
class AutomationStepDraftTest final : public QObject {
    Q_OBJECT
private slots:
    void describeSendsNothing() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const QString path = fx.write(QStringLiteral("gros.mp4"), mp4Bytes());
        // The file is grown before fromPath is called, so the draft sees 31457280 bytes and not
        // the size of the small original.
        QFile big(path);
        QVERIFY(big.resize(31457280)); // 30 MiB, never read
        Draft video({.file = KavelinAutomationLocalFile::fromPath(path), .expectedType = Type::video});
        const KavelinWorkspaceAutomationStep step = video.describe(QString::fromLatin1(kDouala), kSequence, 1);
        QCOMPARE(step.id, video.draftId());
        QCOMPARE(step.type, Type::video);
        QCOMPARE(step.position, 1);
        QCOMPARE(step.byteSize, 31457280);
        // Before an import the path is made of workspace, sequence and draft id, so it can be told
        // in advance and differs between drafts.
        QCOMPARE(step.storagePath, QString::fromLatin1(kDouala) + "/" + kSequence + "/" + video.draftId());
        QCOMPARE(step.fileName, QStringLiteral("gros.mp4"));
        QCOMPARE(step.bucket, QStringLiteral("kavelin-automation-private"));
        // These are known only after an import, so describe() leaves them empty instead of
        // guessing them from the file name.
        QVERIFY(step.mime.isEmpty() && step.mediaId.isEmpty() && step.connectionId.isEmpty() && !step.durationMs);
        KavelinWorkspaceAutomationSequence sequence;
        sequence.workspaceId = QString::fromLatin1(kDouala);
        sequence.name = QStringLiteral("Vidéo");
        sequence.triggers = {{QStringLiteral("VOIR"), KavelinAutomationMatchScope::buttonOnly}};
        sequence.steps = {Draft({.text = QStringLiteral("Bonjour")}).describe(sequence.workspaceId, kSequence, 0), step};
        // The limits work on described steps, so a file that is too large is found before any
        // upload. The text step and the video's empty mime add no code of their own.
        QCOMPARE(KavelinWorkspaceAutomationLimits::validate(sequence), QStringList{"MEDIA_SIZE_INVALID"});
        // A stored step keeps its id and takes the position asked for, 4 instead of 7. Its path
        // "x/y/z" lies in no workspace and passes here; resolve() is where the path is checked.
        const KavelinWorkspaceAutomationStep existing =
            Draft({.step = stored(Type::image, kDoualaChannel, "x/y/z")}).describe(QString::fromLatin1(kDouala), kSequence, 4);
        QCOMPARE(existing.position, 4);
        QCOMPARE(existing.id, stored(Type::image, kDoualaChannel, "x/y/z").id);
        QCOMPARE(fx.server->requests().size(), 0);
    }

    // For audio the mode picks the label, "Note vocale" or "Audio"; the video and PDF rows also
    // carry the voice mode and are not affected by it. A draft with nothing in it falls back to
    // "Texte" with an empty label.
    void labels_data() {
        QTest::addColumn<int>("kind"); // 0 new text, 1 new file, 2 stored step, 3 nothing
        QTest::addColumn<int>("type"); // -1: none expected
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("typeLabel");
        QTest::addColumn<QString>("label");
        QTest::newRow("new voice note") << 1 << int(Type::audio) << int(Mode::voice) << "Note vocale" << "son.ogg";
        QTest::newRow("new audio file") << 1 << int(Type::audio) << int(Mode::audio) << "Audio" << "son.ogg";
        QTest::newRow("new video") << 1 << int(Type::video) << int(Mode::voice) << "Vidéo" << "son.ogg";
        QTest::newRow("new pdf") << 1 << int(Type::pdf) << int(Mode::voice) << "PDF" << "son.ogg";
        QTest::newRow("new text") << 0 << -1 << int(Mode::voice) << "Texte" << "Salut";
        QTest::newRow("nothing at all") << 3 << -1 << int(Mode::voice) << "Texte" << "";
        QTest::newRow("stored text shows its content") << 2 << int(Type::text) << int(Mode::voice) << "Texte" << "Bienvenue";
        QTest::newRow("stored image shows its file") << 2 << int(Type::image) << int(Mode::voice) << "Image" << "stock.png";
    }
    void labels() {
        QFETCH(int, kind);
        QFETCH(int, type);
        QFETCH(int, mode);
        Draft::Fields fields;
        fields.audioMode = Mode(mode);
        // For a stored step the type goes into the step itself, so expectedType stays unset and
        // the label has to come from the step.
        if (type >= 0 && kind != 2) fields.expectedType = Type(type);
        if (kind == 0) fields.text = QStringLiteral("Salut");
        // Nothing exists at this path, so the labels have to come from the name alone, without
        // opening the file.
        if (kind == 1) fields.file = KavelinAutomationLocalFile{QStringLiteral("/nowhere/son.ogg"), QStringLiteral("son.ogg"), 10, {}};
        if (kind == 2) fields.step = stored(Type(type), kDoualaChannel, "x/y/z");
        const Draft draft(fields);
        QTEST(draft.typeLabel(), "typeLabel");
        QTEST(draft.label(), "label");
    }

    // Two saves of one draft share one import; a finished one is reused; another channel
    // starts its own.
    void oneImportPerScopeKey() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Draft draft({.file = KavelinAutomationLocalFile::fromPath(fx.write(QStringLiteral("a.png"), pngBytes())),
                     .expectedType = Type::image, .audioMode = Mode::audio});
        // Holding the first reserve reply keeps the import unfinished while the second call is
        // made. Without the delay, this could test the reuse of a finished import instead of the
        // sharing of a running one.
        fx.script->delays[QStringLiteral("kavelin_workspace_media_reserve_v2")] = {1000 * 1000};
        Task<KavelinWorkspaceAutomationStep> first = resolve(draft, fx, kDoualaChannel);
        Task<KavelinWorkspaceAutomationStep> second = resolve(draft, fx, kDoualaChannel);
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kReservePath) == 1; }));
        fx.clock.advance(1000 * 1000);
        const KavelinWorkspaceAutomationStep a = await(std::move(first));
        const KavelinWorkspaceAutomationStep b = await(std::move(second));
        QCOMPARE(a, b);
        QCOMPARE(a.position, 2);
        // The draft's audio mode is carried into the imported step, even for an image.
        QCOMPARE(a.audioMode, Mode::audio);
        // The import is finished by now, so this third call gets the same medium and the reserve
        // count stays at 1.
        QCOMPARE(await(resolve(draft, fx, kDoualaChannel)).mediaId, a.mediaId);
        QCOMPARE(fx.requestsTo(kReservePath), 1);
        QCOMPARE(draft.importCount(), 1);
        // The channel is part of the key: the second channel gets a medium of its own, and the
        // first import is kept beside it, which makes two.
        const KavelinWorkspaceAutomationStep other = await(resolve(draft, fx, kDoualaSecondChannel));
        QCOMPARE(fx.requestsTo(kReservePath), 2);
        QCOMPARE(other.connectionId, QString::fromLatin1(kDoualaSecondChannel));
        QVERIFY(other.mediaId != a.mediaId);
        QCOMPARE(draft.importCount(), 2);
    }

    void aFailedImportIsForgotten() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Draft draft({.file = KavelinAutomationLocalFile::fromPath(fx.write(QStringLiteral("a.png"), pngBytes())),
                     .expectedType = Type::image});
        // The error is queued for a name other than the reserve procedure, so the reserve call
        // succeeds and a later request of the import fails. It is used up by one request, which
        // lets the second attempt pass.
        fx.script->nextAnswers[QStringLiteral("kavelin-workspace-media")].append(
            standin::Response::json(Json{{"error", "boom"}}, 500));
        QCOMPARE(outcome(resolve(draft, fx, kDoualaChannel)), QStringLiteral("http 500"));
        // A failed import must not stay in the draft, or every retry would get the old error. The
        // retry starts again from the reserve call, hence two reserve requests but one remembered
        // import.
        QCOMPARE(draft.importCount(), 0);
        QCOMPARE(outcome(resolve(draft, fx, kDoualaChannel)), QStringLiteral("ok"));
        QCOMPARE(fx.requestsTo(kReservePath), 2);
        QCOMPARE(draft.importCount(), 1);
    }

    void resolveRefusals_data() {
        QTest::addColumn<int>("kind"); // 0 stored step, 1 new file
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("connection"); // of the stored step
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("scope");
        QTest::addColumn<QString>("expected");
        const QString ws = QString::fromLatin1(kDouala);
        QTest::newRow("same channel") << 0 << int(Type::image) << kDoualaChannel << ws + "/m/ready.png" << true << "ok";
        // A stored medium without a channel counts as belonging to another one. A stored text with
        // an empty channel passes, since it has no medium to tie to a channel.
        QTest::newRow("a medium of the previous generation") << 0 << int(Type::image) << "" << ws + "/m/ready.png" << true << "MEDIA_CHANNEL_CHANGED";
        QTest::newRow("another channel") << 0 << int(Type::video) << kDoualaSecondChannel << ws + "/m/ready.mp4" << true << "MEDIA_CHANNEL_CHANGED";
        QTest::newRow("a stored text never") << 0 << int(Type::text) << "" << "" << true << "ok";
        QTest::newRow("path of another workspace") << 0 << int(Type::image) << kDoualaChannel << QString::fromLatin1(kYaounde) + "/m/r.png" << true << "MEDIA_WORKSPACE_PATH_MISMATCH";
        // Even a stored text, which needs neither import nor channel, is refused once the scope is
        // lost.
        QTest::newRow("scope lost") << 0 << int(Type::text) << "" << "" << false << "MEDIA_SCOPE_CHANGED";
        // The file holds PNG bytes. A type that does not match and a type that was never given
        // lead to the same refusal.
        QTest::newRow("an image for a video") << 1 << int(Type::video) << "" << "" << true << "MEDIA_TYPE_MISMATCH";
        QTest::newRow("a file without expected type") << 1 << -1 << "" << "" << true << "MEDIA_TYPE_MISMATCH";
    }
    void resolveRefusals() {
        QFETCH(int, kind);
        QFETCH(int, type);
        QFETCH(QString, connection);
        QFETCH(QString, path);
        QFETCH(bool, scope);
        AutomationFixture fx;
        QVERIFY(fx.start());
        Draft::Fields fields;
        if (kind == 0) fields.step = stored(Type(type), connection, path);
        else {
            fields.file = KavelinAutomationLocalFile::fromPath(fx.write(QStringLiteral("a.png"), pngBytes()));
            if (type >= 0) fields.expectedType = Type(type);
        }
        Draft draft(fields);
        QTEST(outcome(resolve(draft, fx, kDoualaChannel, [scope] { return scope; })), "expected");
        // This holds for the "ok" rows too: a stored step needs no import, and a type mismatch is
        // found before anything is reserved.
        QCOMPARE(fx.requestsTo(kReservePath), 0);
    }
};

KAVELIN_TEST(AutomationStepDraftTest)
#include "step_draft_test.moc"
