#include "support/test_registry.h"
#include "inbox_page_fixture.h"

#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_conversation_overlay.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "conversation_list/message_list.h"
#include "composer/chat_composer_viewport.h"
#include "ui/motion.h"

#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <cmath>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;

namespace overlaytest {

// A composer whose height the test sets.
class SizedComposer final : public QWidget {
public:
    explicit SizedComposer(int height) : _height(height) {}
    void setHintHeight(int height) {
        _height = height;
        updateGeometry();
    }
    QSize sizeHint() const override { return {200, _height}; }
    QSize minimumSizeHint() const override { return {0, 40}; }

private:
    int _height;
};

// Frames the test ends by hand: what runs "after the frame" waits for `flush`.
struct Frames {
    std::vector<std::function<void()>> pending;
    KavelinMatureFrameScheduler scheduler() {
        return [this](std::function<void()> afterFrame) { pending.push_back(std::move(afterFrame)); };
    }
    void flush() {
        std::vector<std::function<void()>> due;
        due.swap(pending);
        for (auto &run : due) run();
    }
};

struct Overlay {
    Frames frames;
    QList<double> insets; // every build of the message area, with its composer height
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPointer<KavelinMatureConversationOverlay> overlay;
    SizedComposer *composer = nullptr;

    explicit Overlay(int composerHeight) {
        overlay = new KavelinMatureConversationOverlay(
            new QWidget, [this](double height) { insets << height; }, frames.scheduler(), window.get());
        composer = new SizedComposer(composerHeight);
        overlay->setComposer(composer);
        overlay->setGeometry(0, 0, 700, 500);
        window->resize(700, 500);
        window->show();
        settle();
    }
    // The posted layouts run; the frames do not.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

} // namespace overlaytest

// The open conversation's area: the history fills it, the composer lies over its bottom and the
// history is told the composer's height one frame later, once per change.
class ConversationOverlayTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { kavelin::ui::motion::setInstant(true); }
    void cleanup() {
        _page.reset();
        _fx.stop();
    }

    void theComposerIsPinnedAndReportedAfterTheFrame() {
        overlaytest::Overlay o(64);
        QCOMPARE(o.overlay->body()->geometry(), QRect(0, 0, 700, 500));
        QCOMPARE(o.composer->geometry(), QRect(0, 436, 700, 64));
        // Built once with no composer height; the measured one waits for the frame.
        QCOMPARE(o.insets, QList<double>{0});
        o.frames.flush();
        QCOMPARE(o.insets, (QList<double>{0, 64}));
        QCOMPARE(o.overlay->composerHeight(), 64.0);

        // The composer grows: placed at once, reported once after the frame.
        o.composer->setHintHeight(88);
        overlaytest::Overlay::settle();
        QCOMPARE(o.composer->geometry(), QRect(0, 412, 700, 88));
        QCOMPARE(o.insets, (QList<double>{0, 64}));
        o.frames.flush();
        QCOMPARE(o.insets, (QList<double>{0, 64, 88}));
        // Layouts that leave its height as it was schedule nothing.
        o.overlay->resize(640, 520);
        overlaytest::Overlay::settle();
        QCOMPARE(o.composer->geometry(), QRect(0, 432, 640, 88));
        QVERIFY(o.frames.pending.empty());
        QCOMPARE(o.insets, (QList<double>{0, 64, 88}));
    }

    // A report whose height the composer no longer has is dropped; so is one arriving after the
    // overlay went.
    void staleReportsAreDropped() {
        overlaytest::Overlay o(64);
        const size_t scheduled = o.frames.pending.size();
        o.composer->setHintHeight(120);
        overlaytest::Overlay::settle();
        QCOMPARE(o.frames.pending.size(), scheduled + 1);
        o.frames.flush();
        // The heights seen before 120 (at the first layouts, 64) never reach the history.
        QCOMPARE(o.insets, (QList<double>{0, 120}));

        o.composer->setHintHeight(70);
        overlaytest::Overlay::settle();
        QCOMPARE(o.frames.pending.size(), size_t(1));
        delete o.overlay.data();
        o.frames.flush();
        QCOMPARE(o.insets, (QList<double>{0, 120}));
    }

