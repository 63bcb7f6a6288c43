#include "support/test_registry.h"

#include "../chat_page/chat_page_standin.h"

#include "chat_page/chat_page_ai_tray.h"
#include "chat_page/chat_page_composer.h"
#include "ai_tray/ai_tray_owner_panel.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "composer/chat_composer_action_rail.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_text_controller.h"
#include "ai_tray/chat_ui_ai_tray_builder.h"
#include "ai_tray/support_ai_toggle_button.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/commerce_rpcs.h"
#include "standin/rpc/support_ai_rpcs.h"
#include "ui/motion.h"
#include "widgets/qz_glass_button.h"

#include <QGraphicsEffect>
#include <QPushButton>
#include <QTest>

using namespace kavelin::message;

// The tray on the chat page: the toggle opens it and loads the conversation's suggestions once,
// "Insérer" fills the composer without sending, a page closed with a load on its way is safe.
class AiTrayPageTest final : public QObject {
    Q_OBJECT
    ChatPageStandin _fx;

    static bool shown(ChatPage &page) {
        return spinUntil([&] { return page.view() == ChatPage::View::content && page.viewModel().networkSettled; });
    }
    int suggestCalls() const { return int(_fx.server->requestsTo(QStringLiteral("/functions/v1/norvane-support-ai")).size()); }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        kavelin::ui::motion::setInstant(true);
        QVERIFY(_fx.start());
        standin::installCommerceRpcs(*_fx.server);
        standin::installSupportAiRpcs(*_fx.server);
    }
    void cleanup() { QVERIFY(_fx.stop()); }

    void toggleLoadsOnceAndInsertSendsNothing() {
        ChatPage page(ChatPageStandin::arguments(), _fx.deps());
        page.resize(1000, 800);
        page.show();
        QVERIFY(shown(page));
        ChatPageAiTray *tray = page.aiTray();
        QVERIFY(tray && tray->isVisible());
        QVERIFY(!tray->trayShown() && !tray->tray()->isVisible());
        QCOMPARE(suggestCalls(), 0);

        tray->toggleButton()->button()->click();
        QVERIFY(tray->trayShown());
        QCOMPARE(tray->toggleButton()->button()->toolTip(), QStringLiteral("Fermer suggestions"));
        QVERIFY(spinUntil([&] { return page.aiController().loadedConversationId.has_value() && !page.aiController().loading; }));
        QCOMPARE(suggestCalls(), 1);
        QCOMPARE(page.aiController().suggestions.size(), 3);
        QCOMPARE(tray->tray()->view().suggestions, page.aiController().suggestions);
        // The tray leaves room for the header and the composer, and never less than its floor.
        QVERIFY(tray->tray()->maximumHeight() >= ChatUiAiTray::kMinimumHeight);
        QVERIFY(tray->tray()->maximumHeight() <= int(0.82 * page.height()) || tray->tray()->maximumHeight() == ChatUiAiTray::kMinimumHeight);

        ComposerTextController *text = page.composer()->text();
        text->setText(QStringLiteral("Bonjour"));
        const int sendsBefore = int(_fx.server->requests().size());
        QPushButton *insert = nullptr;
        QVERIFY(spinUntil([&] {
            for (QPushButton *b : tray->tray()->findChildren<QPushButton *>(QStringLiteral("ai_tray.card.insert")))
                if (!insert && b->isVisibleTo(tray->tray())) insert = b;
            return insert != nullptr;
        }));
        insert->click();
        const QString expected = QStringLiteral("Bonjour\n\n") + page.aiController().suggestions.first().trimmed();
        QCOMPARE(text->text(), expected);
        QCOMPARE(text->value().selectionBase, int(expected.size()));
        QCOMPARE(text->value().selectionExtent, int(expected.size()));
        // The page goes on with its own reads; none of what follows the insert is a send.
        const QList<standin::Request> after = _fx.server->requests().mid(sendsBefore);
        for (const standin::Request &request : after)
            QVERIFY2(!request.path.contains(QStringLiteral("send")) && !request.path.contains(QStringLiteral("outbox")) &&
                         !(request.path.endsWith(QStringLiteral("/messages")) && request.method != "GET"),
                     qPrintable(request.path));
        QVERIFY(_fx.server->tableRows(QStringLiteral("messages"), QStringLiteral("chat")).empty());

        // Closed, then opened again for the same conversation: nothing is read again.
        tray->toggleButton()->button()->click();
        QVERIFY(!tray->trayShown() && !tray->tray()->isVisible());
        QCOMPARE(tray->toggleButton()->button()->toolTip(), QStringLiteral("Suggestions"));
        tray->toggleButton()->button()->click();
        QVERIFY(tray->trayShown());
        QCOMPARE(suggestCalls(), 1);
    }

    // The toggle sits in the composer's action rail; the tray fades in and out over 220 ms on
    // the page's clock, stays shown while it fades out, and carries no effect once it is over.
    void theTraySwitchesInTheRail() {
        ChatPage page(ChatPageStandin::arguments(), _fx.deps());
        page.resize(1000, 800);
        page.show();
        QVERIFY(shown(page));
        ChatPageAiTray *tray = page.aiTray();
        QVERIFY(tray->toggleInRail());
        QVERIFY(page.composer()->rail() && page.composer()->rail()->isAncestorOf(tray->toggleButton()));
        QVERIFY(tray->toggleButton()->isVisible());
        kavelin::ui::motion::setInstant(false);
        tray->toggleButton()->button()->click();
        QVERIFY(tray->trayShown() && tray->tray()->isVisible() && tray->switching());
        QCOMPARE(tray->trayOpacity(), 0.0);
        _fx.clock->advance(ChatPageAiTray::kSwitchMicros / 2);
        QVERIFY2(tray->trayOpacity() > 0.35 && tray->trayOpacity() < 0.65, qPrintable(QString::number(tray->trayOpacity())));
        _fx.clock->advance(ChatPageAiTray::kSwitchMicros / 2 + 16'000);
        QVERIFY(!tray->switching());
        QCOMPARE(tray->trayOpacity(), 1.0);
        QVERIFY(!tray->tray()->graphicsEffect());
        tray->toggleButton()->button()->click();
        QVERIFY(!tray->trayShown());
        QVERIFY(tray->tray()->isVisible() && tray->switching()); // fading out
        _fx.clock->advance(ChatPageAiTray::kSwitchMicros + 16'000);
        QVERIFY(!tray->switching() && !tray->tray()->isVisible());
        QVERIFY(!tray->tray()->graphicsEffect());
        kavelin::ui::motion::setInstant(true);
    }

    // For the owner, the page's tray carries the owner's section with the controls read from the
    // stand-in; the visibility is read from the page's preferences when the page starts.
    void ownerSectionOnThePage() {
        _fx.server->updateRows(QStringLiteral("agents"), [](const Json &) { return true; }, Json{{"role", "owner"}},
                               QStringLiteral("chat"));
        auto preferences = std::make_shared<MemoryPreferencesStore>();
        preferences->setString(QStringLiteral("kavelin_owner_controls_visibility_v2"), QStringLiteral("expanded"));
        ChatPage::Dependencies deps = _fx.deps();
        deps.isOwner = []() { return true; };
        deps.preferences = [preferences]() -> std::shared_ptr<PreferencesStore> { return preferences; };
        ChatPage page(ChatPageStandin::arguments(), deps);
        page.resize(1000, 800);
        page.show();
        QVERIFY(shown(page));
        QCOMPARE(page.aiController().ownerControlsVisibility, QStringLiteral("expanded"));
        ChatPageAiTray *tray = page.aiTray();
        tray->toggleButton()->button()->click();
        QVERIFY(spinUntil([&] {
            return page.aiController().ownerControls && !page.aiController().ownerControlsLoading && !page.aiController().loading;
        }));
        QVERIFY(tray->ownerPanel() && tray->ownerPanel()->isVisibleTo(tray));
        QVERIFY(tray->ownerPanel()->saveButton()->isVisibleTo(tray));
        QVERIFY(!tray->ownerReveal()->isVisibleTo(tray));
        QCOMPARE(page.aiController().whatsappInboundRuleDrafts.size(), 2);
    }

    // The page goes while the function's answer is on its way: the answer lands on nothing.
    void pageClosedWithALoadOnItsWay() {
        _fx.server->setTable(QStringLiteral("support_ai_scripted_answers"),
                             Json::array({Json{{"id", "s1"},
                                               {"conversation_id", kPageConversation},
                                               {"status", 200},
                                               {"body", Json{{"suggestions", Json::array({"tardive"})}}},
                                               {"delay_micros", 5'000'000}}}));
        auto *page = new ChatPage(ChatPageStandin::arguments(), _fx.deps());
        page->resize(1000, 800);
        page->show();
        QVERIFY(shown(*page));
        page->aiTray()->toggle();
        QVERIFY(spinUntil([&] { return suggestCalls() == 1; }));
        delete page;
        _fx.clock->advance(5'000'000);
        QVERIFY(spinUntil([&] { return _fx.clock->pendingTimers() <= _fx.idleTimers; }));
    }
};

KAVELIN_TEST(AiTrayPageTest)
#include "ai_tray_page_test.moc"
