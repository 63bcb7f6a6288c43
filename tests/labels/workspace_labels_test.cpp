#include "support/test_registry.h"
#include "labels_fixture.h"

#include "labels/workspace_label_live_sync.h"
#include "labels/label_catalog_revision.h"
#include "labels/workspace_labels_repository.h"
#include "plugin_api/memory/manual_platform_streams.h"

#include <QTest>

using namespace kavelin::message;
using namespace labels_fixture;

namespace workspacelabelstest {

// The error code of a failed task, "<none>" when it succeeded.
template<typename T>
QString failureOf(Task<T> task) {
    // std::invalid_argument derives from std::exception, so it must be caught before it. Codes and
    // validation messages come back bare, while another exception gets the prefix "other: " and so
    // cannot pass for an expected code.
    try {
        await(std::move(task));
    } catch (const WorkspaceLabelsError &e) {
        return e.code;
    } catch (const std::invalid_argument &e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("<none>");
}

// The labels manager's test defines a function with this same signature. Both have external
// linkage, so they need their different namespaces to link into one program.
QStringList names(const QList<WorkspaceLabelEntry> &entries) {
    QStringList list;
    for (const WorkspaceLabelEntry &entry : entries) list.append(entry.name);
    return list;
}

} // namespace workspacelabelstest

// The workspace labels road of the labels manager against the stand-in, and the live sync that
// tells the inbox screen when the catalog changed.
class WorkspaceLabelsTest final : public QObject {
    Q_OBJECT

private slots:
    void workspaceIsConfiguredTrimmedOrResolvedOnce() {
        Backend backend;
        WorkspaceLabelsRepository configured(QStringLiteral("  %1 ").arg(QLatin1String(kWorkspace)));
        QCOMPARE(await(configured.resolveWorkspace()), QString::fromLatin1(kWorkspace));
        // A configured id is only trimmed, without asking the backend.
        QCOMPARE(backend.calls("norvane_integrated_kavelin_workspace_id_v1"), 0);
        WorkspaceLabelsRepository resolved;
        QCOMPARE(await(resolved.resolveWorkspace()), QString::fromLatin1(kWorkspace));
        // load() needs the workspace id again. The count of one below shows that the repository
        // kept the id it had resolved and did not ask twice.
        const QString loaded = workspacelabelstest::failureOf(resolved.load());
        QCOMPARE(loaded, QStringLiteral("<none>"));
        QCOMPARE(backend.calls("norvane_integrated_kavelin_workspace_id_v1"), 1);
        // Another workspace's catalog is refused by the backend.
        WorkspaceLabelsRepository foreign(QString::fromLatin1(kOtherWorkspace));
        QCOMPARE(workspacelabelstest::failureOf(foreign.load()), QStringLiteral("LABEL_CATALOG_UNAVAILABLE"));
    }

    void listKeepsTheServersOrderAndDropsRowsWithoutId() {
        Backend backend;
        backend.server->onRpc(QStringLiteral("kavelin_workspace_labels_list_v1"), [](const standin::Request &) {
            // Four items go in and two come out: the object without label_id and the plain string
            // are dropped without failing the whole list. "b" stays before "a", so nothing is
            // sorted.
            return standin::Response::json(Json{{"ok", true}, {"labels", Json::array({
                Json{{"label_id", "b"}, {"name", " Zèbre "}, {"color", "#00aa00"}, {"can_edit", true}},
                Json{{"name", "Sans id"}},
                "pas une ligne",
                Json{{"label_id", "a"}, {"name", "Alpha"}, {"can_edit", "true"}}})}});
        }, QStringLiteral("chat"));
        WorkspaceLabelsRepository repository(QString::fromLatin1(kWorkspace));
        const QList<WorkspaceLabelEntry> entries = await(repository.load());
        // The spaces around the first name survive: reading does not trim, unlike saving.
        QCOMPARE(workspacelabelstest::names(entries), (QStringList{" Zèbre ", "Alpha"}));
        QCOMPARE(entries[0].color, QStringLiteral("#00aa00"));
        QVERIFY(entries[0].canEdit);
        // The second row has no colour and gets the default. Its can_edit is the text "true",
        // which does not count as permission.
        QCOMPARE(entries[1].color, QStringLiteral("#4F46E5"));
        QVERIFY(!entries[1].canEdit); // only the boolean true
    }

