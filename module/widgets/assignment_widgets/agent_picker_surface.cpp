/*
 * Builds the searchable agent picker: painted rows for agents and for "Non assigné", and the
 * surface that holds them with a header, a search field and a stack of loading, empty and list
 * pages. The surface's state is its inputs and the query, and a change of either rebuilds the rows
 * from scratch. A tap travels as the tile's tapped signal to the surface, which emits selected and
 * changes nothing itself; a new holder shows when the owner answers with setInputs. Colours come
 * from the theme at the widget's place, so restyle runs again after showing and palette changes.
 */
#include "assignment_widgets/agent_picker_surface.h"

#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/app_avatar.h"
#include "app_widgets/chat_list_scroll_bar_style.h"
#include "widgets/qz_icons.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace agent_picker_paint {

// The colour comes in by value, so the caller's theme colour stays as it was. The clamp keeps
// setAlphaF within the 0 to 1 range it accepts.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return color;
}

// Icons are laid out on a grid of 24 by 24 units that is scaled to the box. In an 18 px box at the
// origin, the grid point (4, 16) lands on (3, 12).
QPointF at(const QRectF &box, double x, double y) {
    return {box.left() + box.width() * x / 24.0, box.top() + box.height() * y / 24.0};
}

// The stroke grows with the icon: 1.5 px in an 18 px box, 3.3 px in a 40 px box. Below 16.8 px the
// 1.4 minimum takes over, so small icons don't fade.
QPen linePen(const QColor &color, const QRectF &box) {
    QPen pen(color, std::max(1.4, box.width() / 12.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void search(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setPen(linePen(color, box));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(at(box, 4, 4), at(box, 16, 16)));
    // The lens has its centre at (10, 10) and a radius of 6, so its rim crosses the diagonal near
    // 14.24. Starting at 14.5 joins the handle to the ring without reaching into the lens.
    p.drawLine(at(box, 14.5, 14.5), at(box, 20, 20));
    p.restore();
}

// A globe with a magnifier: nothing found.
void explore(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setPen(linePen(color, box));
    p.setBrush(Qt::NoBrush);
    const QRectF globe(at(box, 2.5, 2.5), at(box, 16.5, 16.5));
    p.drawEllipse(globe);
    // This ellipse has the globe's height but is 6 units wide instead of 14, which makes it read
    // as a meridian; the line after it is the equator.
    p.drawEllipse(QRectF(at(box, 6.5, 2.5), at(box, 12.5, 16.5)));
    p.drawLine(at(box, 2.5, 9.5), at(box, 16.5, 9.5));
    p.drawEllipse(QRectF(at(box, 13, 13), at(box, 19.5, 19.5)));
    p.drawLine(at(box, 18.6, 18.6), at(box, 21.5, 21.5));
    p.restore();
}

void pause(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The corner radius is in pixels, not grid units, so it stays at 1 whatever the size of the
    // box.
    p.drawRoundedRect(QRectF(at(box, 6, 5), at(box, 10, 19)), 1, 1);
    p.drawRoundedRect(QRectF(at(box, 14, 5), at(box, 18, 19)), 1, 1);
    p.restore();
}

void sparkle(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The centre is the control point of all four curves, which pulls the sides inward and leaves
    // four tips at distance r. The arguments are grid units, as for at().
    const auto star = [&](double cx, double cy, double r) {
        QPainterPath path;
        path.moveTo(at(box, cx, cy - r));
        path.quadTo(at(box, cx, cy), at(box, cx + r, cy));
        path.quadTo(at(box, cx, cy), at(box, cx, cy + r));
        path.quadTo(at(box, cx, cy), at(box, cx - r, cy));
        path.quadTo(at(box, cx, cy), at(box, cx, cy - r));
        p.drawPath(path);
    };
    star(10, 13, 8);
    star(18.5, 5.5, 3.5);
    p.restore();
}

// The shift badge: a bolt and "Assigner", or a pause and "Off".
void shiftBadge(QPainter &p, const QRectF &right, bool onShift, const KavelinTheme &theme) {
    const QString text = onShift ? QStringLiteral("Assigner") : QStringLiteral("Off");
    const QFont font = theme.font(KavelinTextRole::labelMedium, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    // The sum is 8 px of padding on both sides, the 14 px icon and a 6 px gap, so a text 54 px
    // wide gives a 90 px pill. badgeWidth adds the same 36 and has to change together with this
    // line, or the title's room no longer matches the pill.
    const double w = metrics.horizontalAdvance(text) + 16 + 14 + 6;
    // The rectangle passed in gives just its right edge and vertical centre; the pill grows
    // leftwards from there.
    const QRectF pill(right.right() - w, right.center().y() - 13, w, 26);
    const QColor tint = onShift ? theme.scheme.primary : theme.muted();
    p.save();
    p.setPen(QPen(withAlpha(tint, 0.35), 1));
    p.setBrush(withAlpha(tint, 0.12));
    p.drawRoundedRect(pill, 13, 13);
    const QRectF icon(pill.left() + 8, pill.center().y() - 7, 14, 14);
    if (onShift) shell::shell_icons::paint(p, shell::KavelinShellIcon::bolt, icon, tint);
    else pause(p, icon, tint);
    p.setFont(font);
    p.setPen(tint);
    p.drawText(QRectF(icon.right() + 6, pill.top(), metrics.horizontalAdvance(text) + 2, pill.height()),
               Qt::AlignVCenter | Qt::AlignLeft, text);
    p.restore();
}

// Lets a tile reserve the pill's room for its texts. It measures the same words in the same font
// as shiftBadge.
double badgeWidth(bool onShift, const KavelinTheme &theme) {
    const QFontMetricsF metrics(theme.font(KavelinTextRole::labelMedium, QFont::DemiBold));
    return metrics.horizontalAdvance(onShift ? QStringLiteral("Assigner") : QStringLiteral("Off")) + 36;
}

void decorate(QPainter &p, const QRectF &rect, const AgentPickerTileDecoration &d) {
    p.save();
    // The shadow is the row's shape moved down by two pixels and goes first, under the fill. A
    // transparent colour has alpha 0 and skips the step.
    if (d.shadow.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(d.shadow);
        p.drawRoundedRect(rect.translated(0, 2), d.radius, d.radius);
    }
    p.setPen(QPen(d.border, d.borderWidth));
    p.setBrush(d.fill);
    // The half-pixel inset puts the middle of a 1 px pen on pixel centres, which keeps the thin
    // border sharp.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), d.radius, d.radius);
    p.restore();
}

// Title and subtitle, elided, between the avatar and the trailing part.
void texts(QPainter &p, const QRectF &box, const QString &title, const QString &subtitle, const KavelinTheme &theme) {
    const QFont titleFont = theme.font(KavelinTextRole::titleSmall, QFont::Bold);
    const QFont subFont = theme.font(KavelinTextRole::bodySmall);
    const QFontMetricsF tm(titleFont), sm(subFont);
    // Title and subtitle are centred as one block. With heights of 20 and 16 the block is 38 high,
    // so around a centre of 30.5 the title starts at 11.5 and the subtitle at 33.5. Without a
    // subtitle the title is centred alone.
    const double total = tm.height() + (subtitle.isEmpty() ? 0 : sm.height() + 2);
    double y = box.center().y() - total / 2;
    p.save();
    p.setFont(titleFont);
    p.setPen(theme.scheme.onSurface);
    p.drawText(QRectF(box.left(), y, box.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(title, Qt::ElideRight, box.width()));
    if (!subtitle.isEmpty()) {
        y += tm.height() + 2;
        p.setFont(subFont);
        p.setPen(theme.muted());
        p.drawText(QRectF(box.left(), y, box.width(), sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(subtitle, Qt::ElideRight, box.width()));
    }
    p.restore();
}

// Both kinds of row and the avatar's placement use this height; the radius below also decides
// where the texts start.
constexpr int kTileHeight = 64;
constexpr double kAvatarRadius = 22;

// The avatar becomes a child of the row, which then owns it. Its 44 px in a 64 px row leave 10 px
// above, equal to the 10 px at the left that the rows' text offset counts on. It ignores the mouse
// so that a click on the picture reaches the row.
HighQualityAvatar *avatarFor(QWidget *parent, const QString &text, const QColor &background, const QString &url) {
    auto *avatar = new HighQualityAvatar(kAvatarRadius, text, background, agentPickerReadableForegroundOn(background), parent);
    avatar->setImageUrl(url);
    avatar->setRing(agent_picker_paint::withAlpha(kavelinThemeOf(parent).scheme.onSurface, 0.18), 1.4);
    avatar->move(10, (kTileHeight - int(2 * kAvatarRadius)) / 2);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    return avatar;
}

// Qt reports the main Return key and the keypad's Enter as different keys, so both are tested.
bool activates(QKeyEvent *event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
}

// The surface's content: two soft glows behind everything, in the look's primary colour at the
// upper right and its secondary colour at the lower left.
class GlowContent final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The theme is read on every paint, so a new look needs no more than a repaint. The glow's
    // radius follows the width with a floor of 120: a 620 px surface gets 279.
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const auto glow = [&](QPointF centre, QColor color) {
            const double r = std::max(120.0, width() * 0.45);
            QRadialGradient g(centre, r);
            g.setColorAt(0, withAlpha(color, theme.isDark() ? 0.20 : 0.14));
            g.setColorAt(1, withAlpha(color, 0));
            p.setBrush(g);
            p.drawEllipse(centre, r, r);
        };
        glow(QPointF(width() - 30, 20), theme.scheme.primary);
        glow(QPointF(30, height() - 20), theme.scheme.secondary);
    }
};

// Turns one of the icon painters above into a widget. The painter is a plain function pointer and
// carries no state; box and muted colour are supplied at paint time. Mouse events pass through to
// whatever lies beneath.
class IconMark final : public QWidget {
public:
    using Paint = void (*)(QPainter &, const QRectF &, const QColor &);
    IconMark(Paint paint, int size, QWidget *parent = nullptr) : QWidget(parent), _paint(paint) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        _paint(p, QRectF(rect()), kavelinThemeOf(this).muted());
    }

private:
    Paint _paint;
};

} // namespace agent_picker_paint

// The context widget serves just to find the theme in force at its place. The emphasize flag
// counts only in the unselected branch, so a selected row looks the same with or without it.
AgentPickerTileDecoration agentPickerTileDecoration(const QWidget *context, bool selected, bool emphasize) {
    using agent_picker_paint::withAlpha;
    const KavelinTheme theme = kavelinThemeOf(context);
    AgentPickerTileDecoration d;
    if (selected) {
        d.fill = withAlpha(theme.scheme.primary, theme.isDark() ? 0.22 : 0.14);
        d.border = withAlpha(theme.scheme.primary, 0.75);
        d.borderWidth = 1.6;
        d.shadow = withAlpha(theme.scheme.primary, 0.18);
    } else {
        d.fill = withAlpha(theme.scheme.onSurface, theme.isDark() ? 0.06 : 0.04);
        d.border = withAlpha(theme.scheme.onSurface, emphasize ? 0.22 : 0.12);
        d.borderWidth = 1;
        d.shadow = QColor(Qt::transparent);
    }
    return d;
}

// The body reads _option because the parameter has already been moved from. Selection and
// tappability are set here and have no setter, so a change of either needs a new tile, which
// rebuildBody makes. A row that takes no tap also takes no focus, and Tab skips it.
AgentPickerAgentTile::AgentPickerAgentTile(AgentPickerOption option, bool selected, bool tappable, QWidget *parent)
    : QWidget(parent), _option(std::move(option)), _selected(selected), _tappable(tappable) {
    setObjectName(QStringLiteral("agent-picker-option-") + _option.memberId);
    setFixedHeight(agent_picker_paint::kTileHeight);
    setMinimumWidth(240);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const QColor background = agentPickerSafeColor(_option.colorHex, kavelinThemeOf(this).scheme.secondaryContainer);
    _avatar = agent_picker_paint::avatarFor(this, agentPickerInitials(_option), background,
                                            _option.avatarUrl.value_or(QString()));
    setAccessibleName(_option.name);
}

// An e-mail that is present but empty counts as missing. If the reference is missing too, the
// result is empty and the name is centred alone in the row.
QString AgentPickerAgentTile::subtitle() const {
    if (_option.email && !_option.email->isEmpty()) return *_option.email;
    return _option.dorvikRef.value_or(QString());
}

void AgentPickerAgentTile::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Three pixels stay free at the bottom for the shadow, which decorate moves down by two.
    const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -3);
    agent_picker_paint::decorate(p, box, agentPickerTileDecoration(this, _selected));
    // Set after decorate, so the background keeps its full strength and just the badge and texts
    // are dimmed.
    if (!_tappable && !_option.onShift) p.setOpacity(0.9);
    const double badge = agent_picker_paint::badgeWidth(_option.onShift, theme);
    agent_picker_paint::shiftBadge(p, box.adjusted(0, 0, -12, 0), _option.onShift, theme);
    const double left = 10 + 2 * agent_picker_paint::kAvatarRadius + 12;
    // The texts start at 66: the 10 px margin, the 44 px avatar and a 12 px gap. The 24 at the
    // other end is the badge's 12 px margin plus a 12 px gap. In a 400 px row with a 90 px badge
    // they get 220 px and end at 286, while the pill starts at 298.
    agent_picker_paint::texts(p, QRectF(left, box.top(), box.width() - left - badge - 24, box.height()), _option.name,
                              subtitle(), theme);
}

