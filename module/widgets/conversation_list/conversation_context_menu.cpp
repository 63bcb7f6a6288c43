/*
 * Builds and shows the right-click menu of a conversation row and runs the chosen action. A row's
 * state and callbacks become a flat input struct, from which titled sections are built, and the
 * height estimated from those sections both places the card and decides whether its rows scroll.
 * The card sits on a page filling the popup. A click travels as an integer result back to the
 * awaiting coroutine, which turns it into an action and calls the matching callback. Dismissing
 * the menu gives no action, and nothing is called.
 */
#include "conversation_list/conversation_context_menu.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "app_widgets/kavelin_context_menu_position.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace conversation_menu {

// Accent colours of the sections. An entry carries its section's colour, and the icon, its tile
// and the hover fill are all painted from that one colour at different opacities.
const QColor organisation(0x2D, 0xD4, 0xBF);
const QColor followUp(0x38, 0xBD, 0xF8);
const QColor protection(0xF5, 0x9E, 0x0B);
const QColor maintenance(0x94, 0xA3, 0xB8);
const QColor danger(0xFB, 0x71, 0x85);

// Ignores case and outer spaces, so " Visitors " gives "visitor". An unknown or empty channel
// gives an empty string, which the section builder reads as "cannot be blocked" and then leaves
// out both the block and the unblock entry.
QString normalizedChannelFamily(const QString &channel) {
    const QString c = channel.trimmed().toLower();
    if (c == QLatin1String("whatsapp")) return QStringLiteral("whatsapp");
    if (c == QLatin1String("webvisitor") || c == QLatin1String("visitors") || c == QLatin1String("visitor"))
        return QStringLiteral("visitor");
    if (c == QLatin1String("members") || c == QLatin1String("member")) return QStringLiteral("member");
    return {};
}

// One entry: a tinted icon tile, a 9 px gap, the label on at most two lines.
class MenuItemButton final : public QAbstractButton {
public:
    MenuItemButton(const ConversationMenuItem &item, QWidget *parent) : QAbstractButton(parent), _item(item) {
        setObjectName(QStringLiteral("kavelin.conversation_menu.item"));
        setText(item.label);
        setAccessibleName(item.label);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the button when the pointer enters or leaves. paintEvent tests
        // underMouse(), so without it the hover fill could appear late or stay behind.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // estimateConversationMenuHeight counts 42 px for an entry. The two numbers must change
        // together, or the card is placed and made to scroll by a wrong height.
        setFixedHeight(42);
    }
    const ConversationMenuItem &item() const { return _item; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme theme = kavelinThemeOf(this);
        // The 2 px taken off at top and bottom leave a box 38 px high in the 42 px row, so the
        // hover fills of neighbouring entries stay 4 px apart.
        const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
        if (underMouse() || isDown()) {
            QPainterPath hover;
            hover.addRoundedRect(box, 12, 12);
            p.fillPath(hover, colors::withOpacity(_item.color, _item.danger ? 0.12 : 0.09));
        }
        // Centred on the row: the box's centre is at y = 21, so the 26 px tile runs from 8 to 34.
        // The icon below is centred on the tile in the same way, 7.5 px being half of its 15 px
        // side.
        const QRectF tile(box.left() + 6, box.center().y() - 13, 26, 26);
        QPainterPath tilePath;
        tilePath.addRoundedRect(tile, 9, 9);
        p.fillPath(tilePath, colors::withOpacity(_item.color, _item.danger ? 0.14 : 0.11));
        ConversationTileIcons::paint(p, _item.icon, QRectF(tile.center() - QPointF(7.5, 7.5), QSizeF(15, 15)), _item.color);
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(_item.danger ? QFont::Bold : QFont::DemiBold);
        p.setFont(f);
        p.setPen(_item.danger ? colors::withOpacity(_item.color, 0.98) : colors::withOpacity(theme.scheme.onSurface, 0.92));
        // The 15 is the 9 px gap after the tile plus a 6 px right margin. In a row 260 px wide the
        // tile ends at 32, so the text starts at 41, is 213 px wide and ends at 254.
        const QRectF textBox(tile.right() + 9, box.top(), box.right() - tile.right() - 15, box.height());
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, _item.label);
    }

private:
    ConversationMenuItem _item;
};

// A small painted handle, the first row of the card's content, so it moves with the entries when
// they scroll. Its 11 px are 4 above, 3 of bar and 4 below.
class GripBar final : public QWidget {
public:
    explicit GripBar(QWidget *parent) : QWidget(parent) { setFixedHeight(11); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF bar(width() / 2.0 - 21, 4, 42, 3);
        QPainterPath path;
        path.addRoundedRect(bar, 1.5, 1.5);
        p.fillPath(path, colors::withOpacity(kavelinThemeOf(this).scheme.primary, 0.55));
    }
};

