/*
 * Paints a translucent, accent-tinted card with a title row, a column of text lines and a row of
 * action buttons, and keeps its look in step with the theme. Callers add lines once and hand over
 * a fresh action list on each change; both end in restyle, which derives fonts, colours and icons
 * from stored state. _buttons and _actionSpecs are parallel lists matched by index. Showing,
 * moving or resizing queues a blurred snapshot of what lies below, which paintEvent draws under
 * the tinted surface. A free function at the end tells whether another overlay covers a given
 * widget.
 */
#include "chat_header_actions/whatsapp_call_glass_dialog.h"

#include "conversation_list/conversation_tile_icon_view.h"
#include "feedback/snack_bar_view.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"
#include "ui/snapshot_blur.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;

namespace call_glass {

// An action's icon, drawn in one colour, crossed out when `struck`.
QIcon iconOf(ConversationTileIcon icon, const QColor &color, bool struck, qreal ratio) {
    // At a ratio of 2 the pixmap has 44 × 44 device pixels; giving it the same ratio lets the
    // drawing below keep to 22 × 22 logical coordinates.
    QPixmap pixmap(QSize(22, 22) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 22, 22);
    ConversationTileIcons::paint(p, icon, box, color);
    if (struck) {
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 3), QPointF(19, 19));
    }
    p.end();
    QIcon result;
    result.addPixmap(pixmap, QIcon::Normal);
    // Qt would otherwise derive a greyed disabled image from the normal one; the same pixmap keeps
    // the chosen colour in both states.
    result.addPixmap(pixmap, QIcon::Disabled);
    return result;
}

// Compares the HSL lightness: pure red has 0.5 and gets white ink, a light grey of 0.8 gets black.
QColor onColor(const QColor &background) { return background.lightnessF() < 0.55 ? Qt::white : Qt::black; }

// Takes the colour by value, so the caller's keeps its own alpha; QColor::name() would leave the
// alpha out of the style sheet.
QString rgba(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace call_glass

WhatsAppCallGlassDialog::WhatsAppCallGlassDialog(QString title, ConversationTileIcon icon, std::optional<QColor> accent,
                                                 QWidget *parent)
    : QWidget(parent), _accent(std::move(accent)), _icon(icon) {
    setObjectName(QStringLiteral("whatsapp-call-glass-surface"));
    // Without this the widget's rectangle could be filled first, and the rounded corners would not
    // show what lies behind.
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    _iconView = new ConversationTileIconView(icon, QColor(), 22, this);
    _title = new QLabel(std::move(title), this);
    _title->setObjectName(QStringLiteral("whatsapp-call-title"));
    _title->setWordWrap(true);
    titleRow->addWidget(_iconView, 0, Qt::AlignVCenter);
    titleRow->addWidget(_title, 1);
    column->addLayout(titleRow);
    column->addSpacing(16);
    _content = new QVBoxLayout;
    _content->setSpacing(6);
    _content->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_content, 1);
    column->addSpacing(16);
    _actions = new QHBoxLayout;
    _actions->setSpacing(8);
    // The stretch stays the first item of the row: setActions removes only buttons and appends new
    // ones, so they keep to the end side.
    _actions->addStretch(1);
    column->addLayout(_actions);
    // Comes last because restyle uses _iconView and _title; the icon view holds an invalid colour
    // until then.
    restyle();
}

// The fallback is looked up on each call rather than stored, so a dialog without an accent follows
// a change of theme.
QColor WhatsAppCallGlassDialog::accent() const { return _accent.value_or(kavelinThemeOf(this).scheme.primary); }

void WhatsAppCallGlassDialog::setAccent(std::optional<QColor> accent) {
    // Lets a caller pass its accent on every redraw without restyling. The optionals are compared,
    // so going from none to an explicit primary colour still counts as a change.
    if (accent == _accent) return;
    _accent = std::move(accent);
    restyle();
}

QLabel *WhatsAppCallGlassDialog::addLine(const QString &objectName, bool small) {
    auto *line = new QLabel(this);
    line->setObjectName(objectName);
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText); // outside texts never read as markup
    // A line starts hidden and takes no room until its caller shows it; setting a text alone does
    // not make it appear.
    line->hide();
    _content->addWidget(line);
    _lines.append({line, small});
    restyle();
    return line;
}

