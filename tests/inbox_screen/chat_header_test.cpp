#include "support/test_registry.h"
#include "inbox_page_fixture.h"

#include "fake_kavelin_sales_catalog_dialogs.h"
#include "commerce/kavelin_catalog_buttons.h"
#include "inbox_screen/kavelin_mature_chat_header.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "plugin_api/clipboard_text.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "standin/rpc/messenger_protection_rpcs.h"
#include "support/test_services.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "text_rules/masking_rules.h"

#include <QAbstractButton>
#include <QDir>
#include <QPushButton>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::utils;

namespace {

QString headerRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

class HeaderClipboard final : public ClipboardText {
public:
    QString text() const override { return copied; }
    void setText(const QString &text) override { copied = text; }
    QString copied;
};

// The privacy mode the real screen reads: the test's root keeps it in its memory preferences.
void setSharedMasking(bool on) { await(KavelinPrivacyMaskingController::instance().setEnabled(on)); }

KavelinActionCapabilities replyOnly() {
    KavelinActionCapabilities granted;
    granted.canReply = true;
    return granted;
}

// The second conversation of the list ("c002", "Client 2", +237670000002) on `channel`.
Json headerRows(const QString &channel, bool foreign) {
    Json rows = screenConversations(5);
    rows[1]["channel"] = channel;
    rows[1]["labels"] = Json::array({Json{{"label_id", "l1"}, {"name", "VIP"}, {"color", "#22C55E"}},
                                     Json{{"label_id", "l2"}, {"name", "Relance"}}});
    // The row names another workspace beside its own: the reader takes it for a foreign one.
    if (foreign) rows[1]["confidential_client_workspace_id"] = "9b1d0c2e-52f4-4c8e-9d11-3b0f00000009";
    return rows;
}

} // namespace

class InboxChatHeaderTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        motion::setInstant(true);
        _root = std::make_unique<TestServices>(Clock::system());
    }
    void cleanup() {
        _page.reset();
        _fx.stop();
        _root.reset();
    }

    // What the open conversation's header shows of its row, through the real panel factory.
    void headerFromTheRow_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("protection");
        // The sales catalogue's shortcuts: the storefront for a conversation of this workspace,
        // the hourglass for a channel exactly "whatsapp" (the agent may reply).
        QTest::addColumn<bool>("commerce");
        QTest::addColumn<bool>("waitlist");
        QTest::newRow("whatsapp") << "whatsapp" << false << false << "Client 2" << true << true << false << true << true;
        // A Messenger customer has no phone of its own: nothing to show or copy.
        QTest::newRow("messenger") << "messenger" << false << false << "Client 2" << false << false << true << true << false;
        QTest::newRow("Messenger in capitals") << "Messenger" << false << false << "Client 2" << false << false << true << true << false;
        QTest::newRow("whatsapp masked") << "whatsapp" << false << true << tutorialMaskWords(QStringLiteral("Client 2")) << true << false
                                         << false << true << true;
        QTest::newRow("messenger masked") << "messenger" << false << true << tutorialMaskWords(QStringLiteral("Client 2"))
                                          << false << false << true << true << false;
        QTest::newRow("whatsapp foreign") << "whatsapp" << true << false << "Client confidentiel" << false << false
                                          << false << false << true;
        QTest::newRow("messenger foreign") << "messenger" << true << false << "Client confidentiel" << false << false
                                           << false << false << false;
    }
    void headerFromTheRow() {
        QFETCH(QString, channel);
        QFETCH(bool, foreign);
        QFETCH(bool, masked);
        QFETCH(QString, title);
        QFETCH(bool, phone);
        QFETCH(bool, copy);
        QFETCH(bool, protection);
        QFETCH(bool, commerce);
        QFETCH(bool, waitlist);
        kavelin::commerce::ScopedFakeSalesCatalog catalog;
        setSharedMasking(masked);
        KavelinMatureChatHeader *header = open(headerRows(channel, foreign), replyOnly());
        QVERIFY(header);
        ChatHeader *chat = header->header();
        QVERIFY(chat->isWide());
        QCOMPARE(header->isMasked(), masked);
        QCOMPARE(chat->identity()->nameText(), title);
        const QString shownPhone = chat->identity()->contactLine()->phoneText();
        if (!phone) {
            QVERIFY(shownPhone.isEmpty());
        } else if (masked) {
            QCOMPARE(shownPhone, tutorialMaskPhone(QStringLiteral("+237670000002")));
            QVERIFY(shownPhone != QStringLiteral("+237670000002"));
        } else {
            QCOMPARE(shownPhone, QStringLiteral("+237670000002"));
            QVERIFY(chat->identity()->contactLine()->showsFlag()); // +237: Cameroon
        }
        QCOMPARE(chat->identity()->contactLine()->showsCopy(), copy);
        QCOMPARE(bool(header->protectionAction()), protection);
        QCOMPARE(chat->findChild<MessengerProtectionAction *>() != nullptr, protection);
        const auto *store = chat->findChild<kavelin::commerce::KavelinCommerceButton *>();
        QCOMPARE(store != nullptr, commerce);
        if (store) {
            QCOMPARE(store->workspaceId(), kScreenWs);
            QCOMPARE(store->conversationId(), header->row().conversation->id);
            QCOMPARE(store->toolTip(), QStringLiteral("Boutiques et produits associés"));
        }
        const auto *hourglass = chat->findChild<kavelin::commerce::KavelinWaitlistButton *>();
        QCOMPARE(hourglass != nullptr, waitlist);
        if (hourglass) {
            QCOMPARE(hourglass->conversationId(), std::optional<QString>(header->row().conversation->id));
            QCOMPARE(hourglass->toolTip(), QStringLiteral("Liste d’attente : gérer l’attente de cette conversation"));
        }
        // The labels of the row (a foreign row carries none): under the name, or on the second
        // line for Messenger; "Aucune étiquette" when there are none.
        const bool messenger = channel.compare(QStringLiteral("messenger"), Qt::CaseInsensitive) == 0;
        QCOMPARE(chat->identity()->labelStrip() != nullptr, !messenger);
        QCOMPARE(chat->findChild<QWidget *>(QStringLiteral("chat_header_empty_label")) != nullptr, foreign);
        QCOMPARE(KavelinMatureChatHeader::labelChips(header->row()).size(), foreign ? 0 : 2);
        const QStringList identifier = header->objectName().split(QLatin1Char('|'));
        QCOMPARE(identifier.first(), QStringLiteral("kavelin.chat_header.v2"));
        QVERIFY(identifier.contains(QStringLiteral("phone=") + (phone ? "true" : "false")));
        QVERIFY(identifier.contains(QStringLiteral("labels=") + (foreign ? "false" : "true")));
        QCOMPARE(header->accessibleName(), QStringLiteral("En-tête de conversation Kavelin"));

        // "Fermer le chat" clears the selection: the right pane shows no conversation any more.
        auto *close = chat->actionsBlock()->closeButton();
        QVERIFY(close);
        QCOMPARE(close->toolTip(), QStringLiteral("Fermer le chat"));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!_page->controller()->selectedConversationId);
    }

    // The privacy mode switched while the conversation is open masks the header at once, and
    // no phone can be copied any more; switching it off shows the real texts again.
    // Nothing in the header is a stand-in: without the calls server there is no call button, and
    // without a sales catalogue neither the storefront nor the hourglass.
    void theHeaderOffersNoFeatureThatDoesNotExist() {
        KavelinMatureChatHeader *header = open(headerRows(QStringLiteral("whatsapp"), false), replyOnly());
        QVERIFY(header);
        ChatHeader *chat = header->header();
        QVERIFY(chat->findChildren<kavelin::commerce::KavelinCatalogIconButton *>().isEmpty());
        for (const QAbstractButton *button : header->findChildren<QAbstractButton *>()) {
            QVERIFY2(!button->toolTip().contains(QStringLiteral("Appeler")), qPrintable(button->toolTip()));
            QVERIFY(!button->objectName().startsWith(QStringLiteral("kavelin-calling-")));
        }
    }

    void privacyModeRebuildsTheOpenHeader() {
        KavelinMatureChatHeader *header = open(headerRows(QStringLiteral("whatsapp"), false), replyOnly());
        QVERIFY(header);
        QVERIFY(header->header()->identity()->contactLine()->showsCopy());
        setSharedMasking(true);
        QCOMPARE(header->header()->identity()->nameText(), tutorialMaskWords(QStringLiteral("Client 2")));
        QVERIFY(!header->header()->identity()->contactLine()->showsCopy());
        auto clipboard = std::make_shared<HeaderClipboard>();
        _root->plugins().add<ClipboardText>(clipboard);
        header->copyPhone();
        QVERIFY(clipboard->copied.isEmpty());
        setSharedMasking(false);
        QCOMPARE(header->header()->identity()->nameText(), QStringLiteral("Client 2"));
        QTest::mouseClick(header->findChild<KavelinCompactHeaderActionButton *>(QStringLiteral("kavelin.control.v2|chat_header_copy_phone")),
                          Qt::LeftButton);
        QCOMPARE(clipboard->copied, QStringLiteral("+237670000002"));
        QVERIFY(_page->notices()->current());
        QCOMPARE(_page->notices()->current()->message, QStringLiteral("Numéro copié."));
    }

    // The header follows the controller: the protection button waits for an agent who has
    // conversation actions, and a reloaded row's labels show without reopening.
    void followsCapabilitiesAndTheReloadedRow() {
        KavelinMatureChatHeader *header = open(headerRows(QStringLiteral("messenger"), false), KavelinActionCapabilities{});
        QVERIFY(header);
        QVERIFY(!header->protectionAction());
        KavelinMatureWorkspaceController &controller = *_page->controller();
        KavelinActionCapabilities labelling;
        labelling.canLabel = true;
        controller.capabilities = labelling;
        controller.publish();
        QVERIFY(header->protectionAction());

        _fx.server->updateRows(
            QStringLiteral("conversations"), [](const Json &row) { return json::string(row["id"]) == QLatin1String("c002"); },
            Json{{"labels", Json::array({Json{{"label_id", "l3"}, {"name", "Payé"}, {"color", "#0EA5E9"}}})}}, kScreenChat);
        await(controller.load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = true}));
        const QList<LabelChipData> chips = KavelinMatureChatHeader::labelChips(header->row());
        QCOMPARE(chips.size(), 1);
        QCOMPARE(chips.first().name, QStringLiteral("Payé"));
        QVERIFY(header->objectName().contains(QStringLiteral("labels=true")));
    }

    // Blocking a Messenger conversation from the header: the button reads the stand-in's state,
    // the dialog offers the block, the confirmed answer turns the button into the lock, and the
    // list is read again so the row carries the block.
    void blockingFromTheHeaderReloadsTheList() {
        KavelinMatureChatHeader *header = open(headerRows(QStringLiteral("messenger"), false), replyOnly());
        QVERIFY(header);
        MessengerProtectionAction *protection = header->protectionAction();
        QVERIFY(protection);
        QVERIFY(_fx.spinUntil([&]() { return protection->controller()->state().has_value(); }));
        QCOMPARE(protection->button()->toolTip(), QStringLiteral("Messenger : liste noire et blocage"));
        const int windowReads = _fx.requestCount(kWindowPath);

        QTest::mouseClick(protection->button(), Qt::LeftButton);
        OverlayHost *overlays = OverlayHost::of(_page.get());
        QVERIFY(_fx.spinUntil([&]() { return overlays->count() > 0; }));
        QPushButton *block = nullptr;
        for (QPushButton *entry : overlays->topContent()->findChildren<QPushButton *>(QStringLiteral("messenger_protection_entry")))
            if (entry->text() == QStringLiteral("Bloquer définitivement la conversation")) block = entry;
        QVERIFY(block);
        QTest::mouseClick(block, Qt::LeftButton);

        QVERIFY(_fx.spinUntil([&]() { return !protection->controller()->isBusy(); }));
        QVERIFY(protection->controller()->state()->blocked);
        QCOMPARE(protection->button()->toolTip(), QStringLiteral("Messenger : conversation bloquée"));
        QVERIFY(_fx.requestCount(kWindowPath) > windowReads);
        QVERIFY(_fx.spinUntil([&]() {
            const auto row = _page->controller()->selectedItem();
            return row && row->conversation->isBlocked;
        }));
        // The header took the reloaded row and kept the same button (and its state).
        QVERIFY(header->row().conversation->isBlocked);
        QCOMPARE(header->protectionAction(), protection);
        // Built again around the same button, the action row still has room for the close button.
        ChatHeaderActions *actions = header->header()->actionsBlock();
        QVERIFY(actions->isAncestorOf(protection));
        QVERIFY(actions->maximumWidth() >= protection->sizeHint().width() + actions->closeButton()->width());
    }

    // Holding the header opens its options after half a second of the screen's time, the clock
    // every other timer of the open conversation runs on (not the root's: here the system one).
    void holdingTheHeaderOpensItsOptionsOnTheScreenClock() {
        KavelinMatureChatHeader *header = open(headerRows(QStringLiteral("whatsapp"), false), replyOnly());
        QVERIFY(header);
        ChatHeader *chat = header->header();
        OverlayHost *overlays = OverlayHost::of(_page.get());
        QCOMPARE(overlays->count(), 0);
        QTest::mousePress(chat, Qt::LeftButton, {}, QPoint(chat->width() / 2, chat->height() / 2));
        _fx.clock->advance(millis(499));
        QCoreApplication::processEvents();
        QCOMPARE(overlays->count(), 0);
        _fx.clock->advance(millis(1));
        QCoreApplication::processEvents();
        QCOMPARE(overlays->count(), 1);
        QTest::mouseRelease(chat, Qt::LeftButton, {}, QPoint(chat->width() / 2, chat->height() / 2));
        overlays->closeAll();
        QVERIFY(_fx.spinUntil([&]() { return overlays->count() == 0; }));

        // A press released early opens nothing.
        QTest::mousePress(chat, Qt::LeftButton, {}, QPoint(chat->width() / 2, chat->height() / 2));
        _fx.clock->advance(millis(300));
        QTest::mouseRelease(chat, Qt::LeftButton, {}, QPoint(chat->width() / 2, chat->height() / 2));
        _fx.clock->advance(seconds(1));
        QCoreApplication::processEvents();
        QCOMPARE(overlays->count(), 0);
    }

    // Below 820 px the conversation's close button sits in the options sheet: it closes the
    // conversation, and the sheet goes with it (also when the conversation goes otherwise).
    void theNarrowSheetClosesWithItsConversation() {
        for (const bool byButton : {true, false}) {
            KavelinMatureChatHeader *header = open(headerRows(QStringLiteral("whatsapp"), false), replyOnly());
            QVERIFY(header);
            _page->resize(640, 720);
            QCoreApplication::processEvents();
            ChatHeader *chat = header->header();
            QVERIFY(!chat->isWide());
            QVERIFY(chat->optionsButton()->isVisible());
            OverlayHost *overlays = OverlayHost::of(_page.get());
            chat->openOptions();
            QVERIFY(_fx.spinUntil([&]() { return overlays->count() == 1; }));
            QPointer<QWidget> sheet = chat->optionsSheet();
            QVERIFY(sheet);
            QWidget *close = chat->actionsBlock()->closeButton();
            QVERIFY(close && sheet->isAncestorOf(close) && close->isVisible());
            // In the sheet the button says what it closes, and it is wide enough for that.
            auto *labelled = qobject_cast<QAbstractButton *>(close);
            QVERIFY(labelled);
            QCOMPARE(labelled->accessibleName(), QStringLiteral("Fermer le chat"));
            QVERIFY(close->width() > 3 * close->height()); // the icon and its label, no bare cross
            // The sheet is the topmost thing of the window where its close button is.
            const QPoint middle = close->mapTo(_page.get(), close->rect().center());
            QWidget *top = _page->childAt(middle);
            QVERIFY2(top == close || close->isAncestorOf(top),
                     qPrintable(top ? top->objectName() + QLatin1Char(' ') + QString::fromLatin1(top->metaObject()->className()) +
                                          QStringLiteral(" parent ") + (top->parentWidget() ? top->parentWidget()->objectName() : QString())
                                    : QStringLiteral("none")));
            KavelinMatureWorkspaceController *controller = _page->controller();
            if (byButton) QTest::mouseClick(close, Qt::LeftButton);
            else controller->clearSelection();
            QVERIFY2(_fx.spinUntil([&]() { return !controller->selectedItem() && overlays->count() == 0; }),
                     qPrintable(QStringLiteral("selected %1 overlays %2 header %3")
                                    .arg(bool(controller->selectedItem()))
                                    .arg(overlays->count())
                                    .arg(_page->findChildren<ChatHeader *>().size())));
            QVERIFY(!sheet || !sheet->isVisible());
            _page.reset();
            _fx.stop();
        }
    }

    // In the open inbox, every label chip is wide enough for its whole name, and without a
    // presence text the phone line starts right under the name.
    void labelsAndPhoneAreLaidOutInFull() {
        KavelinMatureChatHeader *header = open(headerRows(QStringLiteral("whatsapp"), false), replyOnly());
        QVERIFY(header);
        QCoreApplication::processEvents();
        const QList<LabelChipView *> chips = header->header()->findChildren<LabelChipView *>();
        QCOMPARE(chips.size(), 2);
        for (LabelChipView *chip : chips) {
            const double text = QFontMetricsF(chip->font()).horizontalAdvance(chip->text());
            QVERIFY2(chip->width() - 12 >= text, qPrintable(chip->text()));
        }
        ChatHeaderContactLine *line = header->header()->identity()->contactLine();
        QWidget *copy = line->findChild<KavelinCompactHeaderActionButton *>();
        QVERIFY(copy);
        const double used = 23 + line->phoneWidth(line->width()) + 24;
        QVERIFY2(line->width() > used + 20, qPrintable(QStringLiteral("%1 %2").arg(line->width()).arg(used))); // room to spare
        QCOMPARE(copy->geometry().right() + 1, int(used));
    }

    // The inbox with a WhatsApp and a Messenger conversation open, in every look.
    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        struct Shot {
            QString name;
            QString channel;
            bool dialog; // the protection dialog open over the screen
            int width = 1280;
            bool options = false; // the narrow header's options sheet open
        };
        const QList<Shot> shots = {{QStringLiteral("inbox-header-whatsapp"), QStringLiteral("whatsapp"), false},
                                   {QStringLiteral("inbox-header-messenger"), QStringLiteral("messenger"), false},
                                   {QStringLiteral("inbox-header-protection"), QStringLiteral("messenger"), true},
                                   {QStringLiteral("inbox-header-narrow"), QStringLiteral("whatsapp"), false, 640},
                                   {QStringLiteral("inbox-header-narrow-options"), QStringLiteral("whatsapp"), false, 640, true}};
        for (const Shot &shot : shots) {
            KavelinMatureChatHeader *header = open(headerRows(shot.channel, false), replyOnly(), false);
            QVERIFY(header);
            QPointer<MessengerProtectionAction> protection = header->protectionAction();
            if (protection)
                QVERIFY(_fx.spinUntil([&]() { return protection->controller()->state().has_value(); }));
            bool opened = !shot.dialog && !shot.options;
            InboxScreenStandin &fx = _fx;
            const auto decorate = [&](QWidget *window) {
                QCoreApplication::processEvents();
                if (shot.options) {
                    header->header()->openOptions();
                    OverlayHost *overlays = OverlayHost::of(window);
                    opened = fx.spinUntil([&]() { return overlays->count() > 0; });
                    QCoreApplication::processEvents();
                    return;
                }
                if (!shot.dialog || !protection) return;
                QTest::mouseClick(protection->button(), Qt::LeftButton);
                OverlayHost *overlays = OverlayHost::of(window);
                opened = fx.spinUntil([&]() { return overlays->count() > 0; });
                QCoreApplication::processEvents();
            };
            QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(shot.width, 720), mode, headerRenderPath(shot.name, mode),
                                                 decorate));
            QVERIFY(opened);
            _fx.stop();
        }
    }

