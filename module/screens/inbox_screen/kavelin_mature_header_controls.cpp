/*
 * Lets an agent act on one conversation from the inbox header, through a popup menu and through
 * either a take button or an assignment chip. kavelinMatureHeaderEntries picks and words the menu
 * entries from the row's state and the agent's capabilities, and the popup widget adds the icons.
 * A choice from the menu, the button or the chip ends in runKavelinMatureHeaderAction, which
 * awaits the matching coordinator method. The widgets work on the row they were built with, so a
 * new state needs new widgets. Tasks are started and let go: the widgets get no result back.
 */
#include "inbox_screen/kavelin_mature_header_controls.h"

#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_colors.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "inbox_kit/conversation_label_chips.h"
#include "runtime/text/text.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "text_rules/masking_rules.h"
#include "workspace_actions/kavelin_agent_identity.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::theme;

namespace header_controls {

// An absent value and one made of spaces both come out as an empty string, so callers need only
// isEmpty().
QString text(const std::optional<QString> &value) {
    return value.value_or(QString()).trimmed();
}

// One non-blank id of the three is enough; badge text and display name do not count. A row with
// only assignedProfileId set is assigned, one whose three ids are absent or blank is not.
bool assignedToSomeone(const KavelinWorkspaceConversationFields &c) {
    return !text(c.assignedToMemberId).isEmpty() || !text(c.assignedAgentId).isEmpty() ||
           !text(c.assignedProfileId).isEmpty();
}

// For the two-way actions the icon shows what the click will do, not the present state. The
// conditions have to stay the same as those of the texts in kavelinMatureHeaderEntries:
// unreadCount 0 gives markUnread here and "Marquer comme non lue" there.
ConversationTileIcon menuIcon(KavelinMatureHeaderAction action, const KavelinWorkspaceConversationFields &c) {
    switch (action) {
    case KavelinMatureHeaderAction::take: return ConversationTileIcon::verified;
    case KavelinMatureHeaderAction::assign: return ConversationTileIcon::badge;
    case KavelinMatureHeaderAction::unassign: return ConversationTileIcon::removeCircle;
    case KavelinMatureHeaderAction::labels: return ConversationTileIcon::labelOutline;
    case KavelinMatureHeaderAction::queueDelay: return ConversationTileIcon::pendingActions;
    case KavelinMatureHeaderAction::read:
        return c.unreadCount == 0 ? ConversationTileIcon::markUnread : ConversationTileIcon::markRead;
    case KavelinMatureHeaderAction::archive: return c.isArchived ? ConversationTileIcon::unarchive : ConversationTileIcon::archive;
    case KavelinMatureHeaderAction::block: return c.isBlocked ? ConversationTileIcon::openLock : ConversationTileIcon::block;
    case KavelinMatureHeaderAction::blacklist:
        return c.isBlacklisted ? ConversationTileIcon::shieldTick : ConversationTileIcon::shieldCross;
    case KavelinMatureHeaderAction::purge: return ConversationTileIcon::cleaning;
    case KavelinMatureHeaderAction::deleteRequest: return ConversationTileIcon::deleteForever;
    }
    // Reached only by a value that no case handles. The switch has no default, so a compiler can
    // still warn about an enumerator left out.
    return ConversationTileIcon::none;
}

// Bridges a Qt click handler, which cannot co_await, to a coroutine. The caller learns neither
// when the task ends nor how.
void start(Task<void> task) {
    Q_UNUSED(task); // runs on; the coordinator tells the outcome
}

// "Prendre": an outlined button with a raised thumb.
class TakeButton final : public QAbstractButton {
public:
    explicit TakeButton(QWidget *parent = nullptr) : QAbstractButton(parent) {
        // QAbstractButton paints nothing itself: sizeHint measures this text and paintEvent draws
        // it.
        setText(QStringLiteral("Prendre"));
        setToolTip(QStringLiteral("Prendre la conversation"));
        setAccessibleName(QStringLiteral("Prendre la conversation"));
        setObjectName(QStringLiteral("kavelin-header-take"));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint when the pointer enters or leaves, which the underMouse() fill in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        // Left margin 12, thumb 16, gap 6, text, right margin 12: a text 60 px wide gives 106.
        // paintEvent lays out with the same numbers and the same DemiBold weight, so change them
        // together.
        return {int(QFontMetricsF(f).horizontalAdvance(text())) + 12 + 16 + 6 + 12, 32};
    }
    // The text is drawn without eliding, so a layout must not squeeze the button below its full
    // width.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so the colours follow the theme in force at that moment.
        const KavelinColorScheme s = kavelinThemeOf(this).scheme;
        const QColor ink = s.primary;
        // A pen is centred on its path, so half of the 1.2 px outline, 0.6 px, falls outside it.
        // The 0.7 px inset keeps the stroke within the widget.
        const QRectF box = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
        QPainterPath outline;
        outline.addRoundedRect(box, box.height() / 2, box.height() / 2);
        if (underMouse()) p.fillPath(outline, QColor(ink.red(), ink.green(), ink.blue(), 20));
        p.setPen(QPen(ink, 1.2));
        p.drawPath(outline);
        // The thumb: a palm with a raised thumb, outlined.
        const QRectF icon(12, height() / 2.0 - 8, 16, 16);
        QPainterPath thumb;
        // The points are offsets from the 16 px icon box, so the drawing moves with it but does
        // not scale. The palm starts at left + 5, leaving a gap of 1.5 px after the cuff drawn
        // below.
        thumb.moveTo(icon.left() + 5, icon.bottom() - 1);
        thumb.lineTo(icon.left() + 5, icon.top() + 7);
        thumb.lineTo(icon.left() + 8.5, icon.top() + 1);
        thumb.quadTo(icon.left() + 10.5, icon.top() + 1.5, icon.left() + 10, icon.top() + 4);
        thumb.lineTo(icon.left() + 9.5, icon.top() + 6.5);
        thumb.lineTo(icon.right() - 1, icon.top() + 6.5);
        thumb.quadTo(icon.right(), icon.top() + 7.5, icon.right() - 0.5, icon.top() + 9);
        thumb.lineTo(icon.right() - 2, icon.bottom() - 1.5);
        thumb.quadTo(icon.right() - 2.5, icon.bottom() - 1, icon.right() - 3.5, icon.bottom() - 1);
        thumb.closeSubpath();
        p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(thumb);
        // The cuff runs from left + 1 to left + 3.5 and ends at bottom - 1, level with the palm.
        // No brush is set on this painter, so both shapes stay outlines.
        p.drawRect(QRectF(icon.left() + 1, icon.top() + 7, 2.5, icon.height() - 8));
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRectF(icon.right() + 6, 0, width() - icon.right() - 6 - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }
};

} // namespace header_controls