// Qt sends the release to the widget where the press began, even when the pointer has left it. The
// rectangle test lets the user cancel by dragging off the row.
void AgentPickerAgentTile::mouseReleaseEvent(QMouseEvent *event) {
    if (_tappable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

// Other keys, and all keys on a row without a tap, go to the base class, which leaves them
// unaccepted so that a parent can handle them.
void AgentPickerAgentTile::keyPressEvent(QKeyEvent *event) {
    if (_tappable && agent_picker_paint::activates(event)) emit tapped();
    else QWidget::keyPressEvent(event);
}

// The row stands for no holder, so a dash takes the place of initials. The avatar needs no member
// here, since the row owns it as a child.
AgentPickerUnassignedTile::AgentPickerUnassignedTile(bool selected, bool tappable, QWidget *parent)
    : QWidget(parent), _selected(selected), _tappable(tappable) {
    setObjectName(QStringLiteral("agent-picker-unassigned"));
    setFixedHeight(agent_picker_paint::kTileHeight);
    setMinimumWidth(240);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    agent_picker_paint::avatarFor(this, QStringLiteral("—"), kavelinThemeOf(this).scheme.secondaryContainer, QString());
    setAccessibleName(QStringLiteral("Non assigné"));
}

void AgentPickerUnassignedTile::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -3);
    agent_picker_paint::decorate(p, box, agentPickerTileDecoration(this, _selected, true));
    // The 20 px star ends 16 px from the right edge. The texts below give up 52 px there: these 36
    // and a gap of 16.
    agent_picker_paint::sparkle(p, QRectF(box.right() - 36, box.center().y() - 10, 20, 20), theme.scheme.primary);
    const double left = 10 + 2 * agent_picker_paint::kAvatarRadius + 12;
    agent_picker_paint::texts(p, QRectF(left, box.top(), box.width() - left - 52, box.height()),
                              QStringLiteral("Non assigné"), QStringLiteral("Disponible pour tous"), theme);
}

