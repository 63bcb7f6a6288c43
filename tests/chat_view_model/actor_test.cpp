#include "chat_vm_standin.h"
#include "support/test_registry.h"

#include "chat_services/actor_chat_service.h"
#include "chat_services/confirmed_message_deletions.h"

#include <QTest>

using namespace kavelin::message;
using namespace kavelin::access;

namespace {

// A deletion time of any value marks the message as deleted, so the instant itself doesn't matter.
Message message(const char *id, const char *channel, bool outbox, const char *status, bool deleted = false) {
    MessageFields f;
    f.id = QString::fromLatin1(id);
    f.channel = QString::fromLatin1(channel);
    f.isOutbox = outbox;
    f.status = QString::fromLatin1(status);
    if (deleted) f.deletedAt = ChatVmStandin::at(1);
    return Message(std::move(f));
}

// The context is always ok and allowed, with a single workspace, so a refusal in the cases comes
// from the workspace, the role or the fromServer flag.
KavelinAccessContext accessWith(const char *workspace, const char *role, bool fromServer = true) {
    KavelinAccessContext access;
    access.fromServer = fromServer;
    access.ok = access.allowed = true;
    KavelinWorkspaceContext context;
    context.workspaceId = QString::fromLatin1(workspace);
    context.role = QString::fromLatin1(role);
    access.workspaces.append(context);
    return access;
}

} // namespace

class ChatActorTest final : public QObject {
    Q_OBJECT
private slots:
    void deletions() {
        struct Case {
            Message message;
            bool forMe, forEveryone;
        };
        // WhatsApp, matched despite padding and case, allows deletion for oneself only, while
        // Messenger allows both. An outgoing message still being sent allows neither until it is
        // "sent", and neither does one already deleted or without an id.
        const QList<Case> cases{
            {message("m1", "messenger", false, "delivered"), true, true},
            {message("m1", " WhatsApp ", false, "read"), true, false},
            {message("c1", "messenger", true, "sending"), false, false},
            {message("c1", "messenger", true, "sent"), true, true},
            {message("m1", "messenger", false, "sent", true), false, false},
            {message("", "messenger", false, "sent"), false, false},
        };
        for (const Case &c : cases) {
            QCOMPARE(confirmed_message_deletions::canDeleteForMe(c.message), c.forMe);
            QCOMPARE(confirmed_message_deletions::canDeleteForEveryone(c.message), c.forEveryone);
        }
    }

    // The role comes from the access context alone: an agent of the workspace is "assistant";
    // anything else has no role (nothing is sent), never "visitor".
    void roleFromTheAccessContext() {
        struct Case {
            std::optional<KavelinAccessContext> access;
            std::optional<QString> role;
        };
        const QList<Case> cases{
            {accessWith(kVmWorkspace, "agent"), QStringLiteral("assistant")},
            {accessWith(kVmWorkspace, "Owner"), QStringLiteral("assistant")},
            {accessWith(kVmOtherWorkspace, "agent"), std::nullopt},
            {accessWith(kVmWorkspace, "agent", false), std::nullopt},
            {accessWith(kVmWorkspace, "guest"), std::nullopt},
            {std::nullopt, std::nullopt},
        };
        for (const Case &c : cases) {
            // The owner access is null, so the role must be found without it.
            ActorChatService service({[&c] { return c.access; }, [] { return QString::fromLatin1(kVmWorkspace); }, nullptr});
            QCOMPARE(service.role(), c.role);
            QCOMPARE(service.senderContext().has_value(), c.role.has_value());
            QCOMPARE(ChatActor::fromService(service).role, c.role);
        }
    }

    // Owner status is the backend's answer; signed out, not owner, or unanswered is no owner.
    void ownerFromTheBackend() {
        ChatVmStandin fx;
        QVERIFY(fx.start());
        auto owner = std::make_shared<KavelinPrincipalOwnerAccess>(fx.client.get());
        ActorChatService service({{}, {}, owner});
        await(service.refreshOwner());
        QVERIFY(!service.isOwner());
        QCOMPARE(service.ownerMemberId(), std::nullopt);

        // Rows are read, changed and written back; the service sees the new role only at its next
        // refresh.
        Json agents = fx.server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        agents[0]["role"] = "owner";
        fx.server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
        await(service.refreshOwner());
        QVERIFY(service.isOwner());
        QCOMPARE(service.ownerMemberId(), std::optional<QString>(QStringLiteral("ag1")));
        QCOMPARE(service.primaryMemberId(), service.ownerMemberId());

        await(fx.client->auth().signOut());
        // Counted after signing out, so requests made by the sign-out itself don't disturb the
        // comparison. The refresh must still clear the owner status found earlier.
        const int before = int(fx.server->requests().size());
        await(service.refreshOwner());
        QVERIFY(!service.isOwner());
        QCOMPARE(int(fx.server->requests().size()), before); // nothing asked without a user
        fx.stop();
    }

    void ownerAnswerOfAnotherUserIsDropped() {
        // Each lookup lambda changes this variable before answering, as if somebody else signed in
        // while the request was under way. The answer then belongs to "u1" while the current user
        // is "u2", and must be refused.
        QString user = QStringLiteral("u1");
        KavelinPrincipalOwnerAccess access({[&user]() -> std::optional<QString> { return user; },
                                            [&user](qint64) -> Task<supabase::Answer> {
                                                user = QStringLiteral("u2");
                                                co_return supabase::Answer(json::readDocumentOrThrow("\"m1\""));
                                            },
                                            [&user](qint64) -> Task<supabase::Answer> {
                                                user = QStringLiteral("u2");
                                                co_return supabase::Answer(json::readDocumentOrThrow("true"));
                                            }});
        QVERIFY_THROWS_EXCEPTION(PrincipalIdentityChangedError, await(access.verify()));
        // Put back before each call, because the previous lookup left "u2" behind and no change
        // would be noticed.
        user = QStringLiteral("u1");
        QVERIFY_THROWS_EXCEPTION(PrincipalIdentityChangedError, await(access.currentMember()));
        // The copy's lambdas still refer to the same local user, so the switch works through the
        // service too.
        auto shared = std::make_shared<KavelinPrincipalOwnerAccess>(access);
        ActorChatService service({{}, {}, shared});
        user = QStringLiteral("u1");
        // The service doesn't let the identity error out of the refresh: it ends as not owner,
        // although the backend answered "true".
        await(service.refreshOwner());
        QVERIFY(!service.isOwner());
    }
};

KAVELIN_TEST(ChatActorTest)
#include "actor_test.moc"