// The thin line between two sections, drawn at half of its fixed height. The height estimate
// counts the same 10 px for each gap between sections.
class SectionDivider final : public QWidget {
public:
    explicit SectionDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(10); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(QPen(colors::withOpacity(kavelinThemeOf(this).scheme.primary, 0.12), 0.8));
        p.drawLine(QPointF(0, 5), QPointF(width(), 5));
    }
};

// The whole-window page of the menu: a faint tinted layer that closes on a tap, and the card.
class MenuPage final : public QWidget {
public:
    // The page gets no parent here. The context widget is only kept for resolving the surface
    // colour when the card is built.
    MenuPage(QWidget *context, QPoint globalPosition, QList<ConversationMenuSection> sections, bool showScrollbar)
        : _context(context), _global(globalPosition), _sections(std::move(sections)), _showScrollbar(showScrollbar) {
        setObjectName(QStringLiteral("kavelin.conversation_menu"));
        setAccessibleDescription(QStringLiteral("context_menu"));
    }

protected:
    // Both events lead to place(), so the card is created at whichever comes first with a usable
    // size, and is positioned again whenever the page's size changes.
    void resizeEvent(QResizeEvent *) override { place(); }
    void showEvent(QShowEvent *) override { place(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 5));
    }
    void mousePressEvent(QMouseEvent *event) override {
        // The card's geometry includes its shadow margins, so a press on the shadow counts as a
        // press on the card and leaves the menu open.
        if (_card && _card->geometry().contains(event->position().toPoint())) return;
        // An invalid QVariant means "nothing chosen": showConversationMenuDialog turns it into
        // nullopt.
        closeKavelinPopup(this, QVariant());
    }

private:
    void place() {
        // The card is built once, with limits taken from the first placement. Building it while
        // the page still has no size would fix those limits at useless values.
        if (size().isEmpty()) return;
        // Mapped again at each placement, since the stored point is in global coordinates and the
        // page's own position may have changed.
        const QPoint anchor = mapFromGlobal(_global);
        const double estimate = estimateConversationMenuHeight(_sections);
        // The placement is the card as seen; its shadow is drawn around it and must stay on the
        // page as well, so it counts in the insets.
        const QMargins shadow = QzPopupSurface::shadowMargins();
        const QRectF placement =
            positionKavelinContextMenu(anchor, QMarginsF(10, 10, 10, 10) + QMarginsF(shadow), QSizeF(size()), estimate);
        // Later calls skip this block and only set the geometry: the rows, the size limits and the
        // choice to scroll stay those of the first placement.
        if (!_card) {
            const QColor surface = colors::withOpacity(QzPopupSurface::resolveSurfaceColor(_context), 0.75);
            _card = new ConversationMenuCard(_sections, placement.size(), estimate, surface, _showScrollbar, this);
            QObject::connect(_card, &ConversationMenuCard::chosen, this, [this](ConversationMenuAction action) {
                // The enum travels as a plain int inside the QVariant; showConversationMenuDialog
                // checks its range before casting it back.
                closeKavelinPopup(this, QVariant(int(action)));
            });
            // Qt keeps a child hidden when it is added to a parent that is already visible, so it
            // has to be shown explicitly.
            _card->show();
        }
        // The placement is rounded outwards to whole pixels, then grown by the shadow, so that the
        // visible card, not its shadow, covers the placement.
        _card->setGeometry(placement.toAlignedRect().marginsAdded(shadow));
    }

    // Becomes null if the widget is destroyed while the menu is open, instead of dangling.
    QPointer<QWidget> _context;
    QPoint _global;
    QList<ConversationMenuSection> _sections;
    bool _showScrollbar;
    // Null until the first placement with a size; owned by the page as its Qt parent.
    ConversationMenuCard *_card = nullptr;
};

} // namespace conversation_menu

