/*
 * Drives the message menu, its reaction picker and the actions behind them in a real window, then
 * reads the results back from the overlay, the snack bar, the clipboard and the callbacks. A
 * MenuWindow sets up theme and feedback and finds whatever is open through the overlay host. A
 * test that opens a menu or picker holds the returned result in a local, settles the event loop,
 * sends the click or key, and settles again; actions that need no answer are awaited at once.
 * Tests that use the privacy mode create TestServices before MaskingMode, because the mode belongs
 * to the root in charge.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "composition_root/module_context.h"
#include "chat_bubbles_support.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "chat_models/message.h"
#include "bubbles/bubble_actions.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "popups/kavelin_popups.h"
#include "plugin_api/clipboard_text.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Works on its own copy of the fields and fills in only those left empty, apart from the
// conversation. Text has no default, so menuMessage({}) is a text message without any text.
Message menuMessage(MessageFields fields) {
    if (fields.id.isEmpty()) fields.id = QStringLiteral("m-menu");
    // Overwritten even when the caller gave a conversation, unlike the fields around it.
    fields.convId = QStringLiteral("c-1");
    if (fields.channel.isEmpty()) fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("text");
    if (fields.status.isEmpty()) fields.status = QStringLiteral("sent");
    if (fields.sender.isEmpty()) fields.sender = QStringLiteral("customer");
    return Message(std::move(fields));
}

// Keeps the copied text in memory. The value starts empty, so an empty value after a copy action
// means that nothing was written.
class MenuClipboard final : public ClipboardText {
public:
    QString value;
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }
};

// One window with its theme, feedback root and a page label for the actions to start from. The
// label is a child of the window and is deleted with it.
struct MenuWindow {
    QWidget window;
    KavelinThemeController controller;
    KavelinFeedbackRoot *root;
    QLabel *page;
    explicit MenuWindow(KavelinThemeMode mode = KavelinThemeMode::dark) {
        // Set before anything is shown, and not reset here: the tests look at menus and notices
        // right after a settle, with no wait for a transition.
        motion::setInstant(true);
        controller.setMode(mode);
        KavelinThemeScope::install(&window, &controller);
        window.resize(900, 700);
        root = KavelinFeedbackRoot::install(&window);
        page = new QLabel(QStringLiteral("chat"), &window);
        page->setGeometry(0, 0, 900, 700);
        window.show();
    }
    // Gives the topmost overlay content, be it the menu or the reaction picker. Null covers both a
    // missing host and an empty one, so !menu() reads as "nothing is open". The const_cast is
    // there because this method is const while the host lookup takes a mutable widget.
    QWidget *menu() const {
        auto *host = OverlayHost::of(const_cast<QWidget *>(&window));
        return host && host->count() ? host->topContent() : nullptr;
    }
    // Entries are found by object name, a fixed prefix followed by the number of the action. Null
    // means either no such entry or no menu at all, so a test for a missing entry should first
    // check that menu() is there.
    QAbstractButton *entry(BubbleAction action) const {
        QWidget *m = menu();
        return m ? m->findChild<QAbstractButton *>(QStringLiteral("kavelin.message.menu.") + QString::number(int(action))) : nullptr;
    }
    // Reads the accessible name of the bar's content. A dismissed bar counts as no bar, and both
    // give an empty string.
    QString notice() const {
        const auto bar = root->currentSnackBar();
        return bar && !bar->isDismissed() ? bar->content()->accessibleName() : QString();
    }
};

// The privacy mode of the root in charge (a test's own, which keeps it in memory), off again
// when it ends.
struct MaskingMode {
    // Bound when the object is made and used again by the destructor, so the root in charge must
    // exist before it and outlive it. Declaring TestServices first in a test gives that order.
    KavelinPrivacyMaskingController &controller = KavelinPrivacyMaskingController::instance();
    void set(bool on) { await(controller.setEnabled(on)); }
    // Waits until the mode is off, so the code after the enclosing block already runs unmasked.
    ~MaskingMode() { set(false); }
};

} // namespace

class BubbleMenuTest : public QObject {
    Q_OBJECT
private slots:
    // "Réagir" opens a card of the current look whose title and emoji read on it (contrast of
    // at least 4.5), and the emoji clicked is the reaction.
    void theReactionPickerReadsInEveryLook_data() {
        // The look travels as an int and is cast back in the test, so the enum needs no metatype
        // registration.
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void theReactionPickerReadsInEveryLook() {
        QFETCH(int, mode);
        MenuWindow w{KavelinThemeMode(mode)};
        QString reacted;
        MessageActionCallbacks callbacks;
        callbacks.onReact = [&reacted](const Message &, const QString &emoji) { reacted = emoji; };
        const Message message = menuMessage({.text = QStringLiteral("Bonjour")});
        // Held rather than awaited, because the click that answers the picker comes further down
        // in this same test.
        auto picking = handleAction(w.page, BubbleAction::react, message, std::nullopt, callbacks);
        chatbubblestest::settle();
        QWidget *picker = w.menu();
        QVERIFY(picker);
        auto *surface = picker->findChild<kavelin::widgets::QzPopupSurface *>();
        QVERIFY2(surface, "the picker lies on a popup card");
        auto *title = picker->findChild<QLabel *>(QStringLiteral("kavelin.message.reaction_picker.title"));
        QVERIFY(title);
        QVERIFY(title->isVisible());
        // Title and card are compared in global coordinates, since they need not share a parent.
        // The title's centre has to lie on the card, or the contrast with the card's colour below
        // would say nothing about how it reads.
        QVERIFY(QRect(surface->mapToGlobal(QPoint(0, 0)), surface->size()).contains(title->mapToGlobal(title->rect().center())));
        const QColor card = kavelin::widgets::QzPopupSurface::resolveSurfaceColor(w.page);
        // Contrast ratio of two colours: the lighter luminance over the darker, each raised by
        // 0.05. Max and min make it work for light ink on a dark card and the reverse. White on
        // black gives 1.05 / 0.05 = 21, equal colours give 1.
        const auto contrast = [&card](const QColor &ink) {
            const double a = colors::relativeLuminance(ink) + 0.05;
            const double b = colors::relativeLuminance(card) + 0.05;
            return std::max(a, b) / std::min(a, b);
        };
        QVERIFY2(contrast(title->palette().color(QPalette::WindowText)) >= 4.5,
                 qPrintable(title->palette().color(QPalette::WindowText).name() + QStringLiteral(" on ") + card.name()));
        const QList<QPushButton *> emoji = picker->findChildren<QPushButton *>(QStringLiteral("kavelin.message.reaction_picker.emoji"));
        QCOMPARE(emoji.size(), 6);
        for (QPushButton *one : emoji) QVERIFY(contrast(one->palette().color(QPalette::ButtonText)) >= 4.5);
        // Each emoji is drawn in its colours, never as an outline in the text's ink.
        for (QPushButton *one : emoji) {
            const QImage drawn = one->grab().toImage();
            int coloured = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) {
                    const QColor c = drawn.pixelColor(x, y);
                    // Counts pixels that are both saturated and bright. Black, white and grey have
                    // saturation 0 and never count, so an outline in a neutral ink stays far from
                    // the 40 pixels asked for below.
                    if (c.hsvSaturationF() > 0.45 && c.valueF() > 0.35) ++coloured;
                }
            QVERIFY2(coloured >= 40, qPrintable(one->text() + QStringLiteral(": %1 coloured pixels").arg(coloured)));
        }
        // The picture goes next to the program's directory, in a folder made on demand. The look
        // is part of the file name, so the three data rows do not overwrite each other.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bubble-menu-renders");
        QDir().mkpath(dir);
        QVERIFY(w.window.grab().save(dir + QStringLiteral("/reaction-picker-%1.png").arg(kavelinThemeModeName(KavelinThemeMode(mode)))));
        // Index 2 is the third button, so the comparison below also fixes the order of the emoji.
        QTest::mouseClick(emoji.at(2), Qt::LeftButton);
        chatbubblestest::settle();
        QCOMPARE(reacted, QStringLiteral("😂"));
        QVERIFY(!w.menu());
    }

    void menuShowsDetailsAndRunsTheChosenAction() {
        MenuWindow w;
        int pinned = 0;
        MessageActionCallbacks callbacks;
        // The empty callbacks only make their actions available; pin alone counts its calls, which
        // shows that the click ran that action exactly once.
        callbacks.onForward = [](const Message &) {};
        callbacks.onToggleStar = [](const Message &) {};
        callbacks.onTogglePin = [&pinned](const Message &) { ++pinned; };
        callbacks.onReact = [](const Message &, const QString &) {};
        callbacks.onDeleteForMe = [](const Message &) {};
        callbacks.onToggleSelection = []() {};
        const Message message = menuMessage({.text = QStringLiteral("Bonjour")});
        // The menu is placed in global coordinates, hence the mapping from a point of the window.
        auto open = openContextMenu(false, std::nullopt, w.page, w.window.mapToGlobal(QPoint(200, 200)), message, callbacks);
        chatbubblestest::settle();
        QVERIFY(w.menu());
        QVERIFY(w.menu()->findChild<QWidget *>(QStringLiteral("kavelin.message.menu.details")));
        QVERIFY(!w.entry(BubbleAction::reply)); // no reply callback
        QVERIFY(!w.entry(BubbleAction::deleteForEveryone));
        QCOMPARE(w.entry(BubbleAction::pin)->text(), QStringLiteral("Épingler"));
        QTest::mouseClick(w.entry(BubbleAction::pin), Qt::LeftButton);
        chatbubblestest::settle();
        QCOMPARE(pinned, 1);
        QVERIFY(!w.menu());
    }

    void dismissingTheMenuRunsNothing() {
        MenuWindow w;
        int deleted = 0;
        MessageActionCallbacks callbacks;
        // A delete callback is set so that deleting would be counted here. Without callbacks the
        // action only shows a notice, and a count of zero would prove nothing.
        callbacks.onDeleteForMe = [&deleted](const Message &) { ++deleted; };
        auto open = openContextMenu(false, std::nullopt, w.page, w.window.mapToGlobal(QPoint(50, 50)),
                                    menuMessage({.text = QStringLiteral("x")}), callbacks);
        chatbubblestest::settle();
        QVERIFY(w.menu());
        // The key goes to the menu content itself, not to the window under it.
        QTest::keyClick(w.menu(), Qt::Key_Escape);
        chatbubblestest::settle();
        QVERIFY(!w.menu());
        QCOMPARE(deleted, 0);
        QVERIFY(w.notice().isEmpty());
    }

    void previewOnlyActionsSayTheyAreDisabled() {
        MenuWindow w;
        // Without callbacks "Supprimer pour moi" only tells it is disabled here; editing too.
        await(handleAction(w.page, BubbleAction::deleteForMe, menuMessage({.text = QStringLiteral("x")}), std::nullopt, std::nullopt));
        QCOMPARE(w.notice(), QStringLiteral("Suppression désactivée dans cet aperçu."));
        await(handleAction(w.page, BubbleAction::edit, menuMessage({.text = QStringLiteral("x")}), std::nullopt, std::nullopt));
        QCOMPARE(w.notice(), QStringLiteral("Modification désactivée dans cet aperçu."));
        // An action that arrives after its screen closed shows nothing.
        QPointer<QWidget> gone = new QLabel(&w.window);
        // Deleting the label clears the QPointer, so the action below gets a null page instead of
        // a dangling one.
        delete gone.data();
        await(handleAction(gone, BubbleAction::edit, menuMessage({}), std::nullopt, std::nullopt));
        // Still the text left on the bar by the edit above.
        QCOMPARE(w.notice(), QStringLiteral("Modification désactivée dans cet aperçu."));
    }

    void copyingWhileMaskedCopiesNothing() {
        // Declared first so that it is destroyed last, after the window, the clipboard pointer and
        // the masking mode that depend on the services.
        TestServices root;
        MenuWindow w;
        auto clipboard = std::make_shared<MenuClipboard>();
        // The plugins hand this clipboard to the copy action, while the test keeps its own pointer
        // to read what was written.
        ModuleContext::plugins().add<ClipboardText>(clipboard);
        const Message message = menuMessage({.text = QStringLiteral("Code client 4521")});
        {
            // The inner block limits the masking: leaving it switches the mode off before the
            // second copy.
            MaskingMode mode;
            mode.set(true);
            await(handleAction(w.page, BubbleAction::copyText, message, std::nullopt, std::nullopt));
            QVERIFY(clipboard->value.isEmpty());
            QVERIFY(w.notice().isEmpty());
            // The entry is still offered: it does not change with the mode.
            QVERIFY(actionsFor(message, false, std::nullopt, std::nullopt).contains(BubbleAction::copyText));
        }
        // Same call with the same arguments as in the block above. Only the mode differs, so the
        // empty clipboard there was due to masking.
        await(handleAction(w.page, BubbleAction::copyText, message, std::nullopt, std::nullopt));
        QCOMPARE(clipboard->value, QStringLiteral("Code client 4521"));
        QCOMPARE(w.notice(), QStringLiteral("Message copié dans le presse-papiers."));
    }

    // The privacy mode changes no entry of the menu; the copy entries then copy nothing.
    void entriesDoNotChangeWithThePrivacyMode_data() {
        // The kind selects how the message is built below: 0 plain text, 1 an image with a
        // caption, 2 a PDF without text, 3 the agent's own text on messenger. The expected names
        // are joined by spaces in the order actionsFor returns them.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << 0 << QStringLiteral("copyText");
        QTest::newRow("captioned photo") << 1 << QStringLiteral("copyText copyImage downloadFile");
        QTest::newRow("pdf") << 2 << QStringLiteral("downloadFile");
        QTest::newRow("own text on messenger") << 3 << QStringLiteral("copyText edit");
    }
    void entriesDoNotChangeWithThePrivacyMode() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        MessageFields fields{.id = QStringLiteral("m-mode"), .text = QStringLiteral("La facture")};
        if (kind == 1 || kind == 2) {
            MessageMedia medium;
            medium.path = kind == 1 ? QStringLiteral("chat_media/photo.jpg") : QStringLiteral("chat_media/devis.pdf");
            medium.mime = kind == 1 ? QStringLiteral("image/jpeg") : QStringLiteral("application/pdf");
            fields.media = {medium};
            fields.type = kind == 1 ? QStringLiteral("image") : QStringLiteral("document");
            // With its text cleared the PDF has nothing to copy, which is why its row expects
            // downloadFile alone.
            if (kind == 2) fields.text.clear();
        }
        if (kind == 3) {
            fields.channel = QStringLiteral("messenger");
            fields.fromUser = true;
            fields.sender = QStringLiteral("agent");
        }
        const Message message = menuMessage(fields);
        const bool mine = kind == 3;
        // Asks actionsFor anew on each call, so the second comparison sees the entries as they are
        // with the mode on.
        const auto names = [&]() {
            QStringList out;
            for (BubbleAction action : actionsFor(message, mine, std::nullopt, std::nullopt)) {
                if (action == BubbleAction::deleteForMe) continue; // every stored message has it
                // Indexed by the enum's number, so the names must stay in the order of
                // BubbleAction. An action inserted in the middle of the enum needs its name at the
                // same place here, or the later ones are all misnamed.
                static const char *const all[] = {"reply", "react", "forward", "star", "unstar", "pin",
                                                  "unpin", "select", "unselect", "copyText", "copyImage",
                                                  "downloadFile", "edit", "deleteForMe", "deleteForEveryone",
                                                  "blockMember", "unblockMember"};
                out << QString::fromLatin1(all[int(action)]);
            }
            return out.join(QLatin1Char(' '));
        };
        QCOMPARE(names(), expected);
        TestServices root;
        MaskingMode mode;
        mode.set(true);
        QCOMPARE(names(), expected);
    }

    void copyingAnImageWhileMaskedCopiesNothing() {
        TestServices root;
        MenuWindow w;
        // No picture to copy: said when the mode is off, so the action does run then.
        const Message noPicture = menuMessage({.text = QStringLiteral("x")});
        {
            MaskingMode mode;
            mode.set(true);
            // The message has no picture, so an action that ran would show the "Image introuvable"
            // notice. Silence here means that masking stopped it earlier.
            await(handleAction(w.page, BubbleAction::copyImage, noPicture, std::nullopt, std::nullopt));
            QVERIFY(w.notice().isEmpty());
        }
        await(handleAction(w.page, BubbleAction::copyImage, noPicture, std::nullopt, std::nullopt));
        QCOMPARE(w.notice(), QStringLiteral("Image introuvable à copier."));
    }

    void secondaryClickOnARowOpensItsMenu() {
        MenuWindow w;
        auto *view = new ChatMessageScrollView(&w.window);
        view->setGeometry(0, 0, 600, 400);
        ChatMessageListModel model;
        model.setMessages({menuMessage({.text = QStringLiteral("Bonjour")})});
        view->setMessageModel(&model);
        view->show();
        chatbubblestest::settle();
        const auto layout = view->bubbleDelegate()->layoutFor(model.index(0), view, view->viewport()->width());
        QVERIFY(layout);
        // The bubble's rectangle is relative to its row and visualRect is relative to the
        // viewport, so the two are added. A row at (0, 10) with a bubble centred on (80, 20) is
        // clicked at (80, 30).
        const QPoint onBubble = view->visualRect(model.index(0)).topLeft() + layout->bubbleRect().center().toPoint();
        // A primary click on the bubble opens nothing; a secondary one opens the menu.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onBubble);
        chatbubblestest::settle();
        QVERIFY(!w.menu());
        // A press without a release is enough: the menu opens when the secondary button goes down.
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, onBubble);
        chatbubblestest::settle();
        QVERIFY(w.menu());
        QVERIFY(w.entry(BubbleAction::copyText));
        // Closes the menu before the click on blank space, or the last check would still find this
        // one.
        QTest::keyClick(w.menu(), Qt::Key_Escape);
        chatbubblestest::settle();
        // Blank timeline: no menu.
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, QPoint(590, 390));
        chatbubblestest::settle();
        QVERIFY(!w.menu());
    }
};

// The moc output is included below the class because a class with Q_OBJECT is defined in this
// source file, and the generated code needs its full definition.
KAVELIN_TEST(BubbleMenuTest)
#include "bubble_menu_test.moc"
