/*
 * Checks that masking hides text behind asterisks without changing its layout or losing the real
 * value. A small fixture switches a masking controller on and off, and the widgets given that
 * controller are compared before, during and after: by their pixels, their accessible names and
 * their text. Editing is tested twice, first as a plain function that carries a change in the
 * shown text over to the real one, then through key presses in a field that relies on such a
 * mapping.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "plugin_api/memory/memory_preferences_store.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "privacy/kavelin_tutorial_text.h"
#include "app_services/session_user_source.h"
#include "privacy/tutorial_edit_mapping.h"

#include <QLabel>
#include <QTest>

using namespace kavelin::privacy;
using namespace kavelin::services;

namespace {

struct Mode {
    std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
    ManualSessionUserSource users;
    // The controller is handed the store through a lambda on this and the users by address, so
    // both are declared before it and a Mode must not be moved.
    KavelinPrivacyMaskingController controller{{[this] { return store; }, &users, {}, {}}};
    // Waits until the change has gone through, so the next line of a test already sees the new
    // state.
    void set(bool on) { await(controller.setEnabled(on)); }
};

QImage grabOf(QWidget &widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels and a widget need not paint its whole area. Without the
    // fill, two grabs of the same widget could differ.
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

} // namespace

class MaskingTest : public QObject {
    Q_OBJECT
private slots:
    void maskedTextKeepsLayoutAndPaintsTheFrontInClear() {
        Mode mode;
        KavelinTutorialText text(QStringLiteral("Alpha Bravo"), nullptr, &mode.controller);
        QFont font;
        // A size in pixels keeps the text the same whatever the screen's resolution.
        font.setPixelSize(20);
        text.setFont(font);
        text.resize(text.sizeHint());
        // Both the size and the image are taken before masking, as the reference for what follows.
        const QSize clearSize = text.sizeHint();
        const QImage clear = grabOf(text);
        QCOMPARE(text.accessibleName(), QStringLiteral("Alpha Bravo"));

        mode.set(true);
        QCOMPARE(text.sizeHint(), clearSize);
        // The first word stays readable and each letter of Bravo becomes one asterisk, so the
        // length is still 11.
        QCOMPARE(text.safeText(), QStringLiteral("Alpha *****"));
        QCOMPARE(text.accessibleName(), QStringLiteral("Alpha *****"));
        const QImage masked = grabOf(text);
        const int firstWord = QFontMetrics(font).horizontalAdvance(QStringLiteral("Alpha"));
        // The columns under the first word must be identical to the pixel; the rest, from 2 px
        // further on, must differ. With a word 52 px wide in an image of 110, that compares
        // columns 0 to 51 and then 54 to 109.
        QCOMPARE(masked.copy(0, 0, firstWord, masked.height()), clear.copy(0, 0, firstWord, clear.height()));
        const int rest = masked.width() - firstWord - 2;
        QVERIFY(masked.copy(firstWord + 2, 0, rest, masked.height()) != clear.copy(firstWord + 2, 0, rest, clear.height()));

        mode.set(false);
        QCOMPARE(grabOf(text), clear);
    }

    void firstLineModeMasksLaterLines() {
        KavelinTutorialRichText text(QStringLiteral("Alpha Bravo Charlie Delta Echo Foxtrot"));
        text.setFirstVisualLineOnly(true);
        // Wide enough for three words and 4 px more, so Delta is forced onto the second line.
        text.resize(QFontMetrics(text.font()).horizontalAdvance(QStringLiteral("Alpha Bravo Charlie")) + 4, 80);
        const QString safe = text.safeText();
        // The same length as the clear text: 33 letters and 5 spaces.
        QCOMPARE(safe.size(), 38);
        QVERIFY(safe.startsWith(QStringLiteral("Alpha ")));
        QVERIFY(!safe.contains(QStringLiteral("Delta")));
        QVERIFY(safe.endsWith(QStringLiteral("*****")));
    }

    void editMappingTable_data() {
        QTest::addColumn<QString>("real");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("newShown");
        QTest::addColumn<QString>("result");
        QTest::newRow("type at the end") << "Alpha" << "Al***" << "Al***x" << "Alphax";
        // The three asterisks stand for p, h and a. Removing two of them leaves the one for p, so
        // Al*x means Alpx.
        QTest::newRow("delete two asterisks") << "Alphax" << "Al***x" << "Al*x" << "Alpx";
        QTest::newRow("replace all") << "Alpha" << "Al***" << "Z" << "Z";
        QTest::newRow("insert in front") << "Alpha" << "Al***" << "OAl***" << "OAlpha";
    }

    void editMappingTable() {
        QFETCH(QString, real);
        QFETCH(QString, shown);
        QFETCH(QString, newShown);
        QFETCH(QString, result);
        QCOMPARE(tutorial_edit_mapping::apply(real, shown, newShown), result);
    }

    void ambiguousEditFollowsTheCaret() {
        // Typing "*" after the first asterisk of "Al***": only the caret tells where it went.
        const QString result = tutorial_edit_mapping::apply("Alpha", "Al***", "Al****", tutorial_edit_mapping::Selection{3, 3},
                                                          tutorial_edit_mapping::Selection{4, 4});
        QCOMPARE(result, QStringLiteral("Alp*ha"));
    }

    void maskedFieldEditsTheRealText() {
        Mode mode;
        mode.set(true);
        KavelinTutorialEditField field(nullptr, &mode.controller);
        // Refuses asterisks, so validation can pass only if the validator is given the real text
        // and not the shown one.
        field.setValidator([](const QString &text) -> std::optional<QString> {
            if (text.contains(QLatin1Char('*'))) return QStringLiteral("invalide");
            return std::nullopt;
        });
        field.setRealText(QStringLiteral("Alpha"));
        QCOMPARE(field.text(), QStringLiteral("Al***"));
        QTest::keyClick(&field, Qt::Key_X);
        QCOMPARE(field.text(), QStringLiteral("Al***x"));
        QCOMPARE(field.realText(), QStringLiteral("Alphax"));
        // Moves the caret in front of the x, so the two Backspaces take the last two asterisks and
        // with them the a and the h of the real text.
        QTest::keyClick(&field, Qt::Key_Left);
        QTest::keyClick(&field, Qt::Key_Backspace);
        QTest::keyClick(&field, Qt::Key_Backspace);
        QCOMPARE(field.text(), QStringLiteral("Al*x"));
        QCOMPARE(field.realText(), QStringLiteral("Alpx"));
        QVERIFY(!field.validate()); // the asterisks are never judged
        mode.set(false);
        // With masking off the field shows the edited text, which proves that the edits were made
        // to the real value and not to the asterisks.
        QCOMPARE(field.text(), QStringLiteral("Alpx"));
    }

    void sensitiveWrapperShowsItsLabel() {
        Mode mode;
        auto *search = new QLabel(QStringLiteral("Alpha Bravo"));
        KavelinTutorialSensitive sensitive(search, QStringLiteral("Recherche masquée"), nullptr, nullptr, &mode.controller);
        // isVisible is true for a child when its parents are shown too, so the wrapper has to be
        // shown before the label's state means anything.
        sensitive.show();
        QVERIFY(search->isVisible());
        mode.set(true);
        QVERIFY(!search->isVisible());
        QVERIFY(sensitive.isMasking());
    }
};

KAVELIN_TEST(MaskingTest)
#include "masking_test.moc"
