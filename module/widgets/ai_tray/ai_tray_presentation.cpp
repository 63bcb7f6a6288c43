/*
 * Turns the tray's state, action and scope codes into French labels, colours and icons, and draws
 * the chips and message panels that show them. The drawing goes through two shared steps:
 * aiTrayInk derives a readable text colour from an accent and the theme, then paintAiTrayIcon
 * strokes the icon in it. Chips and panels look the theme up while painting, so a repaint is
 * enough for them to follow a new look. The rest are layout helpers and the arithmetic for the
 * tray's maximum height, which takes measures such as those resolveChatUiMainMetrics clamps from
 * the window's size.
 */
#include "ai_tray/ai_tray_presentation.h"

#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kavelin::message {

QString aiTrayRobotStateLabel(const QString &state) {
    const QString key = state.trimmed().toLower();
    if (key == QLatin1String("pending")) return QStringLiteral("en attente");
    if (key == QLatin1String("processing")) return QStringLiteral("en envoi");
    if (key == QLatin1String("sent")) return QStringLiteral("envoyé");
    if (key == QLatin1String("skipped")) return QStringLiteral("ignoré");
    if (key == QLatin1String("failed")) return QStringLiteral("échec");
    // An empty or unknown state lands here, next to the known ones, so the label is never blank.
    return QStringLiteral("inactif");
}

QColor aiTrayRobotStateColor(const QColor &accent, const QColor &errorColour, const QString &state,
                             const theme::KavelinTheme &theme) {
    const QString key = state.trimmed().toLower();
    // The scheme has no tertiary colour: the secondary stands in.
    if (key == QLatin1String("pending")) return theme.scheme.secondary;
    if (key == QLatin1String("processing")) return accent;
    if (key == QLatin1String("sent")) return aiTraySuccessColor();
    if (key == QLatin1String("failed")) return errorColour;
    // "skipped" has no colour of its own and shares the outline colour with unknown states.
    return theme.scheme.outline;
}

QString aiTrayActionKindLabel(const QString &kind) {
    const QString key = kind.trimmed().toLower();
    if (key == QLatin1String("country_sequence")) return QStringLiteral("Séquentiel par pays");
    if (key == QLatin1String("quick_reply_shortcut")) return QStringLiteral("Réponse rapide");
    if (key == QLatin1String("noop")) return QStringLiteral("Aucune action");
    // An unknown kind is shown as it was given, with its case and spaces, so a new backend value
    // stays visible.
    return kind;
}

AiTrayIcon aiTrayActionKindIcon(const QString &kind) {
    const QString key = kind.trimmed().toLower();
    if (key == QLatin1String("country_sequence")) return AiTrayIcon::routeFork;
    if (key == QLatin1String("quick_reply_shortcut")) return AiTrayIcon::flash;
    if (key == QLatin1String("noop")) return AiTrayIcon::noEntry;
    return AiTrayIcon::tune;
}

// A known code wins over the stored label: code "noop" with label "Rien" reads "Aucune action".
// For other codes the label is used, and a blank label gives way to the code itself.
QString localizeAiTrayProfileLabel(const QString &code, const QString &label) {
    const QString key = code.trimmed().toLower();
    if (key == QLatin1String("country_sequence")) return QStringLiteral("Séquentiel par pays");
    if (key == QLatin1String("stop_ack_quick_reply")) return QStringLiteral("Réponse rapide : STOP");
    if (key == QLatin1String("web_norvane_quick_reply")) return QStringLiteral("Réponse rapide : Web Kavelin");
    if (key == QLatin1String("noop")) return QStringLiteral("Aucune action");
    return label.trimmed().isEmpty() ? code : label;
}

QString aiTrayScopeLabel(const QString &scope) {
    // Scopes are compared exactly as stored, without the trimming and lowercasing the other
    // lookups do.
    if (scope == QLatin1String("button_only")) return QStringLiteral("Bouton uniquement");
    if (scope == QLatin1String("button_or_text")) return QStringLiteral("Bouton ou texte");
    return scope;
}

void scaleAiTrayFont(QFont &font, double factor) {
    // Qt reports a point size of -1 for a font sized in pixels, so the unit in use is found by
    // testing which size is positive. Pixels are rounded and kept at 1 or more, as Qt refuses a
    // size of 0: 13 px at 0.92 gives 11.96, hence 12.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(font.pixelSize() * factor + 0.5)));
}

