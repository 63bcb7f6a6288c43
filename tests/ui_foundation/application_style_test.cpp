/*
 * Draws ordinary Qt controls under the dark, grey and light looks in turn and compares single
 * pixels of the result with the palette of that look. A window of such controls is built under a
 * theme scope and shown, then one control after another is grabbed into an image and sampled at a
 * point clear of text and marks. The tooltip and the menu are windows of their own, so they are
 * opened from the push button and waited for before they are sampled. Each run also saves pictures
 * of the window, the tooltip and the menu in a folder next to that of the test program.
 */
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "theme/kavelin_application_style.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMenu>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// A themed window holding the standard controls the screens use without painting them.
struct ControlsWindow {
    QWidget root;
    KavelinThemeController controller;
    // Adding these controls to the layout makes root their parent, so they are deleted with it and
    // need no delete of their own.
    QPlainTextEdit *text = nullptr;
    QPushButton *button = nullptr;
    QPushButton *chip = nullptr;
    QCheckBox *box = nullptr;
    QComboBox *combo = nullptr;

    // The mode is set and the scope installed before any child exists, so the controls are created
    // and first shown under the wanted look.
    explicit ControlsWindow(KavelinThemeMode mode) {
        controller.setMode(mode);
        KavelinThemeScope::install(&root, &controller);
        root.resize(520, 300);
        auto *column = new QVBoxLayout(&root);
        text = new QPlainTextEdit;
        // Forty lines need more height than the 300 px window has, which gives the text area
        // something to scroll.
        text->setPlainText(QStringLiteral("Bonjour, votre commande est partie.\n").repeated(40));
        column->addWidget(text, 1);
        auto *row = new QHBoxLayout;
        button = new QPushButton(QStringLiteral("Copier l’offre"));
        chip = new QPushButton(QStringLiteral("10 %"));
        chip->setCheckable(true);
        chip->setChecked(true);
        box = new QCheckBox(QStringLiteral("Séquence active"));
        box->setChecked(true);
        combo = new QComboBox;
        combo->addItems({QStringLiteral("Consultation"), QStringLiteral("Opérateur")});
        row->addWidget(button);
        row->addWidget(chip);
        row->addWidget(box);
        row->addWidget(combo);
        column->addLayout(row);
        root.show();
        // Runs the pending show and layout events, so the sizes the test reads afterwards are the
        // final ones.
        QCoreApplication::processEvents();
    }
};

// Renders the widget off screen, so windows lying over it do not matter. The point counts image
// pixels, which match widget coordinates at a device pixel ratio of 1.
QColor pixelOf(QWidget *widget, const QPoint &at) {
    return widget->grab().toImage().pixelColor(at);
}

