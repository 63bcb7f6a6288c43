#include "support/test_registry.h"

#include "../outbox_send/send_attempt_fixture.h"

#include "message/chat/pages/chat_page/chat_page.h"
#include "message/chat/pages/chat_page/chat_page_composer.h"
#include "message/chat/pages/chat_page/chat_scroll_tracking.h"
#include "message/chat/pages/chat_page/chat_viewport_placement.h"
#include "message/chat/services/outbox/outbox_queue_service.h"
#include "message/chat/widgets/conversation/message_list.h"
#include "message/chat/widgets/input/chat_input_bar.h"
#include "message/chat/widgets/input/composer_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The chat page over the real outbox: the stand-in serves the chat's reads and its send roads;
// the WhatsApp conversation had a customer message an hour ago (its window is open).
struct PageSendFixture : SendAttemptFixture {
    PageSendFixture() {
        standin::installChatRpcs(*server);
        standin::installPartnerRpcs(*server);
        for (const char *table : {"messages_archive", "member_blocks", "open_conversation_touches", "open_conversation_closes",
                                  "external_contacts"})
            server->setTable(QString::fromLatin1(table), Json::array(), QStringLiteral("chat"));
        const QString at = clock.now().plusMicros(-qint64(3'600'000'000)).toIsoUtc();
        server->insertRow(QStringLiteral("messages"),
                          Json{{"id", "in-1"}, {"conversation_id", SendFixture::whatsapp}, {"workspace_id", SendFixture::workspace},
                               {"direction", "inbound"}, {"type", "text"}, {"text", "Bonjour, ma commande ?"},
                               {"body", "Bonjour, ma commande ?"}, {"channel", "whatsapp"}, {"created_at", at.toStdString()}},
                          QStringLiteral("chat"));
    }
    ~PageSendFixture() {
        spinUntilOutbox([&] {
            if (service->queue().isRunning()) return false;
            for (const OutboxEntry &entry : repository().entries())
                if (entry.message.status == OutboxMessageStatus::sending) return false;
            return true;
        });
    }

    std::unique_ptr<ChatPage> open(const char *conversation = SendFixture::whatsapp, const char *channel = "whatsapp") {
        ChatPageArguments a;
        a.channel = QString::fromLatin1(channel);
        a.conversationId = QString::fromLatin1(conversation);
        a.partner.name = QStringLiteral("Awa");
        ChatPage::Dependencies d;
        d.client = client;
        d.clock = &clock;
        d.sendOutbox = service.get();
        d.actorRole = [this]() -> std::optional<QString> { return role; };
        d.today = [] { return QDate(2026, 12, 16); };
        d.preferences = [this]() -> std::shared_ptr<PreferencesStore> {
            return std::shared_ptr<PreferencesStore>(&preferences, [](PreferencesStore *) {});
        };
        d.actorKey = [] { return QStringLiteral("uid:a-1|role:agent"); };
        auto page = std::make_unique<ChatPage>(std::move(a), std::move(d));
        page->resize(900, 650);
        page->show();
        spinUntilOutbox([&] {
            return page->view() == ChatPage::View::content && !page->placement()->hidden() && page->viewModel().networkSettled;
        });
        quiet(*page);
        return page;
    }
    // The sender-identity read of the open ends before the client can go.
    static void quiet(ChatPage &page) {
        spinUntilOutbox([&] { return !page.viewModel().senderIdentityPrefetchRunning(); });
    }

    // What the agent does: types the text in the page's composer and presses send.
    bool typeAndSend(ChatPage &page, const QString &text) {
        page.composer()->text()->setText(text);
        return value(page.composer()->bar()->composer()->send());
    }
    template<typename T>
    T value(Task<T> task) {
        auto running = start(std::move(task));
        spinUntilOutbox([&]() { return running->done; });
        if (!running->done) throw std::runtime_error("the task did not end");
        if (running->error) std::rethrow_exception(running->error);
        return *running->value;
    }
    QList<OutboxEntry> entriesOf(const char *conversation) {
        return repository().snapshotForConversation(QString::fromLatin1(conversation));
    }
};

QString renderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace

// Writing on the chat page: the composer's send reaches the stand-in through the outbox and its
// bubble moves from queued to sent; refusals, the repeated text, the lock, the preview rules.
class ChatPageSendTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        debuglog::setEchoToStderr(false);
        motion::setInstant(true);
    }

