/*
 * Turns a list of option items into clickable rows and shows them in a bottom sheet or in a
 * compact popup, both filled by the same column builder with a different density. The compact
 * layer places its popup again at each show and resize: it finds the anchor in its own
 * coordinates, asks a pure function for the position and height limit, then fits the surface to
 * its content. A row closes the popup around it before it runs its action, so the row must not be
 * used after that point.
 */
#include "composer/composer_options_menu.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include "composer/composer_icons.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace composer_options {

// A name not listed here gets the paperclip; "attachment" relies on that.
ComposerIcon iconOf(const QString &name) {
    if (name == QLatin1String("automation")) return ComposerIcon::tree;
    if (name == QLatin1String("gallery")) return ComposerIcon::gallery;
    return ComposerIcon::paperclip;
}

// One list entry: icon, title and optional subtitle.
class OptionRow final : public QAbstractButton {
public:
    OptionRow(ComposerOptionItem item, bool dense, QWidget *parent) : QAbstractButton(parent), _item(std::move(item)), _dense(dense) {
        setObjectName(_item.key);
        setAccessibleName(_item.title);
        setCursor(Qt::PointingHandCursor);
        setMouseTracking(true);
        connect(this, &QAbstractButton::clicked, this, [this]() {
            // The action is copied out first, because closing the popup can destroy this row
            // together with `_item`.
            const std::function<void()> run = _item.run;
            closeKavelinPopup(this); // the menu closes before the entry runs
            if (run) run();
        });
    }
    QSize sizeHint() const override { return {260, heightForWidth(260)}; }
    // A subtitle too long for the row wraps onto more lines rather than being cut.
    bool hasHeightForWidth() const override { return !_item.subtitle.isEmpty(); }
    // Without a subtitle the height is fixed. With one, the base height holds the first line and
    // each further line adds one line spacing. A dense row 260 wide leaves 260 - 44 - 10 = 206 for
    // the text, so a subtitle that wraps onto two lines there gives 52 plus one spacing.
    int heightForWidth(int width) const override {
        if (_item.subtitle.isEmpty()) return _dense ? 40 : 48;
        const int base = _dense ? 52 : 60;
        const QFontMetrics metrics(kavelinThemeOf(this).font(KavelinTextRole::bodySmall));
        const int textWidth = qMax(1, width - textLeft() - pad());
        // The very tall rectangle lets the text wrap freely, so the measured height depends on the
        // width alone.
        const int lines = qMax(1, metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, _item.subtitle)
                                          .height() /
                                      qMax(1, metrics.lineSpacing()));
        return base + (lines - 1) * metrics.lineSpacing();
    }

protected:
    // The hover fill is read from underMouse() while painting, so entering and leaving have to ask
    // for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::withOpacity(theme.scheme.onSurface, 0.06));
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 10, 10);
        }
        const int pad = this->pad();
        const int left = textLeft();
        p.setPen(theme.scheme.onSurface);
        p.setFont(theme.font(KavelinTextRole::bodyLarge, QFont::DemiBold));
        if (_item.subtitle.isEmpty()) {
            composer_icons::paint(p, QRectF(pad, height() / 2.0 - 11, 22, 22), iconOf(_item.icon), theme.scheme.primary);
            p.drawText(QRect(left, 0, width() - left - pad, height()), Qt::AlignVCenter | Qt::AlignLeft, _item.title);
            return;
        }
        // Title on the upper half of the base height, the subtitle below it on as many lines as it takes.
        const int base = _dense ? 52 : 60;
        // The positions follow the base height, not the real one, so icon and title stay in place
        // while extra subtitle lines grow the row downwards. With a base of 60 the icon starts at
        // 19, the title's box ends at 32 and the subtitle starts there. This base must match the
        // one in heightForWidth().
        composer_icons::paint(p, QRectF(pad, base / 2.0 - 11, 22, 22), iconOf(_item.icon), theme.scheme.primary);
        p.drawText(QRect(left, 4, width() - left - pad, base / 2 - 2), Qt::AlignBottom | Qt::AlignLeft, _item.title);
        p.setPen(theme.scheme.onSurfaceVariant);
        p.setFont(theme.font(KavelinTextRole::bodySmall));
        p.drawText(QRect(left, base / 2 + 2, width() - left - pad, height() - base / 2 - 6),
                   Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, _item.subtitle);
    }