// An entry is offered only when its callback is set and the conversation's state allows it. The
// sections keep a fixed order, and those left without entries are dropped at the end.
QList<ConversationMenuSection> buildConversationMenuSections(const ConversationContextMenuInputs &in) {
    using namespace conversation_menu;
    using A = ConversationMenuAction;
    using I = ConversationTileIcon;
    const QString family = normalizedChannelFamily(in.channel);
    const QString status = in.status.trimmed().toLower();
    const bool blockable = !family.isEmpty();
    // The last return needs no test for WhatsApp: the label is only asked for when the family is
    // known, and the other two are handled above. For a visitor, false gives "Débloquer ce
    // visiteur".
    auto blockLabel = [&](bool block) {
        const QString verb = block ? QStringLiteral("Bloquer") : QStringLiteral("Débloquer");
        if (family == QLatin1String("visitor")) return verb + QStringLiteral(" ce visiteur");
        if (family == QLatin1String("member")) return verb + QStringLiteral(" ce membre");
        return verb + QStringLiteral(" ce numéro WhatsApp");
    };

    QList<ConversationMenuSection> all;
    ConversationMenuSection org{QStringLiteral("Organisation"), organisation, {}, false};
    if (in.setLabels) org.items.append({A::setLabels, QStringLiteral("Étiqueter"), I::labelOutline, organisation});
    if (in.queueDelay) org.items.append({A::queueDelay, QStringLiteral("Queue Delay"), I::pendingActions, organisation});
    if (in.assign) org.items.append({A::assign, QStringLiteral("Assigner"), I::badge, organisation});
    if (in.unassign) org.items.append({A::unassign, QStringLiteral("Retirer l’assignation"), I::removeCircle, organisation});
    all.append(org);

    ConversationMenuSection follow{QStringLiteral("Suivi"), followUp, {}, false};
    // At most one of the two read entries appears. With 3 unread and no markRead callback neither
    // does, because the second branch needs a count of exactly 0.
    if (in.unreadCount > 0 && in.markRead)
        follow.items.append({A::markRead, QStringLiteral("Marquer comme lu"), I::markRead, followUp});
    else if (in.unreadCount == 0 && in.markUnread && in.canMarkUnread)
        follow.items.append({A::markUnread, QStringLiteral("Marquer comme non lu"), I::markUnread, followUp});
    // Any status other than "open" or "closed", after trimming and lowering the case, gives
    // neither archive entry.
    if (status == QLatin1String("open") && in.archive)
        follow.items.append({A::archive, QStringLiteral("Archiver la conversation"), I::archive, followUp});
    if (status == QLatin1String("closed") && in.unarchive)
        follow.items.append({A::unarchive, QStringLiteral("Désarchiver la conversation"), I::unarchive, followUp});
    all.append(follow);

    ConversationMenuSection prot{QStringLiteral("Protection"), protection, {}, false};
    // Being blacklisted hides both the block and the unblock entry, leaving only the removal from
    // the blacklist. A conversation that is blocked but not blacklisted can be unblocked or
    // blacklisted. The blacklist entries do not depend on the channel family.
    if (!in.blocked && !in.blacklisted && in.blockNumber && blockable)
        prot.items.append({A::blockNumber, blockLabel(true), I::block, protection});
    if (!in.blacklisted && in.blacklistNumber)
        prot.items.append({A::blacklistNumber, QStringLiteral("Ajouter à la liste noire"), I::shieldCross, protection});
    if (in.blacklisted && in.unblacklistNumber)
        prot.items.append({A::unblacklistNumber, QStringLiteral("Retirer de la liste noire"), I::shieldTick, protection});
    if (in.blocked && !in.blacklisted && in.unblockNumber && blockable)
        prot.items.append({A::unblockNumber, blockLabel(false), I::openLock, protection});
    all.append(prot);

    ConversationMenuSection maint{QStringLiteral("Maintenance"), maintenance, {}, false};
    if (in.onPurgeConversationCache)
        maint.items.append(
            {A::purgeConversationCache, QStringLiteral("Purger le cache de cette conversation"), I::cleaning, maintenance});
    all.append(maint);

    ConversationMenuSection dang{QStringLiteral("Danger"), danger, {}, true};
    if (in.deleteConversation)
        dang.items.append({A::deleteConversation, QStringLiteral("Supprimer la conversation"), I::deleteForever, danger, true});
    all.append(dang);

    // Dropping empty sections avoids a title with nothing under it. If all are empty the result is
    // empty too, and showConversationContextMenu then opens nothing.
    QList<ConversationMenuSection> shown;
    for (auto &section : all)
        if (!section.items.isEmpty()) shown.append(section);
    return shown;
}

// The 23, 42 and 10 repeat the fixed heights of a title, an entry and a divider. Two sections with
// 3 and 1 entries give 25 + (23 + 126) + (23 + 42) + 10 = 249. Any change to those row heights
// must be made here as well.
double estimateConversationMenuHeight(const QList<ConversationMenuSection> &sections) {
    double h = 25;
    for (const auto &s : sections) h += 23 + 42.0 * s.items.size();
    if (sections.size() > 1) h += 10.0 * (sections.size() - 1);
    return h;
}