    // Typed and sent from the composer: the outbox stores it, the bubble shows at once, the
    // stand-in receives it once, its ticks move to sent; the list is at the bottom, the draft
    // cleared, the preview is the text.
    void aMessageSentFromThePageReachesTheStandin() {
        PageSendFixture fx;
        auto page = fx.open();
        QCOMPARE(page->view(), ChatPage::View::content);
        QVERIFY(!page->composerLocked());
        QStringList statuses;
        QObject::connect(&page->viewModel(), &ChatViewModel::changed, [&]() {
            for (const Message &m : page->viewModel().messages())
                if (m.text() == QLatin1String("Votre commande part demain.") &&
                    (statuses.isEmpty() || statuses.last() != m.status()))
                    statuses.append(m.status());
        });
        QSignalSpy scrolled(page->scrollTracker(), &ChatScrollTracker::ownSendScrolled);
        QVERIFY(fx.typeAndSend(*page, QStringLiteral("Votre commande part demain.")));
        QCOMPARE(page->lastSendPreview(), QStringLiteral("Votre commande part demain."));
        QCOMPARE(page->composer()->text()->text(), QString());
        QVERIFY(spinUntilOutbox([&] {
            const QList<OutboxEntry> entries = fx.entriesOf(SendFixture::whatsapp);
            return entries.size() == 1 && entries.first().message.status == OutboxMessageStatus::sent;
        }));
        QCOMPARE(fx.rowsWithClientId(fx.entriesOf(SendFixture::whatsapp).first().message.localId), 1);
        QVERIFY2(spinUntilOutbox([&] { return statuses.size() >= 2 && statuses.last() == QLatin1String("sent"); }),
                 qPrintable(statuses.join(QLatin1Char(','))));
        QVERIFY(spinUntilOutbox([&] { return scrolled.size() >= 1; }));
        const QScrollBar *bar = page->messageList()->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
    }

    // The send guard, first match: each refusal tells why and queues nothing.
    void refusedSends_data() {
        QTest::addColumn<bool>("byMe");
        QTest::addColumn<bool>("byOther");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("notice");
        QTest::newRow("blocked by me first") << true << true << true << "You blocked this user. Unblock to message.";
        QTest::newRow("blocked by the other member") << false << true << true << "You cannot message this user.";
        QTest::newRow("blocked") << false << false << true << "User is blocked. Sending disabled.";
    }
    void refusedSends() {
        QFETCH(bool, byMe);
        QFETCH(bool, byOther);
        QFETCH(bool, blocked);
        QFETCH(QString, notice);
        QCOMPARE(ChatPageSendRules::sendRefusal(byMe, byOther, blocked), std::optional<QString>(notice));
        PageSendFixture fx;
        auto page = fx.open();
        page->viewModel().blockedByMe = byMe;
        page->viewModel().blockedByOther = byOther;
        page->viewModel().blocked = blocked;
        QVERIFY(!fx.value(page->handleSendMessage(QStringLiteral("Bonjour"))));
        QCOMPARE(page->inlineNotice()->text, notice);
        QVERIFY(fx.entriesOf(SendFixture::whatsapp).isEmpty());
        QVERIFY(!ChatPageSendRules::sendRefusal(false, false, false));
    }

    // The same text twice before the customer answers: the second is the duplicate notice on
    // the page, not a failure, and nothing more is queued.
    void aRepeatedTextShowsTheDuplicateNotice() {
        PageSendFixture fx;
        auto page = fx.open();
        QVERIFY(fx.typeAndSend(*page, QStringLiteral("Une question")));
        QVERIFY(!fx.value(page->handleSendMessage(QStringLiteral("Une question"))));
        QCOMPARE(page->inlineNotice()->text,
                 QStringLiteral("Vous ne pouvez pas renvoyer le même message à ce client tant qu’il n’a pas répondu."));
        QCOMPARE(page->view(), ChatPage::View::content);
        QCOMPARE(fx.entriesOf(SendFixture::whatsapp).size(), 1);
    }

