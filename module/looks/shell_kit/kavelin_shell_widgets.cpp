/*
 * Holds the building parts of the shell pages: a text label, a button, a top bar, a rounded box,
 * the page that stacks a bar over a body, and a few functions that assemble them. The painted
 * parts ask the theme for their colours whenever they paint. The label instead copies font and
 * colour into its own Qt properties and so has to refresh them on change events. In the button,
 * the same font and width sums feed the size hints, the wrapping and the painting, so a change to
 * one of them has to be made with the others in mind.
 */
#include "shell_kit/kavelin_shell_widgets.h"

#include "ui/navigator.h"

#include "theme/kavelin_theme_scope.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::widgets;

// ---- label ----

KavelinShellLabel::KavelinShellLabel(const QString &text, KavelinTextRole role, int weight, Tone tone, QWidget *parent)
    : QLabel(text, parent), _role(role), _weight(weight), _tone(tone) {
    setWordWrap(true);
    // Text that looks like markup is shown as typed, not read as rich text.
    setTextFormat(Qt::PlainText);
    applyTheme();
}

void KavelinShellLabel::setTone(Tone tone) {
    _tone = tone;
    applyTheme();
}

// The theme is looked up from the widget itself, so a new parent can mean a different theme, and a
// palette change can replace the colour set here. Both apply it again, after the base class has
// handled the event.
void KavelinShellLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) applyTheme();
}

void KavelinShellLabel::applyTheme() {
    // setPalette() below sends a palette change to this same label before it returns, which leads
    // back here through changeEvent(). The flag ends that second call at once; without it the two
    // could call each other again.
    if (_applying) return;
    _applying = true;
    const KavelinTheme theme = kavelinThemeOf(this);
    setFont(theme.font(_role, _weight));
    QColor color = theme.scheme.onSurface;
    if (_tone == Tone::muted) color = theme.muted();
    if (_tone == Tone::primary) color = theme.scheme.primary;
    if (_tone == Tone::error) color = theme.scheme.error;
    QPalette palette = this->palette();
    // Skips the palette write when the colour is already right, and with it the change event and
    // repaint.
    if (palette.color(QPalette::WindowText) != color) {
        palette.setColor(QPalette::WindowText, color);
        setPalette(palette);
    }
    _applying = false;
}

// ---- button ----

KavelinShellButton::KavelinShellButton(const QString &text, Kind kind, std::optional<KavelinShellIcon> icon,
                                       QWidget *parent)
    : QAbstractButton(parent), _kind(kind), _icon(icon) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A button of this kind paints no text, so the text serves as tooltip, and as the accessible
    // name like on the other kinds.
    if (kind == Kind::icon) setToolTip(text);
    setAccessibleName(text);
    // A page's arrow back is its way back for Alt+Left and the mouse's back button too.
    if (icon == KavelinShellIcon::arrowBack) ui::Navigator::markAsBackControl(this);
}

// Used for measuring and for painting alike; a different font in either place would make the text
// miss the width reserved for it.
QFont KavelinShellButton::buttonFont() const {
    return kavelinThemeOf(this).font(KavelinTextRole::labelLarge, 600);
}

void KavelinShellButton::setShellIcon(std::optional<KavelinShellIcon> icon) {
    if (_icon == icon) return;
    _icon = icon;
    // An icon adds 26 pixels to the width, so the layout has to ask for the size again, not just
    // repaint.
    updateGeometry();
    update();
}

// The width taken by all but the text: side padding of 24 or 40 in total, plus an 18 pixel icon
// and its 8 pixel gap. A filled button with an icon comes to 66.
int KavelinShellButton::chromeWidth() const { return (_kind == Kind::text ? 24 : 40) + (_icon ? 18 + 8 : 0); }

QSize KavelinShellButton::sizeHint() const {
    if (_kind == Kind::icon) return {40, 40};
    return {QFontMetrics(buttonFont()).horizontalAdvance(text()) + chromeWidth(), 40};
}