QLabel *aiTrayPlainLabel(const QString &text, QWidget *parent, bool bold, double scale, const std::optional<QColor> &colour) {
    auto *label = new QLabel(parent);
    // Plain text keeps markup in a server's or owner's text from being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    QFont font = label->font();
    font.setBold(bold);
    if (scale != 1.0) scaleAiTrayFont(font, scale);
    label->setFont(font);
    if (colour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *colour);
        label->setPalette(palette);
    }
    return label;
}

void clearAiTrayLayout(QLayout *layout) {
    // takeAt hands the item over to the caller and returns null once the layout is empty. Deleting
    // a widget's item does not delete the widget, which is why the widget is disposed of
    // separately.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater acts once control is back in the event loop; until then the widget would
            // still show without this call.
            w->hide();
            w->deleteLater();
        }
        // A nested layout is its own item, so it is emptied first and then freed by the delete
        // below.
        if (QLayout *inner = item->layout()) clearAiTrayLayout(inner);
        delete item;
    }
}

// Subtracts what surrounds the tray from the body's height, then bounds the rest. With a body of
// 800, header 62.4, composer 68, spacing 6 and nothing else shown, 800 - 62.4 - 68 - 44 = 625.6,
// under the ceiling of 656. The expired banner lowers that to 437.6.
double computeSupportAiTrayMaxHeightImpl(bool actionRailShown, bool expiredBannerShown, double bodyHeight, double keyboardInset,
                                         double headerExtent, double composerExtent, double spacing) {
    constexpr double kFloor = 260;
    // The last term is a gap of at least 44; the spacing takes over above about 7.1, and a spacing
    // of 8 gives 48.
    const double h = bodyHeight - headerExtent - (expiredBannerShown ? 188 : 0) - (actionRailShown ? 64 : 0) - composerExtent -
                     keyboardInset - std::max(44.0, 4.5 * spacing + 12);
    const double ceiling = 0.82 * bodyHeight;
    // A short body: the bounds cross and the floor wins, so the tray stays usable and scrolls.
    if (ceiling < kFloor) return kFloor;
    // std::clamp needs its lower bound not to exceed the upper one, which the early return above
    // guarantees.
    return std::clamp(h, kFloor, ceiling);
}

// Takes a share of the window's size for each measure and holds it within fixed bounds. A window
// of 1000 by 800 gives a margin of 9 (12 before the clamp), a header of 62.4, a composer of 68 and
// a spacing of 6. The keyboard inset is passed through unchanged.
ChatUiMainMetrics resolveChatUiMainMetrics(double windowWidth, double windowHeight, double keyboardInset) {
    ChatUiMainMetrics metrics;
    metrics.horizontalMargin = std::clamp(windowWidth * 0.012, 3.0, 9.0);
    metrics.headerExtent = std::clamp(windowHeight * 0.078, 62.0, 82.0);
    metrics.composerExtent = std::clamp(windowHeight * 0.085, 56.0, 70.0);
    metrics.spacing = std::clamp(windowWidth * 0.006, 3.0, 8.0);
    metrics.keyboardInset = keyboardInset;
    return metrics;
}

QColor aiTraySuccessColor() { return QColor(0x2e, 0x9d, 0x4f); }

QColor aiTrayInk(const QColor &colour, const theme::KavelinTheme &theme) {
    // A light look's pale accents need more of the text colour to read on their own tint.
    const bool lightLook = theme.scheme.surface.lightness() > 128;
    // Text colour at half opacity on a light surface, a quarter on a dark one, blended with the
    // accent.
    return theme::colors::blend(theme::colors::withOpacity(theme.scheme.onSurface, lightLook ? 0.5 : 0.25), colour);
}