    void badNamesAndColoursAreRefusedBeforeAnyCall_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("colour");
        QTest::newRow("81 characters") << QString(81, QLatin1Char('a')) << "#112233";
        QTest::newRow("blank") << "   " << "#112233";
        QTest::newRow("five digits") << "Relance" << "#11223";
        // Saving is stricter than the dialogs, which also read six digits without a hash.
        QTest::newRow("no hash") << "Relance" << "112233";
        QTest::newRow("not hex") << "Relance" << "#11223G";
    }

    void badNamesAndColoursAreRefusedBeforeAnyCall() {
        QFETCH(QString, name);
        QFETCH(QString, colour);
        Backend backend;
        WorkspaceLabelsRepository repository(QString::fromLatin1(kWorkspace));
        QCOMPARE(workspacelabelstest::failureOf(repository.save(colour, std::nullopt, name)), QStringLiteral("Étiquette invalide"));
        // No request of any kind may have gone out, so the validation has to stay ahead of
        // resolving the workspace as well as of the upsert.
        QCOMPARE(int(backend.server->requests().size()), 0);
    }

    void aConfirmedSaveIsAnnouncedOnce() {
        Backend backend;
        QList<LabelCatalogMutation> announced;
        QObject::connect(&LabelCatalogRevision::visual(), &LabelCatalogRevision::mutated, &LabelCatalogRevision::visual(),
                         [&](const LabelCatalogMutation &m) { announced.append(m); });
        WorkspaceLabelsRepository repository(QString::fromLatin1(kWorkspace));
        // 80 characters are allowed; lower-case hex goes upper-cased.
        const QString name = QString(80, QLatin1Char('n'));
        // The arguments are colour, id, name, and a nullopt id creates a label. With its two
        // spaces the name has 82 characters and still passes, so the limit of 80 applies after
        // trimming. The result is the catalog as read back, not the new label alone.
        const QList<WorkspaceLabelEntry> after = await(repository.save(QStringLiteral("#a1b2c3"), std::nullopt, QStringLiteral(" %1 ").arg(name)));
        const auto sent = backend.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_workspace_label_upsert_v1"));
        QCOMPARE(json::string(json::member(*sent.front().json(), "p_color")), QStringLiteral("#A1B2C3"));
        QCOMPARE(json::string(json::member(*sent.front().json(), "p_name")), name);
        QVERIFY(json::member(*sent.front().json(), "p_label_id").is_null());
        QVERIFY(workspacelabelstest::names(after).contains(name));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.front(), (LabelCatalogMutation{backend.userId, QString::fromLatin1(kWorkspace)}));
        // The write moved the workspace's catalog revision.
        bool moved = false;
        // The rows may cover several workspaces, so one whose catalog_revision has reached 1 is
        // enough.
        for (const Json &row : backend.server->tableRows(QStringLiteral("kavelin_workspace_invalidation"), QStringLiteral("chat")))
            moved = moved || json::member(row, "catalog_revision") == Json(1);
        QVERIFY(moved);

