/*
 * Checks how the chat input bar answers presses, holds and double taps, and how it sizes and
 * places its text field. Most tests build a window with a real bar whose config records which
 * country mode was opened, how often the options were shown and how often the gesture guard was
 * asked. They send mouse events or text, advance the fake clock past the waits, and compare those
 * records. The layout tests change the text scale, window width or viewport height instead and
 * read the result back from the field.
 */
#include "support/test_registry.h"

#include "composer_fixture.h"
#include "composer/chat_composer_input_surface.h"
#include "composer/chat_composer_viewport.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_icon_button.h"
#include "composer/composer_long_press.h"
#include "composer/composer_text_field.h"
#include "chat_models/pending_attachment.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/text_scale.h"

#include <QCoreApplication>
#include <QPointingDevice>
#include <QSignalSpy>
#include <cmath>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// A bar at the bottom of a themed window whose payment-country and options openings are counted.
struct GestureWindow {
    // Declared before window, so it outlives the bar that window owns through its layout; the
    // bar's config points into this harness. The harness's own start() is not called here, so
    // h.composer stays null: use bar->composer() for the state, and h.type() for text, which
    // reaches the bar through the shared text controller.
    ComposerHarness h;
    QWidget window;
    KavelinThemeController looks;
    ChatInputBar *bar = nullptr;
    QStringList countryModes;
    int optionsShown = 0;

    int gestureGuards = 0;
    std::function<void()> countryHook;
    std::function<void()> paymentHook;

    explicit GestureWindow(bool mouseOnly, QSize size = {900, 800}, bool access = true) {
        auto c = h.config();
        c.mouseOnlyGestures = mouseOnly;
        c.kavelinAccessGranted = access;
        c.isOwner = []() { return false; };
        // Counts and then allows, so a count of 0 means that the bar did not ask, not that the
        // host refused.
        c.beforeAutomationGesture = [this]() -> Task<bool> {
            ++gestureGuards;
            co_return true;
        };
        // Every opening of the picker, typed or by a gesture, searches the countries in its mode.
        c.loadCountrySuggestions = [this]() -> Task<CountryAutomationSuggestions> {
            // Needs bar, so it must not run before build() has assigned it. A missing slash mode
            // is recorded as "country", so only a "payment" entry proves which mode was set.
            countryModes << slashModeName(bar->composer()->state().slashMode.value_or(SlashMode::country));
            co_return CountryAutomationSuggestions{};
        };
        // The bar hands its openers to the host through these two callbacks. They are kept so that
        // a test can call them as a host action would.
        c.registerOpenCountrySequence = [this](std::function<void()> open) { countryHook = std::move(open); };
        c.registerOpenPaymentCountries = [this](std::function<void()> open) { paymentHook = std::move(open); };
        c.beforeFocus = []() -> Task<bool> { co_return true; };
        // Stands in for the options menu: it counts the opening and finishes at once, so no menu
        // is left waiting for a choice.
        c.optionsPresenter = [this](QWidget *, QWidget *, QList<ComposerOptionItem>) -> Task<void> {
            ++optionsShown;
            co_return;
        };
        build(c, size);
    }

    void build(ChatInputBarConfig c, QSize size) {
        // The theme scope goes on the window before the bar is created inside it. The stretch
        // added below takes the spare height and keeps the bar at the bottom.
        KavelinThemeScope::install(&window, &looks);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        bar = new ChatInputBar(std::move(c));
        layout->addWidget(bar);
        window.resize(size);
        window.show();
        QCoreApplication::processEvents();
    }
};

} // namespace