void WhatsAppCallGlassDialog::setActions(const QList<Action> &actions) {
    // Buttons are compared by key and order only. Going from call, reload, close to reload, close
    // remakes them all, while a new label or enabled state under the same keys just updates the
    // existing ones.
    QStringList keys, kept;
    for (const Action &spec : actions) keys.append(spec.key);
    for (const QPointer<QPushButton> &button : std::as_const(_buttons))
        if (button) kept.append(button->objectName());
    // The same actions keep their buttons (and the focus on them); others are made anew.
    if (keys != kept) {
        for (const QPointer<QPushButton> &button : std::as_const(_buttons))
            if (button) {
                _actions->removeWidget(button);
                button->hide();
                // This may run inside a click of the very button being replaced, so deletion waits
                // for the event loop; hiding it first keeps the old button from showing until
                // then.
                button->deleteLater();
            }
        _buttons.clear();
        for (const Action &spec : actions) {
            auto *button = new QPushButton(this);
            button->setObjectName(spec.key);
            button->setCursor(Qt::PointingHandCursor);
            connect(button, &QPushButton::clicked, this, [this, button]() {
                // The spec is looked up at the time of the press, so a button kept across several
                // setActions calls runs the newest callback, not the one it was made with.
                const int index = int(_buttons.indexOf(button));
                if (index < 0 || index >= _actionSpecs.size()) return;
                // Copied before the call, because the callback may lead back to setActions, which
                // replaces _actionSpecs and would destroy the function while it runs.
                const std::function<void()> run = _actionSpecs.at(index).onPressed;
                if (run) run();
            });
            _actions->addWidget(button);
            button->show();
            _buttons.append(button);
        }
    }
    // From here both lists have the same length and order: either the keys matched one by one or
    // the buttons were just made from this list.
    _actionSpecs = actions;
    for (int i = 0; i < _buttons.size(); ++i) {
        QPushButton *button = _buttons.at(i);
        const Action &spec = actions.at(i);
        const bool iconic = spec.icon != ConversationTileIcon::none;
        button->setText(iconic ? QString() : spec.label);
        button->setToolTip(iconic ? spec.label : QString());
        button->setAccessibleName(spec.label);
        button->setEnabled(spec.enabled);
        if (iconic) button->setFixedSize(40, 40);
    }
    restyle();
}

QPushButton *WhatsAppCallGlassDialog::action(const QString &key) const {
    for (const QPointer<QPushButton> &button : _buttons)
        if (button && button->objectName() == key) return button;
    return nullptr;
}

// Rebuilds the look from stored state alone, so it may run at any time after the constructor has
// made its widgets, and repeated runs give the same result.
void WhatsAppCallGlassDialog::restyle() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor tint = accent();
    static_cast<ConversationTileIconView *>(_iconView)->setColor(tint);
    _title->setFont(theme.font(KavelinTextRole::titleLarge, QFont::DemiBold));
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.scheme.onSurface.name()));
    for (const auto &[line, small] : std::as_const(_lines)) {
        if (!line) continue;
        line->setFont(theme.font(small ? KavelinTextRole::bodySmall : KavelinTextRole::bodyMedium));
        line->setStyleSheet(QStringLiteral("color: %1;").arg((small ? theme.muted() : theme.scheme.onSurface).name()));
    }
    // Bounded by the shorter list, since setActions fills _buttons before it stores the new specs.
    for (int i = 0; i < _buttons.size() && i < _actionSpecs.size(); ++i) {
        QPushButton *button = _buttons.at(i);
        if (!button) continue;
        const Action &spec = _actionSpecs.at(i);
        const QColor fill = spec.color.value_or(tint);
        QString style;
        switch (spec.kind) {
        case ActionKind::filled:
            style = QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px; padding: 8px 18px; }"
                                   "QPushButton:disabled { background: %3; color: %4; }")
                        .arg(fill.name(), call_glass::onColor(fill).name(), call_glass::rgba(theme.scheme.onSurface, 0.12),
                             call_glass::rgba(theme.scheme.onSurface, 0.38));
            break;
        case ActionKind::outlined:
            style = QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 18px; padding: 8px 16px; }"
                                   "QPushButton:disabled { color: %3; border-color: %3; }")
                        .arg(fill.name(), call_glass::rgba(fill, 0.6), call_glass::rgba(theme.scheme.onSurface, 0.38));
            break;
        case ActionKind::text:
            style = QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 8px 12px; }"
                                   "QPushButton:disabled { color: %2; }")
                        .arg(fill.name(), call_glass::rgba(theme.scheme.onSurface, 0.38));
            break;
        }
        if (spec.icon != ConversationTileIcon::none) {
            // These replacements work on the literal text of the filled and text styles above; a
            // change of radius or padding there must be made here too, or icon buttons keep the
            // padding meant for labels.
            style.replace(QStringLiteral("border-radius: 18px; padding: 8px 18px;"), QStringLiteral("border-radius: 20px; padding: 0;"));
            style.replace(QStringLiteral("padding: 8px 12px;"), QStringLiteral("padding: 0; border-radius: 20px;"));
            const QColor ink = spec.kind == ActionKind::filled ? call_glass::onColor(fill) : fill;
            button->setIcon(call_glass::iconOf(spec.icon, ink, spec.struck, button->devicePixelRatioF()));
            button->setIconSize(QSize(22, 22));
        }
        button->setStyleSheet(style);
        button->setFont(theme.font(KavelinTextRole::labelLarge, QFont::DemiBold));
    }
    update();
}

