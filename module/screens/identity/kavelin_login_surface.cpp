/*
 * Paints the branded sign-in page and hosts the caller's form inside it. The constructor stacks a
 * fixed wordmark bar above a scroll area, whose page centres a card holding the logo, title,
 * subtitle, content and footer. After that the classes only paint, and each paint handler derives
 * its geometry from the current widget rectangle, so a resize needs no stored state. The layers
 * between the surface and the card stay transparent so that the backdrop shows through.
 */
#include "identity/kavelin_login_surface.h"

#include "app_widgets/chat_list_scroll_bar_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::widgets;

namespace {

// Twenty fixed points of the backdrop's network, as fractions of the canvas.
const QPointF networkPoints[20] = {
    {0.04, 0.18}, {0.12, 0.34}, {0.22, 0.22}, {0.30, 0.44}, {0.18, 0.62}, {0.08, 0.80}, {0.26, 0.88},
    {0.38, 0.70}, {0.46, 0.92}, {0.58, 0.78}, {0.66, 0.60}, {0.76, 0.82}, {0.88, 0.70}, {0.94, 0.50},
    {0.84, 0.36}, {0.72, 0.20}, {0.60, 0.08}, {0.50, 0.26}, {0.40, 0.12}, {0.32, 0.04}};

// The card paints its own translucent panel, and its children lie on top of it. Its 4 px paint
// inset is matched by the extra 4 in the card layout's margins.
class KavelinLoginCard final : public QWidget {
public:
    explicit KavelinLoginCard(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("kavelin_login_glass_card"));
        setAttribute(Qt::WA_StyledBackground, false);
        // Together with the stretches around the card, this cap is what centres it on wide
        // windows.
        setMaximumWidth(560);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        // Three copies of the panel shape, shifted down by 6, 4 and 2 px, add up to a soft shadow.
        // Each is about 10 % black, so where all three overlap the result is about 28 %.
        for (int i = 3; i >= 1; --i) {
            QPainterPath shadow;
            shadow.addRoundedRect(box.translated(0, i * 2), 26, 26);
            p.fillPath(shadow, QColor(0, 0, 0, 26));
        }
        QPainterPath panel;
        panel.addRoundedRect(box, 26, 26);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, QColor(28, 56, 110, 92));
        fill.setColorAt(1, QColor(10, 20, 40, 150));
        // The dark base goes down before the gradient. Both are translucent, so the backdrop still
        // shines through, and the blue tint has to lie on top to stay visible.
        p.fillPath(panel, QColor(8, 14, 26, 190));
        p.fillPath(panel, fill);
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawPath(panel);
    }
};

} // namespace

// The size also picks the object name: 92 gives the card logo's name and 31 the wordmark's, with
// the limit at 60.
KavelinLogoMark::KavelinLogoMark(int size, QWidget *parent) : QWidget(parent) {
    setFixedSize(size, size);
    setObjectName(size >= 60 ? QStringLiteral("kavelin_login_logo") : QStringLiteral("kavelin_wordmark_logo"));
}

void KavelinLogoMark::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, QColor(0x22, 0xC5, 0x5E));
    fill.setColorAt(1, QColor(0x0E, 0x7A, 0xC4));
    QPainterPath tile;
    tile.addRoundedRect(box, box.width() * 0.26, box.width() * 0.26);
    p.fillPath(tile, fill);
    // Every measure scales with the inner width. A size of 92 leaves w = 90, a corner radius of
    // 23.4 and a stroke of 9.9; a size of 31 leaves w = 29 and a stroke of about 3.2. The 2 px
    // floor only matters for marks with w below about 18.
    const double w = box.width();
    QPen pen(Qt::white, std::max(2.0, w * 0.11));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // Heights are fractions of w as well, which works because the fixed size is square. The three
    // strokes are a stem, an upper arm and a lower leg that starts about a third of the way along
    // the arm.
    const QPointF top(box.left() + w * 0.34, box.top() + w * 0.24);
    const QPointF bottom(box.left() + w * 0.34, box.top() + w * 0.76);
    const QPointF middle(box.left() + w * 0.36, box.top() + w * 0.52);
    p.drawLine(top, bottom);
    p.drawLine(middle, QPointF(box.left() + w * 0.68, box.top() + w * 0.24));
    p.drawLine(QPointF(box.left() + w * 0.46, box.top() + w * 0.44), QPointF(box.left() + w * 0.70, box.top() + w * 0.76));
}