        // A rename, then a delete.
        QString id;
        // save() returns the list and not the new id, so the id is looked up by the name just
        // created.
        for (const WorkspaceLabelEntry &entry : after)
            if (entry.name == name) id = entry.id;
        QVERIFY(workspacelabelstest::names(await(repository.save(QStringLiteral("#000000"), id, QStringLiteral("Relance")))).contains(QStringLiteral("Relance")));
        QVERIFY(!workspacelabelstest::names(await(repository.remove(id))).contains(QStringLiteral("Relance")));
        // One announcement for each confirmed write: the creation, the rename and the deletion.
        QCOMPARE(announced.size(), 3);
    }

    void unconfirmedWritesFailWithoutAnnouncement() {
        Backend backend;
        int announced = 0;
        QObject::connect(&LabelCatalogRevision::visual(), &LabelCatalogRevision::mutated, &LabelCatalogRevision::visual(),
                         [&](const LabelCatalogMutation &) { ++announced; });
        WorkspaceLabelsRepository repository(QString::fromLatin1(kWorkspace));
        // The upsert says yes, the catalog read back lacks the label.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_label_upsert_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", true}, {"label_id", "phantom"}});
        }, QStringLiteral("chat"));
        // The answer's ok is not believed alone: its id "phantom" is looked for in the list read
        // back, and its absence makes the save fail.
        QCOMPARE(workspacelabelstest::failureOf(repository.save(QStringLiteral("#112233"), std::nullopt, QStringLiteral("Fantôme"))),
                 QStringLiteral("LABEL_SAVE_NOT_CONFIRMED"));
        // The delete says yes, the label is still listed.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_label_delete_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", true}});
        }, QStringLiteral("chat"));
        // Here the server answers ok but l1 is still listed, hence NOT_CONFIRMED. With ok false,
        // in the next case, the code is REFUSED: the two tell a doubtful write from a rejected
        // one.
        QCOMPARE(workspacelabelstest::failureOf(repository.remove(QStringLiteral("l1"))), QStringLiteral("LABEL_DELETE_NOT_CONFIRMED"));
        // Refusals.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_label_delete_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}});
        }, QStringLiteral("chat"));
        QCOMPARE(workspacelabelstest::failureOf(repository.remove(QStringLiteral("l1"))), QStringLiteral("LABEL_DELETE_REFUSED"));
        QCOMPARE(announced, 0);
        // The confirmation read fails: the write is not confirmed either.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_labels_list_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}});
        }, QStringLiteral("chat"));
        // The upsert now names l1 and no longer "phantom", so the failure can only come from the
        // refused list read. That read's own code, LABEL_CATALOG_UNAVAILABLE, reaches the caller.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_label_upsert_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", true}, {"label_id", "l1"}});
        }, QStringLiteral("chat"));
        QCOMPARE(workspacelabelstest::failureOf(repository.save(QStringLiteral("#112233"), QStringLiteral("l1"), QStringLiteral("X"))),
                 QStringLiteral("LABEL_CATALOG_UNAVAILABLE"));
        QCOMPARE(announced, 0);
    }

    void anAccountChangeDuringASaveDiscardsItsAnswer() {
        Backend backend;
        backend.server->addUser(QStringLiteral("boris@kavelin.test"), QString::fromLatin1(kPassword));
        backend.server->onRpc(QStringLiteral("kavelin_workspace_label_upsert_v1"), [](const standin::Request &) {
            standin::Response answer = standin::Response::json(Json{{"ok", true}, {"label_id", "l1"}});
            // Five seconds in microseconds on the fake clock. The answer is held back until the
            // test advances by the same amount.
            answer.delayMicros = 5'000'000;
            return answer;
        }, QStringLiteral("chat"));
        WorkspaceLabelsRepository repository(QString::fromLatin1(kWorkspace));
        auto save = repository.save(QStringLiteral("#112233"), QStringLiteral("l1"), QStringLiteral("Relance"));
        // The account must change after the request has left and before its answer arrives.
        // Without this wait, the sign-in could come before the upsert was sent.
        QVERIFY(spinUntil([&]() { return backend.calls("kavelin_workspace_label_upsert_v1") == 1; }));
        await(backend.client->auth().signInWithPassword(QStringLiteral("boris@kavelin.test"), QString::fromLatin1(kPassword)));
        backend.clock.advance(5'000'000);
        QCOMPARE(workspacelabelstest::failureOf(std::move(save)), QStringLiteral("LABEL_ACTOR_CHANGED"));
        // The save stops as soon as it sees the other account, so the catalog is not read back in
        // that account's name.
        QCOMPARE(backend.calls("kavelin_workspace_labels_list_v1"), 0);
    }

    void liveSyncCallsBackOnNumericChangesTicksAndOwnWrites() {
        using kavelin::message::WorkspaceLabelLiveSync;
        Backend backend;
        backend.server->setTable(QStringLiteral("kavelin_workspace_invalidation"),
                                 Json::array({Json{{"workspace_id", kWorkspace}, {"catalog_revision", 6}}}), QStringLiteral("chat"),
                                 {QStringLiteral("workspace_id")});
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        int changes = 0;
        // No workspace given: resolved through the repository.
        WorkspaceLabelLiveSync sync(*backend.client, QString(), [&]() { ++changes; }, lifecycle, backend.clock);
        // start() resolves the workspace and reads the revision, so 6 is the value later changes
        // are measured against.
        await(sync.start());
        QCOMPARE(sync.workspaceId(), QString::fromLatin1(kWorkspace));
        QCOMPARE(sync.lastRevision(), std::optional<qint64>(6));
        // The channel has to be joined before the row is updated below, or the change could pass
        // before anyone listens.
        QVERIFY(spinUntil([&]() { return backend.hub->memberCount(sync.channelName()) == 1; }));
        // The subscription's own call-back (and its re-check) are over before counting starts.
        QVERIFY(spinUntil([&]() { return sync.isSubscribed() && !sync.isChecking(); }));
        changes = 0;

        // Only numbers count, and only when they move.
        sync.acceptRevision(Json("7"));
        sync.acceptRevision(Json(6));
        // The text "7" was ignored and not converted, so the last revision is still 6 and the real
        // update to 7 below counts as a move.
        QCOMPARE(changes, 0);
        backend.server->updateRows(QStringLiteral("kavelin_workspace_invalidation"), [](const Json &) { return true; },
                                   Json{{"catalog_revision", 7}}, QStringLiteral("chat"));
        QVERIFY(spinUntil([&]() { return changes == 1; }));
        QCOMPARE(sync.lastRevision(), std::optional<qint64>(7));

        // A tick that reads 7 again still calls back, once.
        const int reads = backend.reads("kavelin_workspace_invalidation");
        // One interval gives one tick. The wait then asks for the extra read and for the end of
        // the check, because a read is counted before its answer has been handled.
        backend.clock.advance(WorkspaceLabelLiveSync::kCheckIntervalMicros);
        QVERIFY(spinUntil([&]() { return backend.reads("kavelin_workspace_invalidation") == reads + 1 && !sync.isChecking(); }));
        QCOMPARE(changes, 2);

        // This client's confirmed writes for the workspace, and only those.
        LabelCatalogRevision::committed(backend.userId, QString::fromLatin1(kOtherWorkspace));
        QCOMPARE(changes, 2);
        LabelCatalogRevision::committed(backend.userId, QString::fromLatin1(kWorkspace));
        // A commit calls back within the call itself, so no spinning is needed before the
        // comparison.
        QCOMPARE(changes, 3);

        // In the background the ticks read nothing.
        lifecycle->setState(AppLifecycleState::paused);
        // Counted after the pause. Two whole intervals would bring two reads in the foreground,
        // and the rounds of events below give a stray one time to show up.
        const int background = backend.reads("kavelin_workspace_invalidation");
        backend.clock.advance(WorkspaceLabelLiveSync::kCheckIntervalMicros * 2);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QCOMPARE(backend.reads("kavelin_workspace_invalidation"), background);

        // Disposed: the channel leaves the client, nothing calls back.
        const QString topic = sync.channelName();
        sync.dispose();
        QVERIFY(spinUntil([&]() { return backend.hub->memberCount(topic) == 0; }));
        // The same commit raised the count from 2 to 3 earlier; staying at 3 shows that dispose()
        // also ended the listening to local commits.
        LabelCatalogRevision::committed(backend.userId, QString::fromLatin1(kWorkspace));
        QCOMPARE(changes, 3);
    }

    void liveSyncRefusesAWorkspaceIdThatIsNoUuid() {
        using kavelin::message::WorkspaceLabelLiveSync;
        Backend backend;
        int changes = 0;
        // The comma and the operator in this id would change the meaning of a filter built from
        // it. start() ends without an exception, but the sync stays unstarted and reads nothing.
        WorkspaceLabelLiveSync sync(*backend.client, QStringLiteral("x,workspace_id=neq.0"), [&]() { ++changes; },
                                    std::make_shared<ManualAppLifecycle>(), backend.clock);
        await(sync.start());
        QVERIFY(!sync.isStarted());
        QCOMPARE(backend.reads("kavelin_workspace_invalidation"), 0);
        QCOMPARE(changes, 0);
    }
};

// As with any Q_OBJECT class defined in a .cpp file, the moc output must be included after the
// class.
KAVELIN_TEST(WorkspaceLabelsTest)
#include "workspace_labels_test.moc"
