#include "../inbox_screen/inbox_screen_fixture.h"
#include "support/test_registry.h"

#include "mature_workspace/kavelin_mature_action_coordinator.h"
#include "mature_workspace/kavelin_mature_action_dialogs.h"
#include "mature_workspace/kavelin_mature_inbox_failure.h"
#include "mature_workspace/kavelin_mature_list_controls.h"
#include "mature_workspace/kavelin_mature_list_panel.h"
#include "theme/offscreen_render.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>

using namespace kavelin::theme;

namespace listcontrolstest {


QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../conversation-actions-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

Json mixedRows() {
    Json rows = Json::array();
    const char *channels[] = {"whatsapp", "messenger", "whatsapp", "webchat", "whatsapp", "members"};
    for (int i = 0; i < 6; ++i) rows.push_back(screenConversation(i + 1, i * 3, QString::fromLatin1(channels[i])));
    return rows;
}

} // namespace listcontrolstest

using namespace listcontrolstest;

// The list's controls: count texts, search help, which pills show, one count read per
// availability key, and how it all looks.
class ListControlsTest final : public QObject {
    Q_OBJECT
private slots:
    void countAndHelpTexts() {
        QCOMPARE(kavelinMatureChannelCountText(3, std::nullopt), QStringLiteral("3/…"));
        QCOMPARE(kavelinMatureChannelCountText(0, std::nullopt), QStringLiteral("…"));
        QCOMPARE(kavelinMatureChannelCountText(3, 12), QStringLiteral("3/12"));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("a"), 0),
                 QStringLiteral("Saisissez au moins 2 caractères. Les filtres sont suspendus."));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("06"), 0),
                 QStringLiteral("Saisissez au moins 3 chiffres. Les filtres sont suspendus."));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("Awa"), 50),
                 QStringLiteral("Recherche globale : filtres et tri suspendus. 50 résultats maximum : affinez la recherche."));
        QCOMPARE(kavelinMatureSearchHelpText(QStringLiteral("   "), 50), QString());
    }

    void pillsShowWhatIsCountedOrLoaded() {
        KavelinWorkspaceInboxCounts counts;
        counts.channels = {{QStringLiteral("all"), 4}, {QStringLiteral("whatsapp"), 4}};
        QHash<QString, int> loaded{{QStringLiteral("messenger"), 1}};
        QCOMPARE(visibleKavelinMatureChannelQueries(loaded, counts),
                 (QStringList{QStringLiteral("all"), QStringLiteral("messenger"), QStringLiteral("whatsapp")}));
        QCOMPARE(visibleKavelinMatureChannelQueries({}, counts), (QStringList{QStringLiteral("all"), QStringLiteral("whatsapp")}));
    }

    void countsReadOncePerAvailabilityKey() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        fx.filters->setChannel(QStringLiteral("whatsapp"));
        await(fx.controller->initialize());
        KavelinMatureListControls controls(fx.controller.get(), nullptr, false, {});
        QVERIFY(fx.spinUntil([&]() { return controls.fetchedCounts().has_value(); }));
        const int reads = controls.countReads();
        QCOMPARE(reads, 1);
        // Local filters leave the key alone; the status changes it.
        fx.filters->setAssignment(QStringLiteral("assigned"));
        fx.filters->setLabels({QStringLiteral("l1")});
        QCOMPARE(controls.countReads(), reads);
        fx.filters->setStatus(QStringLiteral("closed"));
        QCOMPARE(controls.countReads(), reads + 1);
        QVERIFY(fx.requestCount(::kCountsPath) >= 1);
    }

    void rendersInEveryLook() {
        InboxScreenStandin fx;
        QVERIFY(fx.start(mixedRows()));
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        fx.controller->capabilities.canLabel = true;
        fx.controller->controlsError = KavelinMatureInboxError::state(QStringLiteral("KAVELIN_WORKSPACE_CONTROLS_PARTIAL"));
        KavelinMatureActionCoordinator::Inputs in;
        in.controller = fx.controller.get();
        in.service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(fx.client.get(), fx.clock.get()));
        KavelinMatureActionCoordinator coordinator(std::move(in));
        fx.filters->toggleSearch();
        fx.filters->setSearch(QStringLiteral("a"));
        fx.filters->setSearch(QString());
        fx.filters->setLocalFilter(QStringLiteral("unread"));
        KavelinWorkspaceLabel label;
        label.id = QStringLiteral("l1");
        label.name = QStringLiteral("VIP");
        KavelinWorkspaceLabel other;
        other.id = QStringLiteral("l2");
        other.name = QStringLiteral("Relance");
        other.groupName = QStringLiteral("Suivi");
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            // The render takes the widget over.
            auto *panel = new KavelinMatureListPanel(nullptr, coordinator.conversationActions(nullptr), true, nullptr, fx.clock.get());
            panel->setController(fx.controller.get());
            panel->setCoordinator(&coordinator);
            // Every control carries its tooltip and its probe.
            QVERIFY(panel->findChild<QAbstractButton *>(QStringLiteral("list.search")));
            QVERIFY(panel->findChild<QAbstractButton *>(QStringLiteral("kavelin-channel-pill-whatsapp")));
            QVERIFY(panel->findChild<QAbstractButton *>(QStringLiteral("chat.label_filter")));
            QVERIFY(panel->findChild<QWidget *>(QStringLiteral("kavelin-meta-warning"))->isVisibleTo(panel));
            QVERIFY(offscreen_render::renderToPng(panel, QSize(560, 640), look, renderPath(QStringLiteral("list-controls"), look)));
            auto *picker = new KavelinMatureLabelPickerContent({label, other}, {QStringLiteral("l2")}, {});
            QVERIFY(offscreen_render::renderToPng(picker, QSize(420, 260), look, renderPath(QStringLiteral("label-picker"), look)));
        }
    }
};

KAVELIN_TEST(ListControlsTest)
#include "list_controls_test.moc"
