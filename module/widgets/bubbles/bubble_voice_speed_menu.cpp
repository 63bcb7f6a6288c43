/*
 * Shows a popup of playback speeds over the window and hands the chosen one to the pill's gesture
 * object. The menu paints all its entries itself and finds the chosen one by position; its child
 * widgets exist only so that assistive tools can name each entry. No selected speed is stored:
 * painting and accessibility both read the shared current value, and its change signal refreshes
 * them. open() builds the menu, gives it to the overlay host and ties its closing to scrolling and
 * to the gesture object.
 */
#include "bubbles/bubble_voice_speed_menu.h"

#include "voice_playback/voice_playback_speed.h"
#include "voice_playback/voice_player_reading.h"
#include "bubbles/bubble_voice.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <QPointer>
#include <QScrollBar>

namespace kavelin::message {

using namespace kavelin::theme;
using kavelin::ui::OverlayHost;

namespace voice_speed_menu {

// The property does two jobs: it marks a widget as a menu entry for the factory and holds the
// speed that entry stands for.
constexpr const char *kSpeedProperty = "kavelinVoiceSpeed";

// An entry reads as a menu item, selected (and checked) when its speed is the current one.
class EntryAccessible final : public QAccessibleWidget {
public:
    explicit EntryAccessible(QWidget *entry) : QAccessibleWidget(entry, QAccessible::MenuItem) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The comparison is exact, so a current speed that equals none of the entries leaves all
        // of them unselected.
        const bool current = widget()->property(kSpeedProperty).toDouble() == VoicePlaybackSpeed::current().value();
        state.selectable = true;
        state.selected = current;
        state.checkable = true;
        state.checked = current;
        return state;
    }
};

QAccessibleInterface *entryFactory(const QString &, QObject *object) {
    auto *widget = qobject_cast<QWidget *>(object);
    // Qt offers this factory other widgets of the application too. The property and the parent
    // type are both required, so unrelated widgets are turned down and Qt goes on to its other
    // factories.
    if (widget && widget->property(kSpeedProperty).isValid() && qobject_cast<VoiceSpeedMenu *>(widget->parentWidget()))
        return new EntryAccessible(widget);
    return nullptr;
}

} // namespace voice_speed_menu

VoiceSpeedMenu::VoiceSpeedMenu(VoiceSpeedPillGestures &gestures, QWidget *parent) : QWidget(parent), _gestures(&gestures) {
    setObjectName(QStringLiteral("voice-speed-menu"));
    setAttribute(Qt::WA_TranslucentBackground);
    // A static local is initialised once per process, so later menus don't install the factory
    // again. The comma expression only supplies the value to store.
    static const bool installed = (QAccessible::installFactory(&voice_speed_menu::entryFactory), true);
    (void)installed;
    connect(&VoicePlaybackSpeed::current(), &VoicePlaybackSpeed::changed, this, [this]() {
        update();
        // Assistive technology hears which entry is selected now.
        for (QWidget *entry : std::as_const(_entries)) {
            // The flags in this event name the states that changed, not their new values; a
            // listener reads those from state(). That is why the old and the new entry can be sent
            // the same event.
            QAccessible::State changed;
            changed.selected = true;
            changed.checked = true;
            QAccessibleStateChangeEvent event(entry, changed);
            QAccessible::updateAccessibility(&event);
        }
    });
    // The entries are painted; each still gets a named, keyed stand-in for accessibility tools.
    for (const double speed : VoicePlaybackSpeed::steps()) {
        // The menu is the parent, so it owns the entries and the factory recognises them.
        auto *entry = new QWidget(this);
        entry->setObjectName(QStringLiteral("voice-speed-option-") + QString::number(speed, 'f', 1));
        entry->setProperty(voice_speed_menu::kSpeedProperty, speed); // before any node of it is made
        entry->setAccessibleName(QStringLiteral("Vitesse ") + formatVoicePlaybackSpeed(speed));
        // Lets a release over an entry pass through to the menu, whose handler does the choosing.
        entry->setAttribute(Qt::WA_TransparentForMouseEvents);
        _entries.append(entry);
    }
}