    // Blocked: the composer is dimmed to 55 % and deaf to the pointer; unblocked it is live.
    void theComposerLocksWhileBlocked() {
        PageSendFixture fx;
        auto page = fx.open();
        ChatInputBar *bar = page->composer()->bar();
        QVERIFY(!bar->testAttribute(Qt::WA_TransparentForMouseEvents));
        page->setBlockedState(true, QStringLiteral("spam"));
        QVERIFY(spinUntilOutbox([&] { return page->composer()->locked(); }));
        QVERIFY(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(static_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect())->opacity(), ChatPageComposer::lockedOpacity);
        page->setBlockedState(false);
        QVERIFY(spinUntilOutbox([&] { return !page->composer()->locked(); }));
        QVERIFY(!bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // Fresh failures, previews and hints as tables of the pure rules.
    void freshFailures_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("none after") << "" << "" << false;
        QTest::newRow("same as before") << "Envoi impossible pour le moment. Reessayez." << "Envoi impossible pour le moment. Reessayez." << false;
        QTest::newRow("new send failure") << "" << "Envoi impossible pour le moment. Reessayez." << true;
        QTest::newRow("blocked") << "" << "Conversation bloquee. Envoi impossible." << true;
        QTest::newRow("window") << "" << "Fenetre expiree" << true;
        QTest::newRow("unrelated text") << "" << "Chargement lent" << false;
    }
    void freshFailures() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, fresh);
        const auto opt = [](const QString &t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
        QCOMPARE(ChatPageSendRules::looksLikeFreshSendFailure(opt(before), opt(after)), fresh);
    }
    void previews_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("preview");
        QTest::newRow("text wins") << "  Bonjour  " << "image" << "" << "Bonjour";
        QTest::newRow("image type") << "" << "photo" << "" << "Image envoyee";
        QTest::newRow("video type") << "" << "clip" << "" << "Video envoyee";
        QTest::newRow("voice type") << "" << "ptt" << "" << "Note vocale envoyee";
        QTest::newRow("document type") << "" << "pdf" << "" << "Fichier envoye";
        QTest::newRow("sticker type") << "" << "webp" << "" << "Sticker envoye";
        QTest::newRow("other type") << "" << "location" << "" << "Message envoye";
        QTest::newRow("media type") << "" << "text" << R"({"type":"video"})" << "Video envoyee";
        QTest::newRow("media sticker name") << "" << "image" << R"({"name":"smile.webp","type":"image"})" << "Sticker envoye";
        QTest::newRow("media mime") << "" << "text" << R"({"mime":"image"})" << "Image envoyee";
    }
    void previews() {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, media);
        QFETCH(QString, preview);
        QList<Json> entries;
        if (!media.isEmpty()) entries.append(*json::parse(media.toUtf8()));
        QCOMPARE(ChatPageSendRules::preview(entries, text, type, {}), preview);
    }
    void hints() {
        QCOMPARE(ChatPageSendRules::hint(false, QStringLiteral("Awa")), QStringLiteral("Chatter avec Awa..."));
        QCOMPARE(ChatPageSendRules::hint(false, QStringLiteral("  ")), QStringLiteral("Ecrire un message..."));
    }

    // The composer unlocked with a notice above it, and locked, in each look.
    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        PageSendFixture fx;
        for (const bool locked : {false, true}) {
            auto *holder = new QWidget;
            auto *controller = new KavelinThemeController(holder);
            controller->setMode(mode);
            KavelinThemeScope::install(holder, controller);
            auto *layout = new QVBoxLayout(holder);
            layout->setContentsMargins(0, 0, 0, 0);
            ChatPageArguments a;
            a.channel = QStringLiteral("whatsapp");
            a.conversationId = QString::fromLatin1(SendFixture::whatsapp);
            a.partner.name = QStringLiteral("Awa");
            ChatPage::Dependencies d;
            d.client = fx.client;
            d.clock = &fx.clock;
            d.sendOutbox = fx.service.get();
            d.today = [] { return QDate(2026, 12, 16); };
            d.actorKey = [] { return QStringLiteral("uid:a-1|role:agent"); };
            auto *page = new ChatPage(std::move(a), std::move(d));
            layout->addWidget(page);
            holder->resize(820, 560);
            holder->show();
            QVERIFY(spinUntilOutbox([&] {
                return page->view() == ChatPage::View::content && !page->placement()->hidden() && page->viewModel().networkSettled;
            }));
            PageSendFixture::quiet(*page);
            if (locked) {
                page->setBlockedState(true, QStringLiteral("spam"));
                QVERIFY(spinUntilOutbox([&] { return page->composer()->locked(); }));
            } else {
                page->composer()->text()->setText(QStringLiteral("Votre commande part demain matin."));
                page->showChatInlineNotice(QStringLiteral("Numero WhatsApp copie : +237690000001"));
            }
            QCoreApplication::processEvents();
            const QString name = QStringLiteral("chat-page-composer-%1-%2")
                                     .arg(locked ? QStringLiteral("locked") : QStringLiteral("unlocked"), kavelinThemeModeName(mode));
            QVERIFY(offscreen_render::render(holder, QSize(820, 560), mode).save(renderPath(name)));
        }
    }
};

KAVELIN_TEST(ChatPageSendTest)
#include "chat_page_send_test.moc"