// Wrapping is tested before eliding, so it wins when both are set. A button with neither cannot
// shrink below its one-line width, and an icon button keeps its 40 by 40.
QSize KavelinShellButton::minimumSizeHint() const {
    if (_wraps && _kind != Kind::icon) {
        // As narrow as its longest word.
        const QFontMetrics metrics(buttonFont());
        int widest = 0;
        for (const QString &word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        return {std::min(sizeHint().width(), chromeWidth() + widest), 40};
    }
    if (!_elides || _kind == Kind::icon) return sizeHint();
    const QFontMetrics metrics(buttonFont());
    // Room for a few letters and the ellipsis. Taking the smaller of this and the size hint keeps
    // a very short text from getting a minimum above its preferred width.
    return {std::min(sizeHint().width(), chromeWidth() + metrics.horizontalAdvance(QStringLiteral("Réi…"))), 40};
}

void KavelinShellButton::setElidesText(bool elides) {
    if (_elides == elides) return;
    _elides = elides;
    updateGeometry();
    update();
}

void KavelinShellButton::setWrapsText(bool wraps) {
    if (_wraps == wraps) return;
    _wraps = wraps;
    QSizePolicy policy = sizePolicy();
    // Layouts call heightForWidth() only for widgets whose size policy says so, so the policy has
    // to follow the flag.
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

// Returns the measured text block if the text has to break at this width, and nothing if one line
// fits or the button does not wrap. Height and painting both rely on this one decision.
std::optional<QRect> KavelinShellButton::wrappedTextRect(int width) const {
    if (!_wraps || _kind == Kind::icon || width >= sizeHint().width()) return std::nullopt;
    const QFontMetrics metrics(buttonFont());
    // The height of 1 << 16 is just a bound large enough not to limit the text, and the width
    // stays at least 1 when the button is narrower than its own padding.
    return metrics.boundingRect(QRect(0, 0, std::max(1, width - chromeWidth()), 1 << 16),
                                Qt::TextWordWrap | Qt::AlignHCenter, text());
}

// With 160 pixels left for a 300 pixel text that breaks into two lines of 20, the result is 40 +
// 16 = 56. A block of 20 would give 36 and is raised to 40.
int KavelinShellButton::heightForWidth(int width) const {
    const std::optional<QRect> wrapped = wrappedTextRect(width);
    return wrapped ? std::max(40, wrapped->height() + 16) : 40;
}

// Depends on the current width, so the result holds for the present layout. A text that fits comes
// back unchanged, which resizeEvent() uses to tell whether anything was cut.
QString KavelinShellButton::shownText() const {
    if (!_elides) return text();
    return QFontMetrics(buttonFont()).elidedText(text(), Qt::ElideRight, std::max(0, width() - chromeWidth()));
}

void KavelinShellButton::resizeEvent(QResizeEvent *event) {
    QAbstractButton::resizeEvent(event);
    // Not every layout asks a centred item for its height at its width: the least height says it.
    if (_wraps && _kind != Kind::icon) {
        const int wanted = heightForWidth(width());
        // Setting the minimum can cause another resize. The comparison ends that loop: at the same
        // width the wanted height is the same, and nothing is set again.
        if (minimumHeight() != wanted) setMinimumHeight(wanted);
    }
    // The full text appears as tooltip while it is cut, and the tooltip is cleared once it fits.
    if (_elides && _kind != Kind::icon) setToolTip(shownText() == text() ? QString() : text());
}

void KavelinShellButton::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KavelinShellButton::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void KavelinShellButton::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts a 1 pixel outline on pixel centres, so it stays sharp and is not
    // clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor foreground = theme.scheme.primary;
    // A wrapped text's taller button keeps the corners of a one-line one.
    const double radius = _wraps ? std::min(box.height() / 2, 20.0) : box.height() / 2;
    if (_kind == Kind::filled) {
        QColor fill = theme.scheme.primary;
        // Disabled is tested first, so a disabled button shows no hover or pressed colour here.
        if (!isEnabled()) fill = colors::withOpacity(theme.scheme.onSurface, 0.12);
        else if (isDown() || _hovered) fill = fill.lighter(110);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, radius, radius);
        foreground = isEnabled() ? theme.scheme.onPrimary : colors::withOpacity(theme.scheme.onSurface, 0.38);
    } else {
        if (_kind == Kind::outlined) {
            p.setPen(QPen(theme.scheme.outline, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, radius, radius);
        }
        if (isDown() || _hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::withOpacity(theme.scheme.primary, 0.08));
            p.drawRoundedRect(box, radius, radius);
        }
        if (_kind == Kind::icon) foreground = theme.scheme.onSurface;
        // Comes after the icon colour so that the disabled look wins for these kinds too.
        if (!isEnabled()) foreground = colors::withOpacity(theme.scheme.onSurface, 0.38);
    }
    if (hasFocus()) {
        p.setPen(QPen(colors::withOpacity(theme.scheme.primary, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        // The ring lies one pixel further in, and its radius is smaller by the same pixel, so its
        // corners stay parallel to the button's.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    if (_kind == Kind::icon) {
        if (_icon) shell_icons::paint(p, *_icon, QRectF(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22), foreground);
        return;
    }
    const QFont font = buttonFont();
    // Too narrow for one line, a wrapping button breaks its text; else the line is elided when asked.
    const std::optional<QRect> wrapped = wrappedTextRect(width());
    const QString shown = wrapped ? text() : shownText();
    const int textWidth = wrapped ? wrapped->width() : QFontMetrics(font).horizontalAdvance(shown);
    const int flags = wrapped ? Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextWordWrap : Qt::AlignVCenter | Qt::AlignLeft;
    // The 26 is the icon's 18 plus the gap of 8, as counted in chromeWidth(). Icon and text are
    // centred as one block: at width 200 with a 100 pixel text, the icon starts at (200 - 126) / 2
    // = 37 and the text at 63.
    const int contentWidth = textWidth + (_icon ? 26 : 0);
    double x = (width() - contentWidth) / 2.0;
    if (_icon) {
        shell_icons::paint(p, *_icon, QRectF(x, height() / 2.0 - 9, 18, 18), foreground);
        x += 26;
    }
    p.setFont(font);
    p.setPen(foreground);
    // Two pixels more than measured leave some slack, so that rounding does not push a word onto
    // another line.
    p.drawText(QRectF(x, 0, textWidth + 2, height()), flags, shown);
}

// ---- top bar ----

KavelinTopBar::KavelinTopBar(const QString &title, QWidget *parent) : QWidget(parent), _titleText(title) {
    auto *label = new KavelinShellLabel(title, KavelinTextRole::titleLarge, 600);
    label->setWordWrap(false);
    label->setObjectName(QStringLiteral("kavelin-top-bar-title"));
    build(label);
}

KavelinTopBar::KavelinTopBar(QWidget *titleWidget, QWidget *parent) : QWidget(parent) {
    build(titleWidget);
}

// Shared by both constructors. The title takes the stretch, which pushes later actions to the
// right end, while its alignment keeps it at the left.
void KavelinTopBar::build(QWidget *titleWidget) {
    setAttribute(Qt::WA_StyledBackground, false);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 8, 6, 8);
    _row->setSpacing(4);
    _row->addWidget(titleWidget, 1, Qt::AlignVCenter | Qt::AlignLeft);
    _leadingIndex = 0;
}

// Meant to be called once: another call would put a second widget and a second gap in front. The
// left margin drops from 16 to 6 because the leading widget now stands at the edge.
void KavelinTopBar::setLeading(QWidget *leading) {
    _row->insertWidget(0, leading, 0, Qt::AlignVCenter);
    _row->insertSpacing(1, 8);
    _row->setContentsMargins(6, 8, 6, 8);
}

// Actions are appended, so they appear from left to right in the order of the calls.
void KavelinTopBar::addAction(QWidget *action) {
    _row->addWidget(action, 0, Qt::AlignVCenter);
}

void KavelinTopBar::addActionSpacing(int pixels) {
    _row->addSpacing(pixels);
}

QSize KavelinTopBar::sizeHint() const {
    return {QWidget::sizeHint().width(), std::max(56, QWidget::sizeHint().height())};
}

void KavelinTopBar::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.fillRect(rect(), theme.tokenSet().chrome);
    // Painted over the background as its last pixel row, so the divider adds nothing to the
    // height.
    p.fillRect(QRect(0, height() - 1, width(), 1), theme.divider);
}

// ---- box ----

KavelinShellBox::KavelinShellBox(int radius, QWidget *parent) : QWidget(parent), _radius(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
}

// Passing no tint goes back to the plain surface colour, and the opacity is then not used.
void KavelinShellBox::setTint(std::optional<QColor> tint, double opacity) {
    _tint = tint;
    _tintOpacity = opacity;
    update();
}

void KavelinShellBox::setOutlined(bool outlined) {
    _outlined = outlined;
    update();
}

void KavelinShellBox::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    // The tint is blended with the surface colour before filling, so the box does not depend on
    // what lies behind it.
    p.fillPath(path, _tint ? colors::blend(colors::withOpacity(*_tint, _tintOpacity), theme.scheme.surface)
                           : theme.scheme.surface);
    if (_outlined) {
        p.setPen(QPen(_tint ? colors::withOpacity(*_tint, 0.35) : theme.scheme.outlineVariant, 1));
        p.drawPath(path);
    }
}

