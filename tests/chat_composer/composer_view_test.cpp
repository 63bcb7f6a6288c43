/*
 * Checks the chat composer's bar through its public surface: line counting, the send button, quick
 * reply suggestions, the "+" and double-tap gestures, the options placement, the tool row and the
 * theme colours. Most tests build a harness, take a config from it, adjust the callbacks, build
 * the bar or start a composer from that config, then drive it with typed text, clicks or steps of
 * the harness clock. The assertions read both sides: what the widgets show, and what the harness
 * recorded in its sends and notices. Because callbacks are read from the config, they are set
 * before the bar is built or the composer started. The last tests also write PNG files for each
 * look, to be viewed by eye.
 */
#include "support/test_registry.h"
#include "support/double_click.h"

#include "composer_fixture.h"
#include "composer/chat_composer_input_surface.h"
#include "composer/chat_composer_tool_row.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_icon_button.h"
#include "composer/composer_options_menu.h"
#include "composer/composer_text_field.h"
#include "composer/quick_reply_length_counter.h"
#include "composer/quick_reply_suggestion_list.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Builds the target of a saved picture: a composer-renders folder beside the binary's own folder,
// then the name, a dash, the look's name and ".png". The look is part of the name so that the
// pictures of one scene in several looks do not overwrite each other. Making the folder again when
// it exists does no harm.
QString composerRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// Three replies that the tests expect "/bo" to find. The second has the shortcut "brochure", which
// does not start with "bo", while its title "Bon à savoir" does. It is also the only one with
// media, and tests rely on it sitting at index 1, so keep the order.
QuickReplyRows composerViewRows() {
    return {Json{{"id", "r1"}, {"shortcut", "bonjour"}, {"title", "Bonjour et bienvenue"},
                 {"content", "Bonjour et merci de nous avoir contactés ! Comment pouvons-nous vous aider aujourd’hui ?"}},
            Json{{"id", "r2"}, {"shortcut", "brochure"}, {"title", "Bon à savoir : brochure"},
                 {"content", "Voici notre brochure détaillée avec toutes les formules et leurs tarifs."},
                 {"media", Json::array({Json{{"url", "brochure.pdf"}, {"type", "document"}}})}},
            Json{{"id", "r3"}, {"shortcut", "bon-plan"}, {"title", "Bon plan du mois"},
                 {"content", "Ce mois-ci, la livraison est offerte dès 25 000 FCFA d’achat à Douala et Yaoundé."}}};
}

} // namespace