ConversationMenuCard::ConversationMenuCard(QList<ConversationMenuSection> sections, QSizeF placement,
                                           double estimatedHeight, QColor cardColor, bool showScrollbar, QWidget *parent)
    : QWidget(parent) {
    using namespace conversation_menu;
    setObjectName(QStringLiteral("kavelin.conversation_menu.card"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("kavelin.conversation_menu.content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new GripBar(content));
    for (int i = 0; i < sections.size(); ++i) {
        const auto &section = sections[i];
        // No divider before the first section, so n sections have n - 1 dividers, as the estimate
        // counts them.
        if (i > 0) column->addWidget(new SectionDivider(content));
        auto *title = new QLabel(section.title.toUpper(), content);
        title->setObjectName(QStringLiteral("kavelin.conversation_menu.section"));
        QFont f = title->font();
        f.setPixelSize(10);
        f.setWeight(QFont::Bold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        title->setFont(f);
        title->setFixedHeight(23);
        const KavelinTheme theme = kavelinThemeOf(parent);
        const QColor titleColor = section.danger ? colors::withOpacity(section.color, 0.92)
                                                 : colors::withOpacity(theme.scheme.onSurface, 0.56);
        // HexArgb keeps the alpha in the colour's name; the default format would drop it and paint
        // the title fully opaque.
        title->setStyleSheet(QStringLiteral("color: %1; padding-left: 6px;").arg(titleColor.name(QColor::HexArgb)));
        column->addWidget(title);
        for (const auto &item : section.items) {
            auto *button = new MenuItemButton(item, content);
            // Copied so that the lambda holds the value: `item` refers into the constructor's own
            // section list, which is gone by the time of a click.
            const ConversationMenuAction action = item.action;
            connect(button, &QAbstractButton::clicked, this, [this, action]() { emit chosen(action); });
            column->addWidget(button);
        }
    }
    // Takes up any spare height below the rows, so that they stay together at the top.
    column->addStretch(1);

    auto *surface = new QzPopupSurface(nullptr, this);
    surface->setPadding(QMargins(8, 8, 8, 8));
    surface->setRadius(18);
    surface->setBlurSigma(12);
    surface->setSurfaceColor(cardColor);
    const QColor primary = kavelinThemeOf(parent).scheme.primary;
    surface->setBorderColor(colors::withOpacity(primary, 0.16));
    surface->setShadowColor(colors::withOpacity(primary, 0.16));
    surface->setMaxWidth(int(placement.width()));
    surface->setMaxHeight(int(placement.height()));

    // Half a pixel of tolerance keeps rounding from causing a scroll area: an estimate of 249 fits
    // a placement of 248.6 but scrolls in one of 248.4.
    _scrolls = estimatedHeight > placement.height() + 0.5;
    QWidget *inner = content;
    if (_scrolls) {
        _scroll = new QScrollArea;
        _scroll->setObjectName(QStringLiteral("kavelin.conversation_menu.scroll"));
        _scroll->setFrameShape(QFrame::NoFrame);
        // Lets the content follow the viewport's width, so the entries stretch across the card and
        // long labels wrap; the horizontal bar is switched off to match.
        _scroll->setWidgetResizable(true);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Switching the bar off only hides it: the entries can still be scrolled with the wheel.
        _scroll->setVerticalScrollBarPolicy(showScrollbar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        ChatListScrollBarStyle::install(_scroll->verticalScrollBar());
        // The viewport and the content must both stay unfilled, or they would cover the card's
        // translucent surface.
        _scroll->viewport()->setAutoFillBackground(false);
        _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        _scroll->setWidget(content);
        content->setAutoFillBackground(false); // after setWidget, which turns it on
        inner = _scroll;
    }
    // The card's inner width: the placement less the padding (the shadow lies outside it).
    inner->setMinimumWidth(std::max(160, int(placement.width()) - 16));
    // The 16 is the surface's 8 px padding at top and bottom: a 300 px placement leaves 284 for
    // the rows. The lower bound of 0 avoids a negative height in a tiny window.
    inner->setMaximumHeight(std::max(0, int(placement.height()) - 16));
    surface->setChild(inner);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
}

Task<std::optional<ConversationMenuAction>> showConversationMenuDialog(QWidget *context, QPoint globalPosition,
                                                                       QList<ConversationMenuSection> sections,
                                                                       bool showScrollbar) {
    KavelinGeneralDialogOptions options;
    // Fully transparent, because MenuPage paints the faint tint itself.
    options.barrierColor = QColor(0, 0, 0, 0);
    options.barrierLabel = QStringLiteral("context_menu");
    options.transitionDurationMs = 120;
    options.nativePositioning = true;
    // Captures copies, so the builder does not depend on the caller's variables when it is called.
    KavelinPopupBuilder builder = [globalPosition, sections, showScrollbar](QWidget *ctx) -> QWidget * {
        return new conversation_menu::MenuPage(ctx, globalPosition, sections, showScrollbar);
    };
    const QVariant result = co_await showKavelinGeneralDialog(context, builder, options);
    if (!result.isValid()) co_return std::nullopt;
    bool ok = false;
    const int value = result.toInt(&ok);
    // deleteConversation is the upper bound: an action with a greater enum value would be treated
    // as no choice, so a new one must be numbered below it or this test changed.
    if (!ok || value < 0 || value > int(ConversationMenuAction::deleteConversation)) co_return std::nullopt;
    co_return ConversationMenuAction(value);
}

// The inputs are taken by value, so the callbacks live in the coroutine's frame and are still
// there after the menu has closed, however long it was open.
Task<void> showConversationContextMenu(QWidget *context, QPoint globalPosition, ConversationContextMenuInputs inputs) {
    using A = ConversationMenuAction;
    const QList<ConversationMenuSection> sections = buildConversationMenuSections(inputs);
    if (sections.isEmpty()) co_return;
    const auto chosen = co_await showConversationMenuDialog(context, globalPosition, sections, inputs.showScrollbar);
    if (!chosen) co_return;
    // Does nothing for an empty callback. The reference parameter stays valid because it points
    // into `inputs`, which outlives each await below.
    auto awaited = [](const ConversationContextMenuInputs::Action &action) -> Task<void> {
        if (action) co_await action();
    };
    switch (*chosen) {
    case A::setLabels:
        // The one callback that receives the position where the menu was opened.
        if (inputs.setLabels) co_await inputs.setLabels(globalPosition);
        break;
    // The read and assignment actions are started without being awaited, so this task may finish
    // before they do; the other actions are awaited. No test for an empty callback is needed here,
    // as the entry is offered only when its callback is set.
    case A::markRead: ConversationTileInteractions::startDetached(inputs.markRead, QStringLiteral("markRead")); break;
    case A::markUnread: ConversationTileInteractions::startDetached(inputs.markUnread, QStringLiteral("markUnread")); break;
    case A::assign: ConversationTileInteractions::startDetached(inputs.assign, QStringLiteral("assign")); break;
    case A::unassign: ConversationTileInteractions::startDetached(inputs.unassign, QStringLiteral("unassign")); break;
    case A::queueDelay: co_await awaited(inputs.queueDelay); break;
    case A::archive: co_await awaited(inputs.archive); break;
    case A::unarchive: co_await awaited(inputs.unarchive); break;
    case A::deleteConversation: co_await awaited(inputs.deleteConversation); break;
    case A::purgeConversationCache: co_await awaited(inputs.onPurgeConversationCache); break;
    case A::blockNumber: co_await awaited(inputs.blockNumber); break;
    case A::unblockNumber: co_await awaited(inputs.unblockNumber); break;
    case A::blacklistNumber: co_await awaited(inputs.blacklistNumber); break;
    case A::unblacklistNumber: co_await awaited(inputs.unblacklistNumber); break;
    }
}

// Flattens a tile's state and callbacks into the menu's inputs. The row is taken by value, so the
// reference to its callbacks points into this coroutine's own frame. A callback the tile leaves
// empty simply removes its entry from the menu.
Task<void> showConversationContextMenuForTile(ConversationTileRow row, QPoint globalPosition, QWidget *context) {
    ConversationContextMenuInputs in;
    const ConversationTileCallbacks &c = row.callbacks;
    in.canMarkUnread = row.tile.canMarkUnread;
    in.channel = row.tile.channel;
    in.blacklisted = row.tile.blacklisted;
    in.blocked = row.tile.blocked;
    in.status = row.tile.status;
    in.unreadCount = row.tile.unreadCount;
    in.archive = c.archive;
    in.assign = c.assign;
    in.blacklistNumber = c.blacklistNumber;
    in.blockNumber = c.blockNumber;
    in.deleteConversation = c.deleteConversation;
    in.markRead = c.markRead;
    in.markUnread = c.markUnread;
    in.queueDelay = c.queueDelay;
    in.setLabels = c.setLabels;
    in.unarchive = c.unarchive;
    in.unassign = c.unassign;
    in.unblacklistNumber = c.unblacklistNumber;
    in.unblockNumber = c.unblockNumber;
    in.onPurgeConversationCache = c.onPurgeConversationCache;
    co_await showConversationContextMenu(context, globalPosition, std::move(in));
}

} // namespace kavelin::message