// ---- page ----

KavelinShellPage::KavelinShellPage(KavelinTopBar *topBar, QWidget *body, QWidget *parent)
    : QWidget(parent), _topBar(topBar), _body(body) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar may be null and is then left out; the body is added without a test and takes the
    // remaining height.
    if (topBar) layout->addWidget(topBar);
    layout->addWidget(body, 1);
}

void KavelinShellPage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), kavelinThemeOf(this).scaffold);
}


// The returned scroll area has no parent, so the caller has to place it in a layout or delete it.
// The content ends up inside it and is deleted with it.
QWidget *centeredScroll(QWidget *content, int maxWidth, int padding, bool centerVertically) {
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the viewport's width, which is what lets the content adapt with the
    // horizontal bar switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChatListScrollBarStyle::install(scroll->verticalScrollBar());
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto *inner = new QWidget;
    inner->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(padding, padding, padding, padding);
    // Shares the spare height with the stretch at the end, which centres the content; without it
    // the content stays at the top.
    if (centerVertically) column->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    content->setMaximumWidth(maxWidth);
    // The stretch of 100 against 1 on either side gives the content nearly all the width until it
    // reaches its maximum. With a row of 1000 and a maximum of 600, the sides then get 200 each.
    row->addWidget(content, 100);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false); // the scroll area turns it on: the page paints the background
    return scroll;
}

