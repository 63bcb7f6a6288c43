/*
 * Checks what the application sets for the whole process: the French default locale, Qt's own
 * texts in French, and the typography that applies below a width of 600. Each test changes the
 * default locale, either by calling applyKavelinProgramLocale or by building the application, and
 * cleanup puts the earlier one back.
 */
#include "support/test_registry.h"

#include "inbox_kit/kavelin_mobile_typography.h"
#include "product/kavelin_app.h"
#include "ui/navigator.h"

#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QLocale>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::startup;

// The program-wide layers of the application frame: its language and the typography of narrow
// windows.
class AppFrameTest final : public QObject {
    Q_OBJECT
private slots:
    // A default-constructed QLocale takes the default of that moment, so it has to be read here,
    // before the first test changes it.
    void initTestCase() { _before = QLocale(); }
    // The rest of the executable keeps the locale it started with.
    void cleanup() { QLocale::setDefault(_before); }

    void theProgramSpeaksFrench() {
        applyKavelinProgramLocale();
        // Built after the call for the same reason: an object made earlier would still hold the
        // previous locale.
        const QLocale locale;
        QCOMPARE(locale.language(), QLocale::French);
        QCOMPARE(locale.territory(), QLocale::France);
        QCOMPARE(locale.toString(QDate(2026, 12, 16), QStringLiteral("dddd d MMMM yyyy")),
                 QStringLiteral("mercredi 16 décembre 2026"));
        QCOMPARE(locale.decimalPoint(), QStringLiteral(","));
    }

    // Qt's own texts (standard buttons, the input menu) come from Qt's French catalog, which the
    // run and test dependencies install.
    void qtsOwnTextsAreFrench() {
        applyKavelinProgramLocale();
        // button() returns null for a standard button that was not requested, so each one read
        // below has to be in this set.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save | QDialogButtonBox::Close |
                                 QDialogButtonBox::Yes | QDialogButtonBox::No);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));
        QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("Enregistrer"));
        QCOMPARE(buttons.button(QDialogButtonBox::Close)->text(), QStringLiteral("Fermer"));
        QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Oui"));
        QCOMPARE(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("&Non"));

        QLineEdit field;
        // The caller owns the menu that Qt returns, hence the unique_ptr.
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        // Qt puts the shortcut after a tab in the action's text. It is cut off, and separators are
        // skipped, so that only the labels are compared.
        for (QAction *action : menu->actions())
            if (!action->isSeparator()) texts << action->text().section(QLatin1Char('\t'), 0, 0);
        QCOMPARE(texts, (QStringList{QStringLiteral("&Annuler"), QStringLiteral("&Rétablir"), QStringLiteral("Co&uper"),
                                     QStringLiteral("Cop&ier"), QStringLiteral("Co&ller"), QStringLiteral("Supprimer"),
                                     QStringLiteral("Tout sélectionner")}));

        QFileDialog files;
        // A native dialog would show the system's texts; with this option Qt draws the dialog and
        // its catalog supplies the labels.
        files.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(files.labelText(QFileDialog::LookIn), QStringLiteral("Voir dans :"));
        QCOMPARE(files.labelText(QFileDialog::FileName), QStringLiteral("&Nom de fichier :"));
        QCOMPARE(files.labelText(QFileDialog::Accept), QStringLiteral("&Ouvrir"));
    }

    void theFramePlacesTheTypographyOfNarrowWindows() {
        // The locale is not applied by hand here: the next line checks that building the
        // application does it.
        KavelinApp app(KavelinBootstrapResult::supabaseReady(), QStringLiteral("/"), nullptr);
        QCOMPARE(QLocale().language(), QLocale::French);
        QWidget *inside = app.navigator();
        // 599 is the widest width that still counts as narrow.
        app.resize(599, 700);
        app.show();
        QCoreApplication::processEvents();
        QVERIFY(KavelinMobileTypography::isActive(inside));
        QVERIFY(KavelinMobileTypography::themeOf(inside).has_value());
        // From 600 on the frame is not wrapped.
        app.resize(600, 700);
        QCoreApplication::processEvents();
        QVERIFY(!KavelinMobileTypography::isActive(inside));
        QVERIFY(!KavelinMobileTypography::themeOf(inside).has_value());
    }

private:
    QLocale _before;
};

KAVELIN_TEST(AppFrameTest)
#include "app_frame_test.moc"
