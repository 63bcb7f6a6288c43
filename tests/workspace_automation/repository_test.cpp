/*
 * Runs the automation repository and the editor's save against a local server held by a fixture,
 * then checks both the answer and how many requests went out. Tests that talk to the server build
 * their own AutomationFixture and call start() before the first request; outcome() turns a call
 * into "ok" or its error text, so that data rows can compare plain strings. The fixture's script
 * steers the server: a rewrite changes a reply, and a delay holds one back until the fixture's
 * clock is advanced. The save tests also follow what drafts keep between two saves, which is why
 * they count requests by path.
 */
#include "automation_fixture.h"
#include "support/test_registry.h"

#include "automation/kavelin_workspace_automation_step_draft.h"

#include <QTest>

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace repositorytest {

using Type = KavelinAutomationStepType;
using Draft = KavelinWorkspaceAutomationStepDraft;
using Call = std::function<Task<void>(const KavelinWorkspaceAutomationRepository &)>;
using Rewrite = std::function<Json(Json)>;
// Requests to this path tell a finished save from an interrupted one: savesADraft expects exactly
// one, and a save that stops during its imports expects none.
inline constexpr const char *kUpsertPath = "/rest/v1/rpc/kavelin_workspace_automation_sequence_upsert_v2";

// Drops the snapshot so that load fits the Task<void> that Call returns. The workspace is taken by
// value and so lives in the coroutine's frame, while the repository is only referenced and must
// outlive the task.
Task<void> loaded(const KavelinWorkspaceAutomationRepository &repository, QString workspace) {
    co_await repository.load(workspace);
}

// The name has spaces on both sides, and savesADraft expects it to arrive as "Bienvenue". The
// sequence id belongs to none of Douala's two sequences, so saving adds a third one instead of
// changing an existing one.
KavelinAutomationDraftSave draftSave(const QString &connection = QString::fromLatin1(kDoualaChannel)) {
    KavelinAutomationDraftSave save;
    save.workspaceId = QString::fromLatin1(kDouala);
    save.sequenceId = kSequence;
    save.connectionId = connection;
    save.name = QStringLiteral("  Bienvenue  ");
    save.active = true;
    save.triggers = {{QStringLiteral("BONJOUR"), KavelinAutomationMatchScope::buttonOrText}};
    return save;
}

std::shared_ptr<Draft> textDraft(const QString &text) { return std::make_shared<Draft>(Draft::Fields{.text = text}); }
// The bytes are on disk before fromPath sees the path. A test that changes the file afterwards
// builds a new draft from it, as draftRefusals does with its 30 MiB video.
std::shared_ptr<Draft> fileDraft(const AutomationFixture &fx, const QString &name, const QByteArray &bytes, Type type) {
    return std::make_shared<Draft>(Draft::Fields{.file = KavelinAutomationLocalFile::fromPath(fx.write(name, bytes)),
                                                 .expectedType = type});
}

} // namespace repositorytest

using namespace repositorytest;