// Judges each channel alone and ignores alpha: with a tolerance of 4, red 100 matches 104 but not
// 105, however close green and blue are.
bool near(const QColor &a, const QColor &b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// The standard controls (text areas' scroll bars, push buttons and chips, check boxes, the
// lists of combo boxes, tooltips) follow the look they are in, whatever the desktop's style.
class ApplicationStyleTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { motion::setInstant(true); }

    // Rows shared by tests that run once per look. Qt Test does not run a slot whose name ends in
    // _data as a test, and the mode travels as an int so that the column needs no metatype of its
    // own.
    void looks_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void standardControlsFollowTheLook_data() { looks_data(); }
    void standardControlsFollowTheLook() {
        QFETCH(int, mode);
        const KavelinThemeMode look = KavelinThemeMode(mode);
        // The expected colours come straight from the theme, not from the widgets, so a control
        // that missed the look cannot agree with itself.
        const QPalette palette = kavelinTheme(look).palette();
        ControlsWindow w(look);
        // Nothing in this test sets the style, so it must be in place by now; otherwise the pixel
        // checks would judge another one.
        QVERIFY(qobject_cast<KavelinApplicationStyle *>(QApplication::style()));

        // The scroll bar: no arrow buttons; its track is the look's field, never a light box in
        // a dark look.
        QScrollBar *bar = w.text->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // QScrollBar::initStyleOption is protected, so the option is filled by hand with the
        // orientation, range, page step and position that a style needs to lay out the bar.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        option.sliderPosition = option.sliderValue = bar->value();
        option.rect = bar->rect();
        // An empty rectangle means the style reserves no room for the arrow button, so there is
        // nothing to draw or to click.
        QVERIFY(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
        QVERIFY(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar).isEmpty());
        // The text has not been scrolled, so the handle sits at the top and a point 3 px above the
        // lower end hits bare track.
        const QColor track = pixelOf(bar, QPoint(1, bar->height() - 3));
        QVERIFY2(near(track, palette.color(QPalette::Base)), qPrintable(track.name()));

        // A push button: a flat panel of the look's raised colour; a checked chip: tinted with
        // its primary colour.
        const QColor fill = pixelOf(w.button, QPoint(w.button->width() / 2, 3));
        QVERIFY2(near(fill, palette.color(QPalette::Button), 4), qPrintable(fill.name()));
        const QColor chipFill = pixelOf(w.chip, QPoint(6, w.chip->height() / 2));
        // A negative check: the chip must differ from the plain button by more than 4 in at least
        // one channel. The exact tint is left open.
        QVERIFY2(!near(chipFill, palette.color(QPalette::Button), 4), qPrintable(chipFill.name()));

        // A checked box is filled with the primary colour.
        QStyleOptionButton boxOption;
        boxOption.initFrom(w.box);
        const QRect indicator = w.box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &boxOption, w.box);
        // Samples up and left of the middle to keep off the tick. For a 20 by 20 px indicator at
        // 0,0 the centre is x 9, which gives the point 5,5.
        const QColor boxFill = pixelOf(w.box, QPoint(indicator.center().x() - indicator.width() / 5, indicator.top() + indicator.height() / 4));
        QVERIFY2(near(boxFill, palette.color(QPalette::Highlight), 24), qPrintable(boxFill.name()));

        // A tooltip takes the look of the widget it is shown for.
        QToolTip::showText(w.button->mapToGlobal(w.button->rect().center()), QStringLiteral("Copier"), w.button);
        QWidget *tip = nullptr;
        QVERIFY(spinUntilTip(tip));
        QCOMPARE(tip->palette().color(QPalette::ToolTipBase), palette.color(QPalette::ToolTipBase));
        QCOMPARE(tip->palette().color(QPalette::ToolTipText), palette.color(QPalette::ToolTipText));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../theme-renders");
        QDir().mkpath(dir);
        QVERIFY(w.root.grab().save(dir + QStringLiteral("/standard-controls-%1.png").arg(kavelinThemeModeName(look))));
        // Saved while the tip is still up, because the label behind it goes away after hideText.
        QVERIFY(tip->grab().save(dir + QStringLiteral("/tooltip-%1.png").arg(kavelinThemeModeName(look))));
        QToolTip::hideText();

        // A menu lies on the look's raised surface within the look's border (Fusion's own frame
        // is a shade of the window colour, lost on a dark page).
        QMenu menu(w.button);
        menu.addAction(QStringLiteral("Copier"));
        menu.addAction(QStringLiteral("Coller"));
        // popup returns at once, whereas exec would block here in its own event loop.
        menu.popup(w.button->mapToGlobal(QPoint(0, w.button->height())));
        QVERIFY(spinUntil([&menu]() { return menu.isVisible(); }));
        const QImage drawn = menu.grab().toImage();
        // Near the right edge at half height there is neither text nor border; column 0, sampled
        // next, is the border itself.
        const QColor menuFill = QColor::fromRgb(drawn.pixel(drawn.width() - 3, drawn.height() / 2));
        QVERIFY2(near(menuFill, palette.color(QPalette::Button), 4), qPrintable(menuFill.name()));
        const QColor menuEdge = QColor::fromRgb(drawn.pixel(0, drawn.height() / 2));
        QVERIFY2(near(menuEdge, palette.color(QPalette::Mid), 4), qPrintable(menuEdge.name()));
        QVERIFY(drawn.save(dir + QStringLiteral("/menu-%1.png").arg(kavelinThemeModeName(look))));
        menu.hide();
    }

private:
    // QToolTip does not hand out its label, so it is looked for among the top-level widgets by the
    // name of Qt's private class. A hidden label may linger from an earlier row, hence the test
    // for visibility; tip stays untouched when none is found.
    static bool spinUntilTip(QWidget *&tip) {
        return spinUntil([&]() {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->inherits("QTipLabel") && top->isVisible()) {
                    tip = top;
                    return true;
                }
            return false;
        }, 10000);
    }
};

KAVELIN_TEST(ApplicationStyleTest)
#include "application_style_test.moc"
