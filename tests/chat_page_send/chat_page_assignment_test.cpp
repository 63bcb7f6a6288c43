#include "support/test_registry.h"

#include "../outbox_send/send_attempt_fixture.h"

#include "chat_page/chat_page_assignment.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"
#include "standin/rpc/chat_rpcs.h"

#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

using namespace kavelin::message;

namespace {

constexpr qint64 kSecond = 1'000'000;
constexpr const char *kOlder = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0009";

// The page's assignment over the stand-in's assignment functions; the agent is "a-1", a
// colleague "a-2"; the dialogs and notices are recorded.
struct AssignmentFixture : SendAttemptFixture {
    KavelinOptimisticAssignmentController optimistic;
    QStringList pageNotices;
    QList<std::function<void()>> retries;
    QList<std::optional<QString>> olderDialogs;
    QList<std::optional<QString>> olderLabels;
    bool owner = false;

    AssignmentFixture() {
        standin::installChatRpcs(*server); // the support inbox view the blocker's line reads
        Json agents = server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        agents.push_back(Json{{"id", "a-2"}, {"user_id", "u-colleague"}, {"workspace_id", SendFixture::workspace},
                              {"display_name", "Mme Vuv Diallo"}, {"active", true}});
        server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
    }

    std::unique_ptr<ChatPageAssignment> make(ConversationAssignment initial = {}, const QString &kind = QStringLiteral("support")) {
        ChatPageAssignment::Dependencies d;
        d.client = client;
        d.clock = &clock;
        d.isOwner = [this] { return owner; };
        d.memberId = []() -> Task<std::optional<QString>> { co_return QStringLiteral("a-1"); };
        d.optimistic = &optimistic;
        d.notice = [this](QString text, QString, std::function<void()> retry) {
            pageNotices.append(text);
            retries.append(std::move(retry));
        };
        d.showOlderPending = [this](std::optional<QString> blocker, std::optional<QString> label, QString) -> Task<void> {
            olderDialogs.append(blocker);
            olderLabels.append(label);
            co_return;
        };
        auto assignment = std::make_unique<ChatPageAssignment>(QString::fromLatin1(SendFixture::whatsapp), kind,
                                                               std::move(initial), std::move(d));
        assignment->start();
        spinUntilOutbox([&] { return assignment->memberId().has_value(); });
        return assignment;
    }
    QString holder() {
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(row["id"]) == QLatin1String(SendFixture::whatsapp)) return json::string(row.value("assigned_agent_id", Json("")));
        return {};
    }
    bool settled(ChatPageAssignment &a) {
        return spinUntilOutbox([&] {
            const auto state = optimistic.stateFor(QString::fromLatin1(SendFixture::whatsapp));
            return state && state->status != KavelinOptimisticAssignmentStatus::pending;
        }) && spinUntilOutbox([&] { return !a.pinned() || a.confirmationHeld() || a.assignment().isAssignedToMe; });
    }
    static ConversationAssignment heldBy(const char *member, bool mine) {
        ConversationAssignment a;
        a.conversationId = QString::fromLatin1(SendFixture::whatsapp);
        a.assigneeId = QString::fromLatin1(member);
        a.isAssignedToMe = mine;
        a.isUnassigned = false;
        return a;
    }
    int claims() const { return rpcCalls(QStringLiteral("support_claim_conversation_v5")); }
};

} // namespace