// Gives the enumerator's own spelling, and an empty string for a value that no case handles.
QString kavelinMatureHeaderActionName(KavelinMatureHeaderAction action) {
    switch (action) {
    case KavelinMatureHeaderAction::take: return QStringLiteral("take");
    case KavelinMatureHeaderAction::assign: return QStringLiteral("assign");
    case KavelinMatureHeaderAction::unassign: return QStringLiteral("unassign");
    case KavelinMatureHeaderAction::labels: return QStringLiteral("labels");
    case KavelinMatureHeaderAction::queueDelay: return QStringLiteral("queueDelay");
    case KavelinMatureHeaderAction::read: return QStringLiteral("read");
    case KavelinMatureHeaderAction::archive: return QStringLiteral("archive");
    case KavelinMatureHeaderAction::block: return QStringLiteral("block");
    case KavelinMatureHeaderAction::blacklist: return QStringLiteral("blacklist");
    case KavelinMatureHeaderAction::purge: return QStringLiteral("purge");
    case KavelinMatureHeaderAction::deleteRequest: return QStringLiteral("deleteRequest");
    }
    return {};
}

// Entries are appended in the order the popup lists them. `expanded` adds the assignment actions
// and the purge. For example, a collapsed header with only canLabel and canArchive, on a
// conversation that is neither foreign nor archived, gets labels, queueDelay and "Archiver".
QList<KavelinMatureHeaderEntry> kavelinMatureHeaderEntries(const KavelinWorkspaceInboxItem &row,
                                                           const KavelinActionCapabilities &can, bool canManageNumber,
                                                           bool foreign, bool expanded) {
    using A = KavelinMatureHeaderAction;
    const KavelinWorkspaceConversationFields &c = row.conversation.fields();
    QList<KavelinMatureHeaderEntry> entries;
    // Left out only when the conversation is already the agent's own. One held by a colleague
    // offers take, assign and unassign together.
    if (expanded && can.canAssign && !c.isAssignedToMe) entries.append({A::take, QStringLiteral("Prendre la conversation")});
    if (expanded && can.canAssign) entries.append({A::assign, QStringLiteral("Assigner")});
    if (expanded && can.canAssign && header_controls::assignedToSomeone(c))
        entries.append({A::unassign, QStringLiteral("Retirer l’assignation")});
    if (can.canLabel) entries.append({A::labels, QStringLiteral("Étiqueter / créer une étiquette")});
    // Either right is enough, but a foreign conversation never gets this entry.
    if ((can.canReply || can.canLabel) && !foreign) entries.append({A::queueDelay, QStringLiteral("Queue Delay / QDL")});
    if (can.canMarkUnread)
        entries.append({A::read, c.unreadCount == 0 ? QStringLiteral("Marquer comme non lue") : QStringLiteral("Marquer comme lue")});
    if (can.canArchive) entries.append({A::archive, c.isArchived ? QStringLiteral("Désarchiver") : QStringLiteral("Archiver")});
    // Blocking and blacklisting come as a pair and need both the capability and canManageNumber.
    if (can.canBlock && canManageNumber) {
        entries.append({A::block, c.isBlocked ? QStringLiteral("Débloquer") : QStringLiteral("Bloquer")});
        entries.append({A::blacklist, c.isBlacklisted ? QStringLiteral("Retirer de la liste noire")
                                                      : QStringLiteral("Ajouter à la liste noire")});
    }
    if (can.canDeleteRequest) entries.append({A::deleteRequest, QStringLiteral("Supprimer la conversation")});
    // Asks for no capability, so the list of an expanded header is never empty.
    if (expanded) entries.append({A::purge, QStringLiteral("Purger le cache de cette conversation")});
    return entries;
}