void AgentPickerUnassignedTile::mouseReleaseEvent(QMouseEvent *event) {
    if (_tappable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

void AgentPickerUnassignedTile::keyPressEvent(QKeyEvent *event) {
    if (_tappable && agent_picker_paint::activates(event)) emit tapped();
    else QWidget::keyPressEvent(event);
}

// A 500 px screen gives 476 and a 1000 px screen gives 620. The lower bound holds even on a screen
// narrower than 320.
int AgentPickerSurface::widthFor(int screenWidth) {
    return std::clamp(screenWidth - 24, 320, 620);
}

// The cast drops the fraction: 1001 gives 750.
int AgentPickerSurface::maxHeightFor(int screenHeight) {
    return int(screenHeight * 0.75);
}

AgentPickerSurface::AgentPickerSurface(AgentPickerSurfaceInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new agent_picker_paint::GlowContent;
    _popup = new QzPopupSurface(content);
    _popup->setObjectName(QStringLiteral("agent-picker-surface"));
    _popup->setPadding(QMargins(0, 0, 0, 0));
    outer->addWidget(_popup);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    _title = new QLabel;
    header->addWidget(_title);
    auto *bar = new QWidget;
    bar->setFixedSize(28, 4);
    bar->setObjectName(QStringLiteral("agent-picker-title-bar"));
    bar->setAutoFillBackground(false);
    header->addWidget(bar, 0, Qt::AlignVCenter);
    header->addStretch(1);
    _busyMark = new shell::KavelinBusyRing(18, 2.2, kavelinThemeOf(this).scheme.primary);
    header->addWidget(_busyMark);
    column->addLayout(header);

    auto *field = new QWidget;
    // restyle finds this widget by its name and uses the same name as its style sheet selector, so
    // a new name has to be changed there too.
    field->setObjectName(QStringLiteral("agent-picker-search-box"));
    auto *fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(12, 4, 6, 4);
    fieldRow->setSpacing(8);
    fieldRow->addWidget(new agent_picker_paint::IconMark(agent_picker_paint::search, 18));
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("agent-picker-search"));
    _search->setFrame(false);
    _search->setClearButtonEnabled(false);
    fieldRow->addWidget(_search, 1);
    _clear = new QToolButton;
    _clear->setObjectName(QStringLiteral("agent-picker-search-clear"));
    _clear->setAutoRaise(true);
    _clear->setFixedSize(28, 28);
    _clear->setToolTip(QStringLiteral("Effacer"));
    fieldRow->addWidget(_clear);
    column->addWidget(field);
    // Typing, setQuery and clearQuery all end up here, the one place that sets _query. It has to
    // be stored before rebuildBody, which filters by it.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query = text;
        _clear->setVisible(!_query.isEmpty());
        rebuildBody();
    });
    // Return just leaves the field, since the rows already follow the text as it is typed; it
    // chooses no agent.
    connect(_search, &QLineEdit::returnPressed, _search, [this]() { _search->clearFocus(); });
    connect(_clear, &QToolButton::clicked, this, [this]() { clearQuery(); });

    _stack = new QStackedWidget;
    _loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(_loadingPage);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new shell::KavelinBusyRing(32, 3, kavelinThemeOf(this).scheme.primary), 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    _emptyPage = new QWidget;
    auto *emptyLayout = new QVBoxLayout(_emptyPage);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new agent_picker_paint::IconMark(agent_picker_paint::explore, 40), 0, Qt::AlignHCenter);
    _emptyLabel = new QLabel;
    _emptyLabel->setObjectName(QStringLiteral("agent-picker-empty"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    emptyLayout->addWidget(_emptyLabel);
    emptyLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    _listPage = new QWidget;
    _listPage->setAutoFillBackground(false);
    _rows = new QVBoxLayout(_listPage);
    _rows->setContentsMargins(0, 0, 4, 0);
    _rows->setSpacing(8);
    scroll->setWidget(_listPage);
    // setWidget switches the page's automatic background fill on, so this call has to come after
    // it.
    _listPage->setAutoFillBackground(false); // the surface's glass shows through the list
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    ChatListScrollBarStyle::install(scroll->verticalScrollBar());
    // The order of the pages matters: rebuildBody selects the empty page as index 1 and the
    // scrolling list as index 2.
    _stack->addWidget(_loadingPage);
    _stack->addWidget(_emptyPage);
    _stack->addWidget(scroll);
    _stack->setMinimumHeight(220);
    column->addWidget(_stack, 1);

    // Runs after the widgets above exist, because it looks two of them up by name and uses the
    // others through their members.
    restyle();
    if (auto *scope = KavelinThemeScope::scopeOf(this)) connect(scope, &KavelinThemeScope::themeChanged, this, [this]() { restyle(); });

    rebuildHeader();
    // The query starts empty and textChanged has not fired yet, so the button is hidden by hand
    // once.
    _clear->setVisible(false);
    rebuildBody();
}

void AgentPickerSurface::restyle() {
    // The look at the surface's place: the popup gives its content a theme of its own, so this
    // runs again once the surface is shown there and whenever the look changes.
    QWidget *bar = findChild<QWidget *>(QStringLiteral("agent-picker-title-bar"));
    // Neither the bar nor the field has a member, so both are found by object name. The results
    // are used without a null test: the names must match the constructor's.
    QWidget *field = findChild<QWidget *>(QStringLiteral("agent-picker-search-box"));
    // A palette change that reaches the surface during the steps below would call restyle again
    // through changeEvent; the flag stops that loop.
    _restyling = true;
    const KavelinTheme theme = kavelinThemeOf(_title); // the popup's own look
    _title->setFont(theme.font(KavelinTextRole::titleMedium, QFont::Bold));
    QPalette titlePalette = _title->palette();
    titlePalette.setColor(QPalette::WindowText, theme.scheme.onSurface);
    _title->setPalette(titlePalette);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                           .arg(agent_picker_paint::withAlpha(theme.scheme.primary, 0.7).name(QColor::HexArgb)));
    // The two-argument call fills %1 and %2 together, then the single calls fill %3 and %4 in
    // turn, so the order of the chain has to follow the numbers.
    field->setStyleSheet(QStringLiteral("#agent-picker-search-box { background: %1; border: 1px solid %2; border-radius: %3px; }"
                                        "QLineEdit { background: transparent; color: %4; }")
                             .arg(agent_picker_paint::withAlpha(theme.scheme.onSurface, 0.06).name(QColor::HexArgb),
                                  agent_picker_paint::withAlpha(theme.scheme.onSurface, 0.16).name(QColor::HexArgb))
                             .arg(theme.fieldRadius)
                             .arg(theme.scheme.onSurface.name()));
    _search->setFont(theme.font(KavelinTextRole::bodyMedium));
    _emptyLabel->setFont(theme.font(KavelinTextRole::bodyMedium));
    QPalette emptyPalette = _emptyLabel->palette();
    emptyPalette.setColor(QPalette::WindowText, theme.muted());
    _emptyLabel->setPalette(emptyPalette);
    // At a device pixel ratio of 2, these 56 pixels are 28 logical ones, so the cross is drawn in
    // a 28 px box and stays sharp on dense screens.
    QPixmap close(56, 56);
    close.setDevicePixelRatio(2);
    close.fill(Qt::transparent);
    QPainter p(&close);
    p.setRenderHint(QPainter::Antialiasing);
    qz_icons::paintClose(p, QRectF(0, 0, 28, 28), theme.muted());
    // Painting has to end before the pixmap is handed to the icon.
    p.end();
    _clear->setIcon(QIcon(close));
    _clear->setIconSize(QSize(28, 28));
    _restyling = false;
}

