#include "identity_fixture.h"
#include "support/test_registry.h"

#include "identity/kavelin_identity_intention.h"
#include "identity/kavelin_identity_records.h"
#include "identity/kavelin_identity_writes.h"

#include <QTest>

using namespace kavelin::identity;

namespace {

const QString writeYaounde = QString::fromLatin1(IdentityFixture::yaounde);
// The request key most writes here share. That works because a fixture lives for one case only;
// where a test makes a further, different write on the same fixture, it passes another key, since
// a repeated key stands for the same write.
const QString key = QStringLiteral("6f1d2c3b-4a59-4e68-9d7c-1b2a3c4d5e6f");
// An active member of the Yaoundé workspace. The access tests rely on this membership starting at
// revision 3 and holding a tovardine application, which lies outside the scope of these writes.
const QString herve = QStringLiteral("b7e10000-0000-4000-8000-000000000003");
// A member of the same workspace whose access is revoked, which is enough for an access change to
// be refused.
const QString former = QStringLiteral("b7e10000-0000-4000-8000-000000000006");

// Builds an application from the same JSON fields the backend uses, so its map() can be put
// straight into a scripted answer or compared with what was sent. The defaults, viewer and self,
// are the pair that the plain invitations offer.
IdentityApplication app(const char *product, const char *role = "viewer", const char *visibility = "self") {
    return IdentityApplication(Json{{"product_key", product}, {"role", role}, {"visibility", visibility}});
}

Json invitationJson(Json apps) {
    return Json{{"id", "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a30"},
                {"workspace_id", IdentityFixture::yaounde},
                {"workspace_name", "Service client Yaoundé"},
                {"email", "refuse@kavelin.test"},
                {"status", "pending"},
                {"expires_at", "2026-12-23T10:00:00Z"},
                {"created_at", "2026-12-16T10:00:00Z"},
                {"applications", std::move(apps)},
                {"email_delivery", Json{{"outbox_id", "d0b0c0a0-0000-4000-8000-000000000030"}, {"status", "dry_run"}, {"sent", false}}}};
}

// Reads the list anew at each call, so the employee returned carries the revision stored at that
// moment. An unknown membership throws, so a test stops there and does not go on with an empty
// employee.
IdentityEmployee employeeOf(const KavelinIdentityRepository &repository, const QString &membership) {
    for (const IdentityEmployee &employee : await(repository.employees(writeYaounde)))
        if (employee.id() == membership) return employee;
    throw std::runtime_error("no such employee");
}

// The write `name` of the test tables, as a task that ends in nothing or its failure.
Task<void> runWrite(const KavelinIdentityWrites &writes, QString name, IdentityFixture *fx) {
    // This is a coroutine: name is taken by value and lives in its frame, while writes and fx must
    // outlive the task. The caller in answerChecks meets that by waiting for the task while both
    // are still in scope.
    const KavelinIdentityRepository &repository = writes.repository();
    if (name == QStringLiteral("invite")) {
        Task<QString> t = writes.invite({app("kavelin")}, QStringLiteral("nouvelle@kavelin.test"), key, writeYaounde);
        co_await std::move(t);
    } else if (name == QStringLiteral("accept")) {
        // The invitation offers kavelin as viewer, and the scripted answer has to grant just that.
        // An answer with operator is therefore a mismatch.
        Task<IdentityMembership> t = writes.accept(IdentityInvitation(invitationJson(Json::array({app("kavelin").map()}))),
                                                   QStringLiteral("Nouvelle Recrue"), key);
        co_await std::move(t);
    } else if (name == QStringLiteral("revoke")) {
        Task<IdentityInvitation> t = writes.revokeInvitation(
            IdentityInvitation(invitationJson(Json::array({app("kavelin").map()}))), QStringLiteral("Départ"), key);
        co_await std::move(t);
    } else {
        // The access write needs an employee with its current revision, so the list is read first.
        // It is awaited here because employeeOf is a plain function that holds its caller until
        // the answer is in.
        Task<QList<IdentityEmployee>> reading = repository.employees(writeYaounde);
        const QList<IdentityEmployee> employees = co_await std::move(reading);
        Q_UNUSED(fx);
        for (const IdentityEmployee &employee : employees) {
            if (employee.id() != herve) continue;
            // The choice names only kavelin. The tovardine application the employee already has is
            // added by setKavelinAccess itself, which is what the "apps" change in answerChecks
            // relies on.
            Task<IdentityMembership> t = writes.setKavelinAccess(writeYaounde, employee, {app("kavelin", "operator", "workspace")}, key);
            co_await std::move(t);
        }
    }
}

} // namespace

