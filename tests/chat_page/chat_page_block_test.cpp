#include "chat_page_standin.h"
#include "support/test_registry.h"
#include "standin/rpc/row_values.h"

#include "chat_page/chat_page_blocked_banner.h"
#include "feedback/kavelin_dismissible_notice.h"
#include "conversation_list/message_list.h"
#include "chat_header/chat_conversation_header.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "chat_header_actions/messenger_protection_action.h"
#include "standin/rpc/messenger_protection_rpcs.h"
#include "partner_loader/partner_loader.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace block_test {

const QString kBlockChat = QStringLiteral("chat");

// The header's buttons the "Bloqué" pill lies over (their object names or texts).
QStringList buttonsUnderPill(const kavelin::message::ChatConversationHeader &header) {
    QStringList under;
    QWidget *pill = header.blockedPill();
    if (!pill) return under;
    // Pill and buttons may have different parents, so both rectangles are mapped into the header's
    // coordinates before they are compared.
    const QRect at(pill->mapTo(&header, QPoint(0, 0)), pill->size());
    for (QAbstractButton *button : header.findChildren<QAbstractButton *>()) {
        // Asks whether the button would show if the header did, so the answer does not depend on
        // the window being on screen. Hidden buttons are skipped because they may keep an old
        // geometry.
        if (!button->isVisibleTo(&header)) continue;
        const QRect box(button->mapTo(&header, QPoint(0, 0)), button->size());
        // Rectangles that only touch do not intersect: a pill at x = 100 with a width of 60 covers
        // 100 to 159, and a button starting at 160 is free. A button with neither name nor text
        // still adds an empty entry, so the list does not stay empty.
        if (box.intersects(at)) under.append(button->objectName().isEmpty() ? button->text() : button->objectName());
    }
    return under;
}

QString blockRenderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace block_test

using namespace block_test;

// The blocked banner and "Débloquer" through the backend's block function.
class ChatPageBlockTest final : public QObject {
    Q_OBJECT
private:
    ChatPageStandin _fx;

    // Reads the server's row and not the page, so it shows whether the unblock really reached the
    // backend. A missing conversation also gives false.
    bool storedBlocked() const {
        for (const Json &row : _fx.server->tableRows(QStringLiteral("conversations"), kBlockChat))
            if (standin::rows::columnText(row, "id") == QLatin1String(kPageConversation))
                return standin::rows::truthy(row, "is_blocked");
        return false;
    }

private slots:
    void init() { QVERIFY(_fx.start(Json{{"is_blocked", true}, {"blocked_reason", "spam"}})); }
    void cleanup() { QVERIFY(_fx.stop()); }

