/*
 * Pins down the colours, corners, border and shadows of chat bubbles in the dark, grey and light
 * looks, and which style a message receives. Styles are compared as text: describe flattens one
 * into a single line, so a failing row shows the whole difference. The styles table fixes literal
 * values for each maker, and a separate test covers the light support bubbles, whose colours come
 * from theme tokens. The styleForMessage test then compares the chosen style with what the makers
 * return, so it depends on the first two for the actual colours.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_looks/chat_bubble_styles.h"

#include <QTest>

using namespace kavelin::message;

using presentation::messageWith;

namespace {

// QColor::name gives lower-case hex with alpha first, while the tables are written in capitals,
// hence toUpper. An invalid colour becomes a dash, so an unset colour cannot pass for black.
QString argb(const QColor &color) { return color.isValid() ? color.name(QColor::HexArgb).toUpper() : QStringLiteral("-"); }

// One line per style: what a bubble paints, so a table row reads as the style's whole description.
QString describe(const ChatBubbleStyle &style) {
    const BubbleDecoration &d = style.decoration;
    QStringList parts;
    // A non-empty gradient takes the place of the fill, and the fill is then left out of the text.
    // Only the stop colours are listed, in order.
    if (d.gradient.isEmpty()) parts << QStringLiteral("fill ") + argb(d.fill);
    else {
        QStringList stops;
        for (const QColor &c : d.gradient) stops << argb(c);
        parts << QStringLiteral("gradient ") + stops.join(QStringLiteral(">"));
    }
    parts << QStringLiteral("text ") + argb(style.textColor);
    parts << QStringLiteral("border ") + (d.border ? argb(*d.border) : QStringLiteral("none"));
    // The bottom pair reads left then right, not clockwise. 18/18/8/18 therefore has its tight
    // corner at the bottom left, and 18/18/18/8 at the bottom right.
    parts << QStringLiteral("corners %1/%2/%3/%4").arg(d.corners.topLeft).arg(d.corners.topRight).arg(d.corners.bottomLeft).arg(d.corners.bottomRight);
    QStringList shadows;
    // Each shadow reads colour@x,y~blur. #592DD4BF@0,8~18 is alpha 0x59, which is 89 of 255 or
    // about 0.35, moved 8 down with a blur radius of 18.
    for (const BubbleShadow &s : d.shadows)
        shadows << QStringLiteral("%1@%2,%3~%4").arg(argb(s.color)).arg(s.offset.x()).arg(s.offset.y()).arg(s.blurRadius);
    parts << QStringLiteral("shadow ") + (shadows.isEmpty() ? QStringLiteral("none") : shadows.join(QLatin1Char(' ')));
    return parts.join(QStringLiteral(" | "));
}

// Any name other than light or grey gives the dark look, so a misspelt look in a row would be
// tested as dark.
KavelinTheme lookNamed(const QString &name) {
    if (name == QLatin1String("light")) return kavelinTheme(KavelinThemeMode::light);
    if (name == QLatin1String("grey")) return kavelinTheme(KavelinThemeMode::grey);
    return kavelinTheme(KavelinThemeMode::dark);
}

} // namespace

class ChatBubbleStylesTest final : public QObject {
    Q_OBJECT
private slots:
    // Every fixed style in every look. Grey is a dark look.
    void styles_data() {
        QTest::addColumn<QString>("look");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("expected");

        // The light strings differ from the dark ones only in having no shadow. Alpha BF is 191 of
        // 255, about 0.75, so these gradients are translucent. The tight corner is at the bottom
        // left for incoming and at the bottom right for outgoing.
        const QString darkWebIn = "gradient #BF0EA5E9>#BF14B8A6 | text #F2FFFFFF | border none | corners 18/18/8/18 | shadow #592DD4BF@0,8~18";
        const QString lightWebIn = "gradient #BF0EA5E9>#BF14B8A6 | text #F2FFFFFF | border none | corners 18/18/8/18 | shadow none";
        const QString darkWebOut = "gradient #BF1F3B8F>#BF2563EB | text #FFFFFFFF | border none | corners 18/18/18/8 | shadow #733B82F6@0,9~20";
        const QString lightWebOut = "gradient #BF1F3B8F>#BF2563EB | text #FFFFFFFF | border none | corners 18/18/18/8 | shadow none";
        // Dark and grey must give identical styles, so one set of expectations serves both. The
        // prefix keeps the row names distinct.
        for (const QString &dark : {QStringLiteral("dark"), QStringLiteral("grey")}) {
            const QByteArray p = dark.toLatin1() + ": ";
            QTest::newRow(p + "web incoming") << dark << "webIncoming" << darkWebIn;
            QTest::newRow(p + "web outgoing") << dark << "webOutgoing" << darkWebOut;
            // WhatsApp templates reuse the web bubble's expectations for the same side.
            QTest::newRow(p + "whatsapp incoming") << dark << "whatsappIncoming" << darkWebIn;
            QTest::newRow(p + "whatsapp outgoing") << dark << "whatsappOutgoing" << darkWebOut;
            // The four product templates take no side and keep the tight corner at the bottom
            // right. Their border is the text colour at alpha 2E, about 0.18, in the light rows as
            // well.
            QTest::newRow(p + "quendo") << dark << "quendo"
                                        << "gradient #FF111827>#FF4B5563 | text #FFFFFFFF | border #2EFFFFFF | corners 18/18/18/8 | shadow #6664748B@0,8~18";
            QTest::newRow(p + "mirlak") << dark << "mirlak"
                                        << "gradient #FF0D9488>#FFC026D3 | text #FFFFFFFF | border #2EFFFFFF | corners 18/18/18/8 | shadow #6614B8A6@0,8~18";
            QTest::newRow(p + "cindrove") << dark << "cindrove"
                                          << "gradient #FFEA580C>#FFF59E0B | text #FFFFFFFF | border #2EFFFFFF | corners 18/18/18/8 | shadow #66F59E0B@0,8~18";
            QTest::newRow(p + "queue delay") << dark << "queueDelay"
                                             << "gradient #FF7C3AED>#FFE11D48 | text #FFFFFFFF | border #2EFFFFFF | corners 18/18/18/8 | shadow #66F472B6@0,8~18";
            // The side changes nothing but the tight corner, which is 6 here instead of 8. There
            // is no shadow even in the dark looks.
            QTest::newRow(p + "support AI incoming") << dark << "supportAiIncoming"
                                                     << "gradient #FF115E59>#FF064E3B | text #FFF2FFF9 | border #FF4DC9A5 | corners 18/18/6/18 | shadow none";
            QTest::newRow(p + "support AI outgoing") << dark << "supportAiOutgoing"
                                                     << "gradient #FF115E59>#FF064E3B | text #FFF2FFF9 | border #FF4DC9A5 | corners 18/18/18/6 | shadow none";
            // The stops have the same RGB values as the web bubbles but are opaque, all four
            // corners are 18, and the shadow sits 7 down for both sides.
            QTest::newRow(p + "support incoming") << dark << "supportIncoming"
                                                  << "gradient #FF0EA5E9>#FF14B8A6 | text #FFFFFFFF | border none | corners 18/18/18/18 | shadow #592DD4BF@0,7~18";
            QTest::newRow(p + "support outgoing") << dark << "supportOutgoing"
                                                  << "gradient #FF1F3B8F>#FF2563EB | text #FFFFFFFF | border none | corners 18/18/18/18 | shadow #733B82F6@0,7~20";
        }
        // Plain support bubbles have no light row here; supportStyleFollowsTheLightTokens checks
        // them against the theme's own tokens.
        QTest::newRow("light: web incoming") << "light" << "webIncoming" << lightWebIn;
        QTest::newRow("light: web outgoing") << "light" << "webOutgoing" << lightWebOut;
        QTest::newRow("light: whatsapp outgoing") << "light" << "whatsappOutgoing" << lightWebOut;
        QTest::newRow("light: quendo") << "light" << "quendo"
                                       << "gradient #FFE5E7EB>#FFF8FAFC | text #FF111827 | border #2E111827 | corners 18/18/18/8 | shadow none";
        QTest::newRow("light: mirlak") << "light" << "mirlak"
                                       << "gradient #FFCCFBF1>#FFE9D5FF | text #FF134E4A | border #2E134E4A | corners 18/18/18/8 | shadow none";
        QTest::newRow("light: cindrove") << "light" << "cindrove"
                                         << "gradient #FFFFEDD5>#FFFEF3C7 | text #FF7C2D12 | border #2E7C2D12 | corners 18/18/18/8 | shadow none";
        QTest::newRow("light: queue delay") << "light" << "queueDelay"
                                            << "gradient #FFDDD6FE>#FFFBCFE8 | text #FF581C87 | border #2E581C87 | corners 18/18/18/8 | shadow none";
        QTest::newRow("light: support AI incoming") << "light" << "supportAiIncoming"
                                                    << "gradient #FFD5F5E8>#FFB7E8DC | text #FF073B32 | border #FF26816D | corners 18/18/6/18 | shadow none";
    }

    void styles() {
        QFETCH(QString, look);
        QFETCH(QString, maker);
        QFETCH(QString, expected);
        const KavelinTheme theme = lookNamed(look);
        const KavelinColorScheme &scheme = theme.scheme;
        ChatBubbleStyle style;
        // The support makers take the whole theme because they may read its tokens; the others
        // need only the colour scheme. The bool means outgoing. QFAIL in the last branch returns
        // from the test, so an unknown name never reaches the comparison with a default style.
        if (maker == QLatin1String("webIncoming")) style = ChatBubbleStyles::webIncoming(scheme);
        else if (maker == QLatin1String("webOutgoing")) style = ChatBubbleStyles::webOutgoing(scheme);
        else if (maker == QLatin1String("whatsappIncoming")) style = ChatBubbleStyles::whatsappTemplate(scheme, false);
        else if (maker == QLatin1String("whatsappOutgoing")) style = ChatBubbleStyles::whatsappTemplate(scheme, true);
        else if (maker == QLatin1String("quendo")) style = ChatBubbleStyles::quendoTemplate(scheme);
        else if (maker == QLatin1String("mirlak")) style = ChatBubbleStyles::mirlakTemplate(scheme);
        else if (maker == QLatin1String("cindrove")) style = ChatBubbleStyles::cindroveTemplate(scheme);
        else if (maker == QLatin1String("queueDelay")) style = ChatBubbleStyles::queueDelayTemplate(scheme);
        else if (maker == QLatin1String("supportAiIncoming")) style = supportAiBubbleStyle(theme, false);
        else if (maker == QLatin1String("supportAiOutgoing")) style = supportAiBubbleStyle(theme, true);
        else if (maker == QLatin1String("supportIncoming")) style = ChatBubbleStyles::kavelinSupport(theme, false);
        else if (maker == QLatin1String("supportOutgoing")) style = ChatBubbleStyles::kavelinSupport(theme, true);
        else QFAIL("unknown maker");
        QCOMPARE(describe(style), expected);
    }

    // The light look paints support bubbles from its tokens; without tokens it falls back to
    // the gradient form with its shadow.
    void supportStyleFollowsTheLightTokens() {
        const KavelinTheme light = kavelinTheme(KavelinThemeMode::light);
        // QVERIFY returns on failure, which keeps the lines below from reading tokens that are not
        // there.
        QVERIFY(light.tokens);
        const ChatBubbleStyle outgoing = ChatBubbleStyles::kavelinSupport(light, true);
        // Comparing through argb rounds both sides to 8 bits per channel, so tiny differences left
        // by the opacity arithmetic do not matter. The 0.75 applies to the fill of both sides, the
        // 0.35 to the border.
        QCOMPARE(argb(outgoing.decoration.fill), argb(colors::withOpacity(light.tokens->supportBubbleOutgoing, 0.75)));
        QCOMPARE(argb(*outgoing.decoration.border), argb(colors::withOpacity(light.tokens->border, 0.35)));
        QCOMPARE(argb(outgoing.textColor), argb(light.tokens->text));
        QVERIFY(outgoing.decoration.gradient.isEmpty());
        QVERIFY(outgoing.decoration.shadows.isEmpty());
        QCOMPARE(argb(ChatBubbleStyles::kavelinSupport(light, false).decoration.fill),
                 argb(colors::withOpacity(light.tokens->supportBubbleIncoming, 0.75)));

        // Only the copy loses its tokens. The theme is otherwise still the light one, yet the
        // expected text equals the dark table's support outgoing row, shadow included.
        KavelinTheme withoutTokens = light;
        withoutTokens.tokens.reset();
        QCOMPARE(describe(ChatBubbleStyles::kavelinSupport(withoutTokens, true)),
                 QStringLiteral("gradient #FF1F3B8F>#FF2563EB | text #FFFFFFFF | border none | corners 18/18/18/18 | shadow #733B82F6@0,7~20"));
    }

    // The bubble's choice: Support AI, then the template family, then the look's own style.
    void styleForMessage_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("maker");
        QTest::newRow("plain") << QByteArray("{}") << "text" << true << "supportOutgoing";
        QTest::newRow("support AI") << presentation::supportAiReplyMetadata() << "text" << false << "supportAiIncoming";
        // The name x belongs to no product family, so the style depends on the side; this message
        // is incoming and gets the incoming colours.
        QTest::newRow("whatsapp template by side") << QByteArray(R"({"template_name":"x"})") << "template" << false
                                                   << "whatsappIncoming";
        // A follow-up family gets the queue delay style although its metadata names no queue
        // delay. The message is incoming, but that maker takes no side.
        QTest::newRow("follow-up shares the queue delay colours") << QByteArray(R"({"relance_family":"off_5m"})")
                                                                  << "template" << false << "queueDelay";
        // The flag is a string in capitals and still has to count as set.
        QTest::newRow("quendo") << QByteArray(R"({"quendo_test":"TRUE"})") << "template" << true << "quendo";
    }

    void styleForMessage() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, type);
        QFETCH(bool, outgoing);
        QFETCH(QString, maker);
        // One row covers all three looks, since the choice of style must not depend on the look. A
        // failed QCOMPARE returns, so the looks after it are not tried for that row.
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const KavelinTheme theme = kavelinTheme(mode);
            ChatBubbleStyle expected;
            // The WhatsApp row is compared with webIncoming, which ties the two styles together in
            // all three looks. The last branch treats any other name as quendo, so a row with a
            // new maker needs its own branch before it.
            if (maker == QLatin1String("supportOutgoing")) expected = ChatBubbleStyles::kavelinSupport(theme, true);
            else if (maker == QLatin1String("supportAiIncoming")) expected = supportAiBubbleStyle(theme, false);
            else if (maker == QLatin1String("whatsappIncoming")) expected = ChatBubbleStyles::webIncoming(theme.scheme);
            else if (maker == QLatin1String("queueDelay")) expected = ChatBubbleStyles::queueDelayTemplate(theme.scheme);
            else expected = ChatBubbleStyles::quendoTemplate(theme.scheme);
            QCOMPARE(describe(ChatBubbleStyles::forMessage(theme, messageWith(metadata, type), outgoing)), describe(expected));
        }
    }
};

KAVELIN_TEST(ChatBubbleStylesTest)
#include "chat_bubble_styles_test.moc"
