/*
 * Checks the small pieces that chat screens share: the typing line, the media control colour, the
 * accessible notice and the mobile text scaling. Wording, dot opacity and colour are compared as
 * plain return values. The notice and the typography depend on what surrounds a widget, so their
 * tests build a real window first, install the scope or root on it, and then ask from a child
 * widget. In both, a later check relies on the state that the earlier steps left behind, so the
 * steps can't be reordered.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "chat_kit/chat_accessible_notice.h"
#include "chat_kit/chat_media_control_color.h"
#include "chat_kit/typing_indicator.h"
#include "inbox_kit/kavelin_mobile_typography.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "ui/text_scale.h"

#include <QLabel>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

using chatbubblestest::settle;

// Qt Test runs the private slots as tests and feeds typingLabel from the rows of typingLabel_data,
// paired by name. Renaming one of the two without the other leaves the test with no rows.
class ChatSharedWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    // Blank names are dropped before counting, while kept names are not trimmed: " Awa " gives two
    // spaces before the verb. Two names left after the blank one make the plural. From five names
    // the first two stay and an ellipsis stands for the others.
    void typingLabel_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("blank") << QStringList{"  ", ""} << QString();
        QTest::newRow("one") << QStringList{" Awa "} << QStringLiteral(" Awa  écrit...");
        QTest::newRow("two") << QStringList{"Awa", " ", "Ben"} << QStringLiteral("Awa, Ben écrivent...");
        QTest::newRow("five") << QStringList{"Awa", "", "Ben", "Chloé", "Dan", "Eve"}
                              << QStringLiteral("Awa, Ben … écrivent...");
    }

    void typingLabel() {
        QFETCH(QStringList, names);
        QFETCH(QString, label);
        QCOMPARE(TypingIndicator::labelFor(names), label);
    }

    // The first argument picks the dot, the second is the point in the pulse. Opacity runs from
    // 0.2 to 1.0, and the dots are staggered: at 0.15 the second dot is still at 0.2, at 0.5 it is
    // on its way up.
    void typingDotsPulse() {
        QCOMPARE(TypingIndicator::dotOpacity(0, 0.0), 0.2);
        QCOMPARE(TypingIndicator::dotOpacity(1, 0.15), 0.2); // before its interval
        QCOMPARE(TypingIndicator::dotOpacity(0, 0.6), 1.0);
        QCOMPARE(TypingIndicator::dotOpacity(2, 1.0), 1.0);
        const double mid = TypingIndicator::dotOpacity(1, 0.5);
        QVERIFY(mid > 0.2 && mid < 1.0);

        TypingIndicator blank({QStringLiteral("  ")});
        QVERIFY(blank.isAnimating()); // dots pulse with no label
        QVERIFY(blank.label().isEmpty());
        // An empty list is not the same as a list of blank names: it stops the animation and
        // shrinks the hint to nothing. Giving a name again must restart the dots on the same
        // widget.
        blank.setNames({});
        QVERIFY(!blank.isAnimating());
        QCOMPARE(blank.sizeHint(), QSize(0, 0));
        blank.setNames({QStringLiteral("Awa")});
        QVERIFY(blank.isAnimating());
    }

    void mediaControlColour() {
        const KavelinTheme theme = kavelinTheme(KavelinThemeMode::light);
        const QColor c = chatMediaControlBackgroundColor(theme);
        // rgb() reports full opacity whatever the alpha is, so the alpha needs its own check.
        // QColor keeps it in 16 bits, and 0.46 comes back as about 30146/65535, which the fuzzy
        // float comparison accepts.
        QCOMPARE(c.rgb(), theme.scheme.surface.rgb());
        QCOMPARE(c.alphaF(), 0.46f);
    }

    void noticeReplacesTheOneShown() {
        motion::setInstant(true);
        QWidget window;
        KavelinThemeController controller;
        controller.setMode(KavelinThemeMode::dark);
        KavelinThemeScope::install(&window, &controller);
        window.resize(600, 400);
        auto *root = KavelinFeedbackRoot::install(&window);
        // The notice is asked for from this plain child, yet is read back from the root installed
        // on its window.
        auto *page = new QLabel(QStringLiteral("page"), &window);
        window.show();
        showChatAccessibleNotice(page, QStringLiteral("Lien copié dans le presse-papiers."));
        // Held by QPointer because a replaced bar may be deleted at a moment this test doesn't
        // control. The later check accepts both ends: already gone, or still there but dismissed.
        QPointer<SnackBarView> first = root->currentSnackBar();
        QVERIFY(first);
        QCOMPARE(first->bar().key, QStringLiteral("chat-accessible-notice"));
        QCOMPARE(*first->bar().backgroundColor, QColor(0xF8, 0xFA, 0xFC)); // dark look: a light bar
        QVERIFY(first->bar().showCloseIcon);
        QCOMPARE(first->content()->accessibleName(), QStringLiteral("Lien copié dans le presse-papiers."));
        showChatAccessibleNotice(page, QStringLiteral("Téléchargement terminé."));
        QPointer<SnackBarView> second = root->currentSnackBar();
        QVERIFY(second && second != first);
        QVERIFY(!first || first->isDismissed());
        // After the screen closed: nothing.
        QPointer<QLabel> gone = page;
        // Deleting the label empties the QPointer, so the next call gets a null widget. It must
        // neither crash nor disturb the second bar, which has to remain the current one.
        delete page;
        showChatAccessibleNotice(gone, QStringLiteral("rien"));
        QVERIFY(root->currentSnackBar() == second);
        second->dismiss();
        settle();
    }

    void mobileTypography() {
        QWidget window;
        auto *root = new QWidget(&window);
        window.resize(600, 400);
        window.show();
        KavelinMobileTypography::install(root);
        // Exactly 600 is wide: no typography.
        QVERIFY(!KavelinMobileTypography::isActive(root));
        // While the window is wide, the scaler is the plain linear one built from the system
        // factor.
        QCOMPARE(KavelinMobileTypography::originalScalerFor(root), KavelinTextScaler::linear(TextScale::instance().factor()));
        auto *lone = new QWidget(&window);
        // When the typography is inactive, capture hands back the same widget and records no theme
        // on it.
        QCOMPARE(KavelinMobileTypography::capture(root, lone), lone);
        QVERIFY(!KavelinMobileTypography::themeOf(lone));

        // The same installed root turns active as soon as the window is 420 wide. No events are
        // run in between, so the answer has to follow the width at once.
        window.resize(420, 700);
        QVERIFY(KavelinMobileTypography::isActive(root));
        const double system = TextScale::instance().factor();
        // At the root: the system's own scaling.
        QCOMPARE(KavelinMobileTypography::textScalerOf(root).scale(14), 14 * system);
        QCOMPARE(KavelinMobileTypography::originalScalerFor(root), KavelinTextScaler::linear(system));
        auto *page = new QWidget(root);
        // A page factor of 1.0 changes nothing and keeps the linear scaler. With 0.9 the result
        // becomes a combined scaler that holds both the system factor and the page's.
        KavelinMobileTypography::setPageTextScale(page, 1.0);
        QCOMPARE(KavelinMobileTypography::originalScalerFor(page), KavelinTextScaler::linear(system));
        KavelinMobileTypography::setPageTextScale(page, 0.9);
        QCOMPARE(KavelinMobileTypography::originalScalerFor(page), KavelinTextScaler::kavelin(system, 0.9, false));
        // Resolving an app scaler never nests it.
        const auto own = KavelinTextScaler::kavelin(1.2, 0.8, true);
        // The theme of 2 and 2 would clearly change the result if it were applied on top. Getting
        // the same scaler back shows that it is left alone, and equal scalers must also hash
        // alike.
        QCOMPARE(KavelinMobileTypography::resolve(own, KavelinTypographyTheme{2, 2}), own);
        QCOMPARE(qHash(own), qHash(KavelinTextScaler::kavelin(1.2, 0.8, true)));
        // A popup that wraps its content itself keeps the typography of where it was opened.
        KavelinMobileTypography::capture(page, lone);
        // The lone widget isn't a child of the page, so the 0.9 can come only from the capture.
        QCOMPARE(KavelinMobileTypography::themeOf(lone), std::optional(KavelinTypographyTheme{system, 0.9}));
    }
};

KAVELIN_TEST(ChatSharedWidgetsTest)
#include "chat_shared_widgets_test.moc"
