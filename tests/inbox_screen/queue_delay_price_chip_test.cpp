/*
 * Checks the price chip of a queue delay: its text, source tag, tooltip and click, with the
 * privacy mode off and on. It also checks the body of the details dialog that explains the price,
 * and draws both widgets to PNG files in the light, grey and dark looks. The tests share one
 * snapshot builder in which only the price source varies, so differences between rows come from
 * the source, the label passed in or the masking.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_screen_fixture.h"

#include "queue_delay/queue_delay_price_chip.h"
#include "queue_delay/queue_delay_price_text.h"
#include "queue_delay_values/relance_values.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace kavelin::relance;
using namespace kavelin::theme;

namespace pricechip {

// Fixed amounts, 891 000 now against 990 000 before, which is 10 % less. The old price is always
// filled in, so the tooltip has something to strike through.
QueueDelayPriceSnapshot snapshot(const QString &source) {
    QueueDelayPriceSnapshot s = QueueDelayPriceSnapshot::empty(QStringLiteral("CM"), QStringLiteral("Cameroun"), QStringLiteral("Formation QVTR 2026"));
    s.priceSource = source;
    s.priceFcfa = 891000;
    s.priceText = formatFcfa(891000);
    s.oldPriceText = formatFcfa(990000);
    s.oldPriceFcfa = 990000;
    return s;
}

// The privacy mode on or off for one test, put back off at the end.
struct Privacy {
    // Waiting here means that the mode has really switched before the chip is built on the next
    // lines.
    explicit Privacy(bool on) { await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(on)); }
    // A failed QCOMPARE returns from the test function at once. Resetting in the destructor still
    // happens then, so the mode does not leak into later tests.
    ~Privacy() { await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(false)); }
};

} // namespace pricechip

class QueueDelayPriceChipTest : public QObject {
    Q_OBJECT
private slots:
    void whatTheChipShows_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("shown");
        // An empty tag means that the chip shows none; opens tells whether a click asks for the
        // details.
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("opens");
        // Galbern's own price names its source in the text itself and has no tag, while typed and
        // conversation prices keep the plain text and carry a tag.
        QTest::newRow("Galbern's price") << QStringLiteral("galbern_auto") << false << QStringLiteral("891 000 FCFA · Galbern") << QString() << true;
        QTest::newRow("a typed amount") << QStringLiteral("manual_amount") << false << QStringLiteral("850 000 FCFA") << QStringLiteral("Manuel") << true;
        QTest::newRow("a conversation's offer") << QStringLiteral("conversation_message") << false << QStringLiteral("850 000 FCFA") << QStringLiteral("Conversation") << true;
        // Masked, the chip ignores its label and shows the snapshot's price, has no tag and does
        // not react to the click.
        QTest::newRow("masked") << QStringLiteral("manual_amount") << true << formatFcfa(891000) << QString() << false;
    }
    void whatTheChipShows() {
        QFETCH(QString, source);
        QFETCH(bool, masked);
        QFETCH(QString, shown);
        QFETCH(QString, tag);
        QFETCH(bool, opens);
        InboxScreenStandin s;
        QVERIFY(s.start(Json::array()));
        {
        TestServices root{*s.clock}; // the composition root whose privacy mode the chip follows
        pricechip::Privacy privacy(masked);
        // The masked row passes 850 000 although 891 000 is expected, so a chip that still showed
        // its label would fail.
        const QString label = masked ? QStringLiteral("850 000 FCFA") : shown;
        QueueDelayPriceChip chip(pricechip::snapshot(source), label);
        chip.resize(chip.sizeHint());
        chip.show();
        QCOMPARE(chip.shownText(), shown);
        QCOMPARE(chip.sourceTag(), tag);
        QVERIFY(chip.sizeHint().width() >= 92);
        const QString tooltip = chip.tooltipHtml();
        // The tooltip is empty exactly when the chip is masked, so hovering reveals no price
        // details.
        QCOMPARE(tooltip.isEmpty(), masked);
        if (!masked) {
            QVERIFY(tooltip.contains(QStringLiteral("Cliquer pour ouvrir")));
            // The agreed price heading appears in the tooltip exactly when the chip has a source
            // tag.
            QCOMPARE(tooltip.contains(QStringLiteral("Prix accorde<br>")), !tag.isEmpty());
            QVERIFY(tooltip.contains(QStringLiteral("line-through"))); // the old price
        }
        QSignalSpy requested(&chip, &QueueDelayPriceChip::detailsRequested);
        QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
        // The spy was attached before the click, so it counts one request for an open chip and
        // none for a masked one.
        QCOMPARE(requested.count(), opens ? 1 : 0);
        }
        s.stop();
    }

    void theDetailsDialogsBody() {
        QueueDelayPriceDialogBody body(queueDelayPriceDetailsText(pricechip::snapshot(QStringLiteral("manual_discount"))));
        // Children are found by object name, so renaming them in the dialog breaks this test.
        auto *text = body.findChild<QLabel *>(QStringLiteral("kavelin.queueDelayPriceDetails.text"));
        QVERIFY(text);
        QVERIFY(text->text().contains(QStringLiteral("Prix accorde: Rabais manuel")));
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *close = body.findChild<QToolButton *>(QStringLiteral("kavelin.queueDelayPriceDetails.close"));
        QVERIFY(close);
        QCOMPARE(close->toolTip(), QStringLiteral("Fermer"));
        QSignalSpy closing(&body, &QueueDelayPriceDialogBody::closeRequested);
        close->click();
        body.findChild<QPushButton *>(QStringLiteral("kavelin.queueDelayPriceDetails.done"))->click();
        // The cross and the done button each emit closeRequested once, which makes two. The body
        // only asks to be closed.
        QCOMPARE(closing.count(), 2);
    }

    void rendersInEveryLook_data() {
        // The look travels as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    // Passes when the picture could be rendered and written; the pixels are not compared with a
    // reference, so the PNG files are there to be looked at.
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        auto *chips = new QHBoxLayout;
        chips->addWidget(new QueueDelayPriceChip(pricechip::snapshot(QStringLiteral("galbern_auto")), formatFcfa(891000)));
        // The label, 850 000, differs from the snapshot's 891 000, as with an amount typed by
        // hand.
        chips->addWidget(new QueueDelayPriceChip(pricechip::snapshot(QStringLiteral("manual_amount")), formatFcfa(850000)));
        chips->addStretch(1);
        layout->addLayout(chips);
        // The stretch of 1 gives the dialog body the height that the chips leave over.
        layout->addWidget(new QueueDelayPriceDialogBody(queueDelayPriceDetailsText(pricechip::snapshot(QStringLiteral("manual_amount")))), 1);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        // The name of the look is part of the file name, so the three rows do not overwrite each
        // other's picture.
        const QString path = dir + QStringLiteral("/queue-delay-price-chip-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
        QVERIFY(offscreen_render::renderToPng(column, QSize(560, 400), mode, path));
    }
};

KAVELIN_TEST(QueueDelayPriceChipTest)
#include "queue_delay_price_chip_test.moc"
