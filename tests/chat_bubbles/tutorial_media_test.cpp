#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_media.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"

#include <QAccessible>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <memory>

using namespace kavelin::privacy;
using namespace kavelin::theme;

namespace {

void paintDisc(QPainter &p, const QRect &rect, QColor colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(rect);
    p.fillRect(QRect(rect.left(), rect.center().y() - 3, rect.width(), 6), Qt::white);
    p.restore();
}

// A round photo stand-in: a filled disc with a white bar across it (sharp edges to blur).
class Disc final : public QWidget {
public:
    explicit Disc(QColor colour, int side = 48) : _colour(colour) { setFixedSize(side, side); }
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        paintDisc(p, rect(), _colour);
    }

private:
    QColor _colour;
};

// A picture with a caption, as a bubble's medium.
QWidget *picture(const QString &caption) {
    auto *box = new QWidget;
    box->setFixedSize(220, 140);
    auto *layout = new QHBoxLayout(box);
    auto *text = new QLabel(caption);
    text->setStyleSheet(QStringLiteral("background: #F97316; color: black; font-size: 22px; font-weight: 800;"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    return box;
}

// How many distinct grey levels one row of the image holds: a blur leaves few hard steps.
int hardSteps(const QImage &image, int y) {
    int steps = 0;
    for (int x = 1; x < image.width(); ++x)
        if (std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x - 1, y))) > 40) ++steps;
    return steps;
}

QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-tutorial-media-renders"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class TutorialMediaTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { _root = std::make_unique<TestServices>(Clock::system()); }
    void cleanup() {
        await(KavelinPrivacyMaskingController::instance().setEnabled(false));
        _root.reset();
    }

    // The blurred avatar takes no pointer and is nothing to assistive technology; its picture is
    // the photo blurred, inside its oval.
    void theAvatarIsBlurredSilentAndUntouchable() {
        KavelinTutorialAvatar avatar(new Disc(QColor(0x25, 0x63, 0xEB)));
        QCOMPARE(avatar.size(), QSize(48, 48));
        QVERIFY(avatar.testAttribute(Qt::WA_TransparentForMouseEvents));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&avatar);
        QVERIFY(node);
        QVERIFY(node->state().invisible);
        QCOMPARE(node->childCount(), 0);
        const QImage shown = avatar.grab().toImage();
        QVERIFY(hardSteps(shown, 24) <= 2); // the bar's sharp edges are gone (the oval's may stay)
        // Outside the oval only the background shows; inside, the photo's blue.
        const QRgb corner = shown.pixel(1, 1);
        const QRgb inside = shown.pixel(24, 12);
        QVERIFY(qBlue(inside) > qRed(inside) + 60);
        QVERIFY(qBlue(corner) - qRed(corner) < qBlue(inside) - qRed(inside) - 60);
    }

    // A shielded medium is one node "Pièce jointe protégée", its caption unread and unseen; media
    // inside it know they are; a voice note and a spacer are left alone.
    void theMediaShieldHidesAndNamesTheMedium() {
        QWidget *medium = picture(QStringLiteral("Facture 4521"));
        QWidget *inner = medium->findChild<QLabel *>();
        std::unique_ptr<QWidget> shield(protectTutorialMedia(medium));
        auto *shielded = qobject_cast<KavelinTutorialMediaShield *>(shield.get());
        QVERIFY(shielded);
        QCOMPARE(shielded->media(), medium);
        QVERIFY(KavelinTutorialMediaScope::of(inner));
        QWidget outside;
        QVERIFY(!KavelinTutorialMediaScope::of(&outside));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(shield.get());
        QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Pièce jointe protégée"));
        QCOMPARE(node->role(), QAccessible::Graphic);
        QCOMPARE(node->childCount(), 0);
        shield->resize(220, 140);
        const QImage shown = shield->grab().toImage();
        QCOMPARE(hardSteps(shown, 70), 0); // no letter edge is left

        QCOMPARE(protectTutorialMedia(nullptr), nullptr);
        QWidget voice;
        voice.setProperty("kavelinVoiceNote", true);
        QCOMPARE(protectTutorialMedia(&voice), &voice);
        QWidget spacer;
        QCOMPARE(protectTutorialMedia(&spacer), &spacer);
    }

    // A medium painted without a widget (the message rows) is shielded by the same drawing as a
    // widget medium: the same pixels for the same picture.
    void aPaintedMediumIsShieldedAsAWidgetIs() {
        // A painting widget without a meta-object of its own is a medium, not a spacer.
        std::unique_ptr<QWidget> shield(protectTutorialMedia(new Disc(QColor(0xF9, 0x73, 0x16), 140)));
        QVERIFY(qobject_cast<KavelinTutorialMediaShield *>(shield.get()));
        shield->resize(140, 140);
        const QImage widgetShown = shield->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

        // The same medium painted without a widget, over the same background.
        QImage painted(140, 140, QImage::Format_ARGB32_Premultiplied);
        painted.fill(shield->palette().window().color());
        {
            QPainter p(&painted);
            paintTutorialMediaShielded(p, QRectF(0, 0, 140, 140), [](QPainter &into, const QRectF &at) {
                paintDisc(into, at.toRect(), QColor(0xF9, 0x73, 0x16));
            });
        }
        QVERIFY(hardSteps(painted, 70) <= 2);
        QCOMPARE(painted, widgetShown);
        // Nothing is painted outside the medium's rectangle.
        QImage offset(260, 180, QImage::Format_ARGB32_Premultiplied);
        offset.fill(Qt::transparent);
        {
            QPainter p(&offset);
            paintTutorialMediaShielded(p, QRectF(20, 20, 220, 140), [](QPainter &into, const QRectF &at) {
                into.fillRect(at, Qt::red);
            });
        }
        QCOMPARE(qAlpha(offset.pixel(10, 10)), 0);
        QVERIFY(qAlpha(offset.pixel(130, 90)) > 0);
    }

    // A quick-reply title is clear while the mode is off, masked in place while it is on.
    void theReplyTitleMasksWithTheMode() {
        QFont font;
        font.setPixelSize(14);
        font.setWeight(QFont::DemiBold);
        std::unique_ptr<KavelinTutorialText> owned(kavelinTutorialReplyTitle(QStringLiteral("Livraison Douala"), font));
        KavelinTutorialText &title = *owned;
        QVERIFY(!title.isMasked());
        QCOMPARE(title.font().pixelSize(), 14);
        const QSize clear = title.sizeHint();
        await(KavelinPrivacyMaskingController::instance().setEnabled(true));
        QVERIFY(title.isMasked());
        QVERIFY(title.safeText().contains(QLatin1Char('*')));
        QVERIFY(!title.safeText().contains(QStringLiteral("Douala")));
        QCOMPARE(title.sizeHint(), clear); // masking never moves anything
    }

    // The three elements under the mode, in every look.
    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void renders() {
        QFETCH(int, look);
        await(KavelinPrivacyMaskingController::instance().setEnabled(true));
        auto *screen = new QWidget;
        auto *row = new QHBoxLayout(screen);
        row->setContentsMargins(24, 24, 24, 24);
        row->setSpacing(24);
        row->addWidget(new Disc(QColor(0x25, 0x63, 0xEB)), 0, Qt::AlignTop);
        row->addWidget(new KavelinTutorialAvatar(new Disc(QColor(0x25, 0x63, 0xEB))), 0, Qt::AlignTop);
        QFont font;
        font.setPixelSize(15);
        font.setWeight(QFont::DemiBold);
        row->addWidget(kavelinTutorialReplyTitle(QStringLiteral("Livraison Douala"), font), 0, Qt::AlignTop);
        row->addWidget(picture(QStringLiteral("Facture 4521")), 0, Qt::AlignTop);
        QWidget *shield = protectTutorialMedia(picture(QStringLiteral("Facture 4521")));
        shield->setFixedSize(220, 140);
        row->addWidget(shield, 0, Qt::AlignTop);
        row->addStretch();
        const auto mode = KavelinThemeMode(look);
        QVERIFY(offscreen_render::renderToPng(screen, QSize(900, 200), mode,
                                             renderDir() + QStringLiteral("/masked-media-") + kavelinThemeModeName(mode) +
                                                 QStringLiteral(".png")));
    }

private:
    std::unique_ptr<TestServices> _root;
};

KAVELIN_TEST(TutorialMediaTest)
#include "tutorial_media_test.moc"
