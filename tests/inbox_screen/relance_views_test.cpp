/*
 * Builds the badge, the pricing card and the flow row as real widgets and checks their sizes,
 * texts and colours without opening a visible window. Widgets are either laid out through a hidden
 * show and then measured, or painted into an image whose pixels are read. The text that a card
 * really shows is taken from its labels, found by object name, and set against the full text that
 * the card keeps. The last slot writes one picture per look.
 */
#include "support/test_registry.h"

#include "queue_delay/queue_delay_flow_row.h"
#include "queue_delay/queue_delay_pricing_card.h"
#include "queue_delay/relance_badge.h"
#include "queue_delay_values/relance_values.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "widgets/qz_icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::relance;
using namespace kavelin::theme;

namespace relanceviews {

// None of the statuses has this colour, so finding it in a result proves that the caller's
// fallback was used.
const QColor kSecondary = QColor::fromRgb(0x12, 0x34, 0x56);

// A faint colour read back from 8-bit pixels loses precision in its channels, not in its opacity.
bool near(const QColor &a, const QColor &b, int channels, int opacity = 3) {
    return std::abs(a.red() - b.red()) <= channels && std::abs(a.green() - b.green()) <= channels &&
           std::abs(a.blue() - b.blue()) <= channels && std::abs(a.alpha() - b.alpha()) <= opacity;
}

// The badge painted alone on a transparent image: what it paints, without any background.
QImage paintedAlone(QWidget *widget) {
    // No layout sizes the badge here, so it takes its own size hint first; the image is then made
    // to that size.
    widget->resize(widget->sizeHint());
    QImage image(widget->size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it has to be cleared before the opacity of what is
    // painted can be read from it.
    image.fill(Qt::transparent);
    // DrawChildren is passed without DrawWindowBackground, so the window's background is not
    // painted underneath. It would make every pixel opaque and hide the badge's own opacity.
    widget->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Lays `widget` out at `size` without showing a window.
void layOut(QWidget *widget, const QSize &size) {
    // This has to be set before show(). The widget then goes through a normal show and its layout
    // is worked out, but nothing appears on the screen. Handling the waiting events afterwards
    // lets the sizes settle before they are read.
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->resize(size);
    widget->show();
    QCoreApplication::processEvents();
}

// The name is the last part of the label's object name, such as "title" or "subtitle". It has to
// match a label inside the card, since findChild gives null when there is none.
QString shownText(const QWidget *card, const char *name) {
    return card->findChild<QLabel *>(QString::fromLatin1("kavelin.queueDelayPricingCard.") + QLatin1String(name))->text();
}

} // namespace relanceviews

// The status badge and the price preview's card: texts, colours and how they fit.
class RelanceViewsTest final : public QObject {
    Q_OBJECT
private slots:
    void aBadgePerStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("color");
        // "active" has a label of its own but no colour, so it takes the fallback. The last row
        // has neither: the status is shown as it was sent, in the fallback colour.
        QTest::newRow("active") << "active" << "Actif" << relanceviews::kSecondary;
        QTest::newRow("done") << "done" << "Terminé" << QColor::fromRgb(0x0F, 0x76, 0x6E);
        QTest::newRow("converted") << "converted" << "Converti" << QColor::fromRgb(0x1D, 0x4E, 0xD8);
        QTest::newRow("no interest") << "no_interest" << "Plus intéressé" << QColor::fromRgb(0x9A, 0x34, 0x12);
        QTest::newRow("deleted") << "deleted" << "Supprimé" << QColor::fromRgb(0x6B, 0x72, 0x80);
        QTest::newRow("hidden") << "hidden" << "Masqué" << QColor::fromRgb(0x6B, 0x72, 0x80);
        QTest::newRow("other text") << "en attente" << "en attente" << relanceviews::kSecondary;
    }
    void aBadgePerStatus() {
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(QColor, color);
        RelanceBadge badge(relanceStatusLabel(status), relanceStatusColor(status, relanceviews::kSecondary));
        QCOMPARE(badge.label(), label);
        QCOMPARE(badge.color(), color);
        QCOMPARE(badge.font().pointSizeF(), 12.0);
        QVERIFY(badge.font().bold());
        QCOMPARE(badge.backgroundColor().rgb(), color.rgb());
        // The fill and the border are the status colour with less opacity: 255 * 0.12 = 30.6
        // rounds to 31, and 255 * 0.22 = 56.1 rounds to 56.
        QCOMPARE(badge.backgroundColor().alpha(), qRound(255 * 0.12));
        QCOMPARE(badge.borderColor().rgb(), color.rgb());
        QCOMPARE(badge.borderColor().alpha(), qRound(255 * 0.22));
        // What is painted: the faded fill between the border and the text, and the text in full colour.
        const QImage image = relanceviews::paintedAlone(&badge);
        // Five pixels from the left, at mid-height, lies inside the border and before the text.
        // With an alpha of 31, one step of a premultiplied channel is worth about 255 / 31, or 8
        // levels, hence the tolerance of 10.
        QVERIFY2(relanceviews::near(image.pixelColor(5, image.height() / 2), badge.backgroundColor(), 10),
                 qPrintable(image.pixelColor(5, image.height() / 2).name(QColor::HexArgb)));
        // One pixel of the full colour is enough, as smoothed letter edges are blends. The scan
        // leaves out ten pixels on each side, and the faint fill cannot match either, because
        // opacity may differ by 3 at most.
        bool textInColour = false;
        for (int x = 10; x < image.width() - 10 && !textInColour; ++x)
            for (int y = 0; y < image.height() && !textInColour; ++y) textInColour = relanceviews::near(image.pixelColor(x, y), color, 8);
        QVERIFY(textInColour);
        // The whole text fits: the badge is as wide as its text and padding.
        QVERIFY(badge.sizeHint().width() > QFontMetrics(badge.font()).horizontalAdvance(label));
    }

    void aCardCutsItsTexts_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("titleCut");
        QTest::addColumn<int>("subtitleLines");
        QTest::addColumn<bool>("subtitleCut");
        QTest::newRow("short") << "Prix du produit" << "15 000 FCFA" << false << 1 << false;
        QTest::newRow("nothing chosen") << "Prix du produit" << "Choisissez un produit" << false << 1 << false;
        QTest::newRow("two lines") << "Remise" << "Pack Éclat du visage, formule de trois mois" << false << 2 << false;
        // Both texts are too long for the card: the title is cut, and the subtitle fills its two
        // lines and ends with an ellipsis.
        QTest::newRow("long title, long subtitle")
            << "Prix Galbern du pays de livraison choisi"
            << "Formation complète de coiffure et de tresses africaines, avec le kit de démarrage, les mèches et la garantie d'un an"
            << true << 2 << true;
        // Sixty letters without a blank offer no place to wrap, so the word itself has to be
        // broken over two lines and then cut.
        QTest::newRow("one long word") << "Prix" << QString(60, QLatin1Char('x')) << false << 2 << true;
    }
    void aCardCutsItsTexts() {
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(bool, titleCut);
        QFETCH(int, subtitleLines);
        QFETCH(bool, subtitleCut);
        QWidget host;
        // A null painter makes a card without an icon. The layout gives the card to the host as
        // its child, so it is deleted with the host at the end of the slot.
        auto *card = new QueueDelayPricingCard(nullptr, title, subtitle);
        (new QVBoxLayout(&host))->addWidget(card);
        relanceviews::layOut(&host, QSize(300, 120));
        // The host is 300 wide and would leave more room, but the card stops at its largest width.
        QCOMPARE(card->width(), 190);
        // The card keeps its full texts; only the labels hold the cut ones, which is why the two
        // are read separately.
        QCOMPARE(card->title(), title);
        QCOMPARE(card->subtitle(), subtitle);
        const QString shownTitle = relanceviews::shownText(card, "title");
        const QString shownSubtitle = relanceviews::shownText(card, "subtitle");
        // U+2026 is the single ellipsis character, so three typed dots would not count as a cut.
        QCOMPARE(shownTitle.endsWith(QChar(0x2026)), titleCut);
        if (!titleCut) QCOMPARE(shownTitle, title);
        // The subtitle label holds its line breaks as '\n', so splitting on them counts the lines.
        // Each break stands in the place of one blank, and joining the lines with blanks has to
        // give the whole subtitle back when nothing was cut.
        QCOMPARE(shownSubtitle.split(QLatin1Char('\n')).size(), subtitleLines);
        QCOMPARE(shownSubtitle.endsWith(QChar(0x2026)), subtitleCut);
        if (!subtitleCut) QCOMPARE(shownSubtitle.split(QLatin1Char('\n')).join(QLatin1Char(' ')), subtitle);
        // Whatever is shown fits the card.
        auto *titleLabel = card->findChild<QLabel *>(QStringLiteral("kavelin.queueDelayPricingCard.title"));
        QVERIFY(titleLabel->fontMetrics().horizontalAdvance(shownTitle) <= titleLabel->width());
        QVERIFY(titleLabel->font().bold());
    }

