#include "agents_directory/agents_page_fixture.h"

// The agent invitation dialog against the seeded stand-in, and the renders of the directory and
// its dialogs.
class AgentInvitationsTest final : public QObject {
    Q_OBJECT
private slots:
    void invitationsDeliverAndCopy() {
        using namespace agentspagetest;
        QCOMPARE(parseAgentInvitationEmails(QStringLiteral("Awa@Exemple.cm; paul@exemple.cm  awa@exemple.CM,<x@y.z>, nodot@host")),
                 (QStringList{QStringLiteral("awa@exemple.cm"), QStringLiteral("paul@exemple.cm")}));
        ManagementFixture fx;
        Window window(new QWidget);
        auto *dialog = new KavelinAgentInvitationDialog(QString::fromLatin1(kYaounde), QStringLiteral("Service client Yaoundé"),
                                                        kavelin::identity::KavelinIdentityWrites(), {});
        auto *host = new QWidget(&window.window);
        // The layout installs itself on host, which is why host->layout() can be used on the next
        // line; adding the dialog there also makes host its parent, and the window owns host.
        new QVBoxLayout(host);
        host->layout()->addWidget(dialog);
        host->resize(620, 700);
        host->show();
        dialog->emailField()->setText(QStringLiteral("<x@y.z>"));
        // With no valid address in the field, the dialog reports it through inputError and nothing
        // is sent.
        dialog->addInput();
        QCOMPARE(dialog->inputError(), QStringLiteral("Ajoutez au moins une adresse e-mail valide."));
        // One new address, one already pending: both delivered, the pending one recovered.
        dialog->emailField()->setText(QStringLiteral("nouvel.agent@kavelin.test, nadege.ekane@kavelin.test"));
        // No addInput comes first: send also takes what is still in the field.
        await(dialog->send());
        QCOMPARE(dialog->delivered().size(), 2);
        // The seeded id shows that the pending invitation was reused rather than a second one made
        // for the same address.
        QVERIFY(dialog->delivered().value(QStringLiteral("nadege.ekane@kavelin.test")).id == QStringLiteral("c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a12"));
        // One mail request per address, the recovered invitation included.
        QCOMPARE(fx.server->requestsTo(QStringLiteral("/functions/v1/kavelin-agent-invitation-email")).size(), 2);
        QCOMPARE(dialog->closeButton()->text(), QStringLiteral("Terminer"));
        dialog->copyInvitationLinks();
        QCOMPARE(window.snack(), QStringLiteral("2 liens d’invitation copiés."));
        QVERIFY(dialog->linksText().contains(QStringLiteral("/invitations/accept?invitation_id=")));
    }

    void anUnconfirmedEmailKeepsTheAddressUndelivered() {
        ManagementFixture fx;
        // The answer is well formed and says ok, but its contract version ends in v2. The resend
        // below differs only in v1 and succeeds, so the version decides whether a delivery counts
        // as confirmed.
        fx.server->onFunction(QStringLiteral("kavelin-agent-invitation-email"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", true}, {"contract_version", "kavelin_invitation_email_v2"}});
        });
        Window window(new QWidget);
        auto *dialog = new KavelinAgentInvitationDialog(QString::fromLatin1(kYaounde), QStringLiteral("Yaoundé"),
                                                        kavelin::identity::KavelinIdentityWrites(), {});
        dialog->setParent(&window.window);
        dialog->emailField()->setText(QStringLiteral("autre.agent@kavelin.test"));
        await(dialog->createAndCopyInvitationLinks());
        QVERIFY(dialog->delivered().isEmpty());
        QCOMPARE(dialog->errors().value(QStringLiteral("autre.agent@kavelin.test")),
                 QStringLiteral("La réponse n’a pas pu être confirmée. Réessayez la même intention ou actualisez son état."));
        // Without a confirmed delivery there is no link to copy, so no snack appears.
        QCOMPARE(window.snack(), QString());
        // Sending again repeats the same key; the invitation, made the first time, is answered again.
        const QList<Json> before = fx.rpcs("qz_identity_kavelin_invite_create_v3");
        fx.server->onFunction(QStringLiteral("kavelin-agent-invitation-email"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", true}, {"contract_version", "kavelin_invitation_email_v1"}});
        });
        // The field is not filled again: the dialog kept the undelivered address from the first
        // attempt.
        await(dialog->send());
        const QList<Json> after = fx.rpcs("qz_identity_kavelin_invite_create_v3");
        QCOMPARE(after.size(), before.size() + 1);
        // The repeated key lets the backend recognise the same intention; a new key would make the
        // retry look like a second invitation. Calling last() needs a recorded create call, which
        // the first attempt made before its mail went unconfirmed.
        QCOMPARE(json::string(json::member(after.last(), "p_idempotency_key")), json::string(json::member(before.last(), "p_idempotency_key")));
        QCOMPARE(dialog->delivered().size(), 1);
        // The delivery also clears the error left by the first attempt.
        QVERIFY(dialog->errors().isEmpty());
        dialog->copyInvitationLinks();
        QCOMPARE(window.snack(), QStringLiteral("Lien d’invitation copié."));
    }

    void rendersInEveryLook() {
        using namespace agentspagetest;
        using namespace kavelin::theme;
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/management"));
        // mkpath also returns true when the folder already exists, so repeated runs pass and write
        // to the same names.
        QVERIFY(QDir().mkpath(dir));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            // File names carry the numeric value of the theme, so reordering the enum would change
            // which picture is which.
            const QString look = QString::number(int(mode));
            // A fresh fixture for each theme; the pages take the address of its clock, so it has
            // to outlive them.
            ManagementFixture fx;
            fx.makeDoualaManager();
            KavelinAgentsSupportPage::Dependencies d;
            d.clock = &fx.clock;
            auto *page = new KavelinAgentsSupportPage(accessContext(QString::fromLatin1(kDouala), true), d);
            // The callback waits for the first finished load, otherwise the picture could show the
            // page before its agents are there.
            QVERIFY(offscreen_render::renderToPng(page, QSize(1500, 1300), mode, dir + "/agents-page-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return page->finishedLoads() >= 1; });
            }));
            auto *narrow = new KavelinAgentsSupportPage(accessContext(QString::fromLatin1(kDouala), false), d);
            QVERIFY(offscreen_render::renderToPng(narrow, QSize(700, 1100), mode, dir + "/agents-page-narrow-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return narrow->finishedLoads() >= 1; });
            }));
            KavelinWorkspaceActionsService service;
            const KavelinSupportAgent carine = find(await(service.agentsList(QString::fromLatin1(kDouala))), kCarine);
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(760, 980), mode, dir + "/agent-profile-dialog-" + look + ".png",
                                                  [&](QWidget *window) {
                                                      // The task is held but not awaited: it ends with an
                                                      // answer to the dialog, and nobody gives one here.
                                                      Task<std::optional<KavelinAgentProfileDraft>> asking = showKavelinAgentProfileDialog(window, carine);
                                                      Q_UNUSED(asking);
                                                  }));
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(760, 820), mode, dir + "/agent-invitation-dialog-" + look + ".png",
                                                  [&](QWidget *window) {
                                                      Task<bool> asking = showKavelinAgentInvitationDialog(window, QString::fromLatin1(kYaounde),
                                                                                                           QStringLiteral("Service client Yaoundé"));
                                                      Q_UNUSED(asking);
                                                  }));
        }
    }
};

KAVELIN_TEST(AgentInvitationsTest)
#include "agent_invitations_test.moc"
