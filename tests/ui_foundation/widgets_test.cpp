/*
 * Checks the values that widgets and their helpers settle on: avatar colours and initials, flag
 * and storage addresses, image sources, and button and popup colours under a theme. Most tests
 * build an object or call a function and read the outcome, with no window shown. The theme tests
 * install a scope that ties a controller to a root widget, then read colours through that root or
 * a child of it.
 */
#include "support/test_registry.h"

#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/app_asset_storage.h"
#include "app_widgets/app_avatar.h"
#include "app_widgets/avatar_color.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QTest>
#include <stdexcept>

using namespace kavelin::theme;
using namespace kavelin::widgets;

class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void avatarColourOfAName() {
        QCOMPARE(avatarColorFor(QStringLiteral("Alpha Bravo")), QColor::fromRgb(0x57D2D4));
        // A name of spaces only gets this fixed colour.
        QCOMPARE(avatarColorFor(QStringLiteral("   ")), QColor::fromRgb(0x607D8B));
    }

    void avatarOfAnEmptyNameIsQz() {
        AppAvatar avatar(20, QStringLiteral("   "));
        QCOMPARE(avatar.avatar()->shownInitials(), QStringLiteral("QZ"));
        QCOMPARE(avatar.colorKey(), QStringLiteral("QZ"));
        // The title "Mme" is dropped before the initials and the colour key are taken, so the same
        // person keeps one colour with or without it. The size passed is half the side: 20 makes a
        // 40 by 40 avatar.
        AppAvatar named(20, QStringLiteral("Mme Alpha Bravo"));
        QCOMPARE(named.avatar()->shownInitials(), QStringLiteral("AB"));
        QCOMPARE(named.colorKey(), QStringLiteral("Alpha Bravo"));
        QCOMPARE(named.avatar()->size(), QSize(40, 40));
    }

    void flagsOfCodes() {
        // Only two-letter codes give a flag address; three letters give none. Surrounding spaces
        // are trimmed, the code is kept in capitals and the file name uses small letters.
        AppFlag three(QStringLiteral("fra"));
        QVERIFY(!three.imageUrl());
        AppFlag french(QStringLiteral(" fr "));
        QCOMPARE(french.code(), QStringLiteral("FR"));
        QVERIFY(french.imageUrl()->endsWith(QStringLiteral("/flags/fr.png")));
    }

    void storageLinks_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        const QString api = QStringLiteral("https://api.example.test");
        // Scheme, host and port are replaced by those of the API address, while path, query and
        // fragment are carried over unchanged.
        QTest::newRow("object path moves") << "http://old.host:8000/storage/v1/object/sign/a/b.png?token=t#f"
                                           << "https://api.example.test/storage/v1/object/sign/a/b.png?token=t#f";
        QTest::newRow("render path moves") << "https://x.test/storage/v1/render/image/public/a.png"
                                           << "https://api.example.test/storage/v1/render/image/public/a.png";
        // Only full web addresses with a storage path are moved; a relative path or another site's
        // address comes back as it was given.
        QTest::newRow("relative path stays") << "storage/v1/object/a.png" << "storage/v1/object/a.png";
        QTest::newRow("other web address stays") << "https://cdn.test/img.png" << "https://cdn.test/img.png";
        QTest::newRow("trimmed empty") << "   " << "";
    }

    void storageLinks() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(AppAssetStorage::normalizeSupabaseStorageUrl(input, QStringLiteral("https://api.example.test")), output);
    }

    void flagAddresses() {
        const QString api = QStringLiteral("https://api.example.test");
        QCOMPARE(AppAssetStorage::flagUrlForIso(" FR ", api),
                 std::optional<QString>("https://api.example.test/storage/v1/object/public/norvane-public-assets/flags/fr.png"));
        QVERIFY(!AppAssetStorage::flagUrlForIso("fra", api));
    }

    void imageSources() {
        // "QUJD" is base64 for "ABC". The cases below separate two failures: a data address
        // without a comma yields no bytes, whereas a payload that is not base64 throws.
        QCOMPARE(imageProviderFromPathOrUrl("data:image/png;base64,QUJD").bytes, QByteArray("ABC"));
        QVERIFY(imageProviderFromPathOrUrl("data:image/png;base64").bytes.isEmpty());
        QCOMPARE(imageProviderFromPathOrUrl(" https://a.test/x.png ").kind, ImageSource::Kind::web);
        QVERIFY(imageProviderFromPathOrUrl("file.png").bytes.isEmpty());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, imageProviderFromPathOrUrl("data:image/png;base64,@@@"));
    }

    void disabledGlassButtonKeepsItsSizeWithLighterColours() {
        QWidget root;
        KavelinThemeController controller;
        KavelinThemeScope::install(&root, &controller);
        auto *button = new QzGlassButton(QStringLiteral("Envoyer"), QzGlassButtonTone::surface, &root);
        const QSize enabledSize = button->sizeHint();
        // Colours and size are read before disabling, since the button resolves them from its
        // current state.
        const auto enabled = button->resolvedColors();
        button->setEnabled(false);
        const auto disabled = button->resolvedColors();
        QCOMPARE(button->sizeHint(), enabledSize);
        QCOMPARE(enabled.fill.alphaF(), 0.75f);
        // 0.3375 is 0.75 × 0.45, so the disabled fill keeps 45 percent of the enabled one's
        // opacity.
        QVERIFY(qAbs(disabled.fill.alphaF() - 0.3375f) < 0.01f);
        QVERIFY(disabled.border.alphaF() < enabled.border.alphaF());
    }

    void popupSurfaceColours() {
        QWidget root;
        KavelinThemeController controller;
        KavelinThemeScope::install(&root, &controller);
        // The dark look's surface and scaffold are near black, not pure black.
        QCOMPARE(QzPopupSurface::resolveSurfaceColor(&root).rgb(), QColor::fromRgb(0x252A30).rgb());
        auto *child = new QWidget(&root);
        KavelinTheme black = kavelinTheme(KavelinThemeMode::dark);
        // A scaffold of pure black selects another, darker surface with 0.88 opacity. The theme is
        // set on the child alone, so it overrides the scope there and leaves the root's colours as
        // they were.
        black.scaffold = Qt::black;
        local_theme::set(child, black);
        // rgb() leaves the alpha out, which is why opacity has its own check.
        QCOMPARE(QzPopupSurface::resolveSurfaceColor(child).rgb(), QColor::fromRgb(0x07080A).rgb());
        QVERIFY(qAbs(QzPopupSurface::resolveSurfaceColor(child).alphaF() - 0.88f) < 0.01f);
        // The root follows the controller's mode at the next call; grey resolves to the same
        // surface colour as the controller's starting mode.
        controller.setMode(KavelinThemeMode::grey);
        QCOMPARE(QzPopupSurface::resolveSurfaceColor(&root).rgb(), QColor::fromRgb(0x252A30).rgb());
        controller.setMode(KavelinThemeMode::light);
        QVERIFY(qAbs(QzPopupSurface::resolveSurfaceColor(&root).alphaF() - 0.94f) < 0.01f);
        QCOMPARE(QzPopupSurface::themeOf(&root, Qt::white).scheme.onSurface, QColor::fromRgb(0x0F172A));
    }
};

KAVELIN_TEST(WidgetsTest)
#include "widgets_test.moc"