QWidget *chip(const QString &text, std::optional<KavelinShellIcon> icon, bool small) {
    auto *box = new KavelinShellBox(small ? 10 : 14);
    box->setObjectName(QStringLiteral("kavelin-chip"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(small ? 8 : 10, small ? 3 : 5, small ? 10 : 12, small ? 3 : 5);
    row->setSpacing(6);
    if (icon) row->addWidget(new KavelinIconView(*icon, small ? 14 : 16, KavelinIconView::Tone::primary));
    auto *label = new KavelinShellLabel(text, small ? KavelinTextRole::labelSmall : KavelinTextRole::labelMedium, 600);
    label->setWordWrap(false);
    row->addWidget(label);
    // Keeps a layout from widening the chip beyond its contents or changing its height.
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return box;
}

// Collects from the whole tree below root, hidden widgets included, but not from root itself.
// Labels come first and buttons after them, so the order is not that on screen.
QStringList texts(const QWidget *root) {
    QStringList result;
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (!label->text().isEmpty()) result.append(label->text());
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (!button->text().isEmpty()) result.append(button->text());
    return result;
}

QWidget *centred(QWidget *content) {
    auto *host = new QWidget;
    auto *column = new QVBoxLayout(host);
    column->addStretch(1);
    // The alignment keeps the content at its preferred width; without it the column would stretch
    // it across the host.
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return host;
}

} // namespace kavelin::shell