void AgentPickerSurface::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    restyle();
}

void AgentPickerSurface::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !_restyling) restyle();
}

// Rebuilding replaces the rows, so tile pointers taken earlier through agentTiles() must not be
// kept across this call. The query still filters the new options.
void AgentPickerSurface::setInputs(AgentPickerSurfaceInputs inputs) {
    _inputs = std::move(inputs);
    rebuildHeader();
    rebuildBody();
}

// The field's textChanged signal does the rest. Setting the text it already has sends no signal
// and rebuilds nothing.
void AgentPickerSurface::setQuery(const QString &text) {
    _search->setText(text);
}

// While busy, the search text stays as it is, for callers as well as for the disabled button.
// setQuery has no such condition.
void AgentPickerSurface::clearQuery() {
    if (_inputs.busy) return;
    _search->clear();
    _search->clearFocus();
}

void AgentPickerSurface::rebuildHeader() {
    _title->setText(_inputs.title);
    _search->setPlaceholderText(_inputs.hint);
    _busyMark->setVisible(_inputs.busy);
    _clear->setEnabled(!_inputs.busy);
}

// The tiles are direct children of the list page, in the order rebuildBody created them. The list
// is empty while the loading or empty page shows, because the rows are removed first.
QList<AgentPickerAgentTile *> AgentPickerSurface::agentTiles() const {
    return _listPage->findChildren<AgentPickerAgentTile *>(Qt::FindDirectChildrenOnly);
}