// The repository against the stand-in: ids checked before sending, the snapshot's and the
// acknowledgements' contracts, the writes, and the editor's save.
class AutomationRepositoryTest final : public QObject {
    Q_OBJECT
private slots:
    // The rows ending in "UUID required" have one bad id each, so the message also tells which
    // argument was refused. The last row has valid ids and breaks the content limits instead.
    void idsAreCheckedBeforeSending_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("expected");
        const QString ws = QString::fromLatin1(kDouala);
        QTest::newRow("load") << Call([](const auto &r) { return loaded(r, QStringLiteral("douala")); }) << "workspaceId: UUID required";
        QTest::newRow("archive workspace") << Call([](const auto &r) { return r.archive(true, kSequence, QStringLiteral("")); }) << "workspaceId: UUID required";
        QTest::newRow("archive sequence") << Call([ws](const auto &r) { return r.archive(true, QStringLiteral("s1"), ws); }) << "sequenceId: UUID required";
        // The digits form a proper UUID, but the braces, a form QUuid accepts, are refused here.
        QTest::newRow("duplicate sequence") << Call([ws](const auto &r) { return r.duplicate(QStringLiteral("{44444444-4444-4444-8444-444444444444}"), ws); }) << "sequenceId: UUID required";
        QTest::newRow("enabled") << Call([](const auto &r) { return r.setEnabled(QStringLiteral("7f0c2f64"), true); }) << "workspaceId: UUID required";
        // This sequence also lacks a name, triggers and steps, yet only the id is reported: ids
        // are checked before the limits.
        QTest::newRow("save sequence") << Call([ws](const auto &r) {
            KavelinWorkspaceAutomationSequence sequence;
            sequence.workspaceId = ws;
            sequence.id = QStringLiteral("neuf");
            return r.save(sequence);
        }) << "sequenceId: UUID required";
        // With both ids valid the limits get their turn. All three breaches come back at once,
        // joined by commas in the order name, trigger, step, so a change of that order breaks this
        // row.
        QTest::newRow("save breaking the limits") << Call([ws](const auto &r) {
            KavelinWorkspaceAutomationSequence sequence;
            sequence.workspaceId = ws;
            sequence.id = kSequence;
            return r.save(sequence);
        }) << "SEQUENCE_NAME_INVALID,TRIGGER_REQUIRED,STEP_REQUIRED";
    }
    void idsAreCheckedBeforeSending() {
        QFETCH(Call, call);
        AutomationFixture fx;
        QVERIFY(fx.start());
        QTEST(outcome(call(*fx.repository)), "expected");
        // The server is running by now, so a count of zero shows that the refusal came from the
        // client and not from a reply.
        QCOMPARE(fx.server->requests().size(), 0);
    }

    // Douala's seeded state in the whole local seed, read under its contract.
    void loadsTheSeededSnapshot() {
        AutomationFixture fx;
        QVERIFY(fx.start("admin", true));
        // The id is asked for in capitals and expected back as kDouala spells it, so matching the
        // reply to the request must not depend on case.
        const KavelinWorkspaceAutomationSnapshot snapshot = await(fx.repository->load(QString::fromLatin1(kDouala).toUpper()));
        QCOMPARE(snapshot.workspaceId, QString::fromLatin1(kDouala));
        QVERIFY(snapshot.enabled && snapshot.dispatcherReady && snapshot.studioReady);
        QCOMPARE(snapshot.legacyProfileCount, 2);
        QCOMPARE(snapshot.channels.size(), 2);
        QCOMPARE(snapshot.channels[0].id, QString::fromLatin1(kDoualaChannel));
        QCOMPARE(snapshot.sequences.size(), 2);
        const KavelinWorkspaceAutomationSequence &live = snapshot.sequences[0];
        QVERIFY(live.isActive && !live.archivedAt);
        QCOMPARE(live.steps.size(), 5);
        QCOMPARE(live.steps[0].type, Type::text);
        QCOMPARE(live.steps[1].type, Type::image);
        QCOMPARE(live.steps[2].type, Type::video);
        QCOMPARE(live.steps[3].type, Type::audio);
        QCOMPARE(live.steps[3].audioMode, KavelinAutomationAudioMode::voice);
        // value_or(0) makes a missing duration fail in the same way as a duration of zero.
        QVERIFY(live.steps[3].durationMs.value_or(0) > 0);
        QCOMPARE(live.steps[4].type, Type::pdf);
        QCOMPARE(live.steps[2].connectionId, QString::fromLatin1(kDoualaChannel));
        QVERIFY(live.steps[2].durationMs.value_or(0) > 0);
        // An archived sequence stays in the list, marked by archivedAt and with no triggers. Code
        // that wants only live sequences has to filter them itself.
        QVERIFY(snapshot.sequences[1].archivedAt.has_value());
        QVERIFY(snapshot.sequences[1].triggers.isEmpty());
        // A workspace with no sequences and no ready dispatcher is a normal answer, not an error.
        const KavelinWorkspaceAutomationSnapshot yaounde = await(fx.repository->load(QString::fromLatin1(kYaounde)));
        QVERIFY(!yaounde.dispatcherReady && yaounde.sequences.isEmpty());
    }

    // Each rewrite receives the server's reply and returns what the client will read. A reply that
    // is not an object and an object that lacks a required key give two different codes.
    void snapshotReplies_data() {
        QTest::addColumn<Rewrite>("rewrite");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a list") << Rewrite([](Json) { return Json::array({1}); }) << "AUTOMATION_SNAPSHOT_INVALID";
        QTest::newRow("no sequences") << Rewrite([](Json r) { r.erase("sequences"); return r; }) << "AUTOMATION_CONTRACT_INVALID";
        // An older contract version is still read without an error, but it leaves studioReady
        // false, hence "ok studio=false".
        QTest::newRow("an older contract") << Rewrite([](Json r) { r["contract_version"] = 1; return r; }) << "ok studio=false";
        QTest::newRow("workspace in capitals") << Rewrite([](Json r) {
            r["workspace_id"] = QString::fromLatin1(kDouala).toUpper().toStdString();
            return r;
        }) << "ok studio=true";
        // The sequences are emptied as well, so no sequence of Douala is left in the reply and its
        // workspace_id alone has to cause the mismatch.
        QTest::newRow("another workspace") << Rewrite([](Json r) {
            r["workspace_id"] = kYaounde;
            r["sequences"] = Json::array();
            return r;
        }) << "AUTOMATION_WORKSPACE_MISMATCH";
    }
    void snapshotReplies() {
        QFETCH(Rewrite, rewrite);
        AutomationFixture fx;
        QVERIFY(fx.start());
        // Rewrites are keyed by the bare name of the remote procedure, whereas requestsTo counts
        // by the full path.
        fx.script->rewrite[QStringLiteral("kavelin_workspace_automation_snapshot_v2")] = rewrite;
        std::optional<KavelinWorkspaceAutomationSnapshot> snapshot;
        // The pointers are parameters and not captures: a coroutine copies its parameters into its
        // own frame, but reaches captures through the lambda object, whose life it does not
        // extend. The snapshot is filled only if load returns, so it stays empty after an error.
        const QString got = outcome([](auto *repository, auto *out) -> Task<void> {
            *out = co_await repository->load(QString::fromLatin1(kDouala));
        }(fx.repository.get(), &snapshot));
        // After an error the bare code is compared; after a successful load the studio flag is
        // added, which gives "ok studio=true" or "ok studio=false".
        QTEST(snapshot ? got + (snapshot->studioReady ? " studio=true" : " studio=false") : got, "expected");
    }

    // Both rows run as an agent. Reading Douala works without the admin role, while Bafoussam,
    // where the agent has no place, is refused by the server and not by the client.
    void refusedCallers_data() {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("expected");
        QTest::newRow("outside the workspace") << QString::fromLatin1(kBafoussam) << "postgrest 42501";
        QTest::newRow("a member") << QString::fromLatin1(kDouala) << "ok";
    }
    void refusedCallers() {
        QFETCH(QString, workspace);
        AutomationFixture fx;
        QVERIFY(fx.start("agent"));
        QTEST(outcome(loaded(*fx.repository, workspace)), "expected");
    }

    // An acknowledgement passes only as an object whose ok is the boolean true and whose
    // workspace_id matches in any case. The text "true", a missing workspace and a valid object
    // wrapped in a list are all refused.
    void acknowledgement_data() {
        QTest::addColumn<Json>("reply");
        QTest::addColumn<bool>("accepted");
        const std::string ws = kDouala;
        QTest::newRow("ok and the workspace") << Json{{"ok", true}, {"workspace_id", ws}} << true;
        QTest::newRow("the workspace in capitals") << Json{{"ok", true}, {"workspace_id", QString::fromLatin1(kDouala).toUpper()}} << true;
        QTest::newRow("ok as text") << Json{{"ok", "true"}, {"workspace_id", ws}} << false;
        QTest::newRow("ok false") << Json{{"ok", false}, {"workspace_id", ws}} << false;
        QTest::newRow("another workspace") << Json{{"ok", true}, {"workspace_id", kYaounde}} << false;
        QTest::newRow("no workspace") << Json{{"ok", true}} << false;
        QTest::newRow("a list") << Json::array({Json{{"ok", true}, {"workspace_id", ws}}}) << false;
    }
    void acknowledgement() {
        QFETCH(Json, reply);
        // Starts true and turns false only in the catch, so a validator that throws nothing counts
        // as acceptance. Every refusal has to carry the same code, whatever was wrong with the
        // reply.
        bool accepted = true;
        try {
            validateKavelinAutomationMutation(reply, QString::fromLatin1(kDouala));
        } catch (const KavelinAutomationStateError &error) {
            QCOMPARE(error.code(), QStringLiteral("AUTOMATION_MUTATION_ACK_INVALID"));
            accepted = false;
        }
        QTEST(accepted, "accepted");
    }

    // Duplicate (an inactive copy), archive, restore and switching on and off change the model.
    void writesChangeTheModel() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const QString ws = QString::fromLatin1(kDouala);
        // This copies the sequence out of a temporary snapshot; a reference into it would dangle
        // after this line. The copy also keeps the state from before the writes for the
        // comparisons below.
        const KavelinWorkspaceAutomationSequence live = await(fx.repository->load(ws)).sequences[0];
        await(fx.repository->duplicate(live.id, ws));
        KavelinWorkspaceAutomationSnapshot snapshot = await(fx.repository->load(ws));
        QCOMPARE(snapshot.sequences.size(), 3);
        QCOMPARE(snapshot.sequences[2].name, live.name + QStringLiteral(" (copie)"));
        QVERIFY(!snapshot.sequences[2].isActive);
        QCOMPARE(snapshot.sequences[2].steps.size(), live.steps.size());
        // The copy has as many steps as the source, but they get ids of their own and are not
        // shared between the two sequences.
        QVERIFY(snapshot.sequences[2].steps[0].id != live.steps[0].id);
        // The first argument gives the direction: true sets archivedAt and false clears it. The
        // sequence keeps index 0 both times, so the checks can go on using that index.
        await(fx.repository->archive(true, live.id, ws));
        QVERIFY(await(fx.repository->load(ws)).sequences[0].archivedAt.has_value());
        await(fx.repository->archive(false, live.id, ws));
        QVERIFY(!await(fx.repository->load(ws)).sequences[0].archivedAt.has_value());
        await(fx.repository->setEnabled(ws, false));
        QVERIFY(!await(fx.repository->load(ws)).enabled);
        // Yaoundé's dispatcher is not ready: switching on is refused, switching off is not.
        QCOMPARE(outcome(fx.repository->setEnabled(QString::fromLatin1(kYaounde), true)), QStringLiteral("postgrest P0001"));
        QCOMPARE(outcome(fx.repository->setEnabled(QString::fromLatin1(kYaounde), false)), QStringLiteral("ok"));
        // The same duplicate call that passed above is refused once the role is supervisor. The
        // role goes back to admin before the last step, so that what fails there is the
        // acknowledgement and not the permission.
        fx.setDoualaRole("supervisor");
        QCOMPARE(outcome(fx.repository->duplicate(live.id, ws)), QStringLiteral("postgrest 42501"));
        fx.setDoualaRole("admin");
        // Only the workspace named in the reply is changed, and that is enough for duplicate to
        // throw: the writes pass their replies through the same acknowledgement check.
        fx.script->rewrite[QStringLiteral("kavelin_workspace_automation_sequence_duplicate_v1")] = [](Json r) {
            r["workspace_id"] = kYaounde;
            return r;
        };
        QCOMPARE(outcome(fx.repository->duplicate(live.id, ws)), QStringLiteral("AUTOMATION_MUTATION_ACK_INVALID"));
    }

    // The editor's save: a text, a new picture and the stored video, written by one upsert.
    void savesADraft() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const QString ws = QString::fromLatin1(kDouala);
        const KavelinWorkspaceAutomationStep video = await(fx.repository->load(ws)).sequences[0].steps[2];
        // One draft of each kind: new text, a new file that must be imported, and a stored step
        // whose medium is already in place.
        QList<std::shared_ptr<Draft>> drafts = {textDraft(QStringLiteral("Bonjour !")),
                                                fileDraft(fx, QStringLiteral("promo.png"), pngBytes(120), Type::image),
                                                std::make_shared<Draft>(Draft::Fields{.step = video})};
        await(saveKavelinAutomationDraft(draftSave(), drafts, *fx.repository, [] { return true; }));
        QCOMPARE(fx.requestsTo(kUpsertPath), 1);
        // Taking the first request is valid only because the count was checked to be 1 just above.
        const Json params = fx.server->requestsTo(QString::fromLatin1(kUpsertPath)).first().json().value();
        // The channel travels twice, as a parameter of its own and inside the payload, and the two
        // have to agree.
        QCOMPARE(json::string(params["p_connection_id"]), QString::fromLatin1(kDoualaChannel));
        QCOMPARE(json::string(params["p_payload"]["connection_id"]), QString::fromLatin1(kDoualaChannel));
        QCOMPARE(json::string(params["p_payload"]["name"]), QStringLiteral("Bienvenue"));
        const KavelinWorkspaceAutomationSnapshot snapshot = await(fx.repository->load(ws));
        QCOMPARE(snapshot.sequences.size(), 3);
        const KavelinWorkspaceAutomationSequence &saved = snapshot.sequences[2];
        QCOMPARE(saved.id, kSequence);
        QCOMPARE(saved.steps.size(), 3);
        // After the import the picture sits in this bucket. A file draft that has only been
        // described names a different one, so the bucket shows that the imported step was saved.
        QCOMPARE(saved.steps[1].bucket, QStringLiteral("kavelin-workspace-media"));
        // The stored video keeps its media id, which shows that it was passed on and not imported
        // again.
        QCOMPARE(saved.steps[2].mediaId, video.mediaId);
        QCOMPARE(saved.triggers[0].matchScope, KavelinAutomationMatchScope::buttonOrText);
    }

    void draftRefusals_data() {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<int>("shape"); // 0 text + 30 MiB video, 1 nothing, 2 a file that is not there
        QTest::addColumn<QString>("expected");
        // Both channel rows use a file that does not exist and still get the channel code, so the
        // channel is refused before the missing file can matter.
        QTest::newRow("no channel") << "" << 2 << "AUTOMATION_CHANNEL_REQUIRED";
        QTest::newRow("malformed channel") << "wa1" << 2 << "AUTOMATION_CHANNEL_REQUIRED";
        QTest::newRow("30 MiB video") << kDoualaChannel << 0 << "MEDIA_SIZE_INVALID";
        // draftSave supplies a name, so only two of the three limit codes remain.
        QTest::newRow("no step and no trigger") << kDoualaChannel << 1 << "TRIGGER_REQUIRED,STEP_REQUIRED";
    }
    void draftRefusals() {
        QFETCH(QString, connection);
        QFETCH(int, shape);
        AutomationFixture fx;
        QVERIFY(fx.start());
        KavelinAutomationDraftSave save = draftSave(connection);
        QList<std::shared_ptr<Draft>> drafts;
        if (shape == 0) {
            // This first draft only serves to write the file and learn its path. The file is then
            // grown to 30 × 1024 × 1024 = 31457280 bytes, and the draft that gets saved is built
            // from the grown file.
            std::shared_ptr<Draft> video = fileDraft(fx, QStringLiteral("gros.mp4"), mp4Bytes(), Type::video);
            QFile big(video->file()->path);
            QVERIFY(big.resize(31457280));
            drafts = {textDraft(QStringLiteral("Regardez")),
                      std::make_shared<Draft>(Draft::Fields{.file = KavelinAutomationLocalFile::fromPath(big.fileName()),
                                                            .expectedType = Type::video})};
        } else if (shape == 1) {
            save.triggers.clear();
        } else {
            // The local file is filled in by hand, with a size of 10, since there is nothing on
            // disk at that path to read it from.
            drafts = {std::make_shared<Draft>(Draft::Fields{
                .file = KavelinAutomationLocalFile{QStringLiteral("/nowhere/a.png"), QStringLiteral("a.png"), 10, {}},
                .expectedType = Type::image})};
        }
        QTEST(outcome(saveKavelinAutomationDraft(save, drafts, *fx.repository, [] { return true; })), "expected");
        // Even the row with a valid text step sends nothing: the whole sequence is checked before
        // the first import starts.
        QCOMPARE(fx.server->requests().size(), 0);
    }

    // The scope turns false while the third of five media imports: no upsert. Saving again
    // reuses the finished imports.
    void scopeLostMidSaveAndSavedAgain() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        QList<std::shared_ptr<Draft>> drafts;
        for (int i = 0; i < 5; ++i)
            drafts.append(fileDraft(fx, QStringLiteral("p%1.png").arg(i), pngBytes(100 + i), Type::image));
        // The scope lambdas hold this variable by reference, so it must outlive both saves, and
        // changing it here is seen at their next check.
        bool current = true;
        // The delays apply to the first, second and third reserve call in turn. Only the third is
        // held, until the clock advances by the same amount.
        fx.script->delays[QStringLiteral("kavelin_workspace_media_reserve_v2")] = {0, 0, 1000 * 1000};
        Task<void> save = saveKavelinAutomationDraft(draftSave(), drafts, *fx.repository, [&current] { return current; });
        // Waiting for the third reserve request makes sure that two imports are finished and one
        // is under way before the scope changes. Turning it false earlier would stop the save at
        // another point.
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kReservePath) == 3; }));
        // The flag has to change before the clock moves; otherwise the held reply could arrive
        // while the scope still counts as current and the save would go on.
        current = false;
        fx.clock.advance(1000 * 1000);
        QCOMPARE(outcome(std::move(save)), QStringLiteral("MEDIA_SCOPE_CHANGED"));
        QCOMPARE(fx.requestsTo(kUpsertPath), 0);
        // Still three: media are imported one after the other, and the fourth and fifth never
        // started.
        QCOMPARE(fx.requestsTo(kReservePath), 3);
        current = true;
        fx.server->clearRequests();
        // The same draft objects are passed again, because the finished imports are remembered in
        // them. New drafts of the same files would import all five.
        await(saveKavelinAutomationDraft(draftSave(), drafts, *fx.repository, [&current] { return current; }));
        QCOMPARE(fx.requestsTo(kReservePath), 3); // the third again, then the fourth and fifth
        QCOMPARE(fx.requestsTo(kUpsertPath), 1);
    }
};

// The .moc include has to follow the class, because a class with Q_OBJECT defined in a .cpp file
// needs its moc code in the same translation unit.
KAVELIN_TEST(AutomationRepositoryTest)
#include "repository_test.moc"
