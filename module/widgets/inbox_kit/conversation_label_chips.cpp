/*
 * Turns stored label data into chips, works out the colours of chips and sender badges, and draws
 * both. Label text is tried as JSON, then as loose brace groups, then replaced by one chip made
 * from a fallback name. Sender codes are normalised first, and the result is the key for both the
 * profile colour cache and the fixed fallbacks. The widgets size themselves from their font and
 * text, with paddings that their paint code repeats, and a sender badge renews itself when the
 * cache announces a change. The free functions at the end wrap the widgets for callers.
 */
#include "inbox_kit/conversation_label_chips.h"

#include "chat_values/json_values.h"
#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <cmath>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSet>
#include <cctype>

namespace kavelin::message {

using namespace kavelin::theme;

namespace {

// Used by the JSON, text and fallback routes when no colour is given.
const QString defaultLabelColor = QStringLiteral("#4F46E5");

// The first present, non-null value of `keys` as text, else `fallback`.
QString labelField(json::View map, std::initializer_list<const char *> keys, const QString &fallback = {}) {
    // Order is priority. A key holding an empty string is present, so it ends the search and
    // neither later keys nor the fallback are tried.
    for (const char *key : keys) {
        const json::View found = map[key];
        if (!found.isNull()) return json_values::text(found);
    }
    return fallback;
}

// Reports no parse error: input without usable objects gives an empty list, which makes
// parseLabelChipData go on to the text form.
QList<LabelChipData> labelChipsFromJson(const QString &raw) {
    QList<LabelChipData> chips;
    const json::DocumentResult parsed = json::readDocument(raw.toUtf8());
    QSet<QString> taken;
    for (const json::View element : parsed.root().items()) {
        if (!element.isObject()) continue;
        LabelChipData chip;
        // The name can serve as the id, so {"name": "VIP"} alone makes a chip with id "VIP".
        chip.id = labelField(element, {"id", "label_id", "name"}).trimmed();
        chip.name = labelField(element, {"name"}).trimmed();
        chip.colorHex = labelField(element, {"color_hex", "color"}, defaultLabelColor);
        chip.helpText = labelField(element, {"help_text", "definition"}).trimmed();
        // The first chip with an id wins; later duplicates and entries without id or name are
        // skipped.
        if (chip.id.isEmpty() || chip.name.isEmpty() || taken.contains(chip.id)) continue;
        taken.insert(chip.id);
        chips.append(chip);
    }
    return chips;
}

QString braceField(const QString &group, const QString &key) {
    // The key must open the group or follow a comma, which keeps "id" from matching inside
    // "label_id". The value runs to the next comma: in "id: 7, name: 'VIP'" the key "name" gives
    // VIP once the quotes are removed.
    const QRegularExpression re(QStringLiteral("(?:^|,\\s*)") + QRegularExpression::escape(key) +
                                QStringLiteral("\\s*:\\s*([^,}]+)"));
    const auto match = re.match(group);
    if (!match.hasMatch()) return {};
    QString value = match.captured(1);
    value.remove(QLatin1Char('"'));
    value.remove(QLatin1Char('\''));
    return value.trimmed();
}

QList<LabelChipData> labelChipsFromText(const QString &raw) {
    QList<LabelChipData> chips;
    // Matches groups that hold no further braces, so of nested ones the innermost is read.
    static const QRegularExpression groups(QStringLiteral("\\{([^{}]+)\\}"));
    QSet<QString> taken;
    auto it = groups.globalMatch(raw);
    while (it.hasNext()) {
        const QString group = it.next().captured(1);
        LabelChipData chip;
        chip.id = braceField(group, QStringLiteral("id"));
        chip.name = braceField(group, QStringLiteral("name"));
        chip.colorHex = braceField(group, QStringLiteral("color_hex"));
        if (chip.colorHex.isEmpty()) chip.colorHex = braceField(group, QStringLiteral("color"));
        // Unlike the JSON route, the name does not stand in for a missing id here. Testing before
        // the help text spares dropped groups further searches.
        if (chip.id.isEmpty() || chip.name.isEmpty() || taken.contains(chip.id)) continue;
        chip.helpText = braceField(group, QStringLiteral("help_text"));
        if (chip.helpText.isEmpty()) chip.helpText = braceField(group, QStringLiteral("definition"));
        if (chip.colorHex.isEmpty()) chip.colorHex = defaultLabelColor;
        taken.insert(chip.id);
        chips.append(chip);
    }
    return chips;
}

// The contrast ratio of WCAG on two relative luminances, in either order: 1 for equal ones, up to
// 1.05 / 0.05 = 21 for black on white.
double contrastRatio(double a, double b) {
    const double hi = std::max(a, b);
    const double lo = std::min(a, b);
    return (hi + 0.05) / (lo + 0.05);
}

// Inverts the channels, then halves the saturation and keeps hue and lightness. #4F46E5 is (79,
// 70, 229), inverted (176, 185, 26), whose saturation of about 0.75 becomes 0.38. The input's
// alpha is dropped.
QColor invertedSelectionBase(const QColor &color) {
    const QColor rgb = color.toRgb();
    const int r = 255 - qRound(rgb.redF() * 255);
    const int g = 255 - qRound(rgb.greenF() * 255);
    const int b = 255 - qRound(rgb.blueF() * 255);
    const QColor hsl = QColor(r, g, b).toHsl();
    const float saturation = std::clamp(hsl.hslSaturationF() / 2.0f, 0.0f, 1.0f);
    // A grey has no hue and reports a negative one; 0 can replace it without adding a tint because
    // the saturation is 0 as well.
    return QColor::fromHslF(hsl.hslHueF() < 0 ? 0 : hsl.hslHueF(), saturation, hsl.lightnessF()).toRgb();
}

} // namespace

// The first route that yields a chip decides, and results are not merged. With blank data and a
// blank fallback name the list is empty.
QList<LabelChipData> parseLabelChipData(const QString &raw, const QString &fallbackColor, const QString &fallbackName) {
    const QString r = raw.trimmed();
    if (!r.isEmpty()) {
        if (auto chips = labelChipsFromJson(r); !chips.isEmpty()) return chips;
        if (auto chips = labelChipsFromText(r); !chips.isEmpty()) return chips;
    }
    const QString name = fallbackName.trimmed();
    if (name.isEmpty()) return {};
    const QString color = fallbackColor.trimmed();
    // The prefix marks the id as made up from the name: "VIP" gives "fallback_VIP".
    return {LabelChipData{QStringLiteral("fallback_") + name, name, color.isEmpty() ? defaultLabelColor : color, {}}};
}

std::optional<QColor> colorFromHex(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    QString digits = text;
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0) digits.remove(hash, 1);
    if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // toUInt alone is too lenient in base 16: "0x1234" has six characters and would convert, but
    // its x is refused here.
    for (const QChar c : digits)
        if (!std::isxdigit(c.toLatin1()) || c.unicode() > 0x7F) return std::nullopt;
    if (!ok) return std::nullopt;
    // Six digits carry no alpha and give an opaque colour; eight are read as AARRGGBB, so
    // "801D9D53" has alpha 0x80.
    if (digits.size() == 6) return QColor::fromRgb(0xFF000000u | value);
    return QColor::fromRgba(value);
}