// Writing takes the conversation at once and confirms it in the background: one confirmation
// for a burst, the refusals (oldest pending first, a retry notice), who is left alone, and the
// 30 s re-read that tells a lost conversation once.
class ChatPageAssignmentTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // What a refused take or confirmation says: the backend's own refusal as it came, any other
    // error a French sentence, never the exception's words.
    void aRefusalIsSaidInFrench_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("take");    // after "Assignation impossible : "
        QTest::addColumn<QString>("confirm"); // the whole confirmation notice
        const QString later = QStringLiteral("Réessayez dans quelques instants.");
        QTest::newRow("a foreign error") << 0 << later << QStringLiteral("Assignation automatique impossible : ") + later;
        QTest::newRow("a time-out") << 1 << QStringLiteral("Le serveur met trop de temps à répondre. Réessayez.")
                                    << QStringLiteral("Assignation automatique impossible : Le serveur met trop de temps à répondre. Réessayez.");
        QTest::newRow("no server") << 2 << QStringLiteral("Serveur injoignable. Vérifiez votre connexion puis réessayez.")
                                   << QStringLiteral("Assignation automatique impossible : Serveur injoignable. Vérifiez votre connexion puis réessayez.");
        QTest::newRow("the backend's refusal") << 3 << QStringLiteral("Conversation déjà prise.") << QStringLiteral("Conversation déjà prise.");
    }
    void aRefusalIsSaidInFrench() {
        QFETCH(int, kind);
        QFETCH(QString, take);
        QFETCH(QString, confirm);
        std::exception_ptr error;
        if (kind == 0) error = std::make_exception_ptr(std::out_of_range("vector::_M_range_check: __n (which is 3) >= this->size()"));
        if (kind == 1) error = std::make_exception_ptr(TimeoutError(QStringLiteral("support_claim_conversation_v5"), 20 * kSecond));
        if (kind == 2) error = std::make_exception_ptr(supabase::TransportException(QStringLiteral("connection refused")));
        if (kind == 3) error = std::make_exception_ptr(SupportAgentException(QStringLiteral("Conversation déjà prise.")));
        QCOMPARE(ChatPageAssignment::supportAgentErrorText(error), take);
        QCOMPARE(ChatPageAssignment::refusalText(error), confirm);
    }

    // Two quick keystrokes in a free conversation: shown as mine at once, one claim, confirmed
    // by the stand-in.
    void aBurstOfKeystrokesConfirmsOnce() {
        AssignmentFixture fx;
        auto a = fx.make();
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("text_edit")));
        QVERIFY(a->assignment().isAssignedToMe);
        QVERIFY(a->pinned());
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("text_edit")));
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("send_message")));
        QCOMPARE(a->confirmationsStarted(), 1);
        QVERIFY(fx.settled(*a));
        QCOMPARE(fx.optimistic.stateFor(QString::fromLatin1(SendFixture::whatsapp))->status,
                 KavelinOptimisticAssignmentStatus::confirmed);
        QCOMPARE(fx.holder(), QStringLiteral("a-1"));
        QCOMPARE(fx.claims(), 1);
        QVERIFY(a->assignment().isAssignedToMe);
        QVERIFY(!a->pinned());
        QVERIFY(fx.pageNotices.isEmpty());
    }

    // Who composes without any assignment call: the owner, a direct or group conversation, a
    // conversation already mine.
    void whoComposesWithoutTakingIt_data() {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("mine");
        QTest::newRow("owner") << true << "support" << false;
        QTest::newRow("direct") << false << "direct" << false;
        QTest::newRow("group") << false << "GROUP" << false;
        QTest::newRow("already mine") << false << "support" << true;
    }
    void whoComposesWithoutTakingIt() {
        QFETCH(bool, owner);
        QFETCH(QString, kind);
        QFETCH(bool, mine);
        AssignmentFixture fx;
        fx.owner = owner;
        auto a = fx.make(mine ? AssignmentFixture::heldBy("a-1", true) : ConversationAssignment(), kind);
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("composer_tap")));
        QCOMPARE(a->confirmationsStarted(), 0);
        QVERIFY(!fx.optimistic.stateFor(QString::fromLatin1(SendFixture::whatsapp)));
    }

    // A newer pending conversation while an older one waits: the guard refuses, the dialog
    // names the older one, no notice; what was shown before comes back, and no gesture starts
    // a confirmation before the next re-read.
    void theOldestPendingRefusalOpensTheDialog() {
        AssignmentFixture fx;
        const QString now = fx.clock.now().toIsoUtc();
        fx.setConversation(SendFixture::whatsapp, Json{{"status", "pending"}, {"last_message_at", now.toStdString()}});
        fx.server->insertRow(QStringLiteral("conversations"),
                             Json{{"id", kOlder}, {"workspace_id", SendFixture::workspace}, {"channel", "whatsapp"},
                                  {"status", "pending"}, {"display_name", "Nadège Fotso"},
                                  {"last_message_at", fx.clock.now().plusMicros(-3600 * kSecond).toIsoUtc().toStdString()}},
                             QStringLiteral("chat"));
        auto a = fx.make();
        QSignalSpy changes(a.get(), &ChatPageAssignment::changed);
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("text_edit")));
        QVERIFY(spinUntilOutbox([&] { return fx.olderDialogs.size() == 1; }));
        QCOMPARE(fx.olderDialogs.first(), std::optional<QString>(QString::fromLatin1(kOlder)));
        // The dialog's line names the older conversation by its customer and time, not its id.
        QVERIFY2(fx.olderLabels.first().value_or(QString()).contains(QStringLiteral("(Nadège Fotso)")),
                 qPrintable(fx.olderLabels.first().value_or(QStringLiteral("<none>"))));
        QVERIFY(fx.pageNotices.isEmpty());
        QVERIFY(!a->assignment().isAssignedToMe);
        QVERIFY(a->assignment().isUnassigned);
        QVERIFY(!a->pinned());
        QCOMPARE(fx.optimistic.stateFor(QString::fromLatin1(SendFixture::whatsapp))->status,
                 KavelinOptimisticAssignmentStatus::failed);
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("text_edit")));
        QCOMPARE(a->confirmationsStarted(), 1);
        // The re-read lifts the hold: the next gesture tries again.
        fx.run(a->reconcile());
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("text_edit")));
        QCOMPARE(a->confirmationsStarted(), 2);
        QVERIFY(spinUntilOutbox([&] { return fx.olderDialogs.size() == 2; }));
    }

    // A colleague's conversation and the agent off shift: the takeover is refused, the notice
    // carries the guard's French text and "Réessayer l’assignation", whose retry asks once more.
    void aRefusedTakeoverOffersTheRetry() {
        AssignmentFixture fx;
        fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", "a-2"}});
        Json agents = fx.server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        for (Json &agent : agents)
            if (json::string(agent["id"]) == QLatin1String("a-1")) agent["on_shift"] = false;
        fx.server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
        auto a = fx.make(AssignmentFixture::heldBy("a-2", false));
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("composer_tap")));
        QVERIFY(spinUntilOutbox([&] { return fx.pageNotices.size() == 1; }));
        QVERIFY(!fx.pageNotices.first().isEmpty());
        QVERIFY(!fx.pageNotices.first().contains(QLatin1String("P0001")));
        QCOMPARE(a->assignment().assigneeId, std::optional<QString>(QStringLiteral("a-2")));
        QVERIFY(!a->assignment().isAssignedToMe);
        QCOMPARE(fx.holder(), QStringLiteral("a-2"));
        fx.retries.first()();
        QCOMPARE(a->confirmationsStarted(), 2);
        QVERIFY(spinUntilOutbox([&] { return fx.pageNotices.size() == 2; }));
    }

    // The chip's take refused (the agent off shift): what was shown comes back, the pin goes,
    // the register marks it failed and the notice gives the guard's reason.
    void aRefusedTakePutsBackTheHolder() {
        AssignmentFixture fx;
        fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", "a-2"}});
        Json agents = fx.server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        for (Json &agent : agents)
            if (json::string(agent["id"]) == QLatin1String("a-1")) agent["on_shift"] = false;
        fx.server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
        auto a = fx.make(AssignmentFixture::heldBy("a-2", false));
        fx.run(a->takeOwnership());
        QCOMPARE(fx.pageNotices.size(), 1);
        QVERIFY2(fx.pageNotices.first().startsWith(QStringLiteral("Assignation impossible : ")), qPrintable(fx.pageNotices.first()));
        QVERIFY(fx.pageNotices.first().size() > QStringLiteral("Assignation impossible : ").size());
        QCOMPARE(a->assignment().assigneeId, std::optional<QString>(QStringLiteral("a-2")));
        QVERIFY(!a->pinned());
        QCOMPARE(fx.optimistic.stateFor(QString::fromLatin1(SendFixture::whatsapp))->status,
                 KavelinOptimisticAssignmentStatus::failed);
        QCOMPARE(fx.holder(), QStringLiteral("a-2"));
        QVERIFY(!a->taking());
    }

    // A refused release says so and keeps the holder.
    void aRefusedReleaseKeepsTheHolder() {
        AssignmentFixture fx;
        fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", "a-1"}});
        auto a = fx.make(AssignmentFixture::heldBy("a-1", true));
        for (const char *rpc : {"support_unassign_conversation_core_v5", "assign_conversation_v5"})
            fx.server->onRpc(QString::fromLatin1(rpc), [](const standin::Request &) {
                return standin::Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("Libération refusée"));
            }, QStringLiteral("chat"));
        fx.run(a->release());
        QCOMPARE(fx.pageNotices.size(), 1);
        QVERIFY2(fx.pageNotices.last().startsWith(QStringLiteral("Impossible de liberer : ")), qPrintable(fx.pageNotices.last()));
        QCOMPARE(a->assignment().assigneeId, std::optional<QString>(QStringLiteral("a-1")));
        QCOMPARE(fx.holder(), QStringLiteral("a-1"));
        QVERIFY(!a->pinned());
    }

    // The 30 s re-read: the agent's conversation now a colleague's tells it once; a free one
    // that stays free, or a colleague's that was never mine, tells nothing.
    void aLostConversationIsToldOnce() {
        AssignmentFixture fx;
        fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", "a-1"}});
        auto a = fx.make(AssignmentFixture::heldBy("a-1", true));
        QSignalSpy lost(a.get(), &ChatPageAssignment::lost);
        fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", "a-2"}});
        const int reads = fx.rpcCalls(QStringLiteral("support_assignment_state_v5"));
        fx.clock.advance(ChatPageAssignment::reconcilePeriodMicros);
        QVERIFY(spinUntilOutbox([&] { return lost.size() == 1; }));
        QCOMPARE(a->assignment().assigneeId, std::optional<QString>(QStringLiteral("a-2")));
        fx.clock.advance(ChatPageAssignment::reconcilePeriodMicros);
        QVERIFY(spinUntilOutbox([&] { return fx.rpcCalls(QStringLiteral("support_assignment_state_v5")) >= reads + 2; }));
        QCoreApplication::processEvents();
        QCOMPARE(lost.size(), 1);
    }

    // A re-read answered while an optimistic assignment waits does not undo it (the 12 s pin);
    // after the pin the answer applies.
    void thePinKeepsTheOptimisticRecord() {
        AssignmentFixture fx;
        auto a = fx.make();
        fx.server->onRpc(QStringLiteral("support_claim_conversation_v5"),
                         [](const standin::Request &) { return standin::Response::held(); }, QStringLiteral("chat"));
        QVERIFY(a->ensureComposeAuthorization(QStringLiteral("text_edit")));
        fx.run(a->reconcile());
        QVERIFY(a->assignment().isAssignedToMe);
        fx.clock.advance(ChatPageAssignment::pinMicros);
        QVERIFY(!a->pinned());
        fx.run(a->reconcile());
        QVERIFY(a->assignment().isUnassigned);
        // The held claim ends on its time-out: a refusal.
        QVERIFY(spinUntilOutbox([&] {
            fx.clock.advance(kSecond);
            const auto state = fx.optimistic.stateFor(QString::fromLatin1(SendFixture::whatsapp));
            return state && state->status == KavelinOptimisticAssignmentStatus::failed;
        }));
    }
};

KAVELIN_TEST(ChatPageAssignmentTest)
#include "chat_page_assignment_test.moc"