// The rules cascade from the card to everything inside it, including the caller's content. A
// button chooses its variant through the dynamic properties "filled" or "flat", whose selectors
// are more specific than the plain button rule. A widget's own style sheet takes precedence over
// this one, as the method selector's segments rely on.
QString KavelinLoginSurface::cardStyleSheet() {
    return QStringLiteral(
        "QLabel { color: white; background: transparent; }"
        "QLineEdit { color: white; background: rgba(255,255,255,0.07); border: 1px solid rgba(255,255,255,0.22);"
        "  border-radius: 14px; padding: 10px 12px; font-size: 15px; selection-background-color: #2563eb; }"
        "QLineEdit:focus { border: 1.4px solid rgba(125,211,252,0.9); }"
        "QLineEdit:disabled { color: rgba(255,255,255,0.5); }"
        "QPushButton { color: white; font-weight: 600; font-size: 14px; border-radius: 24px; min-height: 48px;"
        "  padding: 0 18px; background: transparent; border: 1px solid rgba(255,255,255,0.45); }"
        "QPushButton:hover { background: rgba(255,255,255,0.08); }"
        "QPushButton:disabled { color: rgba(255,255,255,0.4); border-color: rgba(255,255,255,0.18); }"
        "QPushButton[filled=\"true\"] { background: white; color: #020617; border: none; }"
        "QPushButton[filled=\"true\"]:disabled { background: rgba(255,255,255,0.35); color: rgba(2,6,23,0.6); }"
        "QPushButton[flat=\"true\"] { border: none; min-height: 32px; color: rgba(186,230,253,1); }"
        "QToolButton { color: white; background: transparent; border: none; }");
}