QColor readableForegroundOn(const QColor &color) {
    const double l = colors::relativeLuminance(color);
    // Black wins ties and takes over from a luminance of about 0.18: at 0.2 black reaches 0.25 /
    // 0.05 = 5 and white 1.05 / 0.25 = 4.2.
    return contrastRatio(0.0, l) >= contrastRatio(1.0, l) ? QColor(Qt::black) : QColor(Qt::white);
}

QColor invertedSelectionAccent(const QColor &color) {
    return colors::withOpacity(invertedSelectionBase(color), 0.92);
}

// The base at half opacity is blended onto `surface`, so the result changes with the background
// passed in.
QColor invertedSelectionFill(const QColor &color, const QColor &surface) {
    return colors::blend(colors::withOpacity(invertedSelectionBase(color), 0.5), surface);
}

// " qz12 " becomes "WA12", while "QZ" without digits stays as it is. Normalising a second time
// changes nothing.
QString normalizeSenderBadgeCode(const QString &code) {
    const QString k = code.trimmed().toUpper();
    static const QRegularExpression qz(QStringLiteral("^QZ(\\d+)$"));
    const auto match = qz.match(k);
    if (match.hasMatch()) return QStringLiteral("WA") + match.captured(1);
    return k;
}

namespace {
bool isNumberedBusinessCode(const QString &k) {
    static const QRegularExpression wa(QStringLiteral("^WA\\d+$"));
    return wa.match(k).hasMatch();
}

QString senderBadgeFallbackHex(const QString &k) {
    // Expects a normalised code, as the pattern knows capitals alone. "WA3" gets a colour derived
    // from the code, bare "WA" a fixed one, and the rest, an empty code included, share the last.
    if (isNumberedBusinessCode(k)) return stableFallbackColorForCode(k);
    if (k == QLatin1String("WA")) return QStringLiteral("#1D9D53");
    return QStringLiteral("#1E5AA8");
}
} // namespace

QString senderBadgeColorHex(const QString &code) {
    const QString k = normalizeSenderBadgeCode(code);
    // The cached text is returned as it stands; senderBadgeColor is the one that checks that it
    // parses.
    if (const auto cached = TeamInboxSenderProfileColorCache::resolveHex(k)) return *cached;
    return senderBadgeFallbackHex(k);
}

