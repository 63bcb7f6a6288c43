#include "support/test_registry.h"

#include "inbox_screen_fixture.h"

#include "fake_kavelin_sales_catalog_dialogs.h"
#include "commerce/kavelin_catalog_buttons.h"
#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_mobile_action_bar.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::theme;
using kavelin::commerce::KavelinCatalogIconButton;
using kavelin::commerce::KavelinCommerceButton;
using kavelin::commerce::KavelinWaitlistButton;

namespace striptest {

// The second conversation of the test workspace on `channel`; a confidential one names another
// workspace beside its own.
KavelinWorkspaceInboxItem stripRow(const QString &channel, bool confidential) {
    Json row = screenConversation(2, 0, channel);
    // This key alone makes the row confidential; the shortcut test confirms it through
    // isConfidential() before relying on it.
    if (confidential) row["confidential_client_workspace_id"] = "9b1d0c2e-52f4-4c8e-9d11-3b0f00000009";
    return KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", row}}, kScreenWs);
}

// The strip's round buttons from left to right, by tooltip.
QStringList buttonOrder(const QWidget *strip) {
    // Hidden buttons are collected too, so a button missing from the result is really gone from
    // the strip and not just invisible. Buttons of other classes, such as those a filter bar may
    // hold, are left out.
    QList<const QAbstractButton *> found;
    for (const QAbstractButton *b : strip->findChildren<QAbstractButton *>())
        if (qobject_cast<const KavelinMatureStripIconButton *>(b) || qobject_cast<const KavelinCatalogIconButton *>(b))
            found << b;
    // findChildren follows the object tree, not the screen, so the order has to come from
    // positions. These are mapped to the strip because x() is relative to each button's own
    // parent, and buttons may sit in different containers. The result means something only once
    // the layout has run, so callers wait for the window first.
    std::sort(found.begin(), found.end(), [strip](const QAbstractButton *a, const QAbstractButton *b) {
        return a->mapTo(strip, QPoint()).x() < b->mapTo(strip, QPoint()).x();
    });
    QStringList names;
    for (const QAbstractButton *b : found) names << b->toolTip();
    return names;
}

// The strip of the second WhatsApp conversation, with the screen's action coordinator, in a
// 700 px window of `look`.
struct StripWindow {
    QWidget window;
    KavelinThemeController themes;
    std::unique_ptr<KavelinMatureActionCoordinator> coordinator;
    // Owned by the window once the layout has taken it in; never delete it through this pointer.
    KavelinMatureMobileActionBar *strip = nullptr;

    StripWindow(KavelinMatureWorkspaceController &controller, KavelinThemeMode look) {
        // The look is set and the scope installed before the strip exists, so it is built under
        // the right theme from the start.
        themes.setMode(look);
        KavelinThemeScope::install(&window, &themes);
        auto *column = new QVBoxLayout(&window);
        KavelinMatureActionCoordinator::Inputs actions;
        actions.controller = &controller;
        coordinator = std::make_unique<KavelinMatureActionCoordinator>(actions);
        strip = new KavelinMatureMobileActionBar(stripRow(QStringLiteral("whatsapp"), false), &controller, coordinator.get(),
                                                 []() {}, []() {});
        column->addWidget(strip);
        column->addStretch(1);
        window.resize(700, 400);
        // Showing does not wait for exposure; the tests do that themselves before they look at the
        // strip.
        window.show();
    }
};

} // namespace striptest

using namespace striptest;