// Null when the inputs don't ask for the row, or while loading.
AgentPickerUnassignedTile *AgentPickerSurface::unassignedTile() const {
    return _listPage->findChild<AgentPickerUnassignedTile *>(QString(), Qt::FindDirectChildrenOnly);
}

void AgentPickerSurface::rebuildBody() {
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // The stretch at the end is an item without a widget.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // Deletion is put off because the rebuild may come from an owner answering a tap,
            // while that very tile is still emitting its signal.
            w->deleteLater();
            // Detaching at once keeps the old row out of agentTiles() and unassignedTile() until
            // it is deleted.
            w->setParent(nullptr);
        }
        delete item;
    }
    _emptyLabel->setText(_inputs.emptyText);
    // Loading wins over options that are already there: they aren't shown until it ends.
    if (_inputs.loading) {
        _body = Body::loading;
        _stack->setCurrentWidget(_loadingPage);
        return;
    }
    QList<AgentPickerOption> matching;
    for (const AgentPickerOption &option : _inputs.options)
        if (option.matches(_query)) matching.append(option);
    // The unassigned row is not filtered, so with it a search that matches nobody still shows the
    // list with that one row instead of the empty text.
    if (matching.isEmpty() && !_inputs.showUnassignedOption) {
        _body = Body::empty;
        _stack->setCurrentIndex(1);
        return;
    }
    _body = Body::list;
    const bool tappable = !_inputs.busy;
    if (_inputs.showUnassignedOption) {
        // Marked as selected when the inputs name no holder at all; an id that is present but
        // empty counts as a holder.
        auto *tile = new AgentPickerUnassignedTile(!_inputs.currentAssigneeId, tappable, _listPage);
        connect(tile, &AgentPickerUnassignedTile::tapped, this,
                [this]() { emit selected(AgentPickerSelection{std::nullopt, true}); });
        _rows->addWidget(tile);
    }
    for (const AgentPickerOption &option : matching) {
        const bool enabled = tappable && !_inputs.disabledMemberIds.contains(option.memberId);
        // Comparing an empty optional with an id gives false, so without a holder no agent row is
        // selected.
        auto *tile = new AgentPickerAgentTile(option, _inputs.currentAssigneeId == option.memberId, enabled, _listPage);
        // The id is copied for the lambda, because option refers into a local list that ends with
        // this function.
        const QString memberId = option.memberId;
        connect(tile, &AgentPickerAgentTile::tapped, this,
                [this, memberId]() { emit selected(AgentPickerSelection{memberId, false}); });
        _rows->addWidget(tile);
    }
    // Takes up the spare height, so a few rows stay together at the top.
    _rows->addStretch(1);
    // Selected by index because the page in the stack is the scroll area; _listPage sits inside it
    // and is not a page itself.
    _stack->setCurrentIndex(2);
}

// The 24 added here cancels the margin widthFor takes off, so the preferred width is the full 620.
QSize AgentPickerSurface::sizeHint() const {
    return {AgentPickerSurface::widthFor(620 + 24), 520};
}

} // namespace kavelin::message
