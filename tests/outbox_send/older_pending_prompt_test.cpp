/*
 * Tests the prompt that leads an agent to the oldest pending conversation, with no window behind
 * it: callbacks stand in for the backend and the chat page and record what the prompt asks of
 * them. The first three cases build a fresh world, make a prompt bound to it, await one request at
 * a time and compare the recorded calls; time passes where a case advances the fake clock. The
 * last case needs no world: it builds the dialog widget directly, checks its texts and button, and
 * renders it to a PNG in three looks.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "popups/kavelin_conversation_popup_lease.h"
#include "assignment_widgets/support_older_pending_prompt.h"
#include "runtime/clock/fake_clock.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

QString promptRenderPath(KavelinThemeMode look) {
    // Taken from the binary's own folder, so the renders land in the same place whatever directory
    // the test is started from.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../outbox-send-renders");
    QDir().mkpath(dir);
    return dir + QStringLiteral("/older-pending-dialog-") + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// The prompt with no screen behind it: requests are counted where the dialog would show.
struct PromptWorld {
    FakeClock clock;
    QStringList released;
    QStringList fetchedLabels;
    int pushes = 0;
    // The callbacks keep a pointer to this world, so it must outlive the prompt; the cases declare
    // the world first and locals are destroyed in reverse order. Two prompts made from one world
    // share its clock and counters.
    std::unique_ptr<SupportOlderPendingPrompt> make(bool withPage) {
        SupportOlderPendingPrompt::Dependencies d;
        d.clock = &clock;
        d.rootContext = []() -> QWidget * { return nullptr; };
        d.fetchOldestPendingConversationId = []() -> Task<std::optional<QString>> { co_return QStringLiteral("oldest"); };
        d.resolveBlockerLabel = [this](QString id) -> Task<std::optional<QString>> {
            fetchedLabels.append(id);
            co_return QStringLiteral("Hier à 09:05 (Awa)");
        };
        d.releaseUnreadHold = [this](QString id) -> Task<void> {
            released.append(id);
            co_return;
        };
        d.isConversationOnScreen = [](const QString &id) { return id == QLatin1String("on-screen"); };
        // Left unset without a page, which is how a case gets the refusal of an open before a chat
        // page exists.
        if (withPage)
            d.pushChatPage = [this](QString) -> Task<bool> {
                ++pushes;
                co_return true;
            };
        return std::make_unique<SupportOlderPendingPrompt>(std::move(d));
    }
};

} // namespace

// The oldest-pending dialog's request rules, the navigation lock, and the dialog itself.
class OlderPendingPromptTest final : public QObject {
    Q_OBJECT
private slots:
    void repeatsWithinTheWindowAreDropped() {
        PromptWorld world;
        auto prompt = world.make(false);
        await(prompt->showOlderPendingDialog(QStringLiteral("blocker"), std::nullopt, QStringLiteral("source")));
        world.clock.advance(1'000'000);
        await(prompt->showOlderPendingDialog(QStringLiteral("blocker"), std::nullopt, QStringLiteral("source")));
        QCOMPARE(world.fetchedLabels, QStringList{"blocker"}); // the second was dropped
        // The clock now stands 1.8 s after the first request and 0.8 s after the dropped one, and
        // the look-up runs again.
        world.clock.advance(800'000);
        await(prompt->showOlderPendingDialog(QStringLiteral(" blocker "), std::nullopt, QStringLiteral("source")));
        QCOMPARE(world.fetchedLabels.size(), 2);
        await(prompt->showOlderPendingDialog(QStringLiteral("other"), QStringLiteral("label"), QStringLiteral("source")));
        QCOMPARE(world.fetchedLabels.size(), 2); // a label given needs no look-up
        QVERIFY(world.released.isEmpty());
    }

    void aBlockerThatIsTheSourceReleasesItsHold() {
        PromptWorld world;
        auto prompt = world.make(false);
        // The ids differ in their spaces, one trailing and one leading, and still count as one
        // conversation; the hold is released under the trimmed id.
        await(prompt->showOlderPendingDialog(QStringLiteral("source "), std::nullopt, QStringLiteral(" source")));
        QCOMPARE(world.released, QStringList{"source"});
        QVERIFY(world.fetchedLabels.isEmpty());
    }

    void theNavigationLock() {
        PromptWorld world;
        auto without = world.make(false);
        QCOMPARE(await(without->openConversation(QStringLiteral("c1"))), false); // no chat page yet
        // A refused open must leave no lock behind, or a later open of c1 would be answered as
        // already on its way.
        QVERIFY(!without->isNavigationInProgressFor(QStringLiteral("c1")));
        auto with = world.make(true);
        QCOMPARE(await(with->openConversation(QStringLiteral("  "))), false);
        QCOMPARE(await(with->openConversation(QStringLiteral("on-screen"))), true);
        QCOMPARE(world.pushes, 0);
        // Taking the lock by hand stands for an open still under way, so the next call returns
        // true without a push.
        QVERIFY(with->lockNavigation(QStringLiteral("c2")));
        QCOMPARE(await(with->openConversation(QStringLiteral(" c2"))), true); // already on its way
        QCOMPARE(world.pushes, 0);
        with->releaseNavigationLock();
        // With no id given the prompt fetches one, here "oldest", and opens it: the single push of
        // this case. The lock is free again once the push has returned.
        QCOMPARE(await(with->openOldestPendingConversation(std::nullopt)), true);
        QCOMPARE(world.pushes, 1);
        QVERIFY(!with->isNavigationInProgressFor(QStringLiteral("oldest")));
    }

    void theDialogInEveryLook() {
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            bool opened = false;
            QWidget *dialog = SupportOlderPendingPrompt::buildDialog(
                QStringLiteral("Message le plus ancien en attente : Hier à 09:05 (Awa Ndiaye)"), true, [&opened] { opened = true; });
            QStringList texts;
            for (QLabel *label : dialog->findChildren<QLabel *>()) texts.append(label->text());
            // QStringList::contains compares whole strings, so each sentence has to be the full
            // text of one label.
            QVERIFY(texts.contains(QStringLiteral("Répondez d'abord à la conversation la plus ancienne")));
            QVERIFY(texts.contains(QStringLiteral("Vous devez d'abord répondre à la conversation la plus ancienne avant de continuer.")));
            auto *open = dialog->findChild<QAbstractButton *>(QStringLiteral("support-older-pending-open"));
            QVERIFY(open);
            QVERIFY(offscreen_render::renderToPng(dialog, QSize(560, 320), look, promptRenderPath(look),
                                                 [](QWidget *) { QCoreApplication::processEvents(); }));
        }
    }
};

KAVELIN_TEST(OlderPendingPromptTest)
#include "older_pending_prompt_test.moc"