    void unblock_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // the function's body, "" for the stand-in's own
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("unblocked");
        QTest::newRow("ok, with a reason") << 200 << "" << " erreur d'agent " << "Numéro débloqué." << true;
        QTest::newRow("ok, no reason") << 200 << "" << "" << "Numéro débloqué." << true;
        // A short error code is shown to the user in parentheses, while a raw database text, as in
        // the next row, is replaced by UNKNOWN_ERROR, the same notice as for a reply with no error
        // at all.
        QTest::newRow("ok false with error") << 200 << R"({"ok":false,"error":"NOT_BLOCKED"})" << ""
                                             << "Déblocage impossible : le serveur a refusé l'action (NOT_BLOCKED)." << false;
        QTest::newRow("ok false, raw error text") << 200 << R"({"ok":false,"error":"relation x does not exist, 42P01"})" << ""
                                                  << "Déblocage impossible : UNKNOWN_ERROR" << false;
        QTest::newRow("ok false without error") << 200 << R"({"ok":false})" << "" << "Déblocage impossible : UNKNOWN_ERROR"
                                                << false;
        // With a failing status the notice names the function and the status; the body's "boom"
        // does not appear in it.
        QTest::newRow("status 500") << 500 << R"({"ok":false,"error":"boom"})" << ""
                                    << "Déblocage impossible : wa-block-users failed (status 500)" << false;
    }

    // The four answers of the function; the reason is sent only when given.
    void unblock() {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, reason);
        QFETCH(QString, notice);
        QFETCH(bool, unblocked);
        std::optional<Json> sent;
        if (!answer.isEmpty()) {
            const Json body = Json::parse(answer.toStdString());
            _fx.server->onFunction(QStringLiteral("wa-block-users"), [&sent, body, status](const standin::Request &request) {
                sent = request.json();
                return standin::Response::json(body, status);
            });
        }
        QStringList notices;
        std::optional<bool> blocked;
        // The lambdas are temporaries that last until the end of this full expression, and the
        // await is part of it. The prompt is a coroutine reading its captured reason, so keep the
        // call and the await in one statement.
        await(ChatUiBlockActions::handleUnblock(
            _fx.client.get(), QString::fromLatin1(kPageConversation),
            [reason]() -> Task<std::optional<QString>> { co_return reason.trimmed(); },
            [&blocked](bool b) { blocked = b; }, [&notices](const QString &text) { notices.append(text); }));
        // Each outcome gives exactly one notice; a second one would fail the comparison too.
        QCOMPARE(notices, QStringList{notice});
        // On a refusal the callback must not be called at all, which is why the expected value is
        // nullopt and not true.
        QCOMPARE(blocked, unblocked ? std::optional<bool>(false) : std::nullopt);
        if (answer.isEmpty()) QCOMPARE(storedBlocked(), !unblocked);
        if (sent) {
            QCOMPARE(standin::rows::columnText(*sent, "action"), QStringLiteral("unblock"));
            // The scripted rows all have an empty reason, so the key is expected to be absent from
            // the body, not present with an empty text.
            QCOMPARE(sent->contains("reason"), !reason.trimmed().isEmpty());
        }
    }

    void cancelledReasonSendsNothing() {
        int calls = 0;
        _fx.server->onFunction(QStringLiteral("wa-block-users"), [&calls](const standin::Request &) {
            ++calls;
            return standin::Response::json(Json{{"ok", true}});
        });
        QStringList notices;
        // nullopt from the prompt means the user cancelled, unlike an empty string, which goes
        // ahead without a reason, as in the "ok, no reason" row above. A cancel sends no request
        // and shows no notice.
        await(ChatUiBlockActions::handleUnblock(
            _fx.client.get(), QString::fromLatin1(kPageConversation),
            []() -> Task<std::optional<QString>> { co_return std::nullopt; }, [](bool) {},
            [&notices](const QString &text) { notices.append(text); }));
        QCOMPARE(calls, 0);
        QVERIFY(notices.isEmpty());
        // A blank id ends the flow with its own notice, and does so with the prompt and the result
        // callback left empty. The list was still empty before this call, so the comparison sees
        // this notice alone.
        await(ChatUiBlockActions::handleUnblock(_fx.client.get(), QStringLiteral("  "), {}, {},
                                                [&notices](const QString &text) { notices.append(text); }));
        QCOMPARE(notices, QStringList{QStringLiteral("Conversation introuvable pour le déblocage.")});
    }

    // The reason is trimmed (" spam " becomes "spam") and comes before the time. The time is
    // written in the given zone: Douala is one hour ahead of UTC, so 08:05Z on 16 December reads
    // "16/12 à 09:05".
    void bannerLines_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("withTime");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("nothing known") << "" << false << QStringList{};
        QTest::newRow("reason") << " spam " << false << QStringList{QStringLiteral("spam")};
        QTest::newRow("reason and time") << "spam" << true
                                         << QStringList{QStringLiteral("spam"), QStringLiteral("Depuis 16/12 à 09:05")};
    }

    void bannerLines() {
        QFETCH(QString, reason);
        QFETCH(bool, withTime);
        QFETCH(QStringList, lines);
        const QTimeZone zone("Africa/Douala");
        const std::optional<Instant> at =
            withTime ? Instant::parseIso8601(QStringLiteral("2026-12-16T08:05:00Z")) : std::nullopt;
        // An empty reason in the table is handed over as nullopt, so the first row tests a missing
        // reason and not an empty one.
        QCOMPARE(ChatPageBlockedBanner::details(reason.isEmpty() ? std::nullopt : std::optional(reason), at, zone), lines);
    }

    // Closed, it stays closed for the same identity; another reason shows it again.
    void bannerIdentity() {
        ChatPageBlockedBanner banner;
        banner.show();
        int unblocks = 0;
        const QString id = QString::fromLatin1(kPageConversation);
        // The callback given here is the one the button must run, which the single click below
        // confirms.
        banner.update(true, id, QStringLiteral("spam"), std::nullopt, [&unblocks]() { ++unblocks; });
        QCOMPARE(banner.shownTexts().value(0), ChatPageBlockedBanner::title);
        auto *unblock = banner.findChild<QAbstractButton *>(QStringLiteral("chat_page_unblock"));
        QVERIFY(unblock);
        unblock->click();
        QCOMPARE(unblocks, 1);
        banner.findChild<QAbstractButton *>(QStringLiteral("chat_page_blocked_close"))->click();
        QVERIFY(banner.shownTexts().isEmpty());
        // Same conversation and same reason with a new callback: the banner stays closed, so the
        // callback is not part of what identifies a block.
        banner.update(true, id, QStringLiteral("spam"), std::nullopt, [] {});
        QVERIFY(banner.shownTexts().isEmpty());
        // Only the reason differs from the closed one, which is enough for a new block to be shown
        // again.
        banner.update(true, id, QStringLiteral("fraude"), std::nullopt, [] {});
        QCOMPARE(banner.shownTexts(), (QStringList{ChatPageBlockedBanner::title, QStringLiteral("fraude")}));
        // An unblocked state hides the whole widget, whatever was shown or closed before.
        banner.update(false, id, std::nullopt, std::nullopt, [] {});
        QVERIFY(banner.isHidden());
    }

    // On the page: the blocked conversation shows the banner and a locked composer; "Débloquer"
    // unblocks on the backend, and banner, pill and lock go.
    void pageUnblocks() {
        // The backend's data is prepared before the page is built, so the page finds the blocked
        // state and the messages on its first load.
        _fx.blockCustomer();
        _fx.seedMessages(3);
        ChatPage::Dependencies deps = _fx.deps();
        // Answers the prompt at once; the real dialog would wait for a user and the test would not
        // go on.
        deps.promptUnblockReason = [](QWidget *) -> Task<std::optional<QString>> { co_return QStringLiteral("erreur"); };
        ChatPageArguments arguments = ChatPageStandin::arguments();
        arguments.isBlocked = true;
        arguments.blockedReason = QStringLiteral("spam");
        auto page = std::make_unique<ChatPage>(arguments, deps);
        page->resize(1000, 700);
        page->show();
        QVERIFY(spinUntil([&] { return page->partnerLoader()->resolved() && page->blockedBanner()->isVisible(); }));
        // The first text is the banner's title, so the reason stands at index 1. value() gives an
        // empty string where the entry is missing, so the test fails cleanly and does not read out
        // of range.
        QCOMPARE(page->blockedBanner()->shownTexts().value(1), QStringLiteral("spam"));
        QVERIFY(page->composerLocked());
        QVERIFY(page->header()->blockedPill());
        // The pill holds its whole text in the header's font.
        auto *pill = qobject_cast<QLabel *>(page->header()->blockedPill());
        QVERIFY(pill);
        // Compares the width with the text measured in the pill's own font plus 20 pixels, so a
        // pill squeezed by the layout, with its text cut off, fails.
        QVERIFY(pill->width() >= QFontMetrics(pill->font()).horizontalAdvance(pill->text()) + 20);
        // The header lays the pill out after it shows: wait for that pass, as at 700 px below.
        QVERIFY(spinUntil([&] { return block_test::buttonsUnderPill(*page->header()).isEmpty(); }));
        // The narrower page leaves the header less room, so the overlap is checked again once the
        // layout has followed the resize.
        page->resize(700, 700);
        QVERIFY(spinUntil([&] { return block_test::buttonsUnderPill(*page->header()).isEmpty(); }));
        await(page->handleUnblock());
        // The stored row is read as soon as the task ends, while the banner, the lock and the pill
        // are waited for, since the widgets may follow only after further events.
        QVERIFY(!storedBlocked());
        QVERIFY(spinUntil([&] { return !page->blockedBanner()->isVisible() && !page->composerLocked(); }));
        QVERIFY(spinUntil([&] { return page->header() && !page->header()->blockedPill(); }));
        QCOMPARE(page->inlineNotice()->text, QStringLiteral("Numéro débloqué."));
        page.reset();
    }

    // A Messenger conversation unblocked from the banner: its protection button leaves the red
    // lock for the shield, as the backend now says.
    void theProtectionFollowsAnUnblock() {
        QVERIFY(_fx.stop());
        QVERIFY(_fx.start(Json{{"channel", "messenger"}, {"is_blocked", true}, {"blocked_reason", "spam"}}));
        standin::installMessengerProtectionRpcs(*_fx.server);
        _fx.seedMessages(2);
        ChatPage::Dependencies deps = _fx.deps();
        deps.promptUnblockReason = [](QWidget *) -> Task<std::optional<QString>> { co_return QStringLiteral("erreur"); };
        ChatPageArguments arguments = ChatPageStandin::arguments();
        // The channel is set in three places, the arguments, the partner and the label row, and
        // they have to agree for the page to be a Messenger one throughout.
        arguments.channel = QStringLiteral("messenger");
        arguments.partner.provider = QStringLiteral("messenger");
        arguments.labelRow->channel = QStringLiteral("messenger");
        arguments.isBlocked = true;
        arguments.blockedReason = QStringLiteral("spam");
        auto page = std::make_unique<ChatPage>(arguments, deps);
        page->resize(1000, 700);
        page->show();
        // Three answers: nullopt while there is no button or no loaded state, true for the blocked
        // lock, false otherwise. Waiting for optional(false) therefore cannot pass just because
        // the state is missing.
        const auto lock = [&]() -> std::optional<bool> {
            MessengerProtectionAction *protection = page->protectionAction();
            if (!protection || !protection->controller()->state()) return std::nullopt;
            return protection->button()->toolTip() == QStringLiteral("Messenger : conversation bloquée");
        };
        QVERIFY(spinUntil([&] { return page->blockedBanner()->isVisible() && lock() == std::optional(true); }));
        await(page->handleUnblock());
        QVERIFY(!storedBlocked());
        QVERIFY(spinUntil([&] { return !page->blockedBanner()->isVisible() && lock() == std::optional(false); }));
        // The tooltip shows what the button says; this checks that the controller's own state
        // agrees.
        QVERIFY(!page->protectionAction()->controller()->state()->blocked);
        page.reset();
    }

    // The blocked page at its two widths with a notice: the pill beside the header's buttons,
    // the red bar and its "Débloquer" whole.
    void blockedPageRenders() {
        // Three looks at two widths give six pictures, and the data is set up anew for each page.
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light})
            for (const int width : {1000, 700}) {
                _fx.blockCustomer();
                _fx.seedMessages(3);
                ChatPageArguments arguments = ChatPageStandin::arguments();
                arguments.isBlocked = true;
                arguments.blockedReason = QStringLiteral("spam");
                auto *page = new ChatPage(arguments, _fx.deps());
                const QString name = QStringLiteral("chat-page-blocked-%1-%2").arg(width).arg(kavelinThemeModeName(mode));
                QVERIFY(offscreen_render::renderToPng(page, QSize(width, 700), mode, blockRenderPath(name), [page](QWidget *) {
                    // The page needs the running event loop to load, so the wait happens inside
                    // the callback. The notice comes after it, so that the picture holds both the
                    // banner and the notice.
                    spinUntil([page] { return page->partnerLoader()->resolved() && page->blockedBanner()->isVisible(); });
                    page->showChatInlineNotice(QStringLiteral("Numéro bloqué."));
                    // Lets the pending layout and paint events of the new notice run before the
                    // picture is taken.
                    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
                }));
            }
    }

    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        const QString name = kavelinThemeModeName(mode);
        auto *holder = new QWidget;
        auto *controller = new KavelinThemeController(holder);
        controller->setMode(mode);
        // The theme is set and installed on the holder before the banner is added, so the banner
        // finds the right look from its first paint.
        KavelinThemeScope::install(holder, controller);
        auto *layout = new QVBoxLayout(holder);
        auto *banner = new ChatPageBlockedBanner;
        layout->addWidget(banner);
        // The stretch takes the spare height of the 200-pixel picture, so the banner keeps its
        // natural height at the top.
        layout->addStretch(1);
        banner->update(true, QString::fromLatin1(kPageConversation), QStringLiteral("Spam signalé par le client"),
                       Instant::parseIso8601(QStringLiteral("2026-12-16T08:05:00Z")), [] {});
        QVERIFY(offscreen_render::renderToPng(holder, QSize(900, 200), mode, blockRenderPath(QStringLiteral("chat-page-blocked-banner-") + name)));
        QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 400), mode,
                                              blockRenderPath(QStringLiteral("chat-page-unblock-dialog-") + name),
                                              [](QWidget *window) {
                                                  Task<std::optional<QString>> asked =
                                                      ChatUiBlockActions::promptUnblockReason(window);
                                                  Q_UNUSED(asked);
                                              }));
    }

    // A member of a group conversation blocked and unblocked from their bubble: the backend's
    // function, then the page's notice; a refusal names the action. A support conversation
    // offers no member blocking at all.
    void memberBlocking_data() {
        // For the refusals the notice column holds only the beginning of the text. An empty notice
        // marks the support row, where the test ends once it has seen that blocking is not
        // offered.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("block");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("notice");
        QTest::newRow("block") << "group" << true << false << "Membre bloqué. Ses messages sont désormais masqués.";
        QTest::newRow("unblock") << "group" << false << false << "Membre débloqué.";
        QTest::newRow("block refused") << "group" << true << true << "Blocage impossible : ";
        QTest::newRow("unblock refused") << "group" << false << true << "Déblocage impossible : ";
        QTest::newRow("support") << "support" << true << false << "";
    }
    void memberBlocking() {
        QFETCH(QString, kind);
        QFETCH(bool, block);
        QFETCH(bool, refused);
        QFETCH(QString, notice);
        _fx.seedMessages(2);
        const QString rpc = block ? QStringLiteral("block_member_v1") : QStringLiteral("unblock_member_v1");
        if (refused)
            _fx.server->onRpc(rpc, [](const standin::Request &) {
                return standin::Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("not_allowed"));
            }, kBlockChat);
        ChatPageArguments args = ChatPageStandin::arguments();
        args.conversationType = kind;
        auto page = std::make_unique<ChatPage>(args, _fx.deps());
        page->resize(900, 600);
        page->show();
        // The message list exists only once the content view is up, and its inputs carry the
        // callbacks that a bubble would call.
        QVERIFY(spinUntil([&] { return page->view() == ChatPage::View::content && page->messageList(); }));
        const MessageList::Inputs inputs = page->messageList()->inputs();
        QCOMPARE(inputs.memberBlockingEnabled, kind == QLatin1String("group"));
        if (notice.isEmpty()) {
            page.reset();
            return;
        }
        // Counted after the page has loaded and just before the action, so the later check for
        // before + 1 proves exactly one request for one click.
        const int before = int(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/") + rpc).size());
        (block ? inputs.blockMember : inputs.unblockMember)(QStringLiteral("mem-9"));
        QVERIFY(spinUntil([&] { return page->inlineNotice().has_value(); }));
        QVERIFY2(page->inlineNotice()->text.startsWith(notice), qPrintable(page->inlineNotice()->text));
        // A refusal must say more than its prefix, so "Blocage impossible : " with nothing behind
        // it fails.
        if (refused) QVERIFY(page->inlineNotice()->text.size() > notice.size());
        QCOMPARE(int(_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/") + rpc).size()), before + 1);
        page.reset();
    }
};

// The .moc include belongs after the class, since the generated code needs its full definition.
KAVELIN_TEST(ChatPageBlockTest)
#include "chat_page_block_test.moc"