// The narrow layout's strip under the chat header.
class MobileActionBarTest final : public QObject {
    Q_OBJECT
private slots:
    void theStripShowsBelow820AndRunsItsActions() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(screenConversations(3)));
        KavelinMatureWorkspaceController &controller = fx.makeController();
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        auto *column = new QVBoxLayout(&window);
        // The extra panel puts the strip two layouts deep. With the usual layout margins the panel
        // is narrower than the window, so the check at 820 below also shows that the window's
        // width decides, not the parent's.
        auto *panel = new QWidget;
        column->addWidget(panel);
        auto *panelColumn = new QVBoxLayout(panel);
        QStringList ran;
        auto *strip = new KavelinMatureMobileActionBar(stripRow(QStringLiteral("whatsapp"), false), &controller, nullptr,
                                                       [&ran]() { ran << "important"; }, [&ran]() { ran << "pinned"; });
        panelColumn->addWidget(strip);
        panelColumn->addStretch(1);
        window.resize(1280, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Pending events run before the negative check, so a strip that would show itself a moment
        // late is still caught.
        QCoreApplication::processEvents();
        QVERIFY(!strip->isVisible());
        // 819 is the widest window that shows the strip; 820, tried at the end, must hide it
        // again.
        window.resize(819, 720);
        QVERIFY(fx.spinUntil([strip]() { return strip->isVisible(); }));
        QCOMPARE(strip->height(), 45);
        QVERIFY(strip->findChild<QWidget *>(QStringLiteral("kavelin-mobile-conversation-actions-scroll")));
        // The clicks run the callbacks at once, so the list is complete without spinning events.
        // Its order also ties each button to its own callback: swapped callbacks would give
        // "pinned" first.
        for (auto *button : strip->findChildren<KavelinMatureStripIconButton *>()) button->click();
        QCOMPARE(ran, (QStringList{"important", "pinned"}));
        QStringList names;
        for (auto *button : strip->findChildren<KavelinMatureStripIconButton *>()) names << button->accessibleName();
        QCOMPARE(names, (QStringList{"Messages importants", "Messages épinglés"}));
        // The filter bar follows the filters.
        const QList<QWidget *> before = strip->filterBar()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        controller.filters().setUnreadOnly(true);
        QCoreApplication::processEvents();
        // Compares the child pointers without following them, since the old children may be gone
        // by now. A bar that only changed a child in place would fail here.
        QVERIFY(strip->filterBar()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly) != before);
        window.resize(820, 720);
        QVERIFY(fx.spinUntil([strip]() { return !strip->isVisible(); }));
        fx.stop();
    }

    // Items 4 and 5 of the strip: the storefront unless the client is confidential, the
    // hourglass for a conversation on exactly "whatsapp" when the agent may reply or label; a
    // capability granted later brings the hourglass without reopening.
    void catalogShortcutsFollowTheConversation_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("confidential");
        QTest::addColumn<bool>("canReply");
        QTest::addColumn<bool>("canLabel");
        QTest::addColumn<bool>("commerce");
        QTest::addColumn<bool>("waitlist");
        QTest::newRow("whatsapp, may reply") << "whatsapp" << false << true << false << true << true;
        QTest::newRow("whatsapp, may label") << "whatsapp" << false << false << true << true << true;
        QTest::newRow("whatsapp, neither") << "whatsapp" << false << false << false << true << false;
        // Both capabilities are granted, so only the spelling of the channel can withhold the
        // hourglass. The storefront stays because it does not depend on the channel.
        QTest::newRow("WhatsApp in capitals") << "WhatsApp" << false << true << true << true << false;
        QTest::newRow("messenger") << "messenger" << false << true << true << true << false;
        QTest::newRow("web visitor") << "webchat" << false << true << false << true << false;
        // The two rules are independent: confidentiality removes the storefront but leaves the
        // hourglass.
        QTest::newRow("confidential whatsapp") << "whatsapp" << true << true << false << false << true;
        QTest::newRow("confidential, neither") << "whatsapp" << true << false << false << false << false;
    }
    void catalogShortcutsFollowTheConversation() {
        QFETCH(QString, channel);
        QFETCH(bool, confidential);
        QFETCH(bool, canReply);
        QFETCH(bool, canLabel);
        QFETCH(bool, commerce);
        QFETCH(bool, waitlist);
        // Has to exist before the strip is built and stay alive for the whole test, because
        // without a catalogue neither shortcut appears.
        kavelin::commerce::ScopedFakeSalesCatalog catalog;
        InboxScreenStandin fx;
        QVERIFY(fx.start(screenConversations(3)));
        KavelinMatureWorkspaceController &controller = fx.makeController();
        controller.capabilities.canReply = canReply;
        controller.capabilities.canLabel = canLabel;
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        auto *column = new QVBoxLayout(&window);
        const KavelinWorkspaceInboxItem row = stripRow(channel, confidential);
        QCOMPARE(row.conversation.isConfidential(), confidential);
        auto *strip = new KavelinMatureMobileActionBar(row, &controller, nullptr, []() {}, []() {});
        column->addWidget(strip);
        column->addStretch(1);
        window.resize(700, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(fx.spinUntil([strip]() { return strip->isVisible(); }));
        const QString store = QStringLiteral("Boutiques et produits associés");
        const QString hourglass = QStringLiteral("Liste d’attente : gérer l’attente de cette conversation");
        // Built in the order expected on screen. "whatsapp, may reply" gives all four names,
        // "messenger" stops after the storefront, and "confidential, neither" keeps just these
        // two.
        QStringList expected{QStringLiteral("Messages importants"), QStringLiteral("Messages épinglés")};
        if (commerce) expected << store;
        if (waitlist) expected << hourglass;
        QCOMPARE(buttonOrder(strip), expected);
        // These loops pass when there is no such button; presence was already settled by the order
        // check above.
        for (auto *button : strip->findChildren<KavelinCommerceButton *>()) {
            QCOMPARE(button->workspaceId(), kScreenWs);
            QCOMPARE(button->conversationId(), QStringLiteral("c002"));
        }
        for (auto *button : strip->findChildren<KavelinWaitlistButton *>()) {
            QCOMPARE(button->workspaceId(), kScreenWs);
            QCOMPARE(button->conversationId(), std::optional<QString>(QStringLiteral("c002")));
        }
        // The capabilities answer after the strip was built: the hourglass follows, once.
        controller.capabilities.canReply = true;
        // Emitted twice on purpose: a strip that added an hourglass on every signal would end up
        // with two. On "whatsapp, neither" the button arrives here for the first time, on
        // "whatsapp, may reply" it was there already, and both must end with exactly one.
        emit controller.changed();
        emit controller.changed();
        QCoreApplication::processEvents();
        // With replying now allowed on every row, the channel alone decides about the hourglass.
        const bool whatsapp = channel == QStringLiteral("whatsapp");
        QCOMPARE(int(strip->findChildren<KavelinWaitlistButton *>().size()), whatsapp ? 1 : 0);
        QCOMPARE(int(strip->findChildren<KavelinCommerceButton *>().size()), commerce ? 1 : 0);
        if (whatsapp) QCOMPARE(buttonOrder(strip).last(), hourglass);
        // Relies on default capabilities granting neither reply nor label, so the hourglass must
        // leave again.
        controller.capabilities = {};
        emit controller.changed();
        QCoreApplication::processEvents();
        QCOMPARE(buttonOrder(strip).contains(hourglass), false);
        fx.stop();
    }

    // The capabilities answer after the strip was built (a conversation opened while they are
    // read again): the label filter of the strip's filter bar follows them, as the list's does.
    void theLabelFilterFollowsCapabilitiesThatArriveLater_data() { rendersInEveryLook_data(); }
    void theLabelFilterFollowsCapabilitiesThatArriveLater() {
        QFETCH(int, look);
        InboxScreenStandin fx;
        QVERIFY(fx.start(screenConversations(3)));
        KavelinMatureWorkspaceController &controller = fx.makeController();
        controller.capabilities.canLabel = false;
        StripWindow shownStrip(controller, KavelinThemeMode(look));
        KavelinMatureMobileActionBar *strip = shownStrip.strip;
        QVERIFY(QTest::qWaitForWindowExposed(&shownStrip.window));
        const QString labelFilter = QStringLiteral("kavelin.control.v2|list.label-filter");
        // Looks the filter up by object name on each call instead of keeping a pointer, since the
        // bar may replace its children when it is refreshed.
        const auto shown = [strip, &labelFilter]() { return strip->filterBar()->findChild<QWidget *>(labelFilter) != nullptr; };
        QVERIFY(!shown());
        controller.capabilities.canLabel = true;
        emit controller.changed();
        QCoreApplication::processEvents();
        QVERIFY(shown());
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        // Saving does not create missing folders and would return false, failing the test; mkpath
        // also succeeds when the folder exists.
        QDir().mkpath(dir);
        QVERIFY(strip->grab().save(dir + QStringLiteral("/mobile-strip-late-labels-%1.png").arg(kavelinThemeModeName(KavelinThemeMode(look)))));
        controller.capabilities.canLabel = false;
        emit controller.changed();
        QCoreApplication::processEvents();
        // The removal is given time, while the arrival above had to be there after one round of
        // events.
        QVERIFY(fx.spinUntil([&]() { return !shown(); }));
        fx.stop();
    }

    // Until the sales catalogue exists the strip holds neither the storefront nor the hourglass,
    // whatever the conversation and the capabilities.
    void withoutACatalogueTheStripHasNoShortcuts() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(screenConversations(3)));
        KavelinMatureWorkspaceController &controller = fx.makeController();
        // A plain WhatsApp conversation with both rights would get both shortcuts if there were a
        // catalogue, so their absence can only come from its lack.
        controller.capabilities.canReply = true;
        controller.capabilities.canLabel = true;
        StripWindow shownStrip(controller, KavelinThemeMode::dark);
        KavelinMatureMobileActionBar *strip = shownStrip.strip;
        QVERIFY(QTest::qWaitForWindowExposed(&shownStrip.window));
        emit controller.changed();
        QCoreApplication::processEvents();
        QCOMPARE(buttonOrder(strip), (QStringList{QStringLiteral("Messages importants"), QStringLiteral("Messages épinglés")}));
        QVERIFY(strip->findChildren<kavelin::commerce::KavelinCatalogIconButton *>().isEmpty());
        fx.stop();
    }

    void rendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        InboxScreenStandin fx;
        QVERIFY(fx.start(screenConversations(3)));
        KavelinMatureWorkspaceController &controller = fx.makeController();
        // No catalogue is set up here, so the picture shows no hourglass despite this right.
        controller.capabilities.canReply = true;
        auto *strip = new KavelinMatureMobileActionBar(stripRow(QStringLiteral("whatsapp"), false), &controller, nullptr,
                                                       []() {}, []() {});
        strip->setVisible(true);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        // The strip governs its own visibility by width, so the callback shows it explicitly and
        // lets pending events run. Only the success of the rendering is checked; the pixels are
        // not compared with anything.
        QVERIFY(offscreen_render::renderToPng(strip, QSize(700, KavelinMatureMobileActionBar::kHeight), mode,
                                              dir + QStringLiteral("/mobile-action-strip-") + kavelinThemeModeName(mode) + QStringLiteral(".png"),
                                              [](QWidget *w) {
                                                  w->setVisible(true);
                                                  QCoreApplication::processEvents();
                                              }));
        fx.stop();
    }
};

// The class declares Q_OBJECT inside a .cpp, so the moc output has to be included after its
// definition.
KAVELIN_TEST(MobileActionBarTest)
#include "mobile_action_bar_test.moc"