    void heightSteps_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("64 to 64.3") << 64.0 << 64.3 << false;
        QTest::newRow("64 to 63.6") << 64.0 << 63.6 << false;
        QTest::newRow("64 to 64.5") << 64.0 << 64.5 << true;
        QTest::newRow("64 to 88") << 64.0 << 88.0 << true;
        QTest::newRow("not a number") << 64.0 << std::nan("") << true;
        QTest::newRow("from not a number") << std::nan("") << 64.0 << true;
    }
    void heightSteps() {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, rebuilt);
        overlaytest::Overlay o(64);
        o.frames.flush();
        o.overlay->updateHeight(from);
        const qsizetype before = o.insets.size();
        o.overlay->updateHeight(to);
        QCOMPARE(o.insets.size() - before, qsizetype(rebuilt ? 1 : 0));
    }

    // The composers below size their text field from the whole area's height.
    void theAreaIsTheComposersViewport() {
        overlaytest::Overlay o(64);
        ChatComposerViewport *viewport = ChatComposerViewport::maybeOf(o.composer);
        QVERIFY(viewport);
        QCOMPARE(viewport, o.overlay->viewport());
        QCOMPARE(viewport->height(), 500.0);
        o.overlay->resize(700, 380);
        QCOMPARE(viewport->height(), 380.0);
        // Never taller than the area.
        o.composer->setHintHeight(900);
        overlaytest::Overlay::settle();
        QCOMPARE(o.composer->geometry(), QRect(0, 0, 700, 380));
    }

    // In the real pane, wide and narrow: the composer sits over the bottom of the history and
    // the timeline ends 18 px above it, so the last message is never behind it.
    void theLastMessageClearsTheComposer_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("1280 px") << 1280;
        QTest::newRow("700 px") << 700;
    }
    void theLastMessageClearsTheComposer() {
        QFETCH(int, width);
        QVERIFY(_fx.start(screenConversations(4)));
        Json history = Json::array();
        for (int i = 0; i < 12; ++i)
            history.push_back(Json{{"id", QStringLiteral("m%1").arg(i + 1)},
                                   {"conversation_id", "c002"},
                                   {"workspace_id", kScreenWorkspace},
                                   {"direction", i % 2 ? "outbound" : "inbound"},
                                   {"type", "text"},
                                   {"text", QStringLiteral("Message numéro %1 de la conversation").arg(i + 1)},
                                   {"status", "delivered"},
                                   {"created_at", QStringLiteral("2026-12-15T09:%1:00Z").arg(10 + i * 3)}});
        _fx.server->setTable(QStringLiteral("messages"), history, kScreenChat);
        KavelinMatureWorkspaceServices services;
        services.chatPanel = makeKavelinMatureChatPanelFactory();
        services.conversationCapabilities = [](QString, QString) -> Task<KavelinActionCapabilities> {
            KavelinActionCapabilities granted;
            granted.canReply = true;
            co_return granted;
        };
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        services.makeRepository = [data]() { return data; };
        services.clock = _fx.clock.get();
        _page = makeScreenPage(screenAccessContext(), std::move(services));
        _page->resize(width, 720);
        _page->show();
        KavelinMatureWorkspaceController &controller = *_page->controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        controller.select(controller.items.at(1));
        QWidget *pane = _page->chatPanel();
        QVERIFY(pane);
        auto *panel = pane->findChild<KavelinMatureChatPanel *>();
        QVERIFY(panel);
        KavelinMatureConversationOverlay *overlay = panel->conversationOverlay();
        QVERIFY(overlay);
        QVERIFY(overlay->composer());
        QVERIFY(_fx.spinUntil([&]() { return panel->messageArea()->state() == KavelinMatureMessageArea::State::loaded; }));
        QVERIFY(_fx.spinUntil([&]() {
            return overlay->composer()->height() > 0 && overlay->composerHeight() == overlay->composer()->height();
        }));
        const QRect composer = overlay->composer()->geometry();
        QCOMPARE(composer.bottom(), overlay->rect().bottom());
        QCOMPARE(composer.width(), overlay->width());
        QCOMPARE(panel->messageArea()->geometry(), overlay->rect());
        // The timeline's view ends 18 px above the composer.
        QWidget *view = panel->messageList()->view();
        const int viewBottom = view->mapTo(overlay, QPoint(0, view->height())).y();
        QCOMPARE(viewBottom, composer.top() - 18);
        // The header and bars stay above the area.
        QVERIFY(overlay->mapTo(panel, QPoint(0, 0)).y() > 0);
    }

private:
    InboxScreenStandin _fx;
    std::unique_ptr<KavelinMatureWorkspacePage> _page;
};

KAVELIN_TEST(ConversationOverlayTest)
#include "conversation_overlay_test.moc"
