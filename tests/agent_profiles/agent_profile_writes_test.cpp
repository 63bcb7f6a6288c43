/*
 * Checks which endpoint a profile change reaches, what the request carries and what is stored
 * afterwards. One table lists agent, change, expected path and outcome; one test body reads the
 * agent, clears the recorded requests, makes a single write, inspects it, and reads the list again
 * only after a success. An outcome other than "ok" is the French text made from the caught error.
 * A separate test feeds error markers straight to that text mapping.
 */
#include "agents_directory/agents_page_fixture.h"

// The profile writes against the seeded stand-in: the road per agent kind and change, the
// revision refusals and the texts of the errors.
class AgentProfileWritesTest final : public QObject {
    Q_OBJECT
private slots:
    // An empty path means the change is refused before any request leaves; a path together with an
    // error text means that the request was sent and then refused.
    void theWriteRoadPerAgentKindAndChange_data() {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("path");   // where the request went
        QTest::addColumn<QString>("outcome");
        QTest::newRow("legacy, switches") << agentspagetest::kJoel << "inactive" << "/functions/v1/kavelin-workspace-actions" << "ok";
        // For the same agent, the switches go through the actions function while a new name has
        // its own RPC.
        QTest::newRow("legacy, new name") << agentspagetest::kJoel << "rename" << "/rest/v1/rpc/kavelin_workspace_agent_public_profile_set_v1" << "ok";
        QTest::newRow("legacy, stale name") << agentspagetest::kJoel << "stale name" << "/rest/v1/rpc/kavelin_workspace_agent_public_profile_set_v1"
                                            << "Le nom a changé dans un autre module. La liste a été rechargée ; vérifiez le nouveau nom.";
        QTest::newRow("legacy, restore") << agentspagetest::kDidier << "unarchive" << "/functions/v1/kavelin-workspace-actions" << "ok";
        // For a profile the widest change picks the RPC: colour alone uses the colour call, a
        // shift change settings v2, and a new name settings v3.
        QTest::newRow("profile, colour") << agentspagetest::kCarine << "colour" << "/rest/v1/rpc/kavelin_uid_profile_color_set_v1" << "ok";
        QTest::newRow("profile, shift") << agentspagetest::kCarine << "off shift" << "/rest/v1/rpc/kavelin_uid_profile_settings_set_v2" << "ok";
        QTest::newRow("profile, new name") << agentspagetest::kCarine << "rename" << "/rest/v1/rpc/kavelin_uid_profile_settings_set_v3" << "ok";
        QTest::newRow("profile, stale revision") << agentspagetest::kCarine << "stale revision" << "/rest/v1/rpc/kavelin_uid_profile_color_set_v1"
                                                 << "Ce profil a changé. La liste a été rechargée ; réessayez.";
        QTest::newRow("profile, stale name") << agentspagetest::kCarine << "stale name" << "/rest/v1/rpc/kavelin_uid_profile_settings_set_v3"
                                             << "Le nom a changé dans un autre module. La liste a été rechargée ; vérifiez le nouveau nom.";
        QTest::newRow("profile, archive") << agentspagetest::kRodrigue << "archive" << "/rest/v1/rpc/kavelin_uid_profile_status_set_v2" << "ok";
        // This refusal and the next one are local: without a name revision, or with profile
        // revision 0, there is nothing valid to send as the expected value.
        QTest::newRow("profile without name revision, rename") << agentspagetest::kRodrigue << "rename" << ""
                                                               << "Actualisez Kavelin et rechargez les agents avant de modifier le nom partagé.";
        QTest::newRow("profile revision 0") << agentspagetest::kLine << "colour" << "" << "Action refusée. Vérifiez les droits et rechargez le profil.";
    }
    void theWriteRoadPerAgentKindAndChange() {
        using namespace agentspagetest;
        QFETCH(QString, agent);
        QFETCH(QString, change);
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        ManagementFixture fx;
        fx.makeDoualaManager();
        KavelinWorkspaceActionsService service;
        const QString ws = QString::fromLatin1(kDouala);
        const KavelinSupportAgent a = find(await(service.agentsList(ws)), agent);
        // An agent missing from the list would have an empty id; stopping here keeps the later
        // comparisons from running on a blank agent.
        QVERIFY(!a.agentId.isEmpty());
        // Reading the list made requests of its own; they must go, as exactly one request is
        // expected below.
        fx.server->clearRequests();
        std::exception_ptr error;
        std::optional<KavelinSupportAgent> saved;
        // Changes that are no rename pass the current name back, so the service sees no difference
        // and does not take the name road.
        const QString name = change == QLatin1String("rename") || change == QLatin1String("stale name") ? QStringLiteral("Nom Partagé")
                                                                                                         : a.badgeText;
        // Both stale values are fixed numbers that must differ from the seeded revisions, or the
        // server would accept the write.
        const QString nameRevision = change == QLatin1String("stale name") ? QStringLiteral("7") : a.publicNameRevision;
        const QString revision = change == QLatin1String("stale revision") ? QStringLiteral("3") : a.profileRevision;
        const bool active = change == QLatin1String("inactive") ? false : a.isActive;
        // Going inactive also takes the agent off shift, and the access flag passed below is false
        // as well when active is false.
        const bool shift = change == QLatin1String("off shift") || change == QLatin1String("inactive") ? false : a.isOnShift;
        try {
            if (change == QLatin1String("archive") || change == QLatin1String("unarchive"))
                saved = await(service.agentSetArchived(a.agentId, change == QLatin1String("archive"), revision, a.profileId, ws));
            else
                saved = await(service.agentUpdateProfile(a.agentId, QStringLiteral("#14B8A6"), name, a, revision, active, shift, a.profileId,
                                                         nameRevision, active && a.tovardineAccessEnabled, ws));
        } catch (...) {
            // The error is kept instead of ending the test, so the request behind a refusal can be
            // inspected too.
            error = std::current_exception();
        }
        // Qualified because the local column variable outcome hides the function of that name.
        QCOMPARE(agentspagetest::outcome(error), outcome);
        // Taken before the list is read again, which would add requests to the record.
        const QList<standin::Request> sent = fx.server->requests();
        QCOMPARE(sent.size(), path.isEmpty() ? 0 : 1);
        // Also guards sent[0], which does not exist when nothing was sent.
        if (path.isEmpty()) return;
        QCOMPARE(sent[0].path, path);
        const Json body = sent[0].json().value_or(Json());
        // Only agents with a profile carry a revision and an idempotency key. The revision goes
        // out just as the caller gave it, even a stale one, so the server can detect the conflict.
        if (!a.profileId.isEmpty()) {
            QCOMPARE(json::string(json::member(body, "p_expected_revision")), revision);
            QVERIFY(!json::string(json::member(body, "p_idempotency_key")).isEmpty());
            // The service is given the access flag on every update, yet it must not reach the body
            // of a profile write.
            QVERIFY(!body.contains("p_tovardine_access_enabled"));
        }
        // After a refusal saved is empty, and the branches below dereference it.
        if (error) return;
        const KavelinSupportAgent reread = find(await(service.agentsList(ws)), agent);
        if (change == QLatin1String("inactive")) {
            QCOMPARE(json::string(json::member(body, "mode")), QStringLiteral("agent_update_profile"));
            // This road succeeds without returning an agent, so only the fresh list can show the
            // result.
            QVERIFY(!saved);
            QVERIFY(!reread.isActive && !reread.isOnShift && !reread.tovardineAccessEnabled);
            QCOMPARE(reread.badgeColor, QStringLiteral("#14B8A6"));
        } else if (change == QLatin1String("rename")) {
            QCOMPARE(saved->badgeText, QStringLiteral("Nom Partagé"));
            // Revisions travel as text and rise by one for each write, for example "4" to "5"; the
            // caller needs the new one for its next change.
            QCOMPARE(saved->publicNameRevision, QString::number(a.publicNameRevision.toInt() + 1));
            QCOMPARE(reread.badgeText, QStringLiteral("Nom Partagé"));
        } else if (change == QLatin1String("unarchive")) {
            // Restoring only lifts the archive mark; the agent stays inactive until switched on
            // separately.
            QVERIFY(reread.archivedAt.isEmpty() && !reread.isActive);
        } else if (change == QLatin1String("archive")) {
            // Archiving switches the agent off in the same write.
            QVERIFY(!saved->archivedAt.isEmpty() && !saved->isActive);
            QCOMPARE(json::string(json::member(body, "p_status")), QStringLiteral("archived"));
        } else {
            // Reached by the colour and off shift rows. The shift row sends the new colour as
            // well, so the settings call has to store it too.
            QCOMPARE(saved->profileRevision, QString::number(a.profileRevision.toInt() + 1));
            QCOMPARE(saved->badgeColor, QStringLiteral("#14B8A6"));
        }
    }

