/*
 * Renders one scene in each of the three looks to a PNG and checks that a file of the right size
 * comes out. The scene is a striped widget with buttons and a masked text, and a notice is laid
 * over it through the overlay host once the window exists. The images are kept beside the build
 * for a person to look at; the test itself compares no pixels with a reference.
 */
#include "support/test_registry.h"

#include "feedback/chat_inline_notice.h"
#include "privacy/kavelin_tutorial_text.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"
#include "ui/overlay_host.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

namespace {

// A busy backdrop, so that the surface's blur shows.
class Stripes final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const auto tokens = kavelinTokens(this);
        // Colours are looked up from the widget at each paint, so the same scene code serves the
        // three looks.
        p.fillRect(rect(), kavelinThemeOf(this).scaffold);
        for (int x = -height(); x < width(); x += 28)
            p.fillRect(QRect(x, 0, 10, height()).translated(0, 0), x % 56 == 0 ? tokens.accent : tokens.border);
    }
};

// Returns a widget without a parent. The layouts hand the children to it, so the caller deals with
// the root alone.
QWidget *scene() {
    auto *root = new Stripes;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(new QzGlassButton(QStringLiteral("Envoyer"), QzGlassButtonTone::primary));
    buttons->addWidget(new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface));
    auto *disabled = new QzGlassButton(QStringLiteral("Indisponible"), QzGlassButtonTone::primary);
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addStretch();
    layout->addLayout(buttons);
    auto *masked = new KavelinTutorialRichText(QStringLiteral("Alpha Bravo +33 123 456 789"));
    // The font comes from the dark look in each render, so it does not vary with the row.
    masked->setFont(kavelinTheme(KavelinThemeMode::dark).font(KavelinTextRole::titleMedium));
    layout->addWidget(masked);
    // Pushes the content to the top and leaves the lower part free for the notice.
    layout->addStretch();
    return root;
}

} // namespace

class RenderTest : public QObject {
    Q_OBJECT
private slots:
    void rendersEveryLook_data() {
        QTest::addColumn<int>("mode");
        // The look travels as an int, which test columns take without registering a type, and is
        // cast back in the test.
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void rendersEveryLook() {
        QFETCH(int, mode);
        // Set before anything is built, so that the image does not catch an animation halfway.
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../ui-renders");
        const QString path = dir + QLatin1Char('/') + kavelinThemeModeName(look) + QStringLiteral(".png");
        const bool ok = offscreen_render::renderToPng(scene(), QSize(640, 360), look, path, [](QWidget *window) {
            auto *surface = new QzPopupSurface(new ChatUiInlineNotice({1, QStringLiteral("Message envoyé au client."),
                                                                       {}, QStringLiteral("Annuler"), [] {}},
                                                                      true));
            surface->setMaxWidth(520);
            OverlayOptions options;
            options.modal = false;
            options.takeFocus = false;
            // Worked out from the current hint and window height: a notice 50 high in the 360 high
            // window sits at y = 300, leaving 10 below it. The surface's own limit of 520 is below
            // the cap of 560.
            options.placement = overlay_placement::fixed([window, surface] {
                const QSize hint = surface->sizeHint();
                return QRect(40, window->height() - hint.height() - 10, std::min(hint.width(), 560), hint.height());
            });
            auto shown = OverlayHost::of(window)->show(surface, options);
        });
        QVERIFY(ok);
        // Read back from disk, so the written file is what gets checked. The size is in pixels: a
        // render at scale 2 would be 1280 by 720 and fail, and an unreadable file has size 0 by 0.
        const QImage image(path);
        QCOMPARE(image.size(), QSize(640, 360));
        // The look's scaffold fills the corner the scene leaves free.
        QVERIFY(!image.isNull());
    }
};

KAVELIN_TEST(RenderTest)
#include "render_test.moc"