    // Side by side in a narrow row the cards keep their least width; in a wide one, their largest.
    void cardsSideBySide_data() {
        QTest::addColumn<int>("rowWidth");
        QTest::addColumn<int>("cardWidth");
        // Three cards of 150 need 450, far more than the 200 asked for, yet none becomes narrower.
        // At 900 each could have nearly 300, and stops at 190.
        QTest::newRow("narrow") << 200 << 150;
        QTest::newRow("wide") << 900 << 190;
    }
    void cardsSideBySide() {
        QFETCH(int, rowWidth);
        QFETCH(int, cardWidth);
        QWidget row;
        auto *line = new QHBoxLayout(&row);
        QList<QueueDelayPricingCard *> cards;
        for (int i = 0; i < 3; ++i) {
            cards << new QueueDelayPricingCard(nullptr, QStringLiteral("Prix"), QStringLiteral("15 000 FCFA"));
            line->addWidget(cards.last());
        }
        relanceviews::layOut(&row, QSize(rowWidth, 120));
        for (const auto *card : cards) QCOMPARE(card->width(), cardWidth);
    }

    // In a row that gives each card the width it asks for (the form's price preview), a card takes
    // what its texts need within its bounds: the plan's total is not cut while the row has room.
    void aCardInARowTakesTheRoomItsTextsNeed() {
        // Three texts cover the three cases: the plan needs a width between the bounds, the price
        // fits in the least width, and the long product name wants more than the largest and is
        // cut there.
        QWidget host;
        // The looks' text face, as in the form.
        host.setFont(kavelinTheme(KavelinThemeMode::dark).font(KavelinTextRole::bodyMedium));
        auto *flow = new QueueDelayFlowRow(8);
        (new QVBoxLayout(&host))->addWidget(flow);
        // The total is three times the instalment: 3 * 349900 = 1049700. The text goes through
        // formatFcfa so that its blanks, and so its width and line breaks, are those of real
        // amounts.
        const QString planText = formatFcfa(349900) + QStringLiteral(" • total ") + formatFcfa(1049700);
        auto *plan = new QueueDelayPricingCard(nullptr, QStringLiteral("3x"), planText);
        auto *price = new QueueDelayPricingCard(nullptr, QStringLiteral("Prix"), QStringLiteral("15 000 FCFA"));
        const QString lengthyText = QStringLiteral("Formation complète de coiffure et de tresses africaines, avec le kit de démarrage");
        auto *lengthy = new QueueDelayPricingCard(nullptr, QStringLiteral("Produit"), lengthyText);
        for (QueueDelayPricingCard *card : {plan, price, lengthy}) flow->add(card);
        relanceviews::layOut(&host, QSize(900, 200));
        const QString shown = relanceviews::shownText(plan, "subtitle");
        QVERIFY2(!shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QCOMPARE(shown.split(QLatin1Char('\n')).join(QLatin1Char(' ')), planText);
        // Being wider than the minimum shows that the card grew for its text, which the layout
        // would not do if it handed out the least width to each card.
        QVERIFY(plan->width() > QueueDelayPricingCard::kMinimumWidth);
        QVERIFY(plan->width() <= QueueDelayPricingCard::kMaximumWidth);
        QCOMPARE(price->width(), QueueDelayPricingCard::kMinimumWidth);
        QCOMPARE(lengthy->width(), QueueDelayPricingCard::kMaximumWidth);
        QVERIFY(relanceviews::shownText(lengthy, "subtitle").endsWith(QChar(0x2026)));
    }

    // Items of one line of a flow row share its middle (the form's flat "Annuler" beside its two
    // taller buttons sat on their top); the next line starts below the tallest.
    void aFlowRowCentresEachLine() {
        QWidget host;
        auto *flow = new QueueDelayFlowRow(10);
        (new QVBoxLayout(&host))->addWidget(flow);
        QList<QWidget *> items;
        // In a row 360 wide, three items of 100 with two gaps of 10 take 320. The fourth would
        // need 430 and goes to the next line.
        for (const int height : {28, 40, 40, 20}) {
            auto *item = new QWidget;
            item->setFixedSize(100, height);
            items << item;
            flow->add(item);
        }
        relanceviews::layOut(&host, QSize(360, 200));
        // The item of height 28 is moved down by (40 - 28) / 2 = 6, so its middle falls on that of
        // its two neighbours of height 40.
        for (int i = 1; i < 3; ++i) QCOMPARE(items[i]->geometry().center().y(), items[0]->geometry().center().y());
        QCOMPARE(items[1]->y(), 0);
        // The second line starts below the tallest item of the first, plus the gap given to the
        // constructor, which therefore serves between lines as well as between items.
        QCOMPARE(items[3]->y(), 40 + 10);
    }

    // The icon takes the primary colour of the look in force.
    void theIconInThePrimaryColour_data() {
        // The look travels as an int and is cast back in the slot, so the enum itself need not be
        // a type that test columns can hold.
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    void theIconInThePrimaryColour() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // The painter given to the card holds a copy of this shared pointer, so the colour
        // outlives whichever of the two goes first, the card or this slot.
        auto painted = std::make_shared<QColor>();
        // The painter draws nothing and just notes the colour it is handed.
        auto *card = new QueueDelayPricingCard([painted](QPainter &, const QRectF &, const QColor &color) { *painted = color; },
                                               QStringLiteral("Prix du produit"), QStringLiteral("15 000 FCFA"));
        QColor primary;
        offscreen_render::render(card, QSize(240, 100), mode, 1.0, [&](QWidget *window) {
            // The colour is read from the theme of the very window being rendered, while it
            // exists, so the comparison is with the look really applied.
            primary = kavelinThemeOf(window).scheme.primary;
        });
        // Two default QColor values are equal, so without this check the comparison below would
        // also pass if neither colour had been set.
        QVERIFY(primary.isValid());
        QCOMPARE(*painted, primary);
    }

    // Uses the same three rows, so a look added there is rendered here too.
    void rendersInEveryLook_data() { theIconInThePrimaryColour_data(); }
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *badges = new QHBoxLayout;
        for (const char *status : {"active", "done", "converted", "no_interest", "deleted"})
            badges->addWidget(new RelanceBadge(relanceStatusLabel(QString::fromLatin1(status)),
                                               relanceStatusColor(QString::fromLatin1(status), kavelinTheme(mode).scheme.secondary)));
        badges->addStretch();
        column->addLayout(badges);
        auto *amber = new QHBoxLayout;
        amber->addWidget(new RelanceBadge(QStringLiteral("Sauvegarde autorisée sans snapshot Galbern"), QColor::fromRgb(0xD9, 0x77, 0x06)));
        amber->addStretch();
        column->addLayout(amber);
        auto *cards = new QHBoxLayout;
        // The cards show a long subtitle, a long title and a lone dash side by side, so that cut
        // texts and short ones can be compared in the picture.
        cards->addWidget(new QueueDelayPricingCard(kavelin::widgets::qz_icons::paintPerson, QStringLiteral("Prix du produit"),
                                                   QStringLiteral("Pack Éclat du visage, formule de trois mois avec le kit")));
        cards->addWidget(new QueueDelayPricingCard(kavelin::widgets::qz_icons::paintCloud, QStringLiteral("Prix Galbern du pays de livraison"),
                                                   QStringLiteral("120 000 FCFA")));
        cards->addWidget(new QueueDelayPricingCard(kavelin::widgets::qz_icons::paintSun, QStringLiteral("Remise"), QStringLiteral("—")));
        cards->addStretch();
        column->addLayout(cards);
        column->addStretch();
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        // mkpath creates missing parent folders too and succeeds when the folder already exists,
        // so repeated runs work.
        QDir().mkpath(dir);
        // The look's name is part of the file name, so that the rows do not overwrite each other's
        // picture.
        const QString path = dir + QStringLiteral("/relance-views-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
        // The test passes once the picture is written. Its pixels are compared with nothing, so
        // how it looks is left to the eye.
        QVERIFY(offscreen_render::renderToPng(page, QSize(640, 220), mode, path));
    }
};

KAVELIN_TEST(RelanceViewsTest)
#include "relance_views_test.moc"