void paintAiTrayIcon(QPainter &painter, AiTrayIcon icon, const QRectF &box, const QColor &colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The icon fills the largest square centred in the box, so it keeps its proportions in a wide
    // or tall one. In a box of 13 by 13 at (8, 6), p(0.5, 0.5) is (14.5, 12.5).
    const double s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    const auto p = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    // The stroke grows with the icon but stays at 1.3 or more: 1.6 for a 16-unit icon, 1.3 for a
    // 10-unit one.
    painter.setPen(QPen(colour, std::max(1.3, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // There is no default case: an icon added to the enum needs its own case here, or nothing is
    // drawn for it.
    switch (icon) {
    case AiTrayIcon::routeFork:
        painter.drawLine(p(0.5, 0.9), p(0.5, 0.5));
        painter.drawLine(p(0.5, 0.5), p(0.22, 0.15));
        painter.drawLine(p(0.5, 0.5), p(0.78, 0.15));
        break;
    case AiTrayIcon::flash: {
        QPainterPath bolt;
        bolt.moveTo(p(0.58, 0.08));
        bolt.lineTo(p(0.26, 0.56));
        bolt.lineTo(p(0.5, 0.56));
        bolt.lineTo(p(0.42, 0.92));
        bolt.lineTo(p(0.74, 0.44));
        bolt.lineTo(p(0.5, 0.44));
        bolt.closeSubpath();
        painter.drawPath(bolt);
        break;
    }
    case AiTrayIcon::noEntry:
        painter.drawEllipse(QRectF(p(0.12, 0.12), p(0.88, 0.88)));
        painter.drawLine(p(0.25, 0.75), p(0.75, 0.25));
        break;
    case AiTrayIcon::tune:
        for (double y : {0.25, 0.5, 0.75}) painter.drawLine(p(0.12, y), p(0.88, y));
        painter.drawLine(p(0.35, 0.15), p(0.35, 0.35));
        painter.drawLine(p(0.65, 0.4), p(0.65, 0.6));
        painter.drawLine(p(0.42, 0.65), p(0.42, 0.85));
        break;
    case AiTrayIcon::info:
    case AiTrayIcon::error:
        painter.drawEllipse(QRectF(p(0.1, 0.1), p(0.9, 0.9)));
        // Both signs share a circle, a stem and a dot. For info the dot sits above the stem (0.3
        // against 0.45), for error below it (0.72 against 0.55).
        painter.drawLine(p(0.5, icon == AiTrayIcon::info ? 0.45 : 0.25), p(0.5, icon == AiTrayIcon::info ? 0.72 : 0.55));
        // The pen's round cap turns a single point into a dot as wide as the stroke.
        painter.drawPoint(p(0.5, icon == AiTrayIcon::info ? 0.3 : 0.72));
        break;
    case AiTrayIcon::check:
        painter.drawLine(p(0.18, 0.52), p(0.42, 0.76));
        painter.drawLine(p(0.42, 0.76), p(0.84, 0.28));
        break;
    case AiTrayIcon::rule:
        painter.drawRoundedRect(QRectF(p(0.15, 0.12), p(0.85, 0.88)), s * 0.08, s * 0.08);
        painter.drawLine(p(0.3, 0.38), p(0.7, 0.38));
        painter.drawLine(p(0.3, 0.62), p(0.6, 0.62));
        break;
    case AiTrayIcon::shield: {
        QPainterPath shield;
        shield.moveTo(p(0.5, 0.08));
        shield.lineTo(p(0.84, 0.2));
        shield.quadTo(p(0.84, 0.72), p(0.5, 0.92));
        shield.quadTo(p(0.16, 0.72), p(0.16, 0.2));
        shield.closeSubpath();
        painter.drawPath(shield);
        break;
    }
    case AiTrayIcon::lock:
        painter.drawRoundedRect(QRectF(p(0.2, 0.45), p(0.8, 0.9)), s * 0.06, s * 0.06);
        // QPainter counts angles in sixteenths of a degree from three o'clock, counter-clockwise,
        // so this is the upper half of the ellipse.
        painter.drawArc(QRectF(p(0.32, 0.12), p(0.68, 0.62)), 0, 180 * 16);
        break;
    case AiTrayIcon::link: // two links of a chain, crossed
        painter.save();
        // The links are laid out around the origin and scaled by s directly, since p would add the
        // box's offset a second time. They span -0.44 to 0.06 and -0.06 to 0.44, so they overlap
        // by 0.12 of the size in the middle.
        painter.translate(p(0.5, 0.5));
        painter.rotate(-45);
        painter.drawRoundedRect(QRectF(-0.44 * s, -0.15 * s, 0.5 * s, 0.3 * s), 0.15 * s, 0.15 * s);
        painter.drawRoundedRect(QRectF(-0.06 * s, -0.15 * s, 0.5 * s, 0.3 * s), 0.15 * s, 0.15 * s);
        painter.restore();
        break;
    case AiTrayIcon::tag: {
        QPainterPath tag;
        tag.moveTo(p(0.12, 0.14));
        tag.lineTo(p(0.5, 0.14));
        tag.lineTo(p(0.88, 0.52));
        tag.lineTo(p(0.52, 0.88));
        tag.lineTo(p(0.12, 0.5));
        tag.closeSubpath();
        painter.drawPath(tag);
        painter.drawPoint(p(0.3, 0.32));
        break;
    }
    }
    painter.restore();
}

AiTrayChip::AiTrayChip(const QColor &colour, const QString &label, const QString &value, QWidget *parent,
                       std::optional<AiTrayIcon> icon)
    : QLabel(parent), _colour(colour), _icon(icon) {
    setObjectName(QStringLiteral("ai_tray.chip"));
    setTextFormat(Qt::PlainText);
    // Without a label the chip reads its value alone.
    setText(label.isEmpty() ? value : label + QStringLiteral(" : ") + value);
    QFont bold = font();
    bold.setBold(true);
    scaleAiTrayFont(bold, 0.92);
    setFont(bold);
    // The icon is painted from x 8 to 21, so a left margin of 26 leaves 5 before the text. Keep
    // this in step with paintEvent.
    setContentsMargins(_icon ? 26 : 10, 4, 10, 4);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void AiTrayChip::paintEvent(QPaintEvent *event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::colors::withOpacity(_colour, 0.35), 1));
        painter.setBrush(theme::colors::withOpacity(_colour, 0.12));
        // The half-pixel inset keeps the one-pixel outline inside the widget instead of being cut
        // at its edges.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
        const QColor ink = aiTrayInk(_colour, theme);
        // The icon is centred in height: a chip 25 high places it at y = 6.
        if (_icon) paintAiTrayIcon(painter, *_icon, QRectF(8, (height() - 13) / 2.0, 13, 13), ink);
        painter.setPen(ink);
        painter.setFont(font());
        // contentsRect already leaves out the margins, the icon's room among them.
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, text());
    }
    Q_UNUSED(event);
}

