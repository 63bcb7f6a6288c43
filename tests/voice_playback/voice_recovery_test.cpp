/*
 * Checks what a failed voice note in the message list offers its sender: saving the local copy,
 * sending it again, or neither. A fixture puts a real list widget in a window, keeps drafts in an
 * in-memory store and replaces sign-in, download and the outboxes with lambdas that record their
 * calls. A test lays out the note's row, which starts the lookup of the copy, waits for the
 * answer, then reads the laid-out rectangles or clicks them. The key taken from that layout ties a
 * press to one user, and it is passed back unchanged to show that late presses are ignored.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "chat_models/message.h"
#include "voice_playback/voice_draft_store.h"
#include "bubbles/chat_bubble.h"
#include "bubbles/chat_bubble_delegate.h"
#include "bubbles/voice_draft_bubble_frame.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Written in lower case, while failedNote puts it in the file name in upper case. Drafts are saved
// and keys compared with this form, so the lookup has to bring the two spellings together.
const QString kRecording = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

// A failed voice note of conversation "conv-r" on WhatsApp; its file names the recording.
Message failedNote(const QString &id, bool chatOutbox, const QString &status = QStringLiteral("failed")) {
    // Sixty million microseconds, so the note is one minute old by the shared clock.
    MessageFields f{.id = id, .timestamp = Clock::shared().now().plusMicros(-60'000'000)};
    f.convId = QStringLiteral("conv-r");
    f.channel = QStringLiteral("whatsapp");
    f.type = QStringLiteral("audio");
    f.status = status;
    f.sender = QStringLiteral("agent");
    f.senderRole = QStringLiteral("assistant");
    f.fromUser = true;
    f.isOutbox = chatOutbox;
    f.clientMessageId = QStringLiteral("client-") + id; // differs from the recording id
    f.fileName = QStringLiteral("voice_") + kRecording.toUpper() + QStringLiteral(".m4a");
    MessageMedia medium;
    medium.path = QStringLiteral("chat_media/") + id + QStringLiteral(".m4a");
    medium.mime = QStringLiteral("audio/m4a");
    medium.name = *f.fileName;
    f.media = {medium};
    return Message(std::move(f));
}

// One list over a drafts store of its own, a user that can sign out, and the outboxes' calls.
struct RecoveryFixture {
    // Declared before the store, as is boxes, because members are initialised in declaration order
    // and the store's constructor is handed this clock.
    FakeClock clock;
    std::shared_ptr<SqliteBoxStore> boxes = SqliteBoxStore::inMemory();
    VoiceDraftStore store{[this]() { return boxes; }, clock};
    // An empty optional means signed out. The seam reads this member at each call, so a test can
    // change the user after the bar was laid out.
    std::optional<QString> user = QStringLiteral("user-1");
    QStringList scopeRetries, chatRetries, downloads;
    // Read when the recording lambdas run, so a test may flip them after the constructor has
    // installed the seams.
    bool chatRetryFails = false, downloadFails = false;
    // Owns the view through the layout, and the view owns the model. Declared after the store, the
    // window is destroyed first, so the widgets are gone before the store they point to.
    QWidget window;
    ChatMessageScrollView *view = new ChatMessageScrollView;
    ChatMessageListModel *model = new ChatMessageListModel(view);

    explicit RecoveryFixture(const QList<Message> &messages) {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        KavelinFeedbackRoot::install(&window);
        // The lambdas below capture this fixture and the frame gets a pointer to its store, so the
        // fixture must stay where it was built.
        VoiceDraftBubbleFrame::Seams seams;
        seams.signedInUserId = [this]() { return user; };
        seams.store = &store;
        seams.download = [this](VoiceDraft copy) -> Task<void> {
            // Recorded before the throw, so a failed download counts as an attempt too.
            downloads << copy.id();
            if (downloadFails) throw std::runtime_error("disk full");
            co_return;
        };
        // The seams and the chat retry go in before the list gets its model, because laying out a
        // row already starts a lookup through them.
        frame()->setSeams(std::move(seams));
        frame()->setChatOutboxRetry([this](QString messageId) -> Task<void> {
            chatRetries << messageId;
            if (chatRetryFails) throw std::runtime_error("offline");
            co_return;
        });
        model->setMessages(messages);
        view->bubbleDelegate()->setHorizontalInset(16);
        view->setMessageModel(model);
    }
    VoiceDraftBubbleFrame *frame() const { return view->bubbleDelegate()->voiceFrame(); }
    // Stands for the inbox outbox: the first callback says whether a note may be sent again, the
    // second records the recording id it is asked to send. A fixture on which this is not called
    // has no scope at all.
    void withScope(bool canRetry) {
        frame()->setRetryScope(VoiceDraftRetryScope{[canRetry](const QString &) { return canRetry; },
                                                    [this](const QString &id) { scopeRetries << id; }});
    }
    // Waits until the copy is stored, so a later lookup can find it. The path has to match the
    // note's user, channel and conversation, as they form the start of the bar's key.
    void saveCopy(const QString &id) {
        await(store.save(QStringLiteral("user-1/whatsapp/conv-r"),
                         VoiceDraft(id, QStringLiteral("audio/m4a"), QStringLiteral("ready"), QByteArray(900, 'v'), 4200, 1)));
    }
    // Skips rows for which the model has no message, and gives an invalid index when the id is
    // absent; lookedUp relies on that to fail early.
    QModelIndex indexOf(const QString &id) const {
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->messageAt(i) && model->messageAt(i)->id() == id) return model->index(i, 0);
        return {};
    }
    std::shared_ptr<const ChatBubbleLayout> layoutOf(const QString &id) const {
        return view->bubbleDelegate()->layoutFor(indexOf(id), view);
    }
    // Lays the row out (which starts its lookup) and waits for the lookup's answer.
    bool lookedUp(const QString &id) {
        // Listening starts before the layout, so no answer falls between the two.
        QSignalSpy answered(frame(), &VoiceDraftBubbleFrame::changed);
        const auto index = indexOf(id);
        const Message *message = index.isValid() ? model->messageAt(index.row()) : nullptr;
        if (!message || !layoutOf(id)) return false;
        const auto bar = frame()->barFor(*message);
        if (!bar) return true; // nothing looked up
        // The signal does not say which lookup ended, so the key is asked again after each one. A
        // wait that runs out returns false and fails the test instead of hanging it.
        while (!frame()->answered(bar->key))
            if (!answered.wait()) return false;
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(); // the queued relayout
        return true;
    }
    // Turns a rectangle of the row's layout into a point of the viewport by adding the row's
    // corner and the horizontal inset. With a row at (0, 40) and a rectangle centred on (300, 80),
    // the press lands on (316, 120).
    void click(const QRectF &rowRect, const QString &id) {
        const QRect row = view->visualRect(indexOf(id));
        const QPoint at = row.topLeft() + QPoint(int(view->bubbleDelegate()->horizontalInset()), 0) +
                          rowRect.center().toPoint();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    // Gives an empty string when no snack bar is up, which the tests use to mean that nothing was
    // told to the user.
    QString snackText() const {
        auto *root = KavelinFeedbackRoot::of(view);
        QPointer<SnackBarView> bar = root ? root->currentSnackBar() : nullptr;
        return bar ? bar->bar().text : QString();
    }
};

// Creates the directory if needed; mkpath also succeeds when it already exists.
QString recoveryRenderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../voice-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace

class VoiceRecoveryTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each data row, so no test waits for an animation or catches one
    // halfway.
    void init() { motion::setInstant(true); }

    // What the bar under a note offers: the local copy (looked up under the file's recording id,
    // not the client id) and a retry only from the outbox that may send it again.
    void offersWhatTheNoteCanBeRecoveredWith_data() {
        QTest::addColumn<bool>("chatOutbox");
        QTest::addColumn<int>("scope"); // 0 none, 1 refuses (another agent's note), 2 allows
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("retry");
        const QString failed = QStringLiteral("failed");
        QTest::newRow("inbox note of mine, copy kept") << false << 2 << true << failed << true << true << true;
        QTest::newRow("another agent's note, copy kept") << false << 1 << true << failed << true << true << false;
        QTest::newRow("another agent's note, no copy") << false << 1 << false << failed << true << false << false;
        QTest::newRow("chat page note, no copy") << true << 0 << false << failed << true << false << true;
        // This row and the next have a copy and an outbox ready to send, so only the status here,
        // and the missing user there, can be what removes both buttons.
        QTest::newRow("delivered note") << true << 2 << true << QStringLiteral("delivered") << true << false << false;
        QTest::newRow("signed out") << true << 2 << true << failed << false << false << false;
    }
    void offersWhatTheNoteCanBeRecoveredWith() {
        QFETCH(bool, chatOutbox);
        QFETCH(int, scope);
        QFETCH(bool, copy);
        QFETCH(QString, status);
        QFETCH(bool, signedIn);
        QFETCH(bool, download);
        QFETCH(bool, retry);
        // Declared first and so destroyed last, after the list that runs under it.
        TestServices services;
        const Message note = failedNote(QStringLiteral("m1"), chatOutbox, status);
        RecoveryFixture fx({note});
        // Scope 0 installs nothing, 1 installs a scope that refuses, 2 one that allows.
        if (scope) fx.withScope(scope == 2);
        if (copy) fx.saveCopy(kRecording);
        if (!signedIn) fx.user.reset();
        fx.window.resize(520, 300);
        // Also true when the note gets no bar, as in the delivered and signed-out rows; the
        // rectangles are then expected to be empty.
        QVERIFY(fx.lookedUp(QStringLiteral("m1")));
        const auto layout = fx.layoutOf(QStringLiteral("m1"));
        QVERIFY(layout);
        QCOMPARE(!layout->voiceDownloadRect().isEmpty(), download);
        QCOMPARE(!layout->voiceRetryRect().isEmpty(), retry);
        // The bar lies below the bubble, against its trailing edge, inside the row.
        if (download || retry) {
            QVERIFY(layout->size().height() > std::max(layout->voiceRetryRect().bottom(), layout->voiceDownloadRect().bottom()));
            // Retry takes the trailing place when it is offered; otherwise the download button
            // moves there, so the edge is checked on whichever comes last.
            const QRectF last = retry ? layout->voiceRetryRect() : layout->voiceDownloadRect();
            QVERIFY(last.top() >= layout->bubbleRect().bottom());
            QCOMPARE(last.right(), layout->bubbleRect().right());
        }
        if (download && retry) QCOMPARE(layout->voiceRetryRect().left() - layout->voiceDownloadRect().right(), 8.0);
    }

    // Retry goes once to the outbox that owns the note, the bar goes while it runs and comes back
    // when the note is still failed; a failure of either press is told, the copy kept.
    void retriesOnceThroughTheOwningOutbox_data() {
        QTest::addColumn<bool>("inboxScope");
        QTest::addColumn<bool>("fails");
        QTest::newRow("inbox outbox") << true << false;
        QTest::newRow("chat outbox") << false << false;
        QTest::newRow("chat outbox fails") << false << true;
    }
    void retriesOnceThroughTheOwningOutbox() {
        QFETCH(bool, inboxScope);
        QFETCH(bool, fails);
        TestServices services;
        // Exactly one outbox owns the note: with a scope it is not a chat outbox note, without one
        // it is.
        const Message note = failedNote(QStringLiteral("m1"), !inboxScope);
        RecoveryFixture fx({note});
        if (inboxScope) fx.withScope(true);
        fx.chatRetryFails = fails;
        fx.window.resize(520, 300);
        fx.window.show();
        QVERIFY(fx.lookedUp(QStringLiteral("m1")));
        const auto layout = fx.layoutOf(QStringLiteral("m1"));
        QVERIFY(layout && layout->voiceRecovery());
        // Taken before the click, because the bar and its key are gone once the retry has started.
        const QString key = layout->voiceRecovery()->key;
        QCOMPARE(key, QStringLiteral("user-1/whatsapp/conv-r/") + kRecording);
        QSignalSpy changed(fx.frame(), &VoiceDraftBubbleFrame::changed);
        fx.click(layout->voiceRetryRect(), QStringLiteral("m1"));
        // A second press before the next frame: the bar is gone, nothing more is sent.
        fx.frame()->retry(note, key, fx.view);
        QVERIFY(!fx.frame()->barFor(note));
        // The two outboxes know the note by different ids: the scope is given the recording id,
        // the chat outbox the client message id.
        QCOMPARE(fx.scopeRetries, inboxScope ? QStringList{kRecording} : QStringList{});
        QCOMPARE(fx.chatRetries, inboxScope ? QStringList{} : QStringList{QStringLiteral("client-m1")});
        while (changed.count() < 2) QVERIFY(changed.wait());
        QVERIFY(fx.frame()->barFor(note)); // still failed: the bar is back
        // A retry that went through stays silent; only the thrown "offline" error brings up a
        // message.
        QCOMPARE(fx.snackText(), fails ? VoiceDraftBubbleFrame::retryFailedText() : QString());
    }

    // The local copy is saved when asked; a failed save says so; a bar made for another user or
    // before a sign-out does nothing.
    void downloadsOnlyForTheBarsUser() {
        TestServices services;
        const Message note = failedNote(QStringLiteral("m1"), true);
        RecoveryFixture fx({note});
        fx.saveCopy(kRecording);
        fx.window.resize(520, 300);
        fx.window.show();
        QVERIFY(fx.lookedUp(QStringLiteral("m1")));
        const auto layout = fx.layoutOf(QStringLiteral("m1"));
        QVERIFY(layout && !layout->voiceDownloadRect().isEmpty());
        // Kept for the whole test: it starts with user-1, so the later calls under another user,
        // or none, hand over a key that no longer fits.
        const QString key = layout->voiceRecovery()->key;
        fx.click(layout->voiceDownloadRect(), QStringLiteral("m1"));
        QCOMPARE(fx.downloads, QStringList{kRecording});
        QCOMPARE(fx.snackText(), QString());
        fx.downloadFails = true;
        fx.frame()->download(note, key, fx.view);
        QCOMPARE(fx.snackText(), VoiceDraftBubbleFrame::downloadFailedText());
        QCOMPARE(fx.downloads.size(), 2);
        fx.user = QStringLiteral("user-2");
        fx.frame()->download(note, key, fx.view);
        fx.frame()->retry(note, key, fx.view);
        fx.user.reset();
        fx.frame()->download(note, key, fx.view);
        fx.frame()->retry(note, key, fx.view);
        // Still the two attempts made as user-1; the four calls after the user changed reached
        // neither the download nor the chat outbox.
        QCOMPARE(fx.downloads.size(), 2);
        QVERIFY(fx.chatRetries.isEmpty());
        QVERIFY(!fx.frame()->barFor(note));
    }

    void rendersTheRecoveryBarInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void rendersTheRecoveryBarInEveryLook() {
        QFETCH(int, mode);
        TestServices services;
        RecoveryFixture fx({failedNote(QStringLiteral("m1"), true)});
        fx.saveCopy(kRecording);
        // Carried out of the callback and checked afterwards, since a failing QVERIFY inside the
        // lambda would only leave the lambda.
        bool shown = false;
        const QImage shot = offscreen_render::render(fx.view, QSize(520, 220), KavelinThemeMode(mode), 1.0, [&](QWidget *) {
            shown = fx.lookedUp(QStringLiteral("m1"));
            // Lets the relayout after the lookup finish, then repaints, so the picture holds the
            // bar with its download button.
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            fx.view->viewport()->repaint();
        });
        QVERIFY(shown);
        // The picture is written for people to look at; the test itself only requires that saving
        // works.
        QVERIFY(shot.save(recoveryRenderPath(QStringLiteral("voice-recovery-") + kavelinThemeModeName(KavelinThemeMode(mode)))));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated moc source has to be included
// below.
KAVELIN_TEST(VoiceRecoveryTest)
#include "voice_recovery_test.moc"