// The bar on screen: what it shows for each state of its composer, and how it looks.
class ComposerViewTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test. With motion instant, tests can check a
    // widget's visibility or height right after the click that changes it.
    void initTestCase() { motion::setInstant(true); }

    // Qt Test calls this before maxLines and runs that once for each row; the values streamed must
    // follow the order of the columns. The reserves come off the height first: 600 - 256 = 344
    // leaves 9 lines, 600 - 96 = 504 leaves 19. The short window has 340 - 256 = 84 left and still
    // gets one line, while 4000 gives no more than 30.
    void maxLines_data() {
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<bool>("suggestions");
        QTest::addColumn<int>("lines");
        QTest::newRow("800 high window") << 800.0 - 160 << false << false << 27;
        QTest::newRow("very tall") << 4000.0 << false << false << 30;
        QTest::newRow("short window, both reserved") << 500.0 - 160 << true << true << 1;
        QTest::newRow("quick replies and attachments reserve 256") << 600.0 << true << true << 9;
        QTest::newRow("attachments alone reserve 96") << 600.0 << true << false << 19;
    }
    void maxLines() {
        QFETCH(double, height);
        QFETCH(bool, attachments);
        QFETCH(bool, suggestions);
        QFETCH(int, lines);
        QCOMPARE(ChatInputBar::maxComposerLines(height, attachments, suggestions), lines);
    }

    // The edge cases come first: an empty text counts as a single line, a line break rules it out
    // however wide the field is, and a width of 0 rules it out even for one letter.
    void singleLine() {
        QFont font;
        // A pixel size, not a point size, so that the widths below do not depend on the screen's
        // resolution.
        font.setPixelSize(14);
        QVERIFY(ChatInputBar::composerUsesSingleLine(QString(), 100, font));
        QVERIFY(!ChatInputBar::composerUsesSingleLine(QStringLiteral("a\nb"), 500, font));
        QVERIFY(!ChatInputBar::composerUsesSingleLine(QStringLiteral("a"), 0, font));
        QVERIFY(ChatInputBar::composerUsesSingleLine(QStringLiteral("Bonjour"), 400, font));
        QVERIFY(!ChatInputBar::composerUsesSingleLine(QStringLiteral("Bonjour ").repeated(20), 100, font));
        // Past the first line's reach: laid out only that far, with the same answer.
        QVERIFY(!ChatInputBar::composerUsesSingleLine(QStringLiteral("Bonjour ").repeated(20'000), 300, font));
        // Four hundred combining accents take no width of their own, so the number of characters
        // alone cannot tell that a text is too long for the line.
        QVERIFY(ChatInputBar::composerUsesSingleLine(QString(400, QChar(0x0301)), 50, font)); // marks that draw nothing
        // The only line break comes after 160 characters in a field 2000 wide, so the search for a
        // break has to cover the text to its end, not just its start.
        QVERIFY(!ChatInputBar::composerUsesSingleLine(QStringLiteral("Bonjour ").repeated(20) + QLatin1Char('\n'), 2000, font));
    }

    // The field's line count stops at its cap and measures no more of a long paste than the
    // shown lines need, with the count the whole text gives below the cap.
    void wrappedLinesStopAtTheCap_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("cap");
        const QString words = QStringLiteral("Bonjour, voici la commande d'été. ");
        QTest::newRow("one short line") << QStringLiteral("Bonjour") << 300 << 6;
        QTest::newRow("empty") << QString() << 300 << 6;
        QTest::newRow("a few lines") << words.repeated(4) << 200 << 6;
        // The phrase is 34 characters, so this is a single paragraph of 102,000, far past what six
        // lines can show.
        QTest::newRow("one long paragraph") << words.repeated(3000) << 300 << 6;
        QTest::newRow("many paragraphs") << (words.repeated(3) + QLatin1Char('\n')).repeated(500) << 300 << 6;
        // Forty line breaks split into 41 empty paragraphs of one line each, which the cap brings
        // down to 6.
        QTest::newRow("empty paragraphs") << QString(40, QLatin1Char('\n')) << 300 << 6;
        // Wrapping happens between words only, so a word with no break in it stays on one line
        // even though it is far wider than 300.
        QTest::newRow("a word longer than the line") << QString(5000, QLatin1Char('x')) << 300 << 6;
        QTest::newRow("marks that draw nothing") << QStringLiteral("e") + QString(3000, QChar(0x0301)) + words << 100 << 6;
        // At a width of 1 each word falls on a line of its own, and the count must still stop at
        // this row's lower cap of 3.
        QTest::newRow("a narrow field") << words.repeated(50) << 1 << 3;
    }
    // Compares the capped count with a slow reference that measures every paragraph in full. Below
    // the cap the two must be equal; above it the reference is cut down to the cap, so a long text
    // only has to reach it.
    void wrappedLinesStopAtTheCap() {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, cap);
        QFont font;
        font.setPixelSize(14);
        const QFontMetrics metrics(font);
        int whole = 0; // every paragraph measured whole
        // Splitting keeps empty parts, and an empty text gives one empty paragraph. The qMax
        // around the height makes each of these count as one line, as a cursor there takes up a
        // line. The rectangle is 1 << 20 high so that its height never limits the wrapping.
        for (const QString &paragraph : text.split(QLatin1Char('\n')))
            whole += qMax(1, metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, paragraph).height() /
                                 qMax(1, metrics.lineSpacing()));
        QCOMPARE(ComposerTextField::wrappedLineCount(metrics, text, width, cap), qMin(whole, cap));
    }

    // The counter chip shows past 99 code points.
    void counterChip() {
        // Tests both sides of the limit, 99 hidden and 100 shown, on the same bar, so the chip has
        // to react to typing and not only to the text present when the bar was built.
        ComposerHarness h;
        auto *bar = new ChatInputBar(h.config());
        // The bar has no parent, so this pointer owns it. It is declared after the harness and is
        // therefore destroyed before it, while the objects behind the config are still alive. The
        // other tests keep the same order.
        QScopedPointer<QWidget> owner(bar);
        h.type(QString(99, QLatin1Char('a')));
        QVERIFY(!bar->textField()->counterVisible());
        h.type(QString(100, QLatin1Char('a')));
        QVERIFY(bar->textField()->counterVisible());
        QCOMPARE(bar->textField()->counterText(), QStringLiteral("100/4096"));
    }

    // Send mode with a draft; disabled (not hidden) while a send is in flight; empty, the button
    // is the microphone only where a voice note can be recorded, else an idle send button.
    void sendButtonStates() {
        {
            ComposerHarness recorder;
            auto c = recorder.config();
            // Having this callback set is enough to turn the button into the microphone. It is not
            // called here, so the null recorder it returns does not matter.
            c.onSendInlineVoice = [](std::function<void(bool)>) -> QWidget * { return nullptr; };
            auto *bar = new ChatInputBar(c);
            QScopedPointer<QWidget> owner(bar);
            QCOMPARE(bar->sendButton()->toolTip(), QStringLiteral("Note vocale"));
            QVERIFY(bar->sendButton()->isEnabled());
        }
        ComposerHarness h;
        auto *bar = new ChatInputBar(h.config());
        QScopedPointer<QWidget> owner(bar);
        QVERIFY(!bar->sendMode());
        QCOMPARE(bar->sendButton()->toolTip(), QStringLiteral("Envoyer"));
        QVERIFY(!bar->sendButton()->isEnabled());
        // Clicking a disabled button does nothing in Qt, so an empty draft must not lead to a
        // notice either.
        bar->sendButton()->click();
        QVERIFY(h.notices.isEmpty());
        h.type(QStringLiteral("Bonjour"));
        QVERIFY(bar->sendMode());
        QCOMPARE(bar->sendButton()->toolTip(), QStringLiteral("Envoyer"));
        // Set before the click, so that the send stays in flight until it is completed by hand
        // below. Otherwise there would be no moment at which to see the disabled button.
        h.holdSends = true;
        bar->sendButton()->click();
        QCOMPARE(h.sends.size(), 1);
        QVERIFY(!bar->sendButton()->isEnabled());
        // The second click must not send the same draft again: the count stays at 1.
        bar->sendButton()->click();
        QCOMPARE(h.sends.size(), 1);
        h.heldSends.front().complete(true);
        // The draft went: idle again until the next one (no microphone to offer here).
        QVERIFY(!bar->sendMode());
        QVERIFY(!bar->sendButton()->isEnabled());
        h.type(QStringLiteral("Encore"));
        QVERIFY(bar->sendButton()->isEnabled());
    }

    // Send double-clicked: the first click sends the draft and the button turns into the
    // microphone under the pointer; the second press of the double click opens no recorder.
    // The next click on the microphone does.
    void aDoubleClickOnSendOpensNoRecorder() {
        ComposerHarness h;
        auto c = h.config();
        int recorders = 0;
        // Counts the calls, so the test can tell a press that opened a recorder from one that was
        // swallowed.
        c.onSendInlineVoice = [&recorders](std::function<void(bool)>) -> QWidget * {
            ++recorders;
            return new QWidget;
        };
        auto *bar = new ChatInputBar(c);
        QScopedPointer<QWidget> owner(bar);
        bar->show();
        h.type(QStringLiteral("Bonjour"));
        QAbstractButton *send = bar->sendButton();
        const QPoint centre = send->rect().center();
        // Sends real press and release events to the centre of the button, instead of calling
        // click(), because the test is about the order of mouse events. The same point is used for
        // all three clicks.
        QTest::mouseClick(send, Qt::LeftButton, {}, centre);
        QCOMPARE(h.sends.size(), 1);
        QCOMPARE(send->toolTip(), QStringLiteral("Note vocale"));
        sendSecondClickOfDoubleClick(send, centre);
        QCOMPARE(recorders, 0);
        QCOMPARE(h.sends.size(), 1);
        QTest::mouseClick(send, Qt::LeftButton, {}, centre);
        QCOMPARE(recorders, 1);
    }

    // While the input method composes, Enter reaches it and sends nothing; once the text is
    // committed Enter sends it.
    void enterWaitsForTheInputMethod() {
        ComposerHarness h;
        auto *bar = new ChatInputBar(h.config());
        QScopedPointer<QWidget> owner(bar);
        bar->show();
        // An event with preedit text and no commit string is what an input method sends while the
        // user is still choosing characters. sendEvent delivers it at once, so the state can be
        // checked on the next line.
        QInputMethodEvent composing(QStringLiteral("ni"), {});
        QCoreApplication::sendEvent(bar->textField(), &composing);
        QVERIFY(h.text.value().composing);
        QTest::keyClick(bar->textField(), Qt::Key_Return);
        QVERIFY(h.sends.isEmpty());
        // This event has no preedit text, which ends the composition, and its commit string
        // becomes the real text.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("你好"));
        QCoreApplication::sendEvent(bar->textField(), &commit);
        QVERIFY(!h.text.value().composing);
        QVERIFY(h.text.text().contains(QStringLiteral("你好")));
        QTest::keyClick(bar->textField(), Qt::Key_Return);
        QCOMPARE(h.sends.size(), 1);
        // The draft is exactly the committed text: the "ni" shown while composing must leave no
        // trace in it.
        QCOMPARE(h.sends[0].text, QStringLiteral("你好"));
    }

    // Follows a quick reply from typing to draft: "/bo" opens the list, Down moves the highlight
    // from row 0 to row 1, and Return takes that reply. While the list is open Return must choose
    // and not send, which is why the sends are still empty at the end.
    void suggestionListFollowsTheState() {
        ComposerHarness h;
        auto c = h.config();
        h.useHostSearch(composerViewRows(), c);
        auto *bar = new ChatInputBar(c);
        QScopedPointer<QWidget> owner(bar);
        bar->show();
        h.type(QStringLiteral("/bo"));
        // The list is expected once the harness clock has moved on 220 ms; no real time passes.
        h.clock.advance(millis(220));
        QVERIFY(bar->suggestionList()->isVisible());
        QCOMPARE(bar->suggestionList()->suggestionModel()->rowCount(), 3);
        QCOMPARE(bar->suggestionList()->suggestionModel()->index(1).data(QuickReplySuggestionModel::HasMediaRole).toBool(), true);
        QTest::keyClick(bar->textField(), Qt::Key_Down);
        QCOMPARE(bar->suggestionList()->suggestionModel()->highlighted(), 1);
        QTest::keyClick(bar->textField(), Qt::Key_Return);
        QVERIFY(!bar->suggestionList()->isVisible());
        QVERIFY(h.text.text().startsWith(QStringLiteral("Voici notre brochure")));
        // The chosen reply carries one document, so its text goes into the field and its media
        // shows up in the chip.
        QVERIFY(bar->mediaChip()->isVisible());
        QCOMPARE(bar->mediaChip()->label(), QStringLiteral("1 media ready"));
        QVERIFY(h.sends.isEmpty());
    }

    // A long "/" list in a short window stays above the tool row: it shrinks and scrolls
    // instead of running under the rail and the field.
    void aLongListStaysAboveTheToolRow_data() {
        QTest::addColumn<int>("height");
        QTest::newRow("640 high") << 640;
        QTest::newRow("480 high") << 480;
        QTest::newRow("900 high") << 900;
    }
    // Builds a column like a chat window, with a header, free space and the bar, then checks where
    // the list ended up. The expected order from top to bottom is header, list, tool row, at each
    // of the three heights.
    void aLongListStaysAboveTheToolRow() {
        QFETCH(int, height);
        ComposerHarness h;
        auto c = h.config();
        QuickReplyRows rows;
        for (int i = 0; i < 5; ++i)
            for (Json row : composerViewRows()) {
                // Five copies of three rows make 15. The ids and shortcuts get a suffix, as in
                // "r1-0" and "bonjoura", so that no two rows are the same, while the titles still
                // match "/bo".
                row["id"] = (json::string(row["id"]) + QStringLiteral("-%1").arg(i)).toStdString();
                row["shortcut"] = (json::string(row["shortcut"]) + QChar(u'a' + i)).toStdString();
                rows.append(row);
            }
        h.useHostSearch(rows, c);
        QWidget window;
        window.resize(900, height);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *header = new QWidget;
        header->setFixedHeight(120); // the conversation's header and the least of its messages
        column->addWidget(header);
        column->addStretch(1);
        auto *tools = new QWidget;
        tools->setFixedHeight(44);
        // The tools are installed on the window before the bar is created inside it. The test
        // needs the tool row to be visible, or there would be nothing for the list to run under.
        ChatComposerToolScope::install(&window, tools, {});
        auto *bar = new ChatInputBar(c, &window);
        column->addWidget(bar);
        window.show();
        h.type(QStringLiteral("/bo"));
        h.clock.advance(millis(220));
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
        QVERIFY(bar->suggestionList()->isVisible());
        QCOMPARE(bar->suggestionList()->suggestionModel()->rowCount(), 15);
        // One layout pass can change a size that calls for another, so the inner and then the
        // outer layout are run a few times before positions are read.
        for (int round = 0; round < 3; ++round) {
            if (bar->layout()) bar->layout()->activate();
            window.layout()->activate();
            QCoreApplication::processEvents();
        }
        const QRect list = bar->suggestionList()->geometry();
        const QRect row = bar->toolRow()->geometry();
        QVERIFY(bar->toolRow()->isVisible());
        // QRect::bottom() is the last row of pixels inside the rectangle, so a list from 0 with
        // height 100 ends at 99 and may touch a tool row that starts at 100.
        QVERIFY2(list.bottom() < row.top(), qPrintable(QStringLiteral("list %1..%2, tool row from %3")
                                                             .arg(list.top()).arg(list.bottom()).arg(row.top())));
        // Qt clips a child to its parent, so a list reaching outside the bar would lose rows from
        // view.
        QVERIFY(QRect(QPoint(), bar->size()).contains(list));
        // The bar may grow to hold the list, but not so far that it covers the header.
        QVERIFY(bar->geometry().top() >= header->geometry().bottom());
        // What does not fit scrolls.
        if (list.height() < 15 * QuickReplySuggestionDelegate::rowHeight)
            QCOMPARE(bar->suggestionList()->view()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }

    // One press of "+" opens the options after 230 ms; two within it open the country list.
    void addButtonSingleAndDoublePress() {
        ComposerHarness h;
        auto c = h.config();
        QStringList opened;
        // Stands in for the real menu: it notes the titles offered and finishes at once.
        c.optionsPresenter = [&opened](QWidget *, QWidget *, QList<ComposerOptionItem> items) -> Task<void> {
            for (const auto &item : items) opened << item.title;
            co_return;
        };
        c.beforeAutomationGesture = []() -> Task<bool> { co_return true; };
        QStringList countries;
        // Filled in only after start(), since the composer does not exist while the config is
        // being written. The loader below captures the variable by reference and reads it when it
        // runs.
        ComposerController *composer = nullptr;
        c.loadCountrySuggestions = [&countries, &composer]() -> Task<CountryAutomationSuggestions> {
            countries << slashModeName(composer->state().slashMode.value_or(SlashMode::country));
            co_return CountryAutomationSuggestions{};
        };
        h.start(c);
        composer = h.composer.get();
        h.composer->handleAddButtonPress();
        // The presses are 150 ms apart, inside the 230 ms, so they count as a double press. The
        // further 500 ms show that the first press does not open the options late.
        h.clock.advance(millis(150));
        h.composer->handleAddButtonPress();
        h.clock.advance(millis(500));
        QVERIFY(opened.isEmpty());
        QCOMPARE(countries, (QStringList{QStringLiteral("country")}));
        h.composer->handleAddButtonPress();
        // Pins the delay to the millisecond: nothing at 229, the options at 230.
        h.clock.advance(millis(229));
        QVERIFY(opened.isEmpty());
        h.clock.advance(millis(1));
        QCOMPARE(opened, (QStringList{QStringLiteral("Galerie / Fichier"), QStringLiteral("Piece jointe")}));
        // Without access no gesture starts a country sequence.
        c.kavelinAccessGranted = false;
        // Hands the changed config to the composer already running. Then both ways in are tried,
        // two presses of "+" and two presses in the field 2 px apart, and the count of loads stays
        // at 1.
        h.composer->update(c);
        h.composer->handleAddButtonPress();
        h.composer->handleAddButtonPress();
        h.composer->handleComposerPointerDown({QPointF(10, 10), true, true});
        h.composer->handleComposerPointerDown({QPointF(12, 10), true, true});
        QCOMPARE(countries.size(), 1);
    }

    // Covers what makes two presses in the field a double tap: the kind of pointer, the distance
    // and the time between them.
    void doubleTapInTheField() {
        ComposerHarness h;
        auto c = h.config();
        // Each opening asks the gesture guard first.
        int opened = 0;
        c.beforeAutomationGesture = [&opened]() -> Task<bool> {
            ++opened;
            co_return true;
        };
        c.mouseOnlyGestures = true;
        h.start(c);
        h.composer->handleComposerPointerDown({QPointF(10, 10), false, true}); // touch: ignored
        h.clock.advance(millis(100));
        // If the touch 100 ms earlier had counted, this press would have completed a pair and the
        // first count below would be 2, not 1.
        h.composer->handleComposerPointerDown({QPointF(10, 10), true, true});
        h.clock.advance(millis(300));
        // This press is 16 px across and 12 px down from the last, 20 px in a straight line, and
        // 300 ms later: still a double tap.
        h.composer->handleComposerPointerDown({QPointF(26, 22), true, true});
        QCOMPARE(opened, 1);
        h.clock.advance(millis(300));
        // The press that completed the last pair also starts the next one, so a third press in
        // time opens again.
        h.composer->handleComposerPointerDown({QPointF(26, 22), true, true});
        QCOMPARE(opened, 2);
        // At 361 ms the pair is too far apart in time, though the place is the same.
        h.clock.advance(millis(361));
        h.composer->handleComposerPointerDown({QPointF(26, 22), true, true});
        QCOMPARE(opened, 2);
    }

    // The guard starts by refusing. The same item is run before and after it changes its answer,
    // which shows that the guard is asked on each run and not when the list of items is built.
    void automationEntryAndGuard() {
        ComposerHarness h;
        auto c = h.config();
        int automation = 0;
        bool allow = false;
        c.onOpenChatAutomation = [&automation]() { ++automation; };
        c.beforeAutomationGesture = [&allow]() -> Task<bool> { co_return allow; };
        h.start(c);
        auto items = h.composer->composerOptionItems();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].key, QStringLiteral("chat-composer-options-automation"));
        items[0].run();
        QCOMPARE(automation, 0);
        allow = true;
        items[0].run();
        QCOMPARE(automation, 1);
    }

    // Checks the placement as plain arithmetic. The bottom is measured from the window's lower
    // edge: 700 - 500 + 8 = 208 puts the menu 8 above the anchor. An anchor at 180 still opens
    // upwards, one at 179 opens downwards.
    void compactPlacement() {
        const auto up = compactComposerOptionsPlacement(QPoint(40, 500), QSize(1200, 700), 0, 0, 0);
        QVERIFY(up.upwards);
        QCOMPARE(up.width, 300);
        QCOMPARE(up.bottom, 700 - 500 + 8);
        QCOMPARE(up.heightLimit, 420);
        QCOMPARE(up.left, 40);
        QVERIFY(compactComposerOptionsPlacement(QPoint(40, 180), QSize(1200, 700), 0, 0, 0).upwards);
        const auto down = compactComposerOptionsPlacement(QPoint(1190, 179), QSize(1200, 700), 0, 0, 0);
        QVERIFY(!down.upwards);
        QCOMPARE(down.top, 12);
        // A menu 300 wide starting at 1190 would leave the window, so it is moved left to 888,
        // keeping a margin of 12.
        QCOMPARE(down.left, 1200 - 300 - 12);
        // With no anchor a placement is still returned, and in a window 200 wide the menu shrinks
        // to 200 - 2 * 12 = 176.
        QCOMPARE(compactComposerOptionsPlacement(std::nullopt, QSize(200, 400), 0, 0, 0).width, 176);
    }

    // Takes the row through its states: hidden with no content, compact with the tools folded away
    // in a host 500 wide, unfolded by the toggle, then wide. The scroll button is 32 high while
    // the tools are folded and 44 once they show.
    void toolRow() {
        QWidget host;
        host.resize(500, 300);
        auto *layout = new QVBoxLayout(&host);
        auto *row = new ChatComposerToolRow;
        layout->addWidget(row);
        host.show();
        row->setContent(nullptr, nullptr);
        QVERIFY(row->isHidden());
        auto *tools = new QWidget;
        int scrolled = 0;
        row->setContent(tools, [&scrolled]() { ++scrolled; });
        QVERIFY(row->isCompact());
        QVERIFY(!row->toolsVisible());
        auto *toggle = row->findChild<ComposerIconButton *>(QStringLiteral("chat_composer_tools_visibility"));
        auto *scroll = row->findChild<ComposerIconButton *>(QStringLiteral("chat_scroll_to_bottom_button"));
        QCOMPARE(scroll->height(), 32);
        QCOMPARE(toggle->toolTip(), QStringLiteral("Afficher les outils"));
        toggle->click();
        QVERIFY(row->toolsVisible());
        QCOMPARE(scroll->height(), 44);
        QCOMPARE(toggle->toolTip(), QStringLiteral("Masquer les outils"));
        scroll->click();
        QCOMPARE(scrolled, 1);
        // In a wide host the tools are always shown, so the toggle has no use and is hidden. The
        // events are processed first so that the new size reaches the row.
        host.resize(1200, 300);
        QCoreApplication::processEvents();
        QVERIFY(!row->isCompact());
        QVERIFY(toggle->isHidden());
        QVERIFY(tools->isVisible());
    }

    // Each emoji is one code point but two UTF-16 units, so a count by QString::size() would give
    // 8192 for the first text. Exactly 4096 is within the WhatsApp limit and 4097 is over it;
    // passing the Messenger figure of 2000 does not set that flag.
    void lengthCounter() {
        QPlainTextEdit editor;
        QuickReplyLengthCounter counter(&editor);
        editor.setPlainText(QStringLiteral("😀").repeated(4096));
        QVERIFY(counter.text().startsWith(QStringLiteral("4096 / 4096 (texte WhatsApp) · 4096 / 2000 (Messenger)\n")));
        QVERIFY(!counter.overWhatsappLimit());
        editor.setPlainText(QStringLiteral("😀").repeated(4097));
        QVERIFY(counter.overWhatsappLimit());
        QCOMPARE(counter.objectName(), QStringLiteral("quick-reply-length-counter"));
        QCOMPARE(editor.toPlainText().size(), 4097 * 2); // never cut
    }

    void aSwitchOfLookRepaintsTheBar_data() {
        QTest::addColumn<KavelinThemeMode>("from");
        QTest::addColumn<KavelinThemeMode>("to");
        QTest::newRow("dark to light") << KavelinThemeMode::dark << KavelinThemeMode::light;
        QTest::newRow("light to dark") << KavelinThemeMode::light << KavelinThemeMode::dark;
        QTest::newRow("grey to dark") << KavelinThemeMode::grey << KavelinThemeMode::dark;
        QTest::newRow("light to grey") << KavelinThemeMode::light << KavelinThemeMode::grey;
    }

    // The field of the bar takes the new look at once, without waiting for a keystroke.
    void aSwitchOfLookRepaintsTheBar() {
        QFETCH(KavelinThemeMode, from);
        QFETCH(KavelinThemeMode, to);
        ComposerHarness h;
        auto c = h.config();
        c.hintText = QStringLiteral("Écrire une réponse Kavelin");
        c.onEmoji = []() {};
        QWidget win;
        KavelinThemeController looks;
        // The starting look is set and installed on the window before the bar exists, so the first
        // colour read below belongs to it.
        looks.setMode(from);
        KavelinThemeScope::install(&win, &looks);
        auto *layout = new QVBoxLayout(&win);
        layout->addStretch(1);
        auto *bar = new ChatInputBar(c);
        layout->addWidget(bar);
        win.resize(720, 200);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        auto *surface = bar->findChild<ChatComposerInputSurface *>();
        QVERIFY(surface);
        const QColor before = kavelinTokens(bar).fieldFill;
        QCOMPARE(surface->fill(), before);
        looks.setMode(to);
        QCoreApplication::processEvents();
        const QColor after = kavelinTokens(bar).fieldFill;
        // Without this check the test would also pass if both looks had the same fill, or if the
        // tokens had not changed at all.
        QVERIFY(after != before);
        QCOMPARE(surface->fill(), after);
        win.grab().save(composerRenderPath(QStringLiteral("composer-after-switch-from-") + kavelinThemeModeName(from), to));
    }

    // Draws three scenes in each look, nine pictures in all: an empty bar, a draft and an open
    // suggestion list. Only the drawing and saving are checked; the pictures are not compared with
    // a reference. Each scene has its own harness, so no draft carries over.
    void renders() {
        for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            ComposerHarness empty;
            auto ce = empty.config();
            ce.hintText = QStringLiteral("Écrire une réponse Kavelin");
            ce.onEmoji = []() {};
            QVERIFY(offscreen_render::renderToPng(framed(new ChatInputBar(ce)), QSize(720, 160), mode,
                                                 composerRenderPath(QStringLiteral("composer-empty"), mode)));

            ComposerHarness text;
            auto ct = text.config();
            ct.hintText = QStringLiteral("Écrire une réponse Kavelin");
            ct.onEmoji = []() {};
            // Typed before the bar is built: the text lives in the harness, and the new bar starts
            // with it.
            text.type(QStringLiteral("Bonjour Madame Ngo, votre commande est prête. Nous pouvons la livrer demain "
                                     "matin à Bonapriso, ou vous pouvez passer la récupérer en boutique."));
            QVERIFY(offscreen_render::renderToPng(framed(new ChatInputBar(ct)), QSize(720, 420), mode,
                                                 composerRenderPath(QStringLiteral("composer-text"), mode)));

            ComposerHarness list;
            auto cl = list.config();
            cl.onEmoji = []() {};
            list.useHostSearch(composerViewRows(), cl);
            // Here the bar has to exist before the typing, because its composer is what answers
            // "/bo" with a search.
            auto *bar = new ChatInputBar(cl);
            list.type(QStringLiteral("/bo"));
            list.clock.advance(millis(220));
            // Sets the highlight directly in the state, which does not by itself reach the
            // widgets, so refresh() follows.
            bar->composer()->state().quickReplyIndex = 1;
            bar->composer()->refresh();
            QVERIFY(offscreen_render::renderToPng(framed(bar), QSize(720, 360), mode,
                                                 composerRenderPath(QStringLiteral("composer-quick-replies"), mode)));
        }
    }

private:
    // The bar at the bottom of a chat area, as hosts place it.
    static QWidget *framed(QWidget *bar) {
        // Adding the bar to the layout makes the frame its parent, so deleting the frame deletes
        // the bar too. The stretch above takes the spare height.
        auto *frame = new QWidget;
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(12, 12, 12, 0);
        layout->addStretch(1);
        layout->addWidget(bar);
        return frame;
    }
};

// Registers the class with the test runner. The moc file is included after it because a class with
// Q_OBJECT defined in a .cpp file needs its generated code in the same file, after the definition.
KAVELIN_TEST(ComposerViewTest)
#include "composer_view_test.moc"