private:
    int pad() const { return _dense ? 10 : 14; }
    // The left padding, the icon's 22 and a gap of 12; measuring and painting both use it, so they
    // wrap the subtitle at the same width.
    int textLeft() const { return pad() + 22 + 12; }

    ComposerOptionItem _item;
    bool _dense;
};

} // namespace composer_options

// The column comes back without a parent, so the caller must put it into a widget that will own
// it. An empty list gives an empty column.
QWidget *buildComposerOptionItems(const QList<ComposerOptionItem> &items, bool dense) {
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("chat_composer_options_items"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(dense ? 0 : 2);
    for (const ComposerOptionItem &item : items) layout->addWidget(new composer_options::OptionRow(item, dense, column));
    return column;
}

// The anchor has no use in a bottom sheet; the parameters match those of the compact version.
Task<void> showComposerOptionsBottomSheet(QWidget *context, QWidget *, QList<ComposerOptionItem> items) {
    if (!context) co_return;
    KavelinSheetOptions options;
    options.isScrollControlled = true;
    options.useSafeArea = true;
    options.backgroundColor = QColor(Qt::transparent);
    const QWidget *window = context->window();
    if (window) options.constraints = QSize(window->width(), int(window->height() * 0.75));
    const KavelinPopupBuilder builder = [items](QWidget *) -> QWidget * {
        auto *surface = new QzPopupSurface(buildComposerOptionItems(items, false));
        surface->setObjectName(QStringLiteral("chat-composer-options-sheet"));
        surface->setPadding(QMargins(12, 8, 12, 8));
        auto *frame = new QWidget;
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->addWidget(surface);
        return frame;
    };
    co_await showKavelinModalBottomSheet(context, builder, options);
}

// In an area of 400 by 800 without paddings, an anchor at (12, 740) has 740 - 12 - 8 = 720 free
// above it, so the popup opens upwards with its bottom 68 from the area's bottom, 300 wide, its
// height limit cut to 420. An anchor at y 100 has only 80 above it, so the popup starts at 12 from
// the top instead.
CompactComposerOptionsPlacement compactComposerOptionsPlacement(std::optional<QPoint> anchorTopLeft, QSize size,
                                                                int topPadding, int bottomPadding, int bottomInset) {
    const int W = size.width();
    const int H = size.height();
    const QPoint anchor = anchorTopLeft.value_or(QPoint(12, H - bottomInset - 12));
    // The larger of the two counts, not their sum.
    const int B = qMax(bottomPadding, bottomInset);
    CompactComposerOptionsPlacement place;
    place.width = qBound(0, W - 24, 300);
    const int T = topPadding + 12;
    const int L = H - B - 12;
    // In an area too low for its margins L can fall below T; the qMax keeps the bounds in order,
    // as qBound requires.
    const int Y = qBound(T, anchor.y(), qMax(T, L));
    const int above = Y - T - 8;
    if (above >= 160) {
        place.upwards = true;
        place.bottom = H - anchor.y() + 8;
        place.heightLimit = above;
    } else {
        place.top = T;
        place.heightLimit = L - T;
    }
    // Also turns a negative limit, from an area with no room between its margins, into 0.
    place.heightLimit = qBound(0, place.heightLimit, 420);
    // Keeps the popup 12 from the right edge: at 400 wide, an anchor at x 200 gives 88. In a very
    // narrow area the left margin wins.
    place.left = qBound(12, anchor.x(), qMax(12, W - place.width - 12));
    return place;
}

namespace composer_options {

// The whole overlay area under the compact popup: it places the popup against the "+" button
// and closes it on a press outside the popup.
class CompactOptionsLayer final : public QWidget {
public:
    CompactOptionsLayer(QWidget *context, QWidget *anchor, const QList<ComposerOptionItem> &items) : _anchor(anchor) {
        setObjectName(QStringLiteral("chat-composer-compact-options-layer"));
        // The route carries no look of its own: the context's look goes with the popup.
        const KavelinTheme here = kavelinThemeOf(context);
        const KavelinTheme window = kavelinThemeOf(context->window());
        // Only the dark flag and the surface colour are compared; when both agree the layer keeps
        // the window's look.
        if (here.scheme.dark != window.scheme.dark || here.scheme.surface != window.scheme.surface)
            local_theme::set(this, here);
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ChatListScrollBarStyle::install(scroll->verticalScrollBar());
        scroll->setWidget(buildComposerOptionItems(items, true));
        // Not "QScrollArea > QWidget > QWidget": that reaches the scroll bar too.
        scroll->setStyleSheet(QStringLiteral("QScrollArea, #qt_scrollarea_viewport, #qt_scrollarea_viewport > QWidget "
                                             "{ background: transparent; }"));
        _surface = new QzPopupSurface(scroll, this);
        _surface->setObjectName(QStringLiteral("chat-composer-compact-options"));
        _surface->setPadding(QMargins(4, 8, 4, 8));
        _surface->setSurfaceColor(colors::withOpacity(here.scheme.surface, 0.75));
        // Kept because place() needs the natural height of the rows, which the scroll area around
        // them does not report.
        _items = scroll->widget();
    }

    // The popup's own box (without its shadow room), in this layer's coordinates.
    QRect popupRect() const { return _surface->geometry().marginsRemoved(QzPopupSurface::shadowMargins()); }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    void showEvent(QShowEvent *) override { place(); }
    void mousePressEvent(QMouseEvent *event) override {
        // The shadow room counts as outside, so a press on it closes the popup too. The event is
        // accepted in both cases and does not go on to a parent widget.
        if (!popupRect().contains(event->position().toPoint())) closeKavelinPopup(this);
        event->accept();
    }

private:
    void place() {
        std::optional<QPoint> anchorPoint;
        // An anchor that is gone, hidden or in another window gives no point, and the placement
        // falls back to the bottom left.
        if (_anchor && _anchor->isVisible() && _anchor->window() == window())
            anchorPoint = mapFromGlobal(_anchor->mapToGlobal(QPoint(0, 0)));
        const CompactComposerOptionsPlacement where = compactComposerOptionsPlacement(anchorPoint, size(), 0, 0, 0);
        const QMargins shadow = QzPopupSurface::shadowMargins();
        // These numbers repeat the surface padding set in the constructor, 4 at each side and 8
        // above and below, and must change with it. Three dense rows without subtitles give 3 * 40
        // + 16 = 136.
        const int inner = where.width - 4 - 4;
        const int content = (_items->hasHeightForWidth() ? _items->heightForWidth(inner) : _items->sizeHint().height()) + 8 + 8;
        const int h = qMin(content, where.heightLimit);
        // Upwards the bottom edge is the fixed one: with a height of 800, a bottom of 68 and 136
        // of content, the top is 596 and the popup ends at 732.
        const int top = where.upwards ? height() - where.bottom - h : where.top;
        _surface->setMaxHeight(h);
        // The surface's geometry includes its shadow room, which popupRect() takes off again.
        _surface->setGeometry(QRect(where.left, top, where.width, h).marginsAdded(shadow));
    }

    QPointer<QWidget> _anchor;
    QzPopupSurface *_surface = nullptr;
    QWidget *_items = nullptr;
};

} // namespace composer_options

Task<void> showCompactComposerOptions(QWidget *context, QWidget *anchor, QList<ComposerOptionItem> items) {
    if (!context) co_return;
    // The builder holds a guarded pointer, so an anchor destroyed before it runs arrives as null,
    // which the layer accepts.
    QPointer<QWidget> anchorGuard = anchor;
    const KavelinPopupBuilder builder = [anchorGuard, items](QWidget *popupContext) -> QWidget * {
        return new composer_options::CompactOptionsLayer(popupContext, anchorGuard, items);
    };
    // A transparent barrier and the whole window: the layer places the popup itself.
    KavelinGeneralDialogOptions options;
    options.barrierColor = QColor(Qt::transparent);
    options.nativePositioning = true;
    options.transitionDurationMs = kavelinThemeOf(context).motion.menuFade;
    co_await showKavelinGeneralDialog(context, builder, options);
}

} // namespace kavelin::message