void WhatsAppCallGlassDialog::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The theme is looked up from the widget, so a new parent can bring another one.
    if (event->type() == QEvent::ParentChange) restyle();
}

// The look is known once the dialog sits in its window.
void WhatsAppCallGlassDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    restyle();
    takeBackdrop();
}

void WhatsAppCallGlassDialog::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    takeBackdrop();
}

void WhatsAppCallGlassDialog::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    takeBackdrop();
}

// Once the geometry has settled, never on a frame.
void WhatsAppCallGlassDialog::takeBackdrop() {
    // Each show, move or resize queues its own snapshot for the next turn of the event loop; one
    // that finds the dialog hidden leaves the previous backdrop in place.
    QPointer<WhatsAppCallGlassDialog> self(this);
    QTimer::singleShot(0, this, [self]() {
        if (!self || !self->isVisible()) return;
        self->_backdrop = ui::snapshot_blur::blur(ui::snapshot_blur::snapshotBelow(self), 2);
        self->update();
    });
}

void WhatsAppCallGlassDialog::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor tint = accent();
    // The accent at 9 % laid over the surface, the whole drawn at 75 %.
    QColor surface = theme.scheme.surface;
    const double a = 0.09;
    // Mixes each channel by weight: a surface red of 1.0 under a tint red of 0 gives 1.0 × 0.91 +
    // 0 × 0.09 = 0.91.
    surface = QColor::fromRgbF(surface.redF() * (1 - a) + tint.redF() * a, surface.greenF() * (1 - a) + tint.greenF() * a,
                               surface.blueF() * (1 - a) + tint.blueF() * a, 0.75);
    QColor border = tint;
    border.setAlphaF(0.4);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The pen is centred on the path, so half a pixel of inset keeps the whole 1-pixel border
    // inside the widget instead of cutting its outer half.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    // Until the first snapshot arrives only the translucent surface is drawn. The clip keeps the
    // square image out of the rounded corners.
    if (!_backdrop.isNull()) {
        p.save();
        p.setClipPath(path);
        p.drawImage(rect(), _backdrop);
        p.restore();
    }
    p.fillPath(path, surface);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

bool callScreenCovered(QWidget *screen) {
    // A screen that is gone counts as covered, so callers hold back; a window without an overlay
    // host has nothing that could cover it.
    if (!screen) return true;
    const ui::OverlayHost *host = ui::OverlayHost::of(screen);
    if (!host) return false;
    const QList<QWidget *> contents = host->contents();
    // Stays -1 when the screen is in no overlay, and then every overlay is tested as lying above
    // it.
    int own = -1;
    for (int i = 0; i < contents.size(); ++i)
        if (contents.at(i) == screen || contents.at(i)->isAncestorOf(screen)) own = i;
    // Only later entries count as above. With a dialog, a menu and a snack bar in that order, a
    // screen in the dialog is covered by the menu; without the menu it is not. A snack bar is
    // recognised both as the entry itself and inside a wrapping one.
    for (int i = own + 1; i < contents.size(); ++i)
        if (!qobject_cast<SnackBarView *>(contents.at(i)) && !contents.at(i)->findChild<SnackBarView *>()) return true;
    return false;
}

} // namespace kavelin::message
