/*
 * Checks how identity answers become records, mostly by breaking one thing at a time. Builder
 * functions return a well-formed JSON answer, a data row's edit changes it, and messageOf
 * constructs the record and gives back the French refusal or "ok". The remaining tests cover what
 * accepted records read back, the application list sent for an invitation, the French texts for
 * errors and statuses, and the life of an intention's key. No server is involved: the tests work
 * on values built in memory.
 */
#include "support/test_registry.h"

#include "identity/kavelin_identity_intention.h"
#include "identity/kavelin_identity_records.h"
#include "identity/kavelin_identity_text.h"
#include "supabase/errors.h"

#include <QTest>
#include <functional>

using namespace kavelin::identity;

namespace {

// Shared by the builders and by the workspace agentInvitations() expects, so the unedited agent
// answer matches.
const char *workspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";

// Exactly these three keys make an application; a row in invitations_data() shows that a fourth is
// refused.
Json application(const char *product = "kavelin", const char *role = "operator", const char *visibility = "workspace") {
    return Json{{"product_key", product}, {"role", role}, {"visibility", visibility}};
}

// The two dates differ in form on purpose of coverage: expires_at ends in Z and created_at carries
// +01:00, and both are accepted. The delivery is a dry run that was not sent, the combination this
// record takes.
Json invitation() {
    return Json{{"id", "5d6e7f80-91a2-4b3c-8d4e-5f60718293a4"},
                {"workspace_id", workspace},
                {"workspace_name", "Service client Yaoundé"},
                {"email", "nouvelle@kavelin.test"},
                {"status", "pending"},
                {"expires_at", "2026-12-23T10:00:00Z"},
                {"created_at", "2026-12-16T10:00:00+01:00"},
                {"applications", Json::array({application()})},
                {"email_delivery", Json{{"outbox_id", "0b1c2d3e-4f50-4a6b-9c7d-8e9fa0b1c2d3"}, {"status", "dry_run"}, {"sent", false}}}};
}

// The revision is text, not a number, and the two applications name different products, since a
// product may appear only once in a list.
Json employee() {
    return Json{{"membership_id", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d"},
                {"user_uid", "29570dc1-9f42-4da7-a3b5-c3d9cd21ae36"},
                {"display_name", "Estelle Kamga"},
                {"email", "estelle@kavelin.test"},
                {"status", "active"},
                {"created_at", "2026-01-05T08:30:00Z"},
                {"revision", "3"},
                {"applications", Json::array({application("kavelin"), application("tovardine", "viewer", "self")})}};
}

// The version here is the number 2, while agentInvitation() carries 3; the two contracts are
// checked separately.
Json capabilities() {
    return Json{{"contract_version", 2},
                {"workspace_id", workspace},
                {"application", "kavelin"},
                {"scope", "workspace"},
                {"managed_membership", true},
                {"product_adapter_status", "ready"},
                {"legacy_enforcement_changed", false},
                {"capabilities", Json{{"application_assigned", true},
                                      {"financial_read", false},
                                      {"financial_purchase", false},
                                      {"financial_review", false},
                                      {"employee_directory_manage", true},
                                      {"invitation_manage", true}}}};
}

// Close to invitation() but not interchangeable with it: the id is under invitation_id, and the
// delivery status is pending, which invitation() may not have.
Json agentInvitation() {
    return Json{{"contract_version", 3},
                {"workspace_id", workspace},
                {"status", "pending"},
                {"invitation_id", "5d6e7f80-91a2-4b3c-8d4e-5f60718293a4"},
                {"expires_at", "2026-12-23T10:00:00Z"},
                {"idrelo_invite_url", "https://app.idrelo.test/#/employee-invite/abc"},
                {"email_delivery", Json{{"outbox_id", "0b1c2d3e-4f50-4a6b-9c7d-8e9fa0b1c2d3"}, {"status", "pending"}, {"sent", false}}}};
}

using Edit = std::function<void(Json &)>;

// The message a record's construction ends with, or "ok".
QString messageOf(const std::function<void()> &build) {
    // Only IdentityFormatError becomes a message. Another exception type leaves this function, so
    // it cannot be mistaken for the expected refusal.
    try {
        build();
    } catch (const IdentityFormatError &error) {
        return error.message;
    }
    return QStringLiteral("ok");
}

} // namespace

// Lets QFETCH and addColumn carry an Edit. The macro has to stand at global scope, hence after the
// unnamed namespace closes, and before the first use in the class.
Q_DECLARE_METATYPE(Edit)

// Identity answers are trusted only whole: every field the screens rely on is present, of its
// type and inside its set, or the record is not made at all.
class IdentityRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this first, then invitations() once per row. Each edit gets a fresh
    // invitation(), so rows do not affect one another.
    void invitations_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("as answered") << Edit([](Json &) {}) << QStringLiteral("ok");
        QTest::newRow("an id in upper case") << Edit([](Json &v) { v["id"] = "5D6E7F80-91A2-4B3C-8D4E-5F60718293A4"; })
                                             << QStringLiteral("Référence invalide.");
        // A regular expression ending in $ also matches just before a final line break, so the id
        // check has to be stricter than that.
        QTest::newRow("an id with a final line break")
            << Edit([](Json &v) { v["id"] = "5d6e7f80-91a2-4b3c-8d4e-5f60718293a4\n"; }) << QStringLiteral("Référence invalide.");
        QTest::newRow("an e-mail of spaces") << Edit([](Json &v) { v["email"] = "   "; })
                                             << QStringLiteral("Champ des accès invalide : email.");
        // Spaces around a name are no error, unlike a value made only of spaces;
        // anInvitationReadsBackWhatItChecked() shows that they are not trimmed either.
        QTest::newRow("a name with spaces around, kept") << Edit([](Json &v) { v["workspace_name"] = " Yaoundé "; })
                                                         << QStringLiteral("ok");
        QTest::newRow("no workspace name") << Edit([](Json &v) { v.erase("workspace_name"); })
                                           << QStringLiteral("Champ des accès invalide : workspace_name.");
        // Without Z or an offset the text does not name one instant, so it is refused rather than
        // read in some default zone.
        QTest::newRow("a date without zone") << Edit([](Json &v) { v["expires_at"] = "2025-05-01T10:00:00"; })
                                             << QStringLiteral("Date des accès invalide.");
        // The colon decides: +0100 is refused here, while the +01:00 in the builder's created_at
        // passes.
        QTest::newRow("an offset without colon") << Edit([](Json &v) { v["expires_at"] = "2025-05-01T10:00:00+0100"; })
                                                 << QStringLiteral("Date des accès invalide.");
        QTest::newRow("an unknown status") << Edit([](Json &v) { v["status"] = "archived"; }) << QStringLiteral("État inconnu.");
        // The same status is the accepted one in agentInvitation(), so the two delivery checks
        // cannot be merged as they are.
        QTest::newRow("a delivery already pending") << Edit([](Json &v) { v["email_delivery"]["status"] = "pending"; })
                                                    << QStringLiteral("État de remise non pris en charge.");
        // The status stays dry_run; the sent flag alone is enough for a refusal.
        QTest::newRow("a delivery sent") << Edit([](Json &v) { v["email_delivery"]["sent"] = true; })
                                         << QStringLiteral("État de remise non pris en charge.");
        QTest::newRow("an application with a fourth key")
            << Edit([](Json &v) { v["applications"][0]["scope"] = "x"; })
            << QStringLiteral("Attribution applicative non prise en charge.");
        // The second entry differs in role, viewer against operator, and is still a duplicate: the
        // product key alone decides.
        QTest::newRow("one product twice") << Edit([](Json &v) { v["applications"].push_back(application("kavelin", "viewer")); })
                                           << QStringLiteral("Application dupliquée.");
        // The visibility is what fails here: anApplicationShowsByItsName() accepts the same
        // product and role with "self".
        QTest::newRow("zephyrel for the workspace")
            << Edit([](Json &v) { v["applications"].push_back(application("zephyrel", "viewer", "workspace")); })
            << QStringLiteral("Périmètre Zephyrel invalide.");
        QTest::newRow("applications not a list") << Edit([](Json &v) { v["applications"] = Json::object(); })
                                                 << QStringLiteral("Annuaire invalide.");
        // The edit receives the answer by reference, so it can replace the whole value and not
        // just a field.
        QTest::newRow("not an object") << Edit([](Json &v) { v = Json::array(); }) << QStringLiteral("Réponse des accès invalide.");
    }
    void invitations() {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        Json value = invitation();
        edit(value);
        // The record is built only for its checks and dropped at once; the message is the whole
        // result.
        QCOMPARE(messageOf([&]() { IdentityInvitation made(value); }), message);
    }

    void anInvitationReadsBackWhatItChecked() {
        Json value = invitation();
        value["workspace_name"] = " Yaoundé ";
        const IdentityInvitation made(value);
        QCOMPARE(made.workspaceName(), QStringLiteral(" Yaoundé "));
        // 10:00 at +01:00 is 09:00 in UTC, so the offset must be applied and not just accepted.
        QCOMPARE(made.createdAt(), Instant::parseIso8601(QStringLiteral("2026-12-16T09:00:00Z")).value());
        // A path without host, carrying the invitation's id; agentInvitations() expects the same
        // path behind the Kavelin host.
        QCOMPARE(made.path(), QStringLiteral("/invitations/accept?invitation_id=5d6e7f80-91a2-4b3c-8d4e-5f60718293a4"));
        QCOMPARE(made.applications().first().description(), QStringLiteral("Kavelin · Opérateur · Workspace"));
        // With "self" the last part reads Personnel, where the workspace visibility above reads
        // Workspace.
        QCOMPARE(IdentityApplication(application("qdl", "operator", "self")).description(),
                 QStringLiteral("Queue Delay · Opérateur · Personnel"));
    }

    // Every product shows by its name, never by its wire key.
    void anApplicationShowsByItsName_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("kavelin") << "kavelin" << "Kavelin";
        QTest::newRow("qdl") << "qdl" << "Queue Delay";
        QTest::newRow("chat_automation") << "chat_automation" << "Chat Automatisation";
        QTest::newRow("mirlak") << "mirlak" << "Mirlak";
        QTest::newRow("zephyrel") << "zephyrel" << "Zephyrel";
        QTest::newRow("tovardine") << "tovardine" << "Tovardine";
        QTest::newRow("bramwellix") << "bramwellix" << "Bramwellix";
        QTest::newRow("idrelo") << "idrelo" << "Idrelo";
    }
    void anApplicationShowsByItsName() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        // The temporary std::string lives to the end of this declaration, so application() can
        // still read its characters.
        const IdentityApplication app(application(key.toStdString().c_str(), "viewer", "self"));
        QCOMPARE(app.label(), label);
        QCOMPARE(app.description(), label + QStringLiteral(" · Consultation · Personnel"));
    }

    // The rows serve two records, IdentityEmployee and IdentityMembership, which must refuse the
    // same faults with the same messages.
    void employeesAndMemberships_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("as answered") << Edit([](Json &) {}) << QStringLiteral("ok");
        // A revision is a positive decimal text without leading zeros: "12" passes, while "0" and
        // "007" do not.
        QTest::newRow("revision 0") << Edit([](Json &v) { v["revision"] = "0"; }) << QStringLiteral("Révision des droits invalide.");
        QTest::newRow("revision 007") << Edit([](Json &v) { v["revision"] = "007"; }) << QStringLiteral("Révision des droits invalide.");
        QTest::newRow("revision 12") << Edit([](Json &v) { v["revision"] = "12"; }) << QStringLiteral("ok");
        QTest::newRow("revision with a final line break")
            << Edit([](Json &v) { v["revision"] = "12\n"; }) << QStringLiteral("Révision des droits invalide.");
        // A number fails earlier than a badly written text: the message names the field, not the
        // revision's format.
        QTest::newRow("a revision as a number") << Edit([](Json &v) { v["revision"] = 3; })
                                                << QStringLiteral("Champ des accès invalide : revision.");
        // An invitation may be pending, a membership may not; each record has its own set of
        // statuses.
        QTest::newRow("a pending membership") << Edit([](Json &v) { v["status"] = "pending"; }) << QStringLiteral("État inconnu.");
    }
    void employeesAndMemberships() {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        Json value = employee();
        edit(value);
        QCOMPARE(messageOf([&]() { IdentityEmployee made(value); }), message);
        // Copied after the edit, so the row's fault is in the membership too. The two added fields
        // are the ones the employee answer lacks.
        Json membership = value;
        membership["workspace_id"] = workspace;
        membership["product_adapter_status"] = "awaiting_product_adapter";
        QCOMPARE(messageOf([&]() { IdentityMembership made(membership); }), message);
    }

    void capabilitiesAndEnvelopes_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("as answered") << Edit([](Json &) {}) << QStringLiteral("ok");
        // The key stays and its value becomes null, which stands for an answer about the account
        // itself instead of one workspace.
        QTest::newRow("no workspace: the account's") << Edit([](Json &v) { v["workspace_id"] = nullptr; }) << QStringLiteral("ok");
        // The JSON type counts as well as the value: the text "2" does not pass for the number 2.
        QTest::newRow("a version as text") << Edit([](Json &v) { v["contract_version"] = "2"; })
                                           << QStringLiteral("Version des accès non prise en charge.");
        QTest::newRow("version 3") << Edit([](Json &v) { v["contract_version"] = 3; })
                                   << QStringLiteral("Version des accès non prise en charge.");
        QTest::newRow("legacy enforcement changed") << Edit([](Json &v) { v["legacy_enforcement_changed"] = true; })
                                                    << QStringLiteral("Contrat opérationnel inattendu.");
        // No conversion from text: "true" is refused just like a missing flag, with the same
        // message.
        QTest::newRow("a flag as text") << Edit([](Json &v) { v["capabilities"]["invitation_manage"] = "true"; })
                                        << QStringLiteral("Capacité invalide.");
        // An absent flag makes the whole record fail instead of being read as false, so a
        // shortened answer cannot pass as a plain lack of rights.
        QTest::newRow("a flag missing") << Edit([](Json &v) { v["capabilities"].erase("financial_review"); })
                                        << QStringLiteral("Capacité invalide.");
        QTest::newRow("capabilities as a list") << Edit([](Json &v) { v["capabilities"] = Json::array(); })
                                                << QStringLiteral("Réponse des accès invalide.");
    }
    void capabilitiesAndEnvelopes() {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        Json value = capabilities();
        edit(value);
        QCOMPARE(messageOf([&]() { IdentityCapabilities made(value); }), message);
    }

    void agentInvitations_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("as answered") << Edit([](Json &) {}) << QStringLiteral("ok");
        QTest::newRow("contract 2") << Edit([](Json &v) { v["contract_version"] = 2; })
                                    << QStringLiteral("Version des accès non prise en charge.");
        // The id is well formed, so the refusal comes from comparing it with the workspace handed
        // to the constructor.
        QTest::newRow("another workspace") << Edit([](Json &v) { v["workspace_id"] = "0b1c2d3e-4f50-4a6b-9c7d-8e9fa0b1c2d3"; })
                                           << QStringLiteral("Invitation non concordante.");
        QTest::newRow("already accepted") << Edit([](Json &v) { v["status"] = "accepted"; })
                                          << QStringLiteral("Invitation non concordante.");
        // This row and the next two change the host, the scheme and the page in turn and keep the
        // rest of the link, so each part is checked on its own.
        QTest::newRow("a link on another host")
            << Edit([](Json &v) { v["idrelo_invite_url"] = "https://evil.test/#/employee-invite/abc"; })
            << QStringLiteral("Lien Idrelo non concordant.");
        QTest::newRow("a link in plain http")
            << Edit([](Json &v) { v["idrelo_invite_url"] = "http://app.idrelo.test/#/employee-invite/abc"; })
            << QStringLiteral("Lien Idrelo non concordant.");
        QTest::newRow("a link to another page") << Edit([](Json &v) { v["idrelo_invite_url"] = "https://app.idrelo.test/#/home"; })
                                                << QStringLiteral("Lien Idrelo non concordant.");
        // The reverse of invitation(), where dry_run is the accepted status and pending is
        // refused.
        QTest::newRow("a dry-run delivery") << Edit([](Json &v) { v["email_delivery"]["status"] = "dry_run"; })
                                            << QStringLiteral("Remise d’invitation non concordante.");
        QTest::newRow("no delivery") << Edit([](Json &v) { v.erase("email_delivery"); })
                                     << QStringLiteral("Remise d’invitation non concordante.");
    }
    void agentInvitations() {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        Json value = agentInvitation();
        edit(value);
        QCOMPARE(messageOf([&]() { KavelinAgentInvitationResult made(value, QString::fromLatin1(workspace)); }), message);
        // messageOf keeps no record, so an accepted answer is built a second time to read its
        // link. The condition matters: for a refused row this constructor would throw out of the
        // test.
        if (message == QStringLiteral("ok"))
            QCOMPARE(KavelinAgentInvitationResult(value, QString::fromLatin1(workspace)).kavelinUrl().toString(),
                     QStringLiteral("https://app.kavelin.test/invitations/accept?invitation_id=5d6e7f80-91a2-4b3c-8d4e-5f60718293a4"));
    }

    void onlyKavelinApplicationsAreOffered() {
        // An empty list and a list holding only another product get the same answer, since neither
        // gives access to Kavelin.
        QCOMPARE(messageOf([]() { kavelinInvitationApps({}); }), QStringLiteral("Choisissez un accès Kavelin."));
        QCOMPARE(messageOf([]() { kavelinInvitationApps({IdentityApplication(application("tovardine"))}); }),
                 QStringLiteral("Choisissez un accès Kavelin."));
        // Queue Delay is accepted beside Kavelin. The comparison is on bytes, so the order of the
        // list, the order of the keys and the absence of spaces all count.
        const Json sent = kavelinInvitationApps({IdentityApplication(application("qdl")), IdentityApplication(application())});
        QCOMPARE(json::dump(sent), QByteArray(R"([{"product_key":"qdl","role":"operator","visibility":"workspace"},)"
                                              R"({"product_key":"kavelin","role":"operator","visibility":"workspace"}])"));
    }

    // An empty code marks the row whose error is an IdentityFormatError; the other codes become a
    // PostgrestException.
    void statusesAndErrorsInFrench_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        // The format error's own text, "Référence invalide.", is not what the user reads: the
        // outcome is unknown at that point, so the text proposes a retry or a refresh.
        QTest::newRow("not a query error") << QString() << QStringLiteral("La réponse n’a pas pu être confirmée. Réessayez la même intention ou actualisez son état.");
        QTest::newRow("42501") << QStringLiteral("42501") << QStringLiteral("Ce compte ne dispose pas des droits nécessaires.");
        QTest::newRow("P0002") << QStringLiteral("P0002") << QStringLiteral("Invitation absente ou inaccessible à ce compte.");
        QTest::newRow("23505") << QStringLiteral("23505") << QStringLiteral("Une invitation ou une intention existe déjà. Actualisez la liste.");
        QTest::newRow("55000") << QStringLiteral("55000") << QStringLiteral("Cet accès a changé ou a expiré. Actualisez avant de continuer.");
        QTest::newRow("22023") << QStringLiteral("22023") << QStringLiteral("Vérifiez les champs de cette demande.");
        QTest::newRow("40001") << QStringLiteral("40001") << QStringLiteral("Les droits ont été modifiés entre-temps. Actualisez puis vérifiez votre modification avant de la soumettre à nouveau.");
        // Stands for codes without a text of their own, which share this general answer.
        QTest::newRow("another code") << QStringLiteral("PGRST301") << QStringLiteral("Le service des accès est indisponible. Aucun accès local n’est activé.");
    }
    void statusesAndErrorsInFrench() {
        QFETCH(QString, code);
        QFETCH(QString, text);
        // make_exception_ptr wraps the error without a throw and catch here, giving identityError
        // the same kind of argument a failed call would.
        const std::exception_ptr error =
            code.isEmpty() ? std::make_exception_ptr(IdentityFormatError(QStringLiteral("Référence invalide.")))
                           : std::make_exception_ptr(supabase::PostgrestException(code, QStringLiteral("m"), {}, {}, 400));
        QCOMPARE(identityError(error), text);
        // Only 23505 counts as already pending; in the other rows, the format error included, the
        // answer must be false.
        QCOMPARE(isIdentityInvitationAlreadyPending(error), code == QStringLiteral("23505"));
        QCOMPARE(identityStatus(QStringLiteral("pending")), QStringLiteral("En attente d’acceptation"));
        // An unknown status is shown unchanged here, although the record's construction refuses
        // the same "archived".
        QCOMPARE(identityStatus(QStringLiteral("archived")), QStringLiteral("archived"));
    }

    // The key ties a retry to its first attempt: asking again with equal parts must give the same
    // key, or a repeated request would look like a new one.
    void anIntentionKeepsItsKeyUntilConfirmed() {
        IdentityIntention intention;
        const Json parts = Json::array({"invite", workspace, "nouvelle@kavelin.test"});
        const QString first = intention.key(parts);
        QCOMPARE(intention.key(parts), first);
        // Only the e-mail differs, and that already makes it another intention with another key.
        QVERIFY(intention.key(Json::array({"invite", workspace, "autre@kavelin.test"})) != first);
        intention.confirmed();
        // Once confirmed, the same parts get a key other than the first, so a later identical
        // request is not taken for a retry of the finished one.
        QVERIFY(intention.key(parts) != first);
    }
};

// The moc include comes after the class because a Q_OBJECT class defined in a .cpp needs its
// generated code in the same translation unit, where the class is visible.
KAVELIN_TEST(IdentityRecordsTest)
#include "identity_records_test.moc"