// The identity writes: nothing outside the Kavelin scope is ever sent, an answer counts only
// when it describes exactly the change asked for, and the backend's refusals keep their SQLSTATE.
class IdentityWritesTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot to fill the table, then runs refusedBeforeAnyCall once per row. The
    // first column picks the branch there, so a new row needs a branch of the same name; without
    // one, error stays empty.
    void refusedBeforeAnyCall_data() {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("message");
        QTest::newRow("an invitation without application") << "invite-empty" << "Choisissez un accès Kavelin.";
        // One product outside the scope refuses the whole invitation, even beside a valid kavelin
        // entry, and with the same message as an empty list.
        QTest::newRow("an invitation offering tovardine") << "invite-tovardine" << "Choisissez un accès Kavelin.";
        QTest::newRow("an agent invitation as owner") << "agent-owner" << "État inconnu.";
        QTest::newRow("accepting an invitation that offers mirlak") << "accept-mirlak" << "Invitation hors du périmètre Kavelin.";
        QTest::newRow("revoking an invitation that offers tovardine")
            << "revoke-tovardine" << "Invitation hors du périmètre Kavelin.";
        // The choice in this row is valid on its own; it is the employee's revoked state that
        // refuses it. The next row is the reverse, an active employee with a product out of scope.
        QTest::newRow("access of a revoked employee") << "access-revoked" << "Modification des droits hors périmètre.";
        QTest::newRow("access choosing tovardine") << "access-tovardine" << "Modification des droits hors périmètre.";
    }
    void refusedBeforeAnyCall() {
        QFETCH(QString, write);
        QFETCH(QString, message);
        IdentityFixture fx;
        const KavelinIdentityWrites writes;
        const IdentityEmployee active = employeeOf(fx.repository(), herve);
        const IdentityEmployee revoked = employeeOf(fx.repository(), former);
        // The two employee reads above also went to the server. Clearing the log after them and
        // before the write leaves only the write's own requests to be counted at the end.
        fx.server->clearRequests();
        // Both invitations also offer kavelin, so the rows show that a mixed offer is refused as a
        // whole and not cut down to its valid part.
        const IdentityInvitation mirlak(invitationJson(Json::array({app("kavelin").map(), app("mirlak").map()})));
        const IdentityInvitation tovardine(invitationJson(Json::array({app("kavelin").map(), app("tovardine").map()})));
        std::exception_ptr error;
        if (write == "invite-empty") error = awaitError(writes.invite({}, QStringLiteral("a@kavelin.test"), key, writeYaounde));
        if (write == "invite-tovardine")
            error = awaitError(writes.invite({app("kavelin"), app("tovardine")}, QStringLiteral("a@kavelin.test"), key, writeYaounde));
        if (write == "agent-owner") error = awaitError(writes.inviteAgent(QStringLiteral("a@kavelin.test"), key, QStringLiteral("owner"), writeYaounde));
        if (write == "accept-mirlak") error = awaitError(writes.accept(mirlak, QStringLiteral("Nouvelle Recrue"), key));
        if (write == "revoke-tovardine") error = awaitError(writes.revokeInvitation(tovardine, QStringLiteral("Départ"), key));
        if (write == "access-revoked") error = awaitError(writes.setKavelinAccess(writeYaounde, revoked, {app("kavelin")}, key));
        if (write == "access-tovardine") error = awaitError(writes.setKavelinAccess(writeYaounde, active, {app("tovardine")}, key));
        QCOMPARE(identityFailure(error), message);
        // The message alone would not tell where the refusal was made. No remote procedure call in
        // the log shows that it came before anything was sent.
        QCOMPARE(fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/")).size(), qsizetype(0));
    }

    // Each write's answer, scripted from the request it answers, then changed.
    void answerChecks_data() {
        // The change column names the one part of the answer that is altered; an empty change
        // leaves a faithful answer, for which identityFailure gives "ok". Since each altered row
        // differs from the faithful one in a single value, that value is what causes the refusal.
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        const QString access = QStringLiteral("Droits non concordants. Actualisez leur état.");
        QTest::newRow("invite as answered") << "invite" << "" << "ok";
        QTest::newRow("invite with an e-mail really sent") << "invite" << "delivery" << "État de remise non pris en charge.";
        QTest::newRow("invite into another workspace") << "invite" << "workspace" << "Invitation non concordante.";
        QTest::newRow("invite not pending") << "invite" << "status" << "Invitation non concordante.";
        QTest::newRow("accept as answered") << "accept" << "" << "ok";
        QTest::newRow("accept with another role") << "accept" << "role" << "Acceptation non concordante.";
        QTest::newRow("accept into another workspace") << "accept" << "workspace" << "Acceptation non concordante.";
        QTest::newRow("accept still revoked") << "accept" << "status" << "Acceptation non concordante.";
        QTest::newRow("revoke as answered") << "revoke" << "" << "ok";
        QTest::newRow("revoke answered still pending") << "revoke" << "status" << "Révocation non concordante.";
        QTest::newRow("revoke of another invitation") << "revoke" << "id" << "Révocation non concordante.";
        QTest::newRow("access as answered") << "access" << "" << "ok";
        // Only a rise of exactly one is accepted. With the expected revision 3, an answer of 4
        // passes, while 3 and 5 are both refused.
        QTest::newRow("access with the revision unchanged") << "access" << "revision+0" << access;
        QTest::newRow("access with the revision raised by two") << "access" << "revision+2" << access;
        QTest::newRow("access of another user") << "access" << "user" << access;
        QTest::newRow("access without the tovardine one") << "access" << "apps" << access;
        QTest::newRow("access answered as revoked") << "access" << "status" << access;
    }
    void answerChecks() {
        QFETCH(QString, write);
        QFETCH(QString, change);
        QFETCH(QString, message);
        IdentityFixture fx;
        const auto delivery = [](const char *status) {
            return Json{{"outbox_id", "d0b0c0a0-0000-4000-8000-000000000040"}, {"status", status}, {"sent", false}};
        };
        const QString invitationId = QStringLiteral("c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a30");
        // This handler and those below capture the test's locals by reference, so the write has to
        // be finished before the function returns. The awaitError on the last line waits for it.
        fx.server->onRpc(QStringLiteral("qz_identity_invite_create_v2"), [&](const standin::Request &request) {
            const Json params = request.json().value_or(Json());
            // The workspace is copied from the request, so the faithful answer agrees with what
            // was asked; the changes below then overwrite one field each.
            Json answer{{"contract_version", 2}, {"invitation_id", invitationId.toStdString()},
                        {"workspace_id", json::member(params, "p_workspace_id")}, {"status", "pending"},
                        {"expires_at", "2026-12-23T10:00:00Z"}, {"email_delivery", delivery("dry_run")}};
            // Only the status moves, from dry_run to pending, while sent stays false. The status
            // by itself is thus enough for the answer to be refused.
            if (change == "delivery") answer["email_delivery"] = delivery("pending");
            if (change == "workspace") answer["workspace_id"] = IdentityFixture::douala;
            if (change == "status") answer["status"] = "accepted";
            return standin::Response::json(answer);
        });
        fx.server->onRpc(QStringLiteral("qz_identity_invitation_accept_v2"), [&](const standin::Request &) {
            // Unlike the invite answer, this one is made of fixed values. They match because
            // runWrite accepts an invitation to the Yaoundé workspace with kavelin as viewer.
            Json answer{{"contract_version", 2}, {"membership_id", "b7e10000-0000-4000-8000-000000000040"},
                        {"workspace_id", IdentityFixture::yaounde}, {"user_uid", fx.agentId.toStdString()},
                        {"status", "active"}, {"product_adapter_status", "ready"}, {"revision", "1"},
                        {"applications", Json::array({app("kavelin", change == "role" ? "operator" : "viewer").map()})}};
            if (change == "workspace") answer["workspace_id"] = IdentityFixture::douala;
            if (change == "status") answer["status"] = "revoked";
            return standin::Response::json(answer);
        });
        fx.server->onRpc(QStringLiteral("qz_identity_invitation_revoke_v2"), [&](const standin::Request &) {
            Json invitation = invitationJson(Json::array({app("kavelin").map()}));
            // invitationJson gives a pending invitation, so the faithful answer has to set revoked
            // here, and the "status" change puts pending back.
            invitation["status"] = change == "status" ? "pending" : "revoked";
            // The id differs from the requested one in its last digit only, so a revocation counts
            // only when the whole id agrees.
            if (change == "id") invitation["id"] = "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a31";
            return standin::Response::json(Json{{"contract_version", 2}, {"invitation", invitation}});
        });
        fx.server->onRpc(QStringLiteral("qz_identity_member_access_set_v2"), [&](const standin::Request &request) {
            const Json params = request.json().value_or(Json());
            Json apps = json::member(params, "p_applications");
            // The first entry is the tovardine one, because the write places the other products'
            // applications before the choice. Removing it leaves kavelin alone, as if the backend
            // had dropped an access nobody asked to change.
            if (change == "apps") apps.erase(apps.begin());
            // The revision travels as text, so it is parsed, raised and written back as text. From
            // "3" the answer is "4" by default, "3" for revision+0 and "5" for revision+2.
            const qint64 revision = json::string(json::member(params, "p_expected_revision")).toLongLong() +
                                    (change == "revision+0" ? 0 : change == "revision+2" ? 2 : 1);
            // Membership, workspace and applications are echoed from the request, while the user
            // is not: the id ending in 7 is accepted for this employee, and the one ending in 9
            // makes the answer describe someone else.
            Json membership{{"membership_id", json::member(params, "p_membership_id")},
                            {"workspace_id", json::member(params, "p_workspace_id")},
                            {"user_uid", change == "user" ? "5e0a9c11-2f3b-4d4e-8a5f-000000000009" : "5e0a9c11-2f3b-4d4e-8a5f-000000000007"},
                            {"status", change == "status" ? "revoked" : "active"},
                            {"product_adapter_status", "ready"},
                            {"revision", QString::number(revision).toStdString()},
                            {"applications", apps}};
            return standin::Response::json(Json{{"contract_version", 2}, {"membership", membership}});
        });
        const KavelinIdentityWrites writes;
        QCOMPARE(identityFailure(awaitError(runWrite(writes, write, &fx))), message);
    }

    // The access write sends the other products' applications back first and unchanged, and the
    // stand-in's model raises the revision by one; an empty choice keeps only those.
    void theAccessWriteKeepsOtherProducts() {
        IdentityFixture fx;
        const KavelinIdentityWrites writes;
        const IdentityEmployee before = employeeOf(fx.repository(), herve);
        QCOMPARE(before.revision(), QStringLiteral("3"));
        // Both kavelin and qdl may be chosen, so the scope of the write is wider than the one
        // product called kavelin.
        const IdentityMembership changed = await(writes.setKavelinAccess(
            writeYaounde, before, {app("kavelin", "viewer", "workspace"), app("qdl", "operator", "self")}, key));
        QCOMPARE(changed.revision(), QStringLiteral("4"));
        const Json sent = json::member(fx.lastParams(QStringLiteral("qz_identity_member_access_set_v2")), "p_applications");
        // The comparison of JSON arrays depends on order: the kept tovardine entry comes first,
        // then the choice in the order it was given.
        QVERIFY(sent == Json::array({app("tovardine", "viewer", "self").map(), app("kavelin", "viewer", "workspace").map(),
                                     app("qdl", "operator", "self").map()}));
        QCOMPARE(json::string(json::member(fx.lastParams(QStringLiteral("qz_identity_member_access_set_v2")), "p_expected_revision")),
                 QStringLiteral("3"));
        // The object named before still holds revision 3 while the model is now at 4. Writing with
        // it would be refused as stale, so the employee is read again.
        const IdentityEmployee after = employeeOf(fx.repository(), herve);
        await(writes.setKavelinAccess(writeYaounde, after, {}, QStringLiteral("6f1d2c3b-4a59-4e68-9d7c-1b2a3c4d5e70")));
        const IdentityEmployee emptied = employeeOf(fx.repository(), herve);
        // Two writes have gone through, so the revision went from 3 to 4 to 5. The empty choice
        // removed kavelin and qdl and left the entry outside the scope.
        QCOMPARE(emptied.revision(), QStringLiteral("5"));
        QCOMPARE(emptied.applications().size(), 1);
        QCOMPARE(emptied.applications()[0].productKey(), QStringLiteral("tovardine"));
        // A revision past nine digits still counts up by one.
        fx.model->memberships[2].revision = 999999999999LL;
        // This read has to follow the change made to the model, and the entry at index 2 has to be
        // this employee's. The value 999999999999 does not fit in 32 bits, so the step to
        // 1000000000000 holds only if the revision stays wide all the way.
        const IdentityEmployee huge = employeeOf(fx.repository(), herve);
        QCOMPARE(await(writes.setKavelinAccess(writeYaounde, huge, {app("kavelin")}, QStringLiteral("6f1d2c3b-4a59-4e68-9d7c-1b2a3c4d5e71"))).revision(),
                 QStringLiteral("1000000000000"));
    }

    // The backend's refusals reach the screens with their SQLSTATE's sentence.
    void refusalsOfTheStandin_data() {
        // Each row gives the SQLSTATE once and it is checked in two forms: as the raw code from
        // identityFailure, and as the sentence identityError makes of it for the user.
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("sqlstate");
        QTest::addColumn<QString>("text");
        QTest::newRow("an invitation in a workspace not managed")
            << "invite-douala" << "42501" << "Ce compte ne dispose pas des droits nécessaires.";
        QTest::newRow("a second pending invitation of one address")
            << "invite-twice" << "23505" << "Une invitation ou une intention existe déjà. Actualisez la liste.";
        QTest::newRow("revoking an unknown invitation") << "revoke-unknown" << "P0002" << "Invitation absente ou inaccessible à ce compte.";
        QTest::newRow("revoking an accepted invitation")
            << "revoke-accepted" << "55000" << "Cet accès a changé ou a expiré. Actualisez avant de continuer.";
        QTest::newRow("a reason too short") << "revoke-short" << "22023" << "Vérifiez les champs de cette demande.";
        QTest::newRow("a stale revision") << "access-stale" << "40001"
                                          << "Les droits ont été modifiés entre-temps. Actualisez puis vérifiez votre modification "
                                             "avant de la soumettre à nouveau.";
    }
    void refusalsOfTheStandin() {
        QFETCH(QString, write);
        QFETCH(QString, sqlstate);
        QFETCH(QString, text);
        IdentityFixture fx;
        const KavelinIdentityWrites writes;
        std::exception_ptr error;
        // Both variables start as an invitation unknown to the model and are replaced by stored
        // ones in the loop. If no accepted invitation were stored, revoke-accepted would get P0002
        // in place of 55000.
        IdentityInvitation accepted(invitationJson(Json::array()));
        IdentityInvitation nadege = accepted;
        for (const IdentityInvitation &invitation : await(fx.repository().invitations(writeYaounde))) {
            if (invitation.status() == QStringLiteral("accepted")) accepted = invitation;
            if (invitation.email() == QStringLiteral("nadege.ekane@kavelin.test")) nadege = invitation;
        }
        if (write == "invite-douala")
            error = awaitError(writes.invite({app("kavelin")}, QStringLiteral("a@kavelin.test"), key, QString::fromLatin1(IdentityFixture::douala)));
        if (write == "invite-twice")
            error = awaitError(writes.invite({app("kavelin")}, QStringLiteral(" Nadege.Ekane@kavelin.test "), key, writeYaounde));
        if (write == "revoke-unknown") error = awaitError(writes.revokeInvitation(IdentityInvitation(invitationJson(Json::array())), QStringLiteral("Départ"), key));
        if (write == "revoke-accepted") error = awaitError(writes.revokeInvitation(accepted, QStringLiteral("Départ"), key));
        if (write == "revoke-short") error = awaitError(writes.revokeInvitation(nadege, QStringLiteral(" ab "), key));
        if (write == "access-stale") {
            // The same object serves both writes. The first raises the stored revision from 3 to
            // 4, and the second still expects 3, hence 40001. Its different key matters too, as
            // with the first key it would count as a repeat.
            const IdentityEmployee shown = employeeOf(fx.repository(), herve);
            await(writes.setKavelinAccess(writeYaounde, shown, {app("kavelin")}, key));
            error = awaitError(writes.setKavelinAccess(writeYaounde, shown, {app("qdl")}, QStringLiteral("6f1d2c3b-4a59-4e68-9d7c-1b2a3c4d5e72")));
        }
        QCOMPARE(identityFailure(error), QStringLiteral("sqlstate ") + sqlstate);
        QCOMPARE(identityError(error), text);
        // The predicate has to be true for the 23505 row and false for the other five, so that no
        // other refusal is taken for an invitation already waiting.
        QCOMPARE(isIdentityInvitationAlreadyPending(error), sqlstate == QStringLiteral("23505"));
    }

    // A write repeated with its key after a lost answer is the same write; a new key is a new one.
    void aRepeatedKeyIsTheSameWrite() {
        IdentityFixture fx;
        const KavelinIdentityWrites writes;
        IdentityIntention intention;
        // The intention gives the same key for the same parts until it is confirmed. The address
        // stands here in its trimmed form, so the call with blanks around it and the one without
        // share a key.
        const Json parts = Json::array({writeYaounde.toStdString(), "nouvelle@kavelin.test", "viewer", "self"});
        const QString first = await(writes.invite({app("kavelin")}, QStringLiteral(" nouvelle@kavelin.test "), intention.key(parts), writeYaounde));
        QCOMPARE(json::string(json::member(fx.lastParams(QStringLiteral("qz_identity_invite_create_v2")), "p_email")),
                 QStringLiteral("nouvelle@kavelin.test"));
        // Counted after the first invitation. The repeat must return the same id and leave this
        // number as it is, which shows that nothing was created twice.
        const qsizetype count = fx.model->invitations.size();
        QCOMPARE(await(writes.invite({app("kavelin")}, QStringLiteral("nouvelle@kavelin.test"), intention.key(parts), writeYaounde)), first);
        QCOMPARE(fx.model->invitations.size(), count);
        intention.confirmed();
        const std::exception_ptr second =
            awaitError(writes.invite({app("kavelin")}, QStringLiteral("nouvelle@kavelin.test"), intention.key(parts), writeYaounde));
        QVERIFY(isIdentityInvitationAlreadyPending(second));
    }

    // The invitee accepts with its own account; the membership joins the model and the
    // invitation is no longer pending.
    void theInviteeAccepts() {
        IdentityFixture fx;
        // The fixture starts with another account signed in. The switch has to come before the
        // invitation is read and accepted, since both are done as the signed-in account.
        await(fx.auth().signOut());
        await(fx.auth().signInWithPassword(fx.refusedEmail, fx.password));
        const KavelinIdentityWrites writes;
        const IdentityInvitation invitation =
            await(fx.repository().invitation(QString::fromLatin1(standin::seed_identity::kRefusedInvitation)));
        const IdentityMembership membership = await(writes.accept(invitation, QStringLiteral("  Rachel Abena "), key));
        QCOMPARE(membership.workspaceId(), writeYaounde);
        QCOMPARE(json::string(json::member(fx.lastParams(QStringLiteral("qz_identity_invitation_accept_v2")), "p_display_name")),
                 QStringLiteral("Rachel Abena"));
        // The local invitation object does not change when it is accepted, so the new status is
        // read from the server. The single workspace on the next line is the one the invitee has
        // just joined.
        QCOMPARE(await(fx.repository().invitation(invitation.id())).status(), QStringLiteral("accepted"));
        QCOMPARE(await(fx.repository().workspaces()).size(), 1);
        const std::exception_ptr again = awaitError(writes.accept(invitation, QStringLiteral("Rachel Abena"), QStringLiteral("6f1d2c3b-4a59-4e68-9d7c-1b2a3c4d5e73")));
        QCOMPARE(identityFailure(again), QStringLiteral("sqlstate 55000"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here, after the
// class definition; without it the meta-object code would be missing and the test would not link.
KAVELIN_TEST(IdentityWritesTest)
#include "identity_writes_test.moc"