// The composer's gestures (holding "+" or the field) and the room it gives its text field.
class ComposerGesturesTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs once, ahead of all the tests, and stays in force for the whole class.
    void initTestCase() { motion::setInstant(true); }
    // The text scale is one shared instance, so a factor left behind would change the line counts
    // of later tests. Qt Test calls cleanup() after each data row, even when a failed comparison
    // has returned early from the test.
    void cleanup() { TextScale::instance().setFactor(1.0); }

    // Holding "+" or the field for half a second opens the payment countries; a shorter hold,
    // a press that wanders off, or the inbox's mouse-only mode leaves a plain press (on "+",
    // the options after the single-tap wait).
    void holdOpensPaymentCountries_data() {
        QTest::addColumn<bool>("onAddButton");
        QTest::addColumn<bool>("mouseOnly");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("moveBy");
        QTest::addColumn<bool>("opensPayment");
        // The 500 and 499 rows pin the limit to the millisecond: a hold of exactly 500 counts. The
        // moved rows place the allowed drift on "+" between 10 and 30 pixels.
        QTest::newRow("+ held 500 ms") << true << false << 500 << 0 << true;
        QTest::newRow("+ held 499 ms") << true << false << 499 << 0 << false;
        QTest::newRow("+ held, moved 30") << true << false << 600 << 30 << false;
        QTest::newRow("+ held, moved 10") << true << false << 600 << 10 << true;
        QTest::newRow("+ held, mouse-only mode") << true << true << 800 << 0 << false;
        QTest::newRow("field held 500 ms") << false << false << 500 << 0 << true;
        QTest::newRow("field held 300 ms") << false << false << 300 << 0 << false;
        QTest::newRow("field held, moved 40") << false << false << 700 << 40 << false;
        QTest::newRow("field held, mouse-only mode") << false << true << 900 << 0 << false;
    }
    void holdOpensPaymentCountries() {
        QFETCH(bool, onAddButton);
        QFETCH(bool, mouseOnly);
        QFETCH(int, holdMs);
        QFETCH(int, moveBy);
        QFETCH(bool, opensPayment);
        GestureWindow w(mouseOnly);
        QWidget *target = onAddButton ? static_cast<QWidget *>(w.bar->addButton()) : w.bar->textField()->viewport();
        // Pressing near the left edge leaves room to move right: a move of 30 ends at x = 34. That
        // row still expects the options, so the release has to land on the button for it to count
        // as a press.
        const QPoint start(4, target->height() / 2);
        QTest::mousePress(target, Qt::LeftButton, {}, start);
        // The move comes before the clock advances, because the hold would otherwise already have
        // fired at its starting point.
        if (moveBy) QTest::mouseMove(target, start + QPoint(moveBy, 0));
        w.h.clock.advance(millis(holdMs));
        QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(moveBy, 0));
        // For "+ held 499 ms" this is when the plain press turns into the options: the release
        // comes at 499 with nothing shown yet, and the single-tap wait ends within these 300 ms.
        w.h.clock.advance(millis(300)); // past the "+" single-tap wait
        QCOMPARE(w.countryModes, opensPayment ? QStringList{QStringLiteral("payment")} : QStringList{});
        // "+" either opened the countries or, as a plain press, the options: never both.
        QCOMPARE(w.optionsShown, onAddButton && !opensPayment ? 1 : 0);
        // After the release no hold may stay armed, whether it fired, was cancelled by a move or
        // was not started at all.
        QVERIFY(!w.bar->addButtonLongPress()->pending());
        QVERIFY(!w.bar->fieldLongPress()->pending());
    }

    // A hold that opened the countries never gets a second life: the button is let go.
    void holdIsOncePerPress() {
        GestureWindow w(false);
        QTest::mousePress(w.bar->addButton(), Qt::LeftButton, {}, QPoint(20, 20));
        // Four times the hold time, with the mouse still down, so a hold that armed itself again
        // would show up as a second opening.
        w.h.clock.advance(millis(2000));
        // The button is up before the mouse is. A Qt button emits its click on release only if it
        // is still down, so the release below cannot also open the options.
        QVERIFY(!w.bar->addButton()->isDown());
        QTest::mouseRelease(w.bar->addButton(), Qt::LeftButton, {}, QPoint(20, 20));
        // Long enough for a stray single tap to have opened the options before the counts are
        // read.
        w.h.clock.advance(millis(1000));
        QCOMPARE(w.countryModes.size(), 1);
        QCOMPARE(w.optionsShown, 0);
    }

    // A press anywhere on the input row gives the field the focus back, except, in the inbox's
    // mouse-only mode, a press that does not come from a mouse.
    void rowPressRefocusesTheField_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("mouseOnly");
        QTest::addColumn<bool>("touch");
        QTest::addColumn<bool>("refocused");
        for (const char *target : {"plus", "emoji", "send"}) {
            QTest::newRow(QByteArray(target) + ", mouse") << QString::fromLatin1(target) << false << false << true;
            QTest::newRow(QByteArray(target) + ", touch") << QString::fromLatin1(target) << false << true << true;
            QTest::newRow(QByteArray(target) + ", mouse-only, mouse") << QString::fromLatin1(target) << true << false << true;
            // The only combination that leaves the focus where it was; a mouse in mouse-only mode
            // and a finger outside it both bring it back.
            QTest::newRow(QByteArray(target) + ", mouse-only, touch") << QString::fromLatin1(target) << true << true << false;
        }
    }
    void rowPressRefocusesTheField() {
        QFETCH(QString, target);
        QFETCH(bool, mouseOnly);
        QFETCH(bool, touch);
        QFETCH(bool, refocused);
        GestureWindow w(mouseOnly);
        auto c = w.h.config();
        c.mouseOnlyGestures = mouseOnly;
        // The harness config sets no emoji callback, so one is supplied here.
        c.onEmoji = []() {};
        w.bar->setConfig(c);
        QWidget *button = target == QLatin1String("plus")    ? static_cast<QWidget *>(w.bar->addButton())
                          : target == QLatin1String("emoji") ? static_cast<QWidget *>(w.bar->emojiButton())
                                                             : static_cast<QWidget *>(w.bar->sendButton());
        auto *other = new QWidget(&w.window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->show();
        // Focus is first moved to another widget, or the field might already have it and the check
        // would pass without the press doing anything. The window's own focusWidget() is compared
        // because it does not depend on the window being active on screen.
        other->setFocus();
        QCOMPARE(w.window.focusWidget(), other);
        // Static, so that one device serves all the data rows and outlives the events that point
        // to it.
        static const QPointingDevice finger(QStringLiteral("écran tactile"), 4242, QInputDevice::DeviceType::TouchScreen,
                                            QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 1);
        const QPointF at(10, 10);
        // Built by hand because QTest::mousePress offers no way to choose the pointing device, and
        // the device is what separates a finger from a mouse here. No release follows, so the
        // button is not clicked.
        QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier, touch ? &finger : QPointingDevice::primaryPointingDevice());
        QCoreApplication::sendEvent(button, &press);
        QCOMPARE(w.window.focusWidget() == w.bar->textField(), refocused);
        // Presses on the buttons never count towards the field's double tap.
        QCOMPARE(w.countryModes, QStringList{});
    }

    // The text lines: (height - 180 - reserved) over 14 x 1.2 at the text scale, within 1 .. 30,
    // the height being the host's viewport when there is one.
    void viewportLines_data() {
        QTest::addColumn<double>("viewport"); // < 0: no viewport, an 800-high window
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<bool>("suggestions");
        QTest::addColumn<int>("lines");
        // Without a viewport the 800 is not used whole: (800 - 180) / 16.8 is about 36.9 and would
        // be capped at 30, while this row expects 27.
        QTest::newRow("no viewport, 800-high window") << -1.0 << 1.0 << false << false << 27;
        QTest::newRow("no viewport, scale 1.5") << -1.0 << 1.5 << false << false << 18;
        // 320 / 16.8 is about 19.05, hence 19. The next two rows keep the same height, so their
        // drops to 13 and 9 come from the room reserved for attachments and suggestions alone.
        QTest::newRow("viewport 500") << 500.0 << 1.0 << false << false << 19;
        QTest::newRow("viewport 500, attachments") << 500.0 << 1.0 << true << false << 13;
        QTest::newRow("viewport 500, suggestions") << 500.0 << 1.0 << false << true << 9;
        QTest::newRow("viewport 500, both, scale 1.3") << 500.0 << 1.3 << true << true << 2;
        QTest::newRow("viewport 400, both reserved") << 400.0 << 1.0 << true << true << 1;
        // 520 / (16.8 x 0.8) is about 38.7, so the upper limit of 30 applies. At the other end, a
        // viewport of 100 leaves -80 and still gives one line.
        QTest::newRow("viewport 700, scale 0.8") << 700.0 << 0.8 << false << false << 30;
        QTest::newRow("viewport 2000") << 2000.0 << 1.0 << false << false << 30;
        QTest::newRow("viewport 300") << 300.0 << 1.0 << false << false << 7;
        QTest::newRow("viewport 100") << 100.0 << 1.0 << false << false << 1;
    }
    void viewportLines() {
        QFETCH(double, viewport);
        QFETCH(double, scale);
        QFETCH(bool, attachments);
        QFETCH(bool, suggestions);
        QFETCH(int, lines);
        TextScale::instance().setFactor(scale);
        // Declared before the window so that the clock and text controller outlive the bar.
        ComposerHarness h;
        auto c = h.config();
        if (attachments) c.pendingAttachments = {PendingAttachment(QStringLiteral("a1"), PendingAttachmentFile{PendingAttachmentFile::Kind::disk,
                                                                  QStringLiteral("/tmp/devis.pdf"), {}, {}},
                                                    QStringLiteral("devis.pdf"), QStringLiteral("application/pdf"), 1200,
                                                    std::nullopt, false)};
        QWidget window;
        KavelinThemeController looks;
        KavelinThemeScope::install(&window, &looks);
        auto *layout = new QVBoxLayout(&window);
        auto *area = new QWidget;
        auto *areaLayout = new QVBoxLayout(area);
        layout->addWidget(area);
        // Installed on the bar's parent, not on the bar or the window, so the bar has to find it
        // by looking upwards.
        if (viewport >= 0) ChatComposerViewport::install(area, viewport);
        auto *bar = new ChatInputBar(c);
        areaLayout->addWidget(bar);
        window.resize(900, 800);
        window.show();
        QCoreApplication::processEvents();
        // Sets the flag directly, without running a search. The change is made inside refresh() so
        // that the bar takes it into account before the line count is read.
        if (suggestions) bar->composer()->refresh([bar]() { bar->composer()->state().showQuickReplies = true; });
        QCOMPARE(bar->textField()->maxLines(), lines);
        QCOMPARE(bar->textField()->font().pixelSize(), qRound(14 * scale));
    }

    // The bar follows its viewport: a new height (or a tracked area's resize) redraws it.
    void viewportChangesReachTheBar() {
        ComposerHarness h;
        QWidget window;
        KavelinThemeController looks;
        KavelinThemeScope::install(&window, &looks);
        auto *layout = new QVBoxLayout(&window);
        auto *bar = new ChatInputBar(h.config());
        layout->addWidget(bar);
        // Installed after the bar is already in the window, so the bar has to pick up a viewport
        // that appears later.
        ChatComposerViewport *viewport = ChatComposerViewport::installTracking(&window);
        window.resize(900, 400);
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(viewport->height(), 400.0);
        QCOMPARE(bar->textField()->maxLines(), 13); // (400 - 180) / 16.8
        window.resize(900, 600);
        QCoreApplication::processEvents();
        QCOMPARE(bar->textField()->maxLines(), 25);
        viewport->setHeight(250);
        // No events are processed after setHeight(), so the new height must reach the field during
        // the call: (250 - 180) / 16.8 is about 4.2, hence 4 lines.
        QCOMPARE(bar->textField()->maxLines(), 4);
        QCOMPARE(ChatComposerViewport::maybeOf(bar), viewport);
        // A height that is not a number always tells, and gives one line.
        QSignalSpy told(viewport, &ChatComposerViewport::heightChanged);
        viewport->setHeight(std::nan(""));
        // NaN differs from itself, so setting it a second time still counts as a change and two
        // signals are expected. It also compares false with both limits, so the single line cannot
        // be taken for granted from an ordinary range check.
        viewport->setHeight(std::nan(""));
        QCOMPARE(told.size(), 2);
        QCOMPARE(bar->textField()->maxLines(), 1);
    }

    // Across widths and text sizes: a draft that fits one line keeps the buttons centred and the
    // single-line padding; one too wide for the field moves them to the bottom with the
    // several-line padding.
    void rowFollowsTheDraftWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("single");
        const QString word = QStringLiteral("Bonjour");
        const QString sentence = QStringLiteral("Votre commande part demain matin de Douala vers Yaoundé par la route.");
        const QString lines = QStringLiteral("Bonjour\nMerci");
        for (int width : {360, 720, 1200}) {
            for (double scale : {1.0, 1.4}) {
                const QByteArray tag = QByteArray::number(width) + " at " + QByteArray::number(scale);
                QTest::newRow(tag + ", a word") << width << scale << word << true;
                QTest::newRow(tag + ", two lines") << width << scale << lines << false;
                // The sentence fits on one line only at 1200, at both scales. The word fits even
                // at 360 with scale 1.4, and the draft with a line break is multi-line at any
                // width.
                QTest::newRow(tag + ", a sentence") << width << scale << sentence << (width == 1200);
            }
        }
    }
    void rowFollowsTheDraftWidth() {
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(QString, draft);
        QFETCH(bool, single);
        TextScale::instance().setFactor(scale);
        GestureWindow w(false, QSize(width, 700));
        w.h.type(draft);
        QCoreApplication::processEvents(); // the posted layout pass
        // The row and the field each report their own single-line state, and the two must agree,
        // or the buttons and the padding would follow different layouts.
        QCOMPARE(w.bar->rowSingleLine(), single);
        QCOMPARE(w.bar->textField()->singleLine(), single);
        const QMargins padding = w.bar->textField()->textPadding();
        // Expected values come from the same function as textPadding() checks, without a counter:
        // 9 above and 15 below on one line, 12 and 12 on several.
        const QMargins expected = ComposerTextField::composerTextPadding(false, single);
        QCOMPARE(padding.top(), expected.top());
        QCOMPARE(padding.bottom(), expected.bottom());
        QCOMPARE(padding.left(), 8);
        // Centred on one line, at the bottom otherwise.
        const QRect plus = w.bar->addButton()->geometry();
        const QRect field = w.bar->textField()->geometry();
        // One pixel of slack, since centres of whole-pixel rectangles round. geometry() is
        // relative to the parent, so this comparison holds only while the button and the field
        // share one.
        if (single) QVERIFY(qAbs(plus.center().y() - field.center().y()) <= 1);
        else QVERIFY2(qAbs(plus.bottom() - field.bottom()) <= 1, qPrintable(QStringLiteral("%1 %2 %3 %4").arg(plus.top()).arg(plus.bottom()).arg(field.top()).arg(field.bottom())));
    }

    // Every way of starting a country sequence asks the same access test: without Kavelin
    // access none opens the countries, and the host's gesture guard is not even asked.
    void everyCountryOpenerNeedsAccess_data() {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("guarded"); // the gesture guard is asked (not for typing)
        // Plain literals can fill the QString columns because Qt Test converts them.
        QTest::newRow("typed //") << "typed-country" << "country" << false;
        QTest::newRow("typed /*") << "typed-payment" << "payment" << false;
        QTest::newRow("double tap in the field") << "double-tap" << "country" << true;
        QTest::newRow("field held") << "hold-field" << "payment" << true;
        QTest::newRow("+ held") << "hold-plus" << "payment" << true;
        QTest::newRow("+ pressed twice") << "double-plus" << "country" << true;
        QTest::newRow("country sequence action") << "country-hook" << "country" << true;
        QTest::newRow("payment countries action") << "payment-hook" << "payment" << true;
    }
    void everyCountryOpenerNeedsAccess() {
        QFETCH(QString, opener);
        QFETCH(QString, mode);
        QFETCH(bool, guarded);
        for (const bool access : {true, false}) {
            // A new window for each access value, so the counts start from zero and the run with
            // access cannot affect the one without.
            GestureWindow w(false, {900, 800}, access);
            QWidget *field = w.bar->textField()->viewport();
            const QPoint inField(20, field->height() / 2);
            if (opener == QLatin1String("typed-country")) w.h.type(QStringLiteral("Bonjour //cam"));
            else if (opener == QLatin1String("typed-payment")) w.h.type(QStringLiteral("/*cam"));
            else if (opener == QLatin1String("double-tap")) {
                QTest::mouseClick(field, Qt::LeftButton, {}, inField);
                w.h.clock.advance(millis(300));
                // The second tap comes 300 ms later and 20 pixels away, and must still count as
                // part of the same double tap.
                QTest::mouseClick(field, Qt::LeftButton, {}, inField + QPoint(20, 0));
            } else if (opener == QLatin1String("hold-field") || opener == QLatin1String("hold-plus")) {
                QWidget *target = opener == QLatin1String("hold-field") ? field : static_cast<QWidget *>(w.bar->addButton());
                const QPoint at = opener == QLatin1String("hold-field") ? inField : QPoint(10, 10);
                QTest::mousePress(target, Qt::LeftButton, {}, at);
                w.h.clock.advance(millis(500));
                QTest::mouseRelease(target, Qt::LeftButton, {}, at);
            } else if (opener == QLatin1String("double-plus")) {
                QTest::mouseClick(w.bar->addButton(), Qt::LeftButton);
                // The second press has to come before the single-tap wait of the first one ends,
                // or the first would open the options by itself.
                w.h.clock.advance(millis(150));
                QTest::mouseClick(w.bar->addButton(), Qt::LeftButton);
            } else if (opener == QLatin1String("country-hook")) {
                // Checked with and without access: the opener is handed to the host in both cases,
                // and the access test applies when it is called.
                QVERIFY(w.countryHook);
                w.countryHook();
            } else {
                QVERIFY(w.paymentHook);
                w.paymentHook();
            }
            w.h.clock.advance(millis(300)); // past the "+" single-tap wait
            QCOMPARE(w.countryModes, access ? QStringList{mode} : QStringList{});
            QCOMPARE(w.gestureGuards, access && guarded ? 1 : 0);
            // Holds without access too: a held or twice-pressed "+" that is denied the countries
            // does not fall back to the options.
            QCOMPARE(w.optionsShown, 0);
        }
    }

    void textPadding_data() {
        QTest::addColumn<bool>("counter");
        QTest::addColumn<bool>("single");
        QTest::addColumn<QMargins>("padding");
        // QMargins takes left, top, right, bottom. Top and bottom add up to 24 without a counter
        // and 38 with one, on one line as on several, so going from one line to several shifts the
        // text without changing the total padding.
        QTest::newRow("one line") << false << true << QMargins(8, 9, 8, 15);
        QTest::newRow("one line, counter") << true << true << QMargins(8, 16, 8, 22);
        QTest::newRow("several lines") << false << false << QMargins(8, 12, 8, 12);
        QTest::newRow("several lines, counter") << true << false << QMargins(8, 12, 8, 26);
    }
    void textPadding() {
        QFETCH(bool, counter);
        QFETCH(bool, single);
        QFETCH(QMargins, padding);
        QCOMPARE(ComposerTextField::composerTextPadding(counter, single), padding);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included here, after the
// class definition, for the test slots to be found.
KAVELIN_TEST(ComposerGesturesTest)
#include "composer_gestures_test.moc"
