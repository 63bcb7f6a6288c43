/*
 * Drives the country and source drop-downs, the shop's product picker and the frosted glass behind
 * them as real widgets in a shown window. Most cases follow one path: Window holds the control,
 * setSelection sets its state, click opens the popup, and choose stands for a tap whose answer a
 * callback stores in a local list. Popup rows are read back through keysOf and markedRow. The last
 * test writes pictures to disk and checks that they could be made, not what they look like.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "queue_delay/queue_delay_glass_dropdown.h"
#include "queue_delay/queue_delay_glass_frame.h"
#include "queue_delay/queue_delay_product_search_dialog.h"
#include "queue_delay/queue_delay_sales_product_picker.h"
#include "queue_delay/queue_delay_selectors.h"
#include "queue_delay/queue_delay_source_marks.h"
#include "queue_delay_values/relance_values.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::relance;
using namespace kavelin::theme;

namespace qdselectors {

// The currency is XAF for each option built here, so another currency in a result shows that the
// option was added by the code under test.
RelanceCountryOption country(const QString &iso2, const QString &name) {
    RelanceCountryOption option;
    option.iso2 = iso2;
    option.name = name;
    option.currency = QStringLiteral("XAF");
    return option;
}

QList<RelanceCountryOption> westAndCentral() {
    return {country(QStringLiteral("CM"), QStringLiteral("Cameroun")), country(QStringLiteral("CI"), QStringLiteral("Côte d’Ivoire")),
            country(QStringLiteral("SN"), QStringLiteral("Sénégal"))};
}

// Sixty options: a list taller than any popup the screen leaves room for.
QList<RelanceCountryOption> many() {
    QList<RelanceCountryOption> options;
    // The codes count up in two letters: 0 gives AA, 1 gives AB, 27 gives BB and 59 gives CH. They
    // are distinct, and CM would be number 64, so it is not among them.
    for (int i = 0; i < 60; ++i)
        options << country(QString(QChar('A' + i / 26)) + QChar('A' + i % 26), QStringLiteral("Pays %1").arg(i));
    return options;
}

// The shop, source, currency and price are the same for each product; cases tell products apart by
// id and name.
QueueDelaySalesProduct product(const QString &id, const QString &name, const QString &description = {}) {
    return QueueDelaySalesProduct{Json{{"catalog_item_id", id}, {"store_id", "s1"}, {"source", "kavelin"}, {"name", name},
                                       {"description", description}, {"currency_code", "XAF"}, {"sale_price_minor", 15000},
                                       {"minor_scale", 0}}};
}

// Thin black and white stripes on the left half, black on the right: blurred, the stripes read
// as a middle grey.
class Stripes final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        // A black stripe of 2 px starts at every fourth pixel, leaving 2 px of white. Two points 2
        // px apart therefore have opposite colours unless something blurs them, and the average is
        // a middle grey.
        for (int x = 0; x < width() / 2; x += 4) p.fillRect(QRect(x, 0, 2, height()), Qt::black);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::black);
    }
};

// A page of the form's words for the surfaces to open over in the renders.
QWidget *formPage(QueueDelayCountrySelector **selector = nullptr) {
    // The page has no parent and goes to the caller. The selector handed out through the pointer
    // belongs to the page and lives no longer than it does.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 20);
    auto *country = new QueueDelayCountrySelector([](QString) {});
    country->setSelection(QStringLiteral("CM"), westAndCentral());
    column->addWidget(country);
    for (const QString &line : {QStringLiteral("Nom complet : Jean Mbarga"), QStringLiteral("Téléphone : +237 670 00 00 01"),
                                QStringLiteral("Produit : Coffret Éclat • 15 000 FCFA"), QStringLiteral("Échéance : demain à 09:00"),
                                QStringLiteral("Commentaires clients"), QStringLiteral("Prix manuel : 25 000 FCFA")}) {
        auto *label = new QLabel(line);
        QFont font = label->font();
        font.setPointSize(15);
        font.setBold(true);
        label->setFont(font);
        column->addWidget(label);
    }
    column->addStretch();
    if (selector) *selector = country;
    return page;
}

// A shown window in the light look holding the control under test.
struct Window {
    QWidget window;
    KavelinThemeController themes;
    Window() {
        // The theme is installed before the window is shown and before a control is put in it.
        KavelinThemeScope::install(&window, &themes);
        window.resize(900, 700);
        window.show();
    }
    template <typename T> T *hold(T *widget, int width = 280) {
        // The parent comes first, so that a font inherited from the window already counts in the
        // size hint read on the next line.
        widget->setParent(&window);
        widget->setGeometry(20, 20, width, widget->sizeHint().height());
        // A widget added to a window that is already visible stays hidden until it is shown
        // itself.
        widget->show();
        return widget;
    }
};

// Gives the keys from top to bottom, so comparing the list checks the order of the rows as well as
// their number.
QStringList keysOf(const QueueDelayGlassPopup *popup) {
    QStringList keys;
    for (int i = 0; i < popup->rowCount(); ++i) keys << popup->rowKey(i);
    return keys;
}

// Gives the first marked row, or -1 when there is none. A second marked row further down would go
// unnoticed.
int markedRow(const QueueDelayGlassPopup *popup) {
    for (int i = 0; i < popup->rowCount(); ++i)
        if (popup->rowSelected(i)) return i;
    return -1;
}

} // namespace qdselectors

class QueueDelaySelectorsTest final : public QObject {
    Q_OBJECT
private slots:
    // The closed field shows the option of the chosen code (any case) under its own code, or the
    // code with the name known for it; only a listed code marks a popup row.
    void theCountryShown_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("closed");
        QTest::addColumn<int>("marked");
        QTest::newRow("listed") << "CI" << QStringLiteral("Côte d’Ivoire (CI)") << 1;
        QTest::newRow("lower case") << "cm" << QStringLiteral("Cameroun (CM)") << 0;
        // A code outside the list still fills the closed field, but with no row of its own the
        // mark must be absent, hence -1.
        QTest::newRow("not listed") << "ZZ" << relanceCountryNameForIso2(QStringLiteral("ZZ")) + QStringLiteral(" (ZZ)") << -1;
        QTest::newRow("known but not listed") << "ga" << relanceCountryNameForIso2(QStringLiteral("GA")) + QStringLiteral(" (GA)") << -1;
    }
    void theCountryShown() {
        QFETCH(QString, code);
        QFETCH(QString, closed);
        QFETCH(int, marked);
        qdselectors::Window w;
        auto *selector = w.hold(new QueueDelayCountrySelector({}));
        // The popup is opened after the selection is set, so its rows and its mark come from these
        // options.
        selector->setSelection(code, qdselectors::westAndCentral());
        QCOMPARE(selector->current().text, closed);
        QCOMPARE(selector->toolTip(), QStringLiteral("Choisir un pays"));
        selector->click();
        QVERIFY(selector->popup());
        QCOMPARE(qdselectors::keysOf(selector->popup()),
                 (QStringList{"queue_delay_country_cm", "queue_delay_country_ci", "queue_delay_country_sn"}));
        QCOMPARE(qdselectors::markedRow(selector->popup()), marked);
        // The entry at index 0 is Cameroun whatever code is chosen: the selection does not reorder
        // the list.
        QCOMPARE(selector->entries()[0].text, QStringLiteral("Cameroun (CM)"));
    }

    // The form offers the loaded countries, else the built-in ones, and a chosen code missing
    // from them at the end with its name and the current price's currency.
    void theFormsCountryOptions_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("lastCurrency");
        QTest::newRow("listed, any case") << true << "sn" << QStringList{"CM", "CI", "SN"} << "XAF";
        // EUR is the currency passed in as the current price's, while the loaded options carry
        // XAF, so the last option shows whether it was appended.
        QTest::newRow("missing: appended") << true << "ga" << QStringList{"CM", "CI", "SN", "GA"} << "EUR";
        // The empty list of codes is a placeholder: the test fills it from the built-in countries
        // when nothing is loaded.
        QTest::newRow("nothing loaded: built-in") << false << "CM" << QStringList{} << "";
        QTest::newRow("missing from the built-in") << false << "zz" << QStringList{} << "EUR";
    }
    void theFormsCountryOptions() {
        QFETCH(bool, loaded);
        QFETCH(QString, code);
        QFETCH(QStringList, codes);
        QFETCH(QString, lastCurrency);
        const QList<RelanceCountryOption> offered = queueDelayCountryOptions(loaded ? qdselectors::westAndCentral() : QList<RelanceCountryOption>(),
                                                                             code, QStringLiteral("Choisi"), QStringLiteral("EUR"));
        QStringList shown;
        for (const RelanceCountryOption &option : offered) shown << option.iso2;
        // The expected codes are worked out from the built-in list itself, so that adding a
        // country there does not break this test. The chosen code is expected after them, in upper
        // case, if the list lacks it.
        if (!loaded) {
            QStringList builtIn;
            for (const RelanceCountryOption &option : relanceBuiltInCountries()) builtIn << option.iso2;
            codes = builtIn;
            if (!builtIn.contains(code.toUpper())) codes << code.toUpper();
        }
        QCOMPARE(shown, codes);
        if (!lastCurrency.isEmpty()) QCOMPARE(offered.last().currency.value_or(QString()), lastCurrency);
        // The name "Choisi" is checked just when an option was added, which the size tells. For
        // "sn" the last code matches too, but the list still has 3 options, so its own name stays.
        if (!codes.isEmpty() && offered.last().iso2 == code.toUpper() && offered.size() > (loaded ? 3 : relanceBuiltInCountries().size()))
            QCOMPARE(offered.last().name, QStringLiteral("Choisi"));
    }

    // A tapped row closes the popup and gives its upper-case code, the chosen one again too;
    // Escape closes it choosing nothing. The popup is 240..300 px wide, and a long list
    // scrolls inside it.
    void thePopupChoosesByTapOnly_data() {
        QTest::addColumn<int>("fieldWidth");
        QTest::addColumn<int>("popupWidth");
        // The popup takes the width of the field within its limits: 120 is raised to 240, 270 is
        // kept and 520 is cut to 300.
        QTest::newRow("narrow field") << 120 << 240;
        QTest::newRow("middle") << 270 << 270;
        QTest::newRow("wide field") << 520 << 300;
    }
    void thePopupChoosesByTapOnly() {
        QFETCH(int, fieldWidth);
        QFETCH(int, popupWidth);
        qdselectors::Window w;
        QStringList chosen;
        auto *selector = w.hold(new QueueDelayCountrySelector([&chosen](QString code) { chosen << code; }), fieldWidth);
        // The code is set in lower case, yet choosing row 0 below must answer "CM".
        selector->setSelection(QStringLiteral("cm"), qdselectors::westAndCentral());
        selector->click();
        QCOMPARE(selector->popup()->width(), popupWidth);
        // The popup is a separate window, so its place is compared in screen coordinates: the left
        // edge of the field, and kOffset below its bottom.
        QCOMPARE(selector->popup()->pos(), selector->mapToGlobal(QPoint(0, selector->height() + QueueDelayGlassDropdown::kOffset)));
        selector->popup()->choose(0);
        // A choice closes the popup at once, so the selector must be clicked again before the next
        // one.
        QVERIFY(!selector->popup());
        selector->click();
        selector->popup()->choose(2);
        QCOMPARE(chosen, (QStringList{"CM", "SN"}));
        selector->click();
        // Escape closes the popup and may end its life. A QPointer turns null in that case, where
        // a plain pointer would be left dangling.
        QPointer<QueueDelayGlassPopup> popup = selector->popup();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The key goes straight to the popup, without relying on keyboard focus, and sendEvent
        // returns after it has been handled, so the next line needs no wait.
        QCoreApplication::sendEvent(popup.data(), &escape);
        QVERIFY(!selector->popup());
        // Still the two earlier answers: closing with Escape must not report a choice.
        QCOMPARE(chosen.size(), 2);

        selector->setSelection(QStringLiteral("AB"), qdselectors::many());
        selector->click();
        QueueDelayGlassPopup *tall = selector->popup();
        QCOMPARE(tall->rowCount(), 60);
        const QScreen *screen = selector->screen();
        QVERIFY(tall->geometry().bottom() <= screen->availableGeometry().bottom());
        // A maximum above 0 means that the 60 rows do not fit the view and the list can scroll,
        // while the popup itself stays on the screen.
        QVERIFY(tall->list()->verticalScrollBar()->maximum() > 0);
        tall->close();
    }

    // The nine sources in their fixed order whatever the chosen one; the web visitor's row reads
    // "Site web"; the chosen one is marked in its own colour; a choice gives the source.
    void theSourceSelector_data() {
        // The sources are passed as plain integers and cast back in the test. The second column is
        // a row index in the popup, not a source value.
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("chosen");
        QTest::newRow("other, choose the web") << int(QueueDelayLeadSource::other) << 7;
        // Row 1 is whatsapp, the source already selected: choosing it again must still give an
        // answer.
        QTest::newRow("whatsapp, choose it again") << int(QueueDelayLeadSource::whatsApp) << 1;
        QTest::newRow("kavelin, choose shopify") << int(QueueDelayLeadSource::kavelin) << 4;
    }
    void theSourceSelector() {
        QFETCH(int, selected);
        QFETCH(int, chosen);
        qdselectors::Window w;
        QList<QueueDelayLeadSource> answers;
        auto *selector = w.hold(new QueueDelaySourceSelector([&answers](QueueDelayLeadSource source) { answers << source; }));
        selector->setSelection(QueueDelayLeadSource(selected));
        QCOMPARE(selector->current().text, queueDelayLeadSourceLabel(QueueDelayLeadSource(selected)));
        QCOMPARE(selector->toolTip(), QStringLiteral("Choisir la source du client"));
        selector->click();
        QueueDelayGlassPopup *popup = selector->popup();
        QCOMPARE(qdselectors::keysOf(popup),
                 (QStringList{"queue_delay_source_kavelin", "queue_delay_source_whatsapp", "queue_delay_source_facebook",
                              "queue_delay_source_youtube", "queue_delay_source_shopify", "queue_delay_source_youcan",
                              "queue_delay_source_wordpress", "queue_delay_source_webvisitor", "queue_delay_source_other"}));
        QCOMPARE(selector->entries()[7].text, QStringLiteral("Site web"));
        // This check has to come before the next one. QCOMPARE leaves the test when it fails, so
        // the next line does not use -1 as an index when no row is marked.
        QCOMPARE(qdselectors::markedRow(popup), int(queueDelayLeadSources().indexOf(QueueDelayLeadSource(selected))));
        QCOMPARE(selector->entries()[qdselectors::markedRow(popup)].checkColor,
                 queueDelayLeadSourceColor(QueueDelayLeadSource(selected)));
        popup->choose(chosen);
        // The list must hold exactly one answer, so a choice reported twice would fail as well.
        QCOMPARE(answers, QList<QueueDelayLeadSource>{queueDelayLeadSources()[chosen]});
    }

    // The shop's products follow the filter at each keystroke (a trimmed, case-blind
    // containment), in the catalog's order; none listed says so; a tapped row is the answer.
    void theProductPickerFilters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("nothing typed") << "" << QStringList{"Gift box", "Pack Éclat", "Boxe junior"};
        // "Gift box" and "Boxe junior" both contain "box" once case is ignored, and the product
        // between them drops out without changing their order.
        QTest::newRow("upper case") << "BOX" << QStringList{"Gift box", "Boxe junior"};
        QTest::newRow("spaces around") << "  PACK " << QStringList{"Pack Éclat"};
        QTest::newRow("no match") << "zzz" << QStringList{};
    }
    void theProductPickerFilters() {
        QFETCH(QString, typed);
        QFETCH(QStringList, listed);
        qdselectors::Window w;
        // The second product has a description, but no case types a word from it: what is checked
        // is the search by name.
        auto *picker = w.hold(new QueueDelaySalesProductPicker({qdselectors::product(QStringLiteral("i1"), QStringLiteral("Gift box")),
                                                                qdselectors::product(QStringLiteral("i2"), QStringLiteral("Pack Éclat"), QStringLiteral("Trois soins")),
                                                                qdselectors::product(QStringLiteral("i3"), QStringLiteral("Boxe junior"))}),
                              560);
        QList<QString> picked;
        connect(picker, &QueueDelaySalesProductPicker::picked, this, [&picked](const QueueDelaySalesProduct &p) { picked << p.id(); });
        // Typed as separate key presses through the real field, so the list is filtered by the
        // signals of the field and not by a direct call.
        QTest::keyClicks(picker->filterField(), typed);
        QStringList names;
        for (const QueueDelaySalesProduct &p : picker->listed()) names << p.name();
        QCOMPARE(names, listed);
        auto *empty = picker->findChild<QLabel *>(QStringLiteral("kavelin.queueDelaySalesProductPicker.empty"));
        // Asks whether the label would show if the picker did, which does not depend on the state
        // of the windows above it.
        QCOMPARE(empty->isVisibleTo(picker), listed.isEmpty());
        QCOMPARE(picker->findChild<QListView *>()->model()->rowCount(), listed.size());
        if (listed.isEmpty()) return;
        // The index counts the filtered rows, not the catalog. After "BOX" the last index is 1 and
        // must give i3, although i2 stands at 1 in the catalog.
        picker->pick(int(listed.size()) - 1);
        QCOMPARE(picked, QList<QString>{picker->listed().last().id()});
    }

    // The drop-down's popup (a window of its own) and the two product dialogs frost what lies
    // behind them: their picture of it is blurred, the stripes below read as one grey.
    void theFrostedSurfacesBlurWhatLiesBehind_data() {
        QTest::addColumn<QString>("surface");
        QTest::newRow("country popup") << "popup";
        QTest::newRow("shop's product picker") << "picker";
        QTest::newRow("product search") << "search";
    }
    void theFrostedSurfacesBlurWhatLiesBehind() {
        QFETCH(QString, surface);
        qdselectors::Window w;
        auto *page = new qdselectors::Stripes(&w.window);
        // The page fills the window of 900 by 700, so the stripes cover x from 0 to 449. The
        // surfaces opened below end at 420 or before, and so lie over stripes alone.
        page->setGeometry(w.window.rect());
        page->show();
        QueueDelayGlassFrame *frame = nullptr;
        if (surface == QLatin1String("popup")) {
            auto *selector = w.hold(new QueueDelayCountrySelector([](QString) {}), 300);
            selector->setSelection(QStringLiteral("CM"), qdselectors::many());
            selector->openPopup();
            QVERIFY(selector->popup());
            frame = selector->popup()->frame();
        } else {
            QWidget *dialog = nullptr;
            if (surface == QLatin1String("picker")) {
                auto *picker = new QueueDelaySalesProductPicker({qdselectors::product(QStringLiteral("i1"), QStringLiteral("Gift box"))});
                frame = picker->frame();
                dialog = picker;
            } else {
                // Answers with an empty page, so no server is needed. The lambda captures nothing:
                // a coroutine may still run after its lambda is gone, and captured values would be
                // gone with it.
                QueueDelayProductSearch search = [](QString, std::optional<QueueDelayProductOption>) -> Task<QueueDelayProductSearchPage> {
                    co_return QueueDelayProductSearchPage{};
                };
                auto *searchDialog = new QueueDelayProductSearchDialog(search, QString(), nullptr);
                frame = searchDialog->frame();
                dialog = searchDialog;
            }
            // Stacked over the page as an overlay is, over the stripes only.
            dialog->setParent(&w.window);
            dialog->setGeometry(20, 20, 400, 300);
            // Must follow setParent, which hides a widget even if it was visible before.
            dialog->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // The picture is not there as soon as the surface is shown. This macro keeps the event
        // loop running and tries again until the picture arrives or the time is up.
        QTRY_VERIFY(!frame->backdrop().isNull());
        const QImage picture = frame->backdrop();
        // The picture is stored in device pixels: at a ratio of 2, a frame of 400 by 300 needs 800
        // by 600.
        QCOMPARE(picture.size(), frame->size() * picture.devicePixelRatio());
        const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        // Unblurred stripes would give a lightness of 0 or 255 here. The wide range leaves room
        // for the tint of the glass over the grey.
        QVERIFY2(centre.lightness() > 60 && centre.lightness() < 200, qPrintable(QString::number(centre.lightness())));
        const int left = picture.pixelColor(picture.width() / 2, picture.height() / 2).lightness();
        const int next = picture.pixelColor(picture.width() / 2 + 2, picture.height() / 2).lightness();
        // A middle grey could also come from one lucky pixel. At a ratio of 1, points 2 px apart
        // lie on stripes of opposite colour, so nearly equal values show that the stripes have
        // merged.
        QVERIFY2(std::abs(left - next) < 16, qPrintable(QStringLiteral("%1 / %2").arg(left).arg(next)));
    }

    // The country and source popups and the shop's product picker, in every look, alone and
    // opened over the form's words.
    void rendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // The pictures go to a folder beside the one that holds the test program, whatever the
        // current directory is.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        // The name of the look is part of the file name, so the three rows do not overwrite each
        // other's pictures.
        const auto path = [&](const QString &scene) {
            return dir + QStringLiteral("/queue-delay-") + scene + QLatin1Char('-') + kavelinThemeModeName(mode) + QStringLiteral(".png");
        };
        QList<RelanceCountryOption> countries = relanceBuiltInCountries();
        // The name means "no flag": this entry shows how a country without one is drawn among the
        // others.
        countries << qdselectors::country(QStringLiteral("ZZ"), QStringLiteral("Sans drapeau"));
        QVERIFY(offscreen_render::renderToPng(new QueueDelayGlassPopup(queueDelayCountryEntries(countries, QStringLiteral("cm")), 300, 520),
                                              QSize(340, 560), mode, path(QStringLiteral("country-popup"))));
        QVERIFY(offscreen_render::renderToPng(new QueueDelayGlassPopup(queueDelaySourceEntries(QueueDelayLeadSource::whatsApp), 320, 520),
                                              QSize(360, 480), mode, path(QStringLiteral("source-popup"))));
        QVERIFY(offscreen_render::renderToPng(
            new QueueDelaySalesProductPicker({qdselectors::product(QStringLiteral("i1"), QStringLiteral("Gift box")),
                                              qdselectors::product(QStringLiteral("i2"), QStringLiteral("Pack Éclat"), QStringLiteral("Trois soins du visage"))}),
            QSize(600, 420), mode, path(QStringLiteral("sales-product-picker"))));
        // The popup is a window of its own: drawn where it opened over the page's picture.
        QueueDelayCountrySelector *selector = nullptr;
        QImage popupPicture;
        QPoint popupAt;
        // The selector is captured by reference because formPage sets it while the arguments of
        // this call are being built. The callback runs later and then finds the real pointer.
        QImage page = offscreen_render::render(qdselectors::formPage(&selector), QSize(420, 420), mode, 1.0, [&](QWidget *window) {
            selector->setSelection(QStringLiteral("CM"), relanceBuiltInCountries());
            selector->openPopup();
            QueueDelayGlassPopup *popup = selector->popup();
            // A check macro in here would leave the callback alone and not the test. The picture
            // stays null instead, and the check after the render fails.
            if (!popup) return;
            // The backdrop is taken again now that the page is drawn, and pending events are
            // handled before the popup is grabbed.
            popup->frame()->refreshBackdrop();
            QCoreApplication::processEvents();
            popupPicture = popup->grab().toImage();
            // Turns the screen position of the popup into a position in the page. The page is
            // rendered at a ratio of 1.0, so this is also its place in the image.
            popupAt = window->mapFromGlobal(popup->pos());
            popup->close();
        });
        QVERIFY(!popupPicture.isNull());
        // The painter is a temporary and ends with this statement, so painting is finished before
        // the image is saved.
        QPainter(&page).drawImage(popupAt, popupPicture);
        QVERIFY(page.save(path(QStringLiteral("country-popup-over-form"))));
        QVERIFY(offscreen_render::renderToPng(qdselectors::formPage(), QSize(620, 440), mode, path(QStringLiteral("sales-product-picker-over-form")),
                                              [](QWidget *window) {
                                                  // Unlike the popup, the picker is a child of the
                                                  // page's window, so it is drawn in the same render
                                                  // and needs no pasting.
                                                  auto *picker = new QueueDelaySalesProductPicker(
                                                      {qdselectors::product(QStringLiteral("i1"), QStringLiteral("Gift box")),
                                                       qdselectors::product(QStringLiteral("i2"), QStringLiteral("Pack Éclat"), QStringLiteral("Trois soins du visage"))},
                                                      window);
                                                  picker->setGeometry(40, 60, 560, 340);
                                                  picker->show();
                                                  QCoreApplication::processEvents();
                                                  // Comes after the picker is placed and shown, since
                                                  // the part of the page behind it depends on its
                                                  // geometry.
                                                  picker->frame()->refreshBackdrop();
                                              }));
    }
};

KAVELIN_TEST(QueueDelaySelectorsTest)
#include "queue_delay_selectors_test.moc"