// The surface takes over the content by reparenting it to the card. The content may be null: the
// card then shows only its branding, and content() returns null.
KavelinLoginSurface::KavelinLoginSurface(const QString &title, const QString &subtitle, QWidget *content, QWidget *parent)
    : QWidget(parent), _content(content) {
    setObjectName(QStringLiteral("kavelin_login_surface"));
    setAutoFillBackground(false);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *wordmark = new QWidget(this);
    auto *wordmarkRow = new QHBoxLayout(wordmark);
    wordmarkRow->setContentsMargins(18, 14, 18, 0);
    wordmarkRow->setSpacing(10);
    wordmarkRow->addWidget(new KavelinLogoMark(31, wordmark));
    auto *word = new QLabel(QStringLiteral("Kavelin"), wordmark);
    QFont wordFont(QStringLiteral("CenturyGothic"));
    wordFont.setPixelSize(18);
    wordFont.setBold(true);
    word->setFont(wordFont);
    word->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    wordmarkRow->addWidget(word);
    wordmarkRow->addStretch();
    // The height is the 14 px top margin plus the 31 px mark. The page's top margin below
    // subtracts the same sum, so the two have to change together.
    wordmark->setFixedHeight(14 + 31);
    root->addWidget(wordmark);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChatListScrollBarStyle::install(scroll->verticalScrollBar());
    // The area, its viewport and the content only: a rule reaching the scroll bar would replace
    // the look's bar by a style-sheet one.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #qt_scrollarea_viewport, #qt_scrollarea_viewport QWidget "
                                         "{ background: transparent; }"));
    // A filled viewport would hide the network that paintEvent draws on the surface behind it.
    scroll->viewport()->setAutoFillBackground(false);
    // The page starts without a parent, and setWidget further down hands it to the scroll area.
    // Its layout is set before that call, as QScrollArea requires.
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(page);
    // The wordmark bar already takes 45 px, so a margin of 31 places the card area 76 px below the
    // surface's top edge.
    column->setContentsMargins(20, 76 - (14 + 31), 20, 32);
    column->addStretch(1);
    auto *cardRow = new QHBoxLayout;
    cardRow->addStretch(1);
    _card = new KavelinLoginCard(page);
    // A stretch of 100 against 1 on each side gives the card nearly the whole width until it
    // reaches its 560 px cap, after which the side stretches share the rest. With 960 px
    // available, that leaves about 200 px on each side.
    cardRow->addWidget(_card, 100);
    cardRow->addStretch(1);
    column->addLayout(cardRow);
    column->addStretch(1);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    // The sheet is set on the card and not on the surface, so that its rules do not reach the
    // scroll bar or the wordmark.
    _card->setStyleSheet(cardStyleSheet());
    auto *cardLayout = new QVBoxLayout(_card);
    cardLayout->setContentsMargins(28 + 4, 28 + 4, 28 + 4, 24 + 4);
    cardLayout->setSpacing(12);
    auto *logoRow = new QHBoxLayout;
    logoRow->addStretch();
    logoRow->addWidget(new KavelinLogoMark(92, _card));
    logoRow->addStretch();
    cardLayout->addLayout(logoRow);

    auto *titleLabel = new QLabel(title.toUpper(), _card);
    titleLabel->setObjectName(QStringLiteral("kavelin_login_title"));
    // Qt tries the families in order, so the second serves when the first is not installed.
    QFont titleFont(QStringList{QStringLiteral("LemonMilk"), QStringLiteral("CenturyGothic")});
    titleFont.setPixelSize(23);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    cardLayout->addWidget(titleLabel);

    auto *subtitleLabel = new QLabel(subtitle, _card);
    subtitleLabel->setObjectName(QStringLiteral("kavelin_login_subtitle"));
    subtitleLabel->setAlignment(Qt::AlignCenter);
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.76); font-size: 14px;"));
    cardLayout->addWidget(subtitleLabel);
    cardLayout->addSpacing(6);

    if (_content) {
        _content->setParent(_card);
        cardLayout->addWidget(_content);
    }

    auto *footer = new QLabel(QStringLiteral("Accès sécurisé • Kavelin par Norvane"), _card);
    footer->setObjectName(QStringLiteral("kavelin_login_footer"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.58); font-size: 12px;"));
    cardLayout->addSpacing(8);
    cardLayout->addWidget(footer);

    // This font reaches the card's children by inheritance. The title keeps its own explicit font,
    // and sizes set by a style sheet override the 14 px.
    QFont family(QStringLiteral("CenturyGothic"));
    family.setPixelSize(14);
    _card->setFont(family);
}

// The layers go from back to front: solid colour, two glows, lines, then dots. On a 1000 x 800
// surface the blue glow is centred at (820, 96) with a radius of 550.
void KavelinLoginSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    p.fillRect(box, backdropColor());
    QRadialGradient blue(QPointF(box.width() * 0.82, box.height() * 0.12), box.width() * 0.55);
    blue.setColorAt(0, QColor(29, 78, 216, 110));
    // The outer stop repeats the same colour with zero alpha, so the glow fades out without
    // shifting in hue.
    blue.setColorAt(1, QColor(29, 78, 216, 0));
    p.fillRect(box, blue);
    QRadialGradient cyan(QPointF(box.width() * 0.14, box.height() * 0.9), box.width() * 0.45);
    cyan.setColorAt(0, QColor(6, 182, 212, 80));
    cyan.setColorAt(1, QColor(6, 182, 212, 0));
    p.fillRect(box, cyan);
    // Scales a stored fraction to the current size: on 1000 x 800, point 0 at (0.04, 0.18) lands
    // on (40, 144).
    auto at = [&box](int i) { return QPointF(networkPoints[i].x() * box.width(), networkPoints[i].y() * box.height()); };
    p.setPen(QPen(QColor(148, 197, 255, 40), 1));
    // Twenty points make a chain of 19 lines. The loop stops at 18 because it also reads i + 1.
    for (int i = 0; i < 19; ++i) p.drawLine(at(i), at(i + 1));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(186, 230, 253, 110));
    for (int i = 0; i < 19; ++i) {
        const double radius = i % 2 == 0 ? 2.2 : 1.4;
        p.drawEllipse(at(i), radius, radius);
    }
}

} // namespace kavelin::identity
