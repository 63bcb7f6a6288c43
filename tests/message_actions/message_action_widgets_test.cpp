/*
 * Exercises the selection bar, the forward picker and the saved-messages content through their
 * object names, signals and texts, then renders them to pictures. Small builders supply six
 * forward targets and a conversation of four messages, and the cases construct their own objects
 * from them. Some cases call a widget directly and check its answer at once; one opens the picker
 * through its coroutine and has to let the event loop run until the picker is on screen and,
 * later, until the coroutine has ended. The rendering cases check that a picture was produced for
 * each look, without comparing it with a reference image.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_message_list.h"
#include "message_actions/kavelin_message_action_dialogs.h"
#include "message_actions/kavelin_message_actions_controller.h"
#include "support/loopback_wait.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::mature_workspace;
using namespace kavelin::message_actions;
using namespace kavelin::theme;

namespace widgetstest {

// Both rendering cases loop over this list, so a look added here is rendered by each of them.
const QList<KavelinThemeMode> kLooks{KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark};

// The name and the look both go into the file name, so the pictures of one widget in different
// looks do not overwrite each other. The folder is created on the way, because saving an image
// does not create missing folders.
QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../message-actions-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// Six targets are one more than the picker accepts, which lets a case try a sixth choice. The
// third has a name of spaces only, and only the first has "livraison" in any of its texts, so a
// search for that word has a single right answer.
QList<KavelinForwardTarget> targets() {
    return {
        {QStringLiteral("c1"), QStringLiteral("whatsapp"), QStringLiteral("Awa Ndiaye"), QStringLiteral("La livraison est prévue demain ?")},
        {QStringLiteral("c2"), QStringLiteral("messenger"), QStringLiteral("Clarisse Ngo"), QStringLiteral("+237 6 99 00 11 22")},
        {QStringLiteral("c3"), QStringLiteral("whatsapp"), QStringLiteral("  "), QStringLiteral("whatsapp")},
        {QStringLiteral("c4"), QStringLiteral("webvisitor"), QStringLiteral("Émile Fotso"), QStringLiteral("Merci pour le devis")},
        {QStringLiteral("c5"), QStringLiteral("whatsapp"), QStringLiteral("Boutique Akwa"), QStringLiteral("Commande n° 1042")},
        {QStringLiteral("c6"), QStringLiteral("whatsapp"), QStringLiteral("Jean Mbarga"), QStringLiteral("Bonjour")},
    };
}

// Builds one message whose time comes from its id, so ids need one leading character followed by
// digits. An id without digits after the first character would count as 0.
KavelinWorkspaceMessage message(const QString &id, const QString &text, bool outbound) {
    KavelinWorkspaceMessage m;
    m.id = id;
    m.workspaceId = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
    m.conversationId = QStringLiteral("c1");
    m.setText(text);
    m.setBody(text);
    // Times are in microseconds, and each step of the id's number adds 60,000,000 of them, one
    // minute. "m3" therefore lies three minutes after the base and one minute after "m2".
    m.createdAt = Instant::fromMicros(1'780'000'000'000'000LL + id.mid(1).toLongLong() * 60'000'000LL);
    if (outbound) {
        m.direction = QStringLiteral("outbound");
        m.senderKind = QStringLiteral("agent");
        m.senderDisplayName = QStringLiteral("Ibrahim");
        m.status = QStringLiteral("read");
        m.authoredByCurrentActor = true;
    }
    return m;
}

// The ids rise with the position, so the list is already in time order, one minute apart, and
// alternates between inbound and outbound messages.
QList<KavelinWorkspaceMessage> conversation() {
    return {message(QStringLiteral("m1"), QStringLiteral("Bonjour, la formation de mars est-elle encore ouverte ?"), false),
            message(QStringLiteral("m2"), QStringLiteral("Oui, il reste trois places pour la session du 12 mars."), true),
            message(QStringLiteral("m3"), QStringLiteral("Quel est le prix, et peut-on payer en deux fois ?"), false),
            message(QStringLiteral("m4"), QStringLiteral("150 000 FCFA, payable en deux versements."), true)};
}

} // namespace widgetstest

// The selection bar, the forward picker and the saved-messages dialog.
class MessageActionWidgetsTest final : public QObject {
    Q_OBJECT
private slots:
    // Checks isHidden() rather than isVisible(), so the result is the bar's own shown or hidden
    // state. A click() runs its callback before returning, which is why the counters can be
    // compared without turning the event loop.
    void theSelectionBarShowsOnlyWithASelection() {
        int cancelled = 0, forwarded = 0;
        KavelinMessageSelectionBar bar([&] { ++cancelled; }, [&] { ++forwarded; });
        QVERIFY(bar.isHidden());
        bar.setCount(1);
        QVERIFY(!bar.isHidden());
        QCOMPARE(bar.findChild<QLabel *>(QStringLiteral("kavelin-message-selection-count"))->text(), QStringLiteral("1 sélectionné(s)"));
        auto *cancel = bar.findChild<QAbstractButton *>(QStringLiteral("kavelin-message-selection-cancel"));
        QCOMPARE(cancel->toolTip(), QStringLiteral("Annuler la sélection"));
        cancel->click();
        bar.findChild<QAbstractButton *>(QStringLiteral("kavelin-forward-selected-button"))->click();
        QCOMPARE(cancelled, 1);
        QCOMPARE(forwarded, 1);
        // A count of zero has to hide the bar again after it was shown, not just leave a new bar
        // hidden.
        bar.setCount(0);
        QVERIFY(bar.isHidden());
    }

    void thePickerChoosesAtMostFiveAndKeepsHiddenChoices() {
        KavelinForwardPicker picker(widgetstest::targets(), false);
        // The placeholder entry tells "no answer yet" apart from an answer with an empty list.
        QStringList answered{QStringLiteral("none")};
        connect(&picker, &KavelinForwardPicker::answered, this, [&](QStringList ids) { answered = ids; });
        // With nothing chosen there is nothing to forward, so the confirm button starts disabled.
        QVERIFY(!picker.confirmButton()->isEnabled());
        // "c6" is toggled first on purpose: the order of choosing then differs from the order of
        // the list, and the answer checked at the end shows which of the two is used.
        for (const char *id : {"c6", "c1", "c2", "c3", "c4"}) picker.toggle(QString::fromLatin1(id));
        QCOMPARE(picker.countText(), QStringLiteral("5/5 sélectionnées"));
        picker.toggle(QStringLiteral("c5")); // a sixth is refused
        QCOMPARE(picker.chosen().size(), 5);
        // Dropping "c3" brings the count from five to four, so "c5", refused a moment ago, is now
        // accepted. The choice becomes c1, c2, c4, c5 and c6.
        picker.toggle(QStringLiteral("c3"));
        picker.toggle(QStringLiteral("c5"));
        QCOMPARE(picker.confirmButton()->text(), QStringLiteral("Transférer (5)"));
        // A search on the preview finds the conversation; hidden choices stay chosen.
        picker.findChild<QLineEdit *>(QStringLiteral("kavelin-forward-search"))->setText(QStringLiteral(" LIVRAISON "));
        // The search text has outer spaces and capitals, yet matches "La livraison est prévue
        // demain ?", so both are ignored. Four of the five chosen rows are now filtered out, and
        // the confirm below must still answer with all five.
        QCOMPARE(picker.shownIds(), QStringList{"c1"});
        QVERIFY(picker.findChild<QWidget *>(QStringLiteral("kavelin-forward-c1")));
        picker.confirmButton()->click();
        QCOMPARE(answered, (QStringList{"c1", "c2", "c4", "c5", "c6"})); // in the list's order
        // A blank name falls back to a question mark. Otherwise the first character after leading
        // spaces is used in upper case, accents included.
        QCOMPARE(KavelinForwardPicker::avatarText(QStringLiteral("  ")), QStringLiteral("?"));
        QCOMPARE(KavelinForwardPicker::avatarText(QStringLiteral(" émile")), QStringLiteral("É"));
    }

    // Opened as the action opens it, the picker lies whole on its card: in a window with room at
    // its full size, in a small one shrunk with the card (its list scrolls).
    void thePickerStaysInsideItsCard_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("full");
        // "full" says whether the picker is expected at exactly 440 by 520. A window 540 high
        // leaves only 20 pixels beyond that height, too little for the card and the space around
        // it, so the second row expects another size.
        QTest::newRow("room enough") << QSize(1100, 800) << true;
        QTest::newRow("small window") << QSize(720, 540) << false;
    }
    void thePickerStaysInsideItsCard() {
        QFETCH(QSize, window);
        QFETCH(bool, full);
        // Motion is made instant so that the positions measured below are not those of a
        // half-played opening.
        kavelin::ui::motion::setInstant(true);
        QWidget host;
        KavelinThemeController controller;
        controller.setMode(KavelinThemeMode::dark);
        KavelinThemeScope::install(&host, &controller);
        auto *page = new QWidget(&host);
        host.resize(window);
        // The page has no layout to size it, so it is given the whole window by hand.
        page->setGeometry(QRect(QPoint(), window));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        bool ended = false;
        // The context and the flag are passed as parameters instead of being captured. A coroutine
        // keeps its parameters in its own frame, while captures live in the lambda object, a
        // temporary that is gone after this statement although the coroutine is still suspended.
        // The flag is a reference, so the case must not finish normally before the coroutine has
        // written to it.
        auto opening = [](QWidget *context, bool &ended) -> Task<void> {
            co_await showKavelinForwardPicker(context, widgetstest::targets(), false);
            ended = true;
        }(page, ended);
        KavelinForwardPicker *picker = nullptr;
        // The condition also stores the picker it finds, so the pointer may be used only once this
        // wait has succeeded.
        QVERIFY(spinUntil([&] { return (picker = host.findChild<KavelinForwardPicker *>()) && picker->isVisible(); }));
        // The cast gives null if the picker's direct parent is not the popup surface, and the card
        // could then not be measured.
        auto *surface = qobject_cast<kavelin::widgets::QzPopupSurface *>(picker->parentWidget());
        QVERIFY(surface);
        QVERIFY(spinUntil([&] { return picker->confirmButton()->isVisible(); }));
        // The surface is larger than the visible card by its shadow, so the shadow margins are
        // taken off first. Both rectangles are in global coordinates, since the picker and the
        // surface each have their own origin.
        const QRect card = QRect(surface->mapToGlobal(QPoint(0, 0)), surface->size())
                               .marginsRemoved(kavelin::widgets::QzPopupSurface::shadowMargins());
        const QRect placed(picker->mapToGlobal(QPoint(0, 0)), picker->size());
        // Touching the card's edge still counts as inside. On failure the message prints both
        // rectangles, position and size.
        QVERIFY2(card.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5,%6 %7x%8")
                                                       .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())
                                                       .arg(card.x()).arg(card.y()).arg(card.width()).arg(card.height())));
        // The button is measured by itself, because a child can reach past the bounds of its
        // parent: the picker could fit the card while its button was cut off.
        const QRect confirm(picker->confirmButton()->mapToGlobal(QPoint(0, 0)), picker->confirmButton()->size());
        QVERIFY(card.contains(confirm));
        // Compares two booleans, so the small window fails too if the picker kept its full size
        // there.
        QCOMPARE(picker->size() == QSize(440, 520), full);
        // Each data row writes to its own file name, otherwise the second would replace the
        // picture of the first.
        QVERIFY(host.grab().save(widgetstest::renderPath(full ? QStringLiteral("forward-picker-dialog")
                                                              : QStringLiteral("forward-picker-dialog-small"),
                                                         KavelinThemeMode::dark)));
        // Cancelling lets the awaited dialog return. Waiting for the flag makes sure that the
        // coroutine is done with it before the locals of this case are destroyed.
        picker->findChild<QAbstractButton *>(QStringLiteral("kavelin-forward-cancel"))->click();
        QVERIFY(spinUntil([&] { return ended; }));
    }

    void theSavedDialogListsItsMessagesOrSaysThereAreNone() {
        // The first flag selects pinned messages, as the text for an empty list shows; the other
        // value stands for the important ones, whose title is checked at the end of this case.
        KavelinSavedMessagesContent none({}, true, false);
        QCOMPARE(none.findChild<QLabel *>(QStringLiteral("kavelin-saved-messages-empty"))->text(),
                 QStringLiteral("Aucun message épinglé dans cette conversation."));
        const auto messages = widgetstest::conversation();
        // The last flag masks the text. The first message must keep its beginning, "Bonjour", but
        // lose "ouverte", which stands at its end.
        KavelinSavedMessagesContent masked(messages.mid(0, 2), false, true);
        const QString shown = masked.findChild<QLabel *>(QStringLiteral("kavelin-saved-message-m1"))->text();
        QVERIFY(shown.startsWith(QStringLiteral("Bonjour")) && !shown.contains(QStringLiteral("ouverte")));
        QCOMPARE(KavelinSavedMessagesContent::titleText(false), QStringLiteral("Messages importants"));
    }

    // Only visible pinned messages of the loaded conversation are listed (nothing before the
    // hidden ids are known).
    void theSavedListNeverShowsAHiddenOrForeignMessage() {
        KavelinMessageActionsEnvironment environment;
        KavelinMatureMessageActionsController controller(environment);
        // Nothing has been loaded into this controller, so even a complete conversation must give
        // an empty list.
        QVERIFY(controller.savedOf(widgetstest::conversation(), true).isEmpty());
    }

    void rendersTheSelectionOverTheTimelineInEveryLook() {
        for (const KavelinThemeMode look : widgetstest::kLooks) {
            auto *frame = new QWidget;
            auto *column = new QVBoxLayout(frame);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto *list = new KavelinMatureMessageList;
            list->setActionsFor([](const KavelinWorkspaceMessage &message) -> std::optional<MessageActionCallbacks> {
                MessageActionCallbacks callbacks;
                callbacks.onToggleSelection = [] {};
                callbacks.selectionMode = true;
                // The marks are spread to show different combinations in one picture: "m2" is
                // selected, pinned and starred, "m3" only selected, "m1" only starred, and "m4"
                // has none.
                callbacks.isSelected = message.id == QLatin1String("m2") || message.id == QLatin1String("m3");
                callbacks.isPinned = message.id == QLatin1String("m2");
                callbacks.isStarred = message.id == QLatin1String("m2") || message.id == QLatin1String("m1");
                return callbacks;
            });
            list->setMessages(widgetstest::conversation(), QStringLiteral("c1"), false, false);
            // The stretch factor gives the spare height to the list, so the bar stays at the
            // bottom at its own height.
            column->addWidget(list, 1);
            auto *bar = new KavelinMessageSelectionBar({}, {});
            // Matches the two messages that the callbacks above report as selected; the bar is not
            // connected to the list and would show any number.
            bar->setCount(2);
            column->addWidget(bar);
            QVERIFY(offscreen_render::renderToPng(frame, QSize(640, 420), look, widgetstest::renderPath(QStringLiteral("selection"), look)));
        }
    }

    void rendersThePickerAndTheSavedDialogInEveryLook() {
        for (const KavelinThemeMode look : widgetstest::kLooks) {
            auto *picker = new KavelinForwardPicker(widgetstest::targets(), false);
            // Two choices put chosen and unchosen rows into the same picture, next to the target
            // with the blank name.
            picker->toggle(QStringLiteral("c1"));
            picker->toggle(QStringLiteral("c4"));
            auto *pickerFrame = new QWidget;
            (new QVBoxLayout(pickerFrame))->addWidget(picker);
            QVERIFY(offscreen_render::renderToPng(pickerFrame, QSize(480, 560), look,
                                                 widgetstest::renderPath(QStringLiteral("forward-picker"), look)));
            // Takes "m2" and "m3", one outbound and one inbound message, with their text unmasked.
            auto *saved = new KavelinSavedMessagesContent(widgetstest::conversation().mid(1, 2), true, false);
            auto *savedFrame = new QWidget;
            (new QVBoxLayout(savedFrame))->addWidget(saved);
            QVERIFY(offscreen_render::renderToPng(savedFrame, QSize(460, 240), look,
                                                 widgetstest::renderPath(QStringLiteral("saved-messages"), look)));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated meta-object code has to be
// included after it, as the next line does.
KAVELIN_TEST(MessageActionWidgetsTest)
#include "message_action_widgets_test.moc"