void VoiceSpeedMenu::resizeEvent(QResizeEvent *) {
    const QSizeF size = voiceSpeedMenuSize(width());
    // Two pixels are left free at the top and the bottom. For a height of 164 and four entries,
    // each gets 40 and the second starts at y 42. The lower bound of 1 avoids a division by zero
    // when there are no entries.
    const double each = (size.height() - 4) / std::max<qsizetype>(1, _entries.size());
    for (qsizetype i = 0; i < _entries.size(); ++i)
        _entries[i]->setGeometry(QRectF(0, 2 + i * each, width(), each).toRect());
}

QSize VoiceSpeedMenu::sizeHint() const { return voiceSpeedMenuSize(76).toSize(); }

void VoiceSpeedMenu::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    const auto &s = theme.scheme;
    QPainter p(this);
    // The half pixel inset keeps a one pixel outline within the widget's edge. Theme colours that
    // are not set are replaced by the basic surface and text colours.
    paintVoiceSpeedMenu(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), VoicePlaybackSpeed::current().value(),
                        {s.surfaceContainerHigh.isValid() ? s.surfaceContainerHigh : s.surface,
                         s.outlineVariant.isValid() ? s.outlineVariant : s.onSurface, s.onSurface, s.primary});
}

void VoiceSpeedMenu::mouseReleaseEvent(QMouseEvent *event) {
    const auto speed = voiceSpeedMenuEntryAt(QRectF(rect()), event->position());
    // A release that hits no entry leaves the menu open.
    if (!speed) return;
    // The choice is made before closing, because closing may destroy this widget; nothing here may
    // use it afterwards.
    _gestures->select(*speed);
    if (auto *host = OverlayHost::of(this)) host->close(this, *speed);
}

VoiceSpeedMenu *VoiceSpeedMenu::open(QAbstractItemView *view, const QRectF &pillInView, VoiceSpeedPillGestures &gestures) {
    if (!view || !view->window()) return nullptr;
    // The menu keeps a pointer to the gesture object, and the handler for its destruction uses it
    // as well, so that object has to outlive the menu.
    auto *menu = new VoiceSpeedMenu(gestures);
    QWidget *window = view->window();
    // The host works in window coordinates, so the corner is mapped from the viewport; the size
    // carries over unchanged.
    const QRectF pill(view->viewport()->mapTo(window, pillInView.topLeft().toPoint()), pillInView.size());
    kavelin::ui::OverlayOptions options;
    options.name = QStringLiteral("voice-speed-menu");
    options.modal = true; // an invisible barrier: a tap outside closes the menu
    options.transition = kavelin::ui::OverlayTransition::fadeScale;
    options.enterMs = 180;
    options.exitMs = 0;
    // The pill is captured by value because the host can ask for a placement after open() has
    // returned. The pill's position is not followed, which is why a scroll closes the menu.
    options.placement = [pill](const QRect &area, const QSize &hint) {
        const VoiceSpeedMenuPlacement m = placeVoiceSpeedMenu(area.size(), pill, QMarginsF(), 1.0);
        const double height = std::min<double>(hint.height(), m.maxHeight);
        // The distance is measured up from the bottom of the area. With an area 800 high, a
        // distance of 300 and a menu of 164, the bottom edge is at 500 and the top at 336.
        const double bottom = area.height() - m.bottomDistance;
        return QRect(int(std::round(m.left)), int(std::round(bottom - height)), int(std::round(m.width)),
                     int(std::round(height)));
    };
    QPointer<VoiceSpeedMenu> guard(menu);
    // However it closes (a choice, a tap outside, Escape), the pill knows its menu is gone.
    QObject::connect(menu, &QObject::destroyed, view, [&gestures]() { gestures.close(); });
    // A scroll of the list under the menu closes it.
    QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, menu, [guard]() {
        if (guard)
            if (auto *host = OverlayHost::of(guard)) host->close(guard);
    });
    auto shown = OverlayHost::of(window)->show(menu, options);
    return menu;
}

} // namespace kavelin::message
