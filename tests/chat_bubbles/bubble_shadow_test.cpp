/*
 * Checks that the glow around a bubble fades to nothing before the edge of its list row, by
 * painting rows on transparent pictures and reading the alpha of single pixels. shadowTimelineView
 * builds a four-message conversation used by both tests. ShadowTimeline shows it in a themed
 * window and paints one row at a time for the pixel checks, while the second test renders the
 * whole view to a file. Each test runs for three looks at pixel ratios 1 and 2.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "chat_models/message.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"

#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>
#include <cmath>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Agent rows set fromUser as well as sender and role; customer rows leave the first and last of
// these at their defaults.
Message shadowRowMessage(const QString &id, const QString &text, bool agent, int minutesAgo) {
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("conv-shadow");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = QStringLiteral("text");
    fields.status = QStringLiteral("delivered");
    fields.text = text;
    // The cast makes the whole product 64-bit. In 32 bits it would overflow from 36 minutes on, as
    // 36 x 60,000,000 is above 2,147,483,647.
    fields.timestamp = Clock::shared().now().plusMicros(-qint64(minutesAgo) * 60 * 1000 * 1000);
    if (agent) {
        fields.sender = QStringLiteral("agent");
        fields.senderRole = QStringLiteral("assistant");
        fields.fromUser = true;
    } else {
        fields.sender = QStringLiteral("customer");
    }
    return Message(std::move(fields));
}

// The open conversation as the workspace shows it: inset rows, one above the other.
ChatMessageScrollView *shadowTimelineView(QWidget *parent) {
    auto *view = new ChatMessageScrollView(parent);
    auto *model = new ChatMessageListModel(view);
    // Oldest first, with the two sides alternating. The long question wraps and the last answer is
    // very short, so both a tall and a narrow bubble get checked.
    model->setMessages({shadowRowMessage(QStringLiteral("in-1"), QStringLiteral("Bonjour, ma commande est-elle partie ?"), false, 30),
                        shadowRowMessage(QStringLiteral("out-1"), QStringLiteral("Bonjour Jean, votre colis part aujourd'hui."), true, 20),
                        shadowRowMessage(QStringLiteral("in-2"),
                                         QStringLiteral("Merci beaucoup. Pouvez-vous me dire aussi à quelle heure le livreur "
                                                        "passera demain matin, et s'il faut signer quelque chose ?"),
                                         false, 10),
                        shadowRowMessage(QStringLiteral("out-2"), QStringLiteral("Oui"), true, 5)});
    // The inset moves each bubble sideways inside its row, so the test adds it back when it turns
    // layout coordinates into row coordinates.
    view->bubbleDelegate()->setHorizontalInset(12);
    view->bubbleDelegate()->setInputsFor([](const Message &) {
        ChatBubbleInputs in;
        in.conversationKind = QStringLiteral("support");
        in.inlineFooterColors = true;
        return in;
    });
    view->setMessageModel(model);
    return view;
}

// The window owns the view and the view owns the model, so the two pointers are only borrowed and
// end with the window.
struct ShadowTimeline {
    QWidget window;
    KavelinThemeController controller;
    ChatMessageScrollView *view;
    ChatMessageListModel *model;

    explicit ShadowTimeline(KavelinThemeMode mode) {
        motion::setInstant(true);
        controller.setMode(mode);
        // The theme is installed before the view is created inside the window, so that the view
        // finds it from the start.
        KavelinThemeScope::install(&window, &controller);
        window.resize(720, 700);
        view = shadowTimelineView(&window);
        view->setGeometry(0, 0, 720, 700);
        model = view->messageModel();
        window.show();
        // paintRow relies on visualRect, which is meaningful only after the shown view has been
        // laid out.
        chatbubblestest::settle();
    }

    // One row as the list paints it, alone on a transparent picture of the row's own rectangle.
    QImage paintRow(int row, double dpr) const {
        const QModelIndex index = model->index(row, 0);
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = view->visualRect(index);
        option.widget = view;
        // Rounded up so that a fractional size keeps its last pixel: 50.5 px of scaled height
        // gives 51 rows of pixels.
        QImage image(QSize(int(std::ceil(option.rect.width() * dpr)), int(std::ceil(option.rect.height() * dpr))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // Starting from full transparency means that any alpha found later was painted by the
        // delegate.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The delegate paints at the row's place in the view; the shift brings that corner to 0, 0
        // of the picture.
        painter.translate(-option.rect.topLeft());
        view->bubbleDelegate()->paint(&painter, option, index);
        return image;
    }
};

// Takes device pixels, not logical ones, so callers multiply by the pixel ratio first.
int alphaAt(const QImage &image, int x, int y) { return qAlpha(image.pixel(x, y)); }

} // namespace

class BubbleShadowTest : public QObject {
    Q_OBJECT
private slots:
    void theGlowFadesOutInsideTheRow_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("dpr");
        // Three looks by two ratios make six rows. The ratio of 2 catches glows that end cleanly
        // only when one logical pixel is one device pixel.
        for (const auto mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light})
            for (const double dpr : {1.0, 2.0})
                QTest::addRow("%s@%g", qPrintable(kavelinThemeModeName(mode)), dpr) << int(mode) << dpr;
    }
    // The list draws each row clipped to its own rectangle (and repaints one row alone on hover):
    // a glow reaching the edge ends there in a straight line. It must fade to nothing first.
    void theGlowFadesOutInsideTheRow() {
        QFETCH(int, mode);
        QFETCH(double, dpr);
        ShadowTimeline timeline{KavelinThemeMode(mode)};
        int glowing = 0;
        for (int row = 0; row < timeline.model->rowCount(); ++row) {
            const QModelIndex index = timeline.model->index(row, 0);
            // The model may hold rows that are not messages, and these have no bubble to measure.
            if (timeline.model->rowKind(row) != ChatMessageListModel::RowKind::message) continue;
            // The layout is asked for at the viewport width less the inset on both sides: 720 px
            // would leave 696.
            const auto layout = timeline.view->bubbleDelegate()->layoutFor(
                index, timeline.view, timeline.view->viewport()->width() - 2 * timeline.view->bubbleDelegate()->horizontalInset());
            QVERIFY(layout && layout->kind() == ChatBubbleLayout::Kind::bubble);
            const QImage image = timeline.paintRow(row, dpr);
            const int w = image.width(), h = image.height();
            for (int x = 0; x < w; ++x) {
                QVERIFY2(alphaAt(image, x, 0) == 0, qPrintable(QStringLiteral("row %1 top edge x=%2").arg(row).arg(x)));
                QVERIFY2(alphaAt(image, x, h - 1) == 0, qPrintable(QStringLiteral("row %1 bottom edge x=%2").arg(row).arg(x)));
            }
            for (int y = 0; y < h; ++y) {
                QVERIFY2(alphaAt(image, 0, y) == 0, qPrintable(QStringLiteral("row %1 left edge y=%2").arg(row).arg(y)));
                QVERIFY2(alphaAt(image, w - 1, y) == 0, qPrintable(QStringLiteral("row %1 right edge y=%2").arg(row).arg(y)));
            }
            // Below the bubble, down the middle and beside it: the glow only ever fades.
            const QRectF bubble = layout->bubbleRect().translated(timeline.view->bubbleDelegate()->horizontalInset(), 0);
            // Starts just past the bubble's own edge, so its opaque fill and border stay out of
            // the comparison. A bottom at 50.25 and a ratio of 2 give 100.5, rounded up to 101,
            // plus 1 is 102.
            const int below = int(std::ceil(bubble.bottom() * dpr)) + 1;
            for (const int x : {int(bubble.center().x() * dpr), int(std::floor(bubble.left() * dpr)) - 2,
                                int(std::ceil(bubble.right() * dpr)) + 1}) {
                // A column beside a wide bubble can fall outside the picture, where there is no
                // pixel to read.
                if (x < 0 || x >= w) continue;
                for (int y = below; y + 1 < h; ++y)
                    QVERIFY2(alphaAt(image, x, y + 1) <= alphaAt(image, x, y),
                             qPrintable(QStringLiteral("row %1 x=%2 y=%3").arg(row).arg(x).arg(y)));
            }
            const int side = int(std::floor(bubble.left() * dpr)) - 2;
            const int middle = int(bubble.center().y() * dpr);
            if (!layout->style().decoration.shadows.isEmpty()) {
                // The glow is still there, below and beside the bubble.
                QVERIFY2(alphaAt(image, int(bubble.center().x() * dpr), below) > 0, qPrintable(QString::number(row)));
                // The test for side comes first so that a negative column is never read; it also
                // fails the row if there is no room for the glow.
                QVERIFY2(side >= 0 && alphaAt(image, side, middle) > 0, qPrintable(QString::number(row)));
                ++glowing;
            } else if (side >= 0) {
                QCOMPARE(alphaAt(image, side, middle), 0);
            }
        }
        // The dark looks draw a glow under every bubble of this conversation.
        if (kavelinThemeOf(timeline.view).isDark()) QCOMPARE(glowing, 4);
    }

    void rendersTheGlowInEveryLook_data() { theGlowFadesOutInsideTheRow_data(); }
    void rendersTheGlowInEveryLook() {
        QFETCH(int, mode);
        QFETCH(double, dpr);
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        // Created without a parent, because the render takes the view over.
        auto *view = shadowTimelineView(nullptr);
        const QImage shot = offscreen_render::render(view, QSize(640, 360), look, dpr, [&](QWidget *) {
            chatbubblestest::settle();
            // The view must have its layout before it can scroll to the end, and the scroll needs
            // a second settle before the picture is taken.
            view->scrollToLatest();
            chatbubblestest::settle();
        });
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("glow-%1@%2").arg(kavelinThemeModeName(look)).arg(dpr))));
    }
};

KAVELIN_TEST(BubbleShadowTest)
#include "bubble_shadow_test.moc"