// The chip has no parent yet: the caller must give it one, or delete it.
QLabel *buildAiTraySummaryChip(const QColor &colour, AiTrayIcon icon, const QString &label, const QString &value) {
    return new AiTrayChip(colour, label, value, nullptr, icon);
}

AiTrayMessagePanel::AiTrayMessagePanel(const QColor &colour, AiTrayIcon icon, const QString &text, QWidget *parent)
    : QFrame(parent), _colour(colour), _icon(icon) {
    auto *row = new QHBoxLayout(this);
    // The icon is painted from x 10 to 26, so the text starts 8 after it.
    row->setContentsMargins(34, 8, 10, 8);
    _text = new QLabel(this);
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setText(text);
    QPalette palette = _text->palette();
    palette.setColor(QPalette::WindowText, colour);
    _text->setPalette(palette);
    row->addWidget(_text, 1);
}

QString AiTrayMessagePanel::text() const { return _text->text(); }

void AiTrayMessagePanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::colors::withOpacity(_colour, 0.3), 1));
    painter.setBrush(theme::colors::withOpacity(_colour, 0.1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QColor ink = aiTrayInk(_colour, theme);
    paintAiTrayIcon(painter, _icon, QRectF(10, 10, 16, 16), ink);
    // The look is known once the panel is shown in it; the text follows (no repaint loop: only on a change).
    if (_text->palette().color(QPalette::WindowText) != ink) {
        // Changing the label's palette schedules another paint; that one finds the ink already set
        // and stops here.
        QPalette palette = _text->palette();
        palette.setColor(QPalette::WindowText, ink);
        _text->setPalette(palette);
    }
}

QLabel *buildAiTrayStatusChip(const QColor &colour, const QString &label, const QString &value) {
    return new AiTrayChip(colour, label, value);
}

} // namespace kavelin::message