// The parameters are taken by value because they live in the coroutine frame: references to a
// widget's members could dangle once the task suspends and the header is rebuilt. The QPointer
// turns null if the context widget is deleted meanwhile. The task ends after the coordinator's own
// task has ended.
Task<void> runKavelinMatureHeaderAction(std::shared_ptr<KavelinMatureActionCoordinator> coordinator,
                                        QPointer<QWidget> context, KavelinMatureHeaderAction action,
                                        KavelinWorkspaceInboxItem row) {
    // Without a coordinator the action is dropped silently.
    if (!coordinator) co_return;
    using A = KavelinMatureHeaderAction;
    switch (action) {
    case A::take: co_await coordinator->take(context, std::move(row)); break;
    case A::assign: co_await coordinator->assign(context, std::move(row)); break;
    case A::unassign: co_await coordinator->unassign(context, std::move(row)); break;
    case A::labels: co_await coordinator->setLabels(context, std::move(row)); break;
    case A::queueDelay: co_await coordinator->queueDelay(context, std::move(row)); break;
    case A::read: {
        // Worked out before the call, because the row is moved into it and the order in which
        // arguments are evaluated is not fixed. An unreadCount of 0 asks for unread, 3 asks for
        // read, as the entry's text says.
        const bool unread = row.conversation->unreadCount == 0;
        co_await coordinator->setUnread(context, std::move(row), unread);
        break;
    }
    // Archive, block and blacklist pass no direction, unlike read: the coordinator receives only
    // the row, with the state it had when the widget was built.
    case A::archive: co_await coordinator->archive(context, std::move(row)); break;
    case A::block: co_await coordinator->block(context, std::move(row)); break;
    case A::blacklist: co_await coordinator->blacklist(context, std::move(row)); break;
    case A::purge: co_await coordinator->purgeConversation(context, std::move(row)); break;
    case A::deleteRequest: co_await coordinator->deleteRequest(context, std::move(row)); break;
    }
}

