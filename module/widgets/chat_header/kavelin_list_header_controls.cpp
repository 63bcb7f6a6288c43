/*
 * Builds the conversation list's tool row from one set of options: search, quick filter,
 * scrolling, agent tint, cache purge, recentring, debug, refresh and date. The constructor turns
 * each option into a button's look, label and callback, and adds the buttons in the order they
 * appear. The buttons keep no list state of their own here: a press or a menu choice only calls
 * back to the owner. A missing callback or a running task is shown by a disabled control, while
 * two of the tools are left out altogether when their condition fails.
 */
#include "ui/wrap_layout.h"
#include "chat_header/kavelin_list_header_controls.h"

#include "chat_header/kavelin_compact_header_controls.h"
#include "chat_header/kavelin_header_icons.h"
#include "chat_header/kavelin_header_primitives.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

using namespace kavelin::theme;

AssignmentTintModeButton::AssignmentTintModeButton(TeamInboxAssignmentTintMode mode, std::function<void()> onPressed,
                                                   QWidget *parent)
    : QAbstractButton(parent), _mode(mode), _onPressed(std::move(onPressed)) {
    setObjectName(QStringLiteral("kavelin.control.v2|list.assignment-tint"));
    setToolTip(tooltipFor(mode));
    // The accessible name says what a press will do and the description says what is set now; the
    // tooltip joins both on two lines.
    setAccessibleName(teamInboxAssignmentTintModeNextActionLabel(mode));
    setAccessibleDescription(teamInboxAssignmentTintModeStateText(mode));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(34, 30);
    connect(this, &QAbstractButton::clicked, this, [this]() {
        // The click only asks for a change and leaves _mode as it is. Without a callback the
        // button still takes the click, and nothing happens.
        if (_onPressed) _onPressed();
    });
}

QString AssignmentTintModeButton::tooltipFor(TeamInboxAssignmentTintMode mode) {
    return teamInboxAssignmentTintModeNextActionLabel(mode) + QStringLiteral("\nActuellement : ") +
           teamInboxAssignmentTintModeStateText(mode);
}

// The colour is looked up on each call, so a repaint follows the current theme. It tints the fill,
// the outline and the icon alike.
QColor AssignmentTintModeButton::accent() const {
    const KavelinTheme &theme = kavelinThemeOf(this);
    switch (_mode) {
    case TeamInboxAssignmentTintMode::all:
        return theme.scheme.secondary;
    case TeamInboxAssignmentTintMode::solo:
        return theme.scheme.primary;
    case TeamInboxAssignmentTintMode::off:
        // Leaves the switch for the muted colour below, which also covers a value outside the
        // three cases.
        break;
    }
    return theme.muted();
}

void AssignmentTintModeButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = accent();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    // One accent gives all the strengths: the fill goes from 8 % to 14 % under the pointer, and
    // the outline drops from 70 % to 30 % when the tint is off.
    p.fillPath(path, colors::withOpacity(ink, underMouse() ? 0.14 : 0.08));
    p.setPen(QPen(colors::withOpacity(ink, _mode == TeamInboxAssignmentTintMode::off ? 0.3 : 0.7), 1));
    p.drawPath(path);
    const KavelinHeaderIcon icon = _mode == TeamInboxAssignmentTintMode::all    ? KavelinHeaderIcon::layersPalette
                                   : _mode == TeamInboxAssignmentTintMode::solo ? KavelinHeaderIcon::layersPerson
                                                                                : KavelinHeaderIcon::layersOff;
    // An 18 px icon centred on the button: at 34 by 30 its box starts at (8, 6).
    KavelinHeaderIcons::paint(p, icon, QRectF(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18), ink);
}

// Gives the filter's spoken value. The texts repeat the captions of the quick filter's menu, so
// the two places have to change together. Any key other than the two tested reads as "Tous".
QString KavelinListHeaderControls::localFilterValue(const QString &filter) {
    if (filter == QLatin1String("unread")) return QStringLiteral("Non lus");
    if (filter == QLatin1String("unassigned")) return QStringLiteral("Non assignés");
    return QStringLiteral("Tous");
}