private:
    // The inbox page over the stand-in with conversation "c002" open (in a window of its own
    // unless it is rendered); its header, or none.
    KavelinMatureChatHeader *open(const Json &rows, KavelinActionCapabilities granted, bool show = true) {
        if (!_fx.start(rows)) return nullptr;
        standin::installMessengerProtectionRpcs(*_fx.server);
        KavelinMatureWorkspaceServices services;
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        services.makeRepository = [data]() { return data; };
        services.clock = _fx.clock.get();
        services.chatPanel = makeKavelinMatureChatPanelFactory();
        services.meta = [granted](QString, KavelinMatureWorkspaceMeta previous) -> Task<KavelinMatureWorkspaceMeta> {
            previous.capabilities = granted;
            co_return previous;
        };
        services.conversationCapabilities = [](QString, QString) -> Task<KavelinActionCapabilities> { co_return replyOnly(); };
        supabase::SupabaseClient *client = _fx.client.get();
        services.chatScreen = [client](KavelinMatureWorkspaceController &, KavelinMatureChatScreen &screen) {
            screen.protectionRpc = [client](QString name, Json params, qint64 timeout) -> Task<supabase::Answer> {
                supabase::RpcOptions options;
                options.schema = QStringLiteral("chat");
                options.timeoutMicros = timeout;
                co_return co_await client->rpcAnswer(name, params, options);
            };
        };
        _page = makeScreenPage(screenAccessContext(), std::move(services));
        _page->resize(1280, 720);
        if (show) _page->show();
        KavelinMatureWorkspaceController *controller = _page->controller();
        if (!_fx.spinUntil([&]() { return !controller->loading && controller->capabilities == granted; })) return nullptr;
        for (const KavelinWorkspaceInboxItem &item : controller->items)
            if (item.conversation->id == QLatin1String("c002")) controller->select(item);
        QWidget *pane = _page->chatPanel();
        auto *panel = pane ? pane->findChild<KavelinMatureChatPanel *>() : nullptr;
        if (!panel) return nullptr;
        _fx.spinUntil([&]() { return panel->messageArea()->state() != KavelinMatureMessageArea::State::loading; });
        return panel->findChild<KavelinMatureChatHeader *>();
    }

    std::unique_ptr<TestServices> _root;
    InboxScreenStandin _fx;
    std::unique_ptr<KavelinMatureWorkspacePage> _page;
};

KAVELIN_TEST(InboxChatHeaderTest)
#include "chat_header_test.moc"