// `row`, `entries` and `coordinator` are moved from in the initialiser list, so the body must read
// the members instead.
KavelinMatureHeaderConversationActions::KavelinMatureHeaderConversationActions(
    KavelinWorkspaceInboxItem row, QList<KavelinMatureHeaderEntry> entries,
    std::shared_ptr<KavelinMatureActionCoordinator> coordinator, QWidget *context, QWidget *parent)
    : QWidget(parent), _row(std::move(row)), _entries(std::move(entries)), _coordinator(std::move(coordinator)),
      _context(context) {
    setObjectName(QStringLiteral("kavelin-header-conversation-actions"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    KavelinCompactHeaderPopupButton::Options options;
    options.tooltip = QStringLiteral("Actions de la conversation");
    options.icon = ConversationTileIcon::moreVertical;
    options.rowHeight = 48;
    options.menuMaxWidth = 340; // "Étiqueter / créer une étiquette" whole
    for (const KavelinMatureHeaderEntry &entry : _entries) {
        KavelinHeaderPopupItem item;
        // The action travels through the popup as an int and is cast back in onSelected.
        item.value = int(entry.action);
        item.label = entry.text;
        item.icon = header_controls::menuIcon(entry.action, _row.conversation.fields());
        options.items.append(item);
    }
    // The header is built again whenever the list moves, maybe while the menu is open: the
    // choice runs on what the menu was opened for.
    options.onSelected = [coordinator = _coordinator, context = _context, row = _row](const QVariant &value) {
        // Uses only the captured copies and never `this`, so the handler does not depend on this
        // widget still existing.
        header_controls::start(runKavelinMatureHeaderAction(coordinator, context, KavelinMatureHeaderAction(value.toInt()), row));
    };
    auto *button = new KavelinCompactHeaderPopupButton(std::move(options));
    button->setAccessibleName(QStringLiteral("Actions de la conversation"));
    _button = button;
    // The button was created without a parent; adding it to the layout makes this widget its
    // parent and so its owner.
    layout->addWidget(button);
}

// Runs an action without opening the popup. It does not look the action up in `_entries`, so the
// caller has to pass one that suits the row.
void KavelinMatureHeaderConversationActions::run(KavelinMatureHeaderAction action) {
    header_controls::start(runKavelinMatureHeaderAction(_coordinator, _context, action, _row));
}

// The fallback is chosen first, from whether the row carries an agent identity, and handed to
// kavelinAgentShortLabel with the badge text and display name. Masking comes last and so covers
// whatever text was picked, the fallback included.
QString kavelinMatureAssignmentName(const KavelinWorkspaceInboxItem &row, bool masked) {
    const KavelinWorkspaceConversationFields &c = row.conversation.fields();
    using header_controls::text;
    const QString fallback = kavelinHasAssignedAgentIdentity(text(c.assignedAgentId), c.isAssignedToMe,
                                                             text(c.assignedBadgeText), text(c.assignedDisplayName),
                                                             text(c.assignedToMemberId))
                                 ? QStringLiteral("Agent assigné")
                                 : QStringLiteral("Non assignée");
    const QString name = kavelinAgentShortLabel(text(c.assignedBadgeText), text(c.assignedDisplayName), fallback);
    return masked ? utils::tutorialMaskWords(name) : name;
}

// Two words or more give the first two initials, in upper case: "équipe nord sud" becomes "ÉN". A
// single word of up to three graphemes is kept as written ("sav" stays "sav"), a longer one gives
// its initial ("support" becomes "S"), and a blank name gives "?".
QString kavelinMatureAssignmentBadge(const QString &name) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList parts = name.trimmed().split(spaces, Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QStringLiteral("?");
    const auto first = [](const QString &part) {
        // Cuts by grapheme rather than by QChar, so an accent made of a combining mark or an emoji
        // is not split. The leading :: names the global namespace, not the header_controls::text
        // helper.
        const QStringList graphemes = ::text::graphemeClusters(part);
        return graphemes.isEmpty() ? QString() : graphemes.first().toUpper();
    };
    if (parts.size() >= 2) return first(parts[0]) + first(parts[1]);
    if (::text::graphemeCount(parts[0]) <= 3) return parts[0];
    return first(parts[0]);
}

// `_badge` is computed from `_name`, since the parameter has been moved from. Members are
// initialised in declaration order, so `_name` must stay declared before `_badge`.
KavelinMatureAssignmentChip::KavelinMatureAssignmentChip(QString name, QColor color, QWidget *parent)
    : QAbstractButton(parent), _name(std::move(name)), _badge(kavelinMatureAssignmentBadge(_name)), _color(color) {
    setObjectName(QStringLiteral("kavelin-header-assignment-chip"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The same cap as in sizeHint; raise both together.
    setMaximumWidth(170);
}

QSize KavelinMatureAssignmentChip::sizeHint() const {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    const int text = int(std::ceil(QFontMetricsF(f).horizontalAdvance(_name)));
    // Margin 4, badge 22, gap 6, name, gap 4, arrow 16, margin 8: 60 px around the name. A name of
    // 75.2 px is rounded up to 76 and gives 136; one above 110 px hits the 170 cap and is elided
    // when painted.
    return {std::min(170, 4 + 22 + 6 + text + 4 + 16 + 8), 30};
}

QSize KavelinMatureAssignmentChip::minimumSizeHint() const {
    // Keeps 24 px for the name, 84 in all. The chip can shrink this far because paintEvent elides
    // the name.
    return {4 + 22 + 6 + 24 + 4 + 16 + 8, 30};
}

void KavelinMatureAssignmentChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinTheme theme = kavelinThemeOf(this);
    // Half of the 1.4 px outline drawn below, which keeps the stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
    QPainterPath pill;
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    QColor fill = _color;
    fill.setAlphaF(0.22);
    p.fillPath(pill, fill);
    p.setPen(QPen(_color, 1.4));
    p.drawPath(pill);
    const QRectF badge(4, height() / 2.0 - 11, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawEllipse(badge);
    QFont small = font();
    small.setPixelSize(9);
    small.setWeight(QFont::Bold);
    p.setFont(small);
    // The initials sit on the agent's colour, not on the theme's surface, so their ink is derived
    // from that colour.
    p.setPen(readableForegroundOn(_color));
    p.drawText(badge, Qt::AlignCenter, _badge);
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(theme.scheme.onSurface);
    // Takes what the 60 px of fixed parts in sizeHint leave: 110 px in a chip of 170. The name
    // must be measured for eliding with the same DemiBold font it is drawn in.
    const QRectF label(badge.right() + 6, 0, width() - badge.right() - 6 - 4 - 16 - 8, height());
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(f).elidedText(_name, Qt::ElideRight, label.width()));
    KavelinHeaderIcons::paint(p, KavelinHeaderIcon::expandMore, QRectF(width() - 8 - 16, height() / 2.0 - 8, 16, 16),
                              theme.scheme.onSurface);
}

// Builds one of two children: the take button when the conversation is not the agent's own, even
// if a colleague holds it, otherwise the chip with its menu. The flag is read only here, so a
// change of assignment needs a new control.
KavelinMatureHeaderAssignmentControl::KavelinMatureHeaderAssignmentControl(
    KavelinWorkspaceInboxItem row, bool masked, std::shared_ptr<KavelinMatureActionCoordinator> coordinator,
    QWidget *context, QWidget *parent)
    : QWidget(parent), _row(std::move(row)), _coordinator(std::move(coordinator)), _context(context) {
    setObjectName(QStringLiteral("kavelin-header-assignment"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<KavelinMatureHeaderAssignmentControl> self(this);
    const KavelinWorkspaceConversationFields &c = _row.conversation.fields();
    if (!c.isAssignedToMe) {
        _take = new header_controls::TakeButton;
        connect(_take, &QAbstractButton::clicked, this, [self]() {
            if (self) self->take();
        });
        layout->addWidget(_take);
        return;
    }
    using header_controls::text;
    const QString name = kavelinMatureAssignmentName(_row, masked);
    // Seeded from the row's identity fields and not from `name`, so masking does not change an
    // agent's colour.
    const QColor color = kavelinRichSenderColor(kavelinAgentColorSeed(text(c.assignedAgentId), text(c.assignedBadgeText),
                                                                      text(c.assignedDisplayName), text(c.assignedToMemberId)),
                                                text(c.assignedColorHex));
    _chip = new KavelinMatureAssignmentChip(name, color);
    // While masked, the tooltip is built from the masked name alone, because kavelinAgentTooltip
    // is given the real display name. The accessible name reuses the same text.
    const QString tooltip =
        (masked ? name : kavelinAgentTooltip(text(c.assignedDisplayName), name)) + QStringLiteral(" — Libérer la conversation");
    _chip->setToolTip(tooltip);
    _chip->setAccessibleName(tooltip);
    connect(_chip, &QAbstractButton::clicked, this, [self]() {
        if (self) self->openMenu();
    });
    layout->addWidget(_chip);
}

void KavelinMatureHeaderAssignmentControl::take() {
    header_controls::start(runKavelinMatureHeaderAction(_coordinator, _context, KavelinMatureHeaderAction::take, _row));
}

// The menu's mapping without the popup. The chip exists only on the agent's own conversation, so
// takeOrRelease means release here; any other item opens the choice of an agent.
void KavelinMatureHeaderAssignmentControl::choose(MenuItem item) {
    const KavelinMatureHeaderAction action =
        item == MenuItem::takeOrRelease ? KavelinMatureHeaderAction::unassign : KavelinMatureHeaderAction::assign;
    header_controls::start(runKavelinMatureHeaderAction(_coordinator, _context, action, _row));
}

namespace header_controls {
// A free function with parameters held by value, so nothing after the wait reads the control that
// opened the menu.
Task<void> runChipMenu(std::shared_ptr<KavelinMatureActionCoordinator> coordinator, QPointer<QWidget> context,
                       KavelinWorkspaceInboxItem row, QPointer<QWidget> anchor) {
    KavelinHeaderPopupItem release;
    release.value = int(KavelinMatureHeaderAssignmentControl::MenuItem::takeOrRelease);
    release.label = QStringLiteral("Libérer");
    release.icon = ConversationTileIcon::removeCircle;
    KavelinHeaderPopupItem choose;
    choose.value = int(KavelinMatureHeaderAssignmentControl::MenuItem::chooseAgent);
    choose.label = QStringLiteral("Choisir un agent");
    choose.headerIcon = KavelinHeaderIcon::assignedPerson;
    QWidget *content = kavelinHeaderMenuContent({release, choose}, 48, 18, false, 180, 260);
    // Suspends until the menu answers; the header may be rebuilt in between.
    const QVariant chosen = co_await showKavelinHeaderMenu(anchor, content);
    // An invalid variant means no choice. It must be caught before the cast, because toInt() would
    // turn it into 0, which could pass for a menu item.
    if (!chosen.isValid()) co_return;
    // The chip may have been built again meanwhile: the choice runs on what it was opened for.
    const auto item = KavelinMatureHeaderAssignmentControl::MenuItem(chosen.toInt());
    co_await runKavelinMatureHeaderAction(coordinator, context,
                                          item == KavelinMatureHeaderAssignmentControl::MenuItem::takeOrRelease
                                              ? KavelinMatureHeaderAction::unassign
                                              : KavelinMatureHeaderAction::assign,
                                          std::move(row));
}
} // namespace header_controls

void KavelinMatureHeaderAssignmentControl::openMenu() {
    // There is no chip when the constructor chose the take button, and then no menu to open.
    if (!_chip) return;
    header_controls::start(header_controls::runChipMenu(_coordinator, _context, _row, _chip));
}

} // namespace kavelin::mature_workspace