    void errorTexts() {
        struct Row {
            const char *marker;
            // Holds accented French, hence read as UTF-8 below, while the plain markers are read
            // as Latin-1.
            const char *text;
        };
        // The marker is looked for inside the message, as the leading x shows. When two markers
        // occur together, the name conflict wins over the profile conflict, so the second row gets
        // the name text.
        for (const Row &row : {Row{"x PUBLIC_NAME_REVISION_REQUIRED", "Actualisez Kavelin et rechargez les agents avant de modifier le nom partagé."},
                               Row{"public_name_revision_conflict KAVELIN_PROFILE_REVISION_CONFLICT",
                                   "Le nom a changé dans un autre module. La liste a été rechargée ; vérifiez le nouveau nom."},
                               Row{"KAVELIN_PROFILE_REVISION_CONFLICT", "Ce profil a changé. La liste a été rechargée ; réessayez."},
                               Row{"KAVELIN_APPLICATION_ASSIGNMENT_REQUIRED", "Vérifiez l’attribution Kavelin et restaurez le profil avant de l’activer."},
                               Row{"KAVELIN_PROFILE_ACTIVATION_REQUIRED", "Vérifiez l’attribution Kavelin et restaurez le profil avant de l’activer."},
                               Row{"forbidden", "Action refusée. Vérifiez les droits et rechargez le profil."}})
            QCOMPARE(kavelinAgentProfileError(std::make_exception_ptr(KavelinWorkspaceStateError(QString::fromLatin1(row.marker)))),
                     QString::fromUtf8(row.text));
        // A backend refusal is searched in its message too.
        QCOMPARE(kavelinAgentProfileError(std::make_exception_ptr(
                     supabase::PostgrestException(QStringLiteral("P0001"), QStringLiteral("public_name_revision_conflict"), {}, {}, 409))),
                 QStringLiteral("Le nom a changé dans un autre module. La liste a été rechargée ; vérifiez le nouveau nom."));
    }

};

KAVELIN_TEST(AgentProfileWritesTest)
#include "agent_profile_writes_test.moc"