namespace list_header {

// Makes a header button with the options that the tools share. An empty onPressed is how a caller
// gets a disabled button; busy and selected are not covered, so callers needing them change a copy
// of the options afterwards.
KavelinCompactHeaderActionButton *action(QWidget *parent, const QString &id, const QString &tooltip, KavelinHeaderIcon icon,
                                         std::function<void()> onPressed, bool framed = false) {
    KavelinCompactHeaderActionButton::Options o;
    o.tooltip = tooltip;
    o.headerIcon = icon;
    o.onPressed = std::move(onPressed);
    o.framed = framed;
    o.controlId = id;
    return new KavelinCompactHeaderActionButton(o, parent);
}

} // namespace list_header

KavelinListHeaderControls::KavelinListHeaderControls(Options options, QWidget *parent)
    : QWidget(parent), _options(std::move(options)) {
    using list_header::action;
    setObjectName(QStringLiteral("kavelin-list-header-controls"));
    // The order of the addWidget calls below is the order of the tools, so moving a block moves
    // its button.
    auto *row = new ::ui::WrapLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // Refers to the member, because the constructor's parameter was emptied by the move.
    const Options &o = _options;

    // 1. Search.
    row->addWidget(action(this, QStringLiteral("list.search"),
                          o.searchOpen ? QStringLiteral("Masquer la recherche") : QStringLiteral("Rechercher"),
                          o.searchOpen ? KavelinHeaderIcon::close : KavelinHeaderIcon::search, o.onToggleSearch));

    // 2. Quick filter.
    {
        KavelinCompactHeaderPopupButton::Options quick;
        quick.tooltip = QStringLiteral("Filtrer les conversations");
        quick.headerIcon = KavelinHeaderIcon::filter;
        quick.controlId = QStringLiteral("list.local-filter");
        const struct {
            const char *value;
            const char *label;
            KavelinHeaderIcon icon;
        } entries[] = {{"all", "Tous", KavelinHeaderIcon::allInbox},
                       {"unread", "Non lus", KavelinHeaderIcon::unreadMail},
                       {"unassigned", "Non assignés", KavelinHeaderIcon::personOff}};
        for (const auto &entry : entries) {
            KavelinHeaderPopupItem item;
            item.value = QString::fromLatin1(entry.value);
            // The captions hold accented letters, stored as several bytes in UTF-8. Reading them
            // as Latin-1, as is done for the plain ASCII keys, would turn the "é" of "Non
            // assignés" into two wrong characters.
            item.label = QString::fromUtf8(entry.label);
            item.headerIcon = entry.icon;
            // The key is compared with the current filter, so one row at most is marked as
            // selected.
            item.selected = o.localFilter == QLatin1String(entry.value);
            quick.items.append(item);
        }
        // Anything but "all" marks the button as active, which shows that the list is narrowed
        // even while the menu is closed.
        quick.active = o.localFilter != QLatin1String("all");
        quick.enabled = o.filtersEnabled;
        if (o.filtersEnabled && o.onLocalFilter) {
            // The lambda holds a copy of the callback instead of `this`, so it does not depend on
            // this widget being alive. When the filters are off or no callback is given,
            // onSelected stays empty and the popup button counts as unusable.
            const auto report = o.onLocalFilter;
            quick.onSelected = [report](const QVariant &value) { report(value.toString()); };
        }
        quick.valueLabel = localFilterValue(o.localFilter);
        row->addWidget(new KavelinCompactHeaderPopupButton(quick, this));
    }

    // 3. Scroll shortcuts.
    {
        KavelinCompactHeaderPopupButton::Options scroll;
        scroll.tooltip = QStringLiteral("Contrôles de défilement");
        scroll.headerIcon = KavelinHeaderIcon::swapVertical;
        scroll.controlId = QStringLiteral("list.scroll");
        KavelinHeaderPopupItem top;
        top.value = QStringLiteral("top");
        top.label = QStringLiteral("Aller en haut");
        top.headerIcon = KavelinHeaderIcon::toTop;
        // Each row follows its own callback. With only onScrollToTop given, the menu still opens
        // and its second row is disabled. The explicit bool is needed because std::function does
        // not convert to one implicitly in an assignment.
        top.enabled = bool(o.onScrollToTop);
        KavelinHeaderPopupItem bottom;
        bottom.value = QStringLiteral("bottom");
        bottom.label = QStringLiteral("Aller en bas");
        bottom.headerIcon = KavelinHeaderIcon::toBottom;
        bottom.enabled = bool(o.onScrollToBottom);
        scroll.items = {top, bottom};
        // One working direction is enough to enable the button.
        scroll.enabled = o.onScrollToTop || o.onScrollToBottom;
        const auto toTop = o.onScrollToTop;
        const auto toBottom = o.onScrollToBottom;
        scroll.onSelected = [toTop, toBottom](const QVariant &value) {
            // These entries are actions, not a state, so none is marked as selected. Each callback
            // is tested again before the call, since calling an empty std::function throws.
            if (value.toString() == QLatin1String("top") && toTop) toTop();
            else if (value.toString() == QLatin1String("bottom") && toBottom) toBottom();
        };
        row->addWidget(new KavelinCompactHeaderPopupButton(scroll, this));
    }

    // 4. Agent colours.
    row->addWidget(new AssignmentTintModeButton(o.tintMode, o.onCycleTintMode, this));

    // 5. Cache purge: the hourglass and no second press while one runs.
    {
        auto *purge = action(this, QStringLiteral("list.cache-purge"),
                             o.purging ? QStringLiteral("Purge du cache local en cours...") : QStringLiteral("Purger le cache local"),
                             KavelinHeaderIcon::cleaning, o.purging ? std::function<void()>() : o.onPurgeCache, true);
        // The helper has no busy parameter, so the finished options are copied, completed and set
        // again. Starting from the copy keeps the tooltip, callback, icon and id already given; a
        // fresh Options would lose them.
        KavelinCompactHeaderActionButton::Options shown = purge->options();
        shown.busy = o.purging;
        // Set whether or not a purge is running; it is the busy form of the icon, and `busy`
        // decides when it applies.
        shown.busyHeaderIcon = KavelinHeaderIcon::hourglass;
        purge->setOptions(shown);
        row->addWidget(purge);
    }

    // 6. Recentre, from 600 px.
    if (o.windowWidth >= kRecenterMinWidth)
        row->addWidget(action(this, QStringLiteral("list.recenter"),
                              o.onRecenter ? QStringLiteral("Recentrer la conversation en cours")
                                           : QStringLiteral("Aucune conversation à recentrer"),
                              KavelinHeaderIcon::myLocation, o.onRecenter, true));

    // 7. Debug.
    if (o.showDebugToggle) {
        auto *debug = action(this, QStringLiteral("list.debug"),
                             o.debugVisible ? QStringLiteral("Masquer le debug Kavelin") : QStringLiteral("Afficher le debug Kavelin"),
                             KavelinHeaderIcon::bug, o.onToggleDebug, true);
        KavelinCompactHeaderActionButton::Options shown = debug->options();
        // The pressed look follows the visible state of the debug view, as the tooltip does. A
        // press only calls onToggleDebug.
        shown.selected = o.debugVisible;
        debug->setOptions(shown);
        row->addWidget(debug);
    }

    // 8. Refresh.
    {
        // Passing an empty callback during a refresh disables the button, so a second one cannot
        // be started from here. The last argument is left out, which makes this button unframed,
        // unlike purge, recentre and debug.
        auto *refresh = action(this, QStringLiteral("list.refresh"),
                               o.refreshing ? QStringLiteral("Actualisation en cours...") : QStringLiteral("Rafraîchir"),
                               KavelinHeaderIcon::refresh, o.refreshing ? std::function<void()>() : o.onRefresh);
        KavelinCompactHeaderActionButton::Options shown = refresh->options();
        // No busy header icon is given here, in contrast to the purge button with its hourglass.
        shown.busy = o.refreshing;
        refresh->setOptions(shown);
        row->addWidget(refresh);
    }

    // 9. Date filter.
    TimeFilterDropdown::Options date;
    date.value = o.dateFilter;
    date.onSelected = o.onDateFilter;
    // The same flag governs the quick filter, so both filters are switched off together. The
    // callback is passed on regardless, as a disabled dropdown refuses to open its menu.
    date.enabled = o.filtersEnabled;
    // The dropdown puts its prefix before this id, giving the object name
    // "kavelin.control.v2|list.date-filter".
    date.semanticId = QStringLiteral("list.date-filter");
    row->addWidget(new TimeFilterDropdown(date, this));
}

} // namespace kavelin::message