QColor senderBadgeColor(const QString &code) {
    const QString k = normalizeSenderBadgeCode(code);
    if (const auto cached = TeamInboxSenderProfileColorCache::resolveHex(k))
        if (const auto color = colorFromHex(*cached)) return *color;
    // Dereferenced without a test, so whatever senderBadgeFallbackHex returns must be six or eight
    // hex digits; keep to that when adding a colour.
    return *colorFromHex(senderBadgeFallbackHex(k));
}

QString trimmedOrEmpty(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

// Returns the widget it was given so calls can be nested. Null is accepted, and a blank text
// leaves an existing tooltip alone.
QWidget *withTooltipIfNeeded(QWidget *view, const QString &text) {
    const QString tip = text.trimmed();
    if (view && !tip.isEmpty()) view->setToolTip(tip);
    return view;
}

LabelChipView::LabelChipView(const QString &text, const QColor &color, QWidget *parent)
    : QWidget(parent), _text(text), _color(color) {
    setObjectName(QStringLiteral("kavelin.label_chip"));
    setAccessibleName(text);
    QFont f = font();
    f.setPixelSize(10);
    setFont(f);
    // Maximum lets a layout make the chip narrower than its hint but not wider; paintEvent then
    // elides the text.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QColor LabelChipView::textColor() const {
    // A fixed threshold, not the comparison in readableForegroundOn: at a luminance of 0.3 the
    // chip takes white where that function picks black.
    return colors::relativeLuminance(_color) > 0.45 ? QColor(Qt::black) : QColor(Qt::white);
}

QSize LabelChipView::sizeHint() const {
    const QFontMetrics metrics(font());
    // The text's real (fractional) width rounded up: a rounded-down width cut short names.
    const int text = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(_text))) + 1;
    // The 12 is the 6 px padding on both sides that paintEvent takes off again. A text 50.3 px
    // wide gives 51 + 1 + 12 = 64; at the cap of 180, 168 px remain for text.
    const int w = std::min(180, text + 12);
    return {w, metrics.height() + 4};
}

void LabelChipView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, _color);
    p.setPen(textColor());
    const QRect inner = rect().adjusted(6, 2, -6, -2);
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(_text, Qt::ElideRight, inner.width()));
}

ChannelBadgeView::ChannelBadgeView(const QString &text, const QColor &color, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.channel_badge"));
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.25);
    setFont(f);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Comes after the font is set, since the size hint is measured with it.
    setBadge(text, color);
}

void ChannelBadgeView::setBadge(const QString &text, const QColor &color) {
    _text = text.toUpper();
    _color = color;
    setAccessibleName(_text);
    // The width follows the text, so the layout has to ask for the hint again; a repaint alone
    // would keep the old size.
    updateGeometry();
    update();
}

QSize ChannelBadgeView::sizeHint() const {
    const QFontMetrics metrics(font());
    // Must match the 8 and 3 px insets in paintEvent, which does not elide.
    return {metrics.horizontalAdvance(_text) + 16, metrics.height() + 6};
}

void ChannelBadgeView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    // Half the height caps the radius and gives a pill shape: a 20 px badge has a 19 px box and a
    // radius of 9.5.
    path.addRoundedRect(box, std::min(16.0, box.height() / 2), std::min(16.0, box.height() / 2));
    p.fillPath(path, colors::withOpacity(_color, 0.12));
    p.setPen(QPen(colors::withOpacity(_color, 0.65), 1));
    p.drawPath(path);
    p.setPen(_color);
    p.drawText(rect().adjusted(8, 3, -8, -3), Qt::AlignCenter, _text);
}

SenderBadgeView::SenderBadgeView(const QString &code, QWidget *parent)
    : ChannelBadgeView(normalizeSenderBadgeCode(code), senderBadgeColor(code), parent), _code(code) {
    setObjectName(QStringLiteral("kavelin.sender_badge"));
    // Works from the code as first given, so text and colour are both derived anew. Passing `this`
    // as context ends the connection when the badge is destroyed.
    connect(&TeamInboxSenderProfileColorCache::instance(), &TeamInboxSenderProfileColorCache::versionChanged, this,
            [this]() { setBadge(normalizeSenderBadgeCode(_code), senderBadgeColor(_code)); });
}

// The widget is made without a parent, so it belongs to the caller until placed in a layout or
// under a parent; the two functions below do the same.
QWidget *chip(const QString &text, const QColor &color, const QString &tooltip) {
    return withTooltipIfNeeded(new LabelChipView(text, color), tooltip);
}

QWidget *channelBadge(const QString &text, const QColor &color) {
    return new ChannelBadgeView(text, color);
}

QWidget *senderBadge(const QString &code, const QString &tooltip) {
    return withTooltipIfNeeded(new SenderBadgeView(code), tooltip);
}

} // namespace kavelin::message
