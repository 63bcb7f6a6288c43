/*
 * Decides which actions a message bubble's context menu offers, shows that menu and runs the
 * chosen entry. openContextMenu builds the action list with actionsFor, awaits the menu, which
 * closes with an integer, then calls the host's extra entry itself or passes the action to
 * handleAction. handleAction calls the host's callbacks or awaits a further step such as the
 * reaction picker, the download or the image copy. These steps are coroutines whose context widget
 * can disappear while they wait, so it travels as a QPointer and is tested again before a notice
 * is shown.
 */
#include "bubbles/bubble_actions.h"

#include "theme/kavelin_emoji_face.h"

#include "errors/error_sanitizer.h"
#include "app_services/shown_failure.h"
#include "runtime/diagnostics/debug_log.h"
#include "feedback/feedback_messenger.h"
#include "chat_models/message_status.h"
#include "chat_media/chat_media_download_service.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_safe_source.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/bubble_body.h"
#include "bubbles/bubble_image_loader.h"
#include "bubbles/bubble_media_support.h"
#include "bubbles/bubble_menu_frame.h"
#include "bubbles/bubble_meta_pill.h"
#include "chat_kit/chat_accessible_notice.h"
#include "popups/kavelin_popups.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/async/shared_completion.h"
#include "runtime/time/instant.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::core;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace bubble_actions {

// Deleting for me needs a stored message; an outbox message only once it was sent.
bool canDeleteForMe(const Message &message) {
    // An id made of spaces counts as no id. The delivery status matters for outbox messages alone;
    // other messages that have an id and no deletion mark pass straight through.
    if (message.id().trimmed().isEmpty() || message.deletedAt()) return false;
    if (message.isOutbox()) return effectiveDeliveryStatus(message) == DeliveryStatus::sent;
    return true;
}

} // namespace bubble_actions

// Picks the wording from what the download service would fetch, not from the message's own type.
// Two or more files give the plural whatever their kinds, so an image with a PDF reads
// "Télécharger les fichiers".
QString bubbleDownloadLabel(const Message &message) {
    const auto media = ChatMediaDownloadService::downloadableMediaFor(message);
    if (media.size() > 1) return QStringLiteral("Télécharger les fichiers");
    // This test must stay ahead of the switch, because first() may not be called on an empty list.
    if (media.isEmpty()) return QStringLiteral("Télécharger le fichier");
    switch (media.first().kind()) {
    // Stickers share the image wording, as they also share the copy action in actionsFor.
    case ChatResolvedMediaKind::image:
    case ChatResolvedMediaKind::sticker: return QStringLiteral("Télécharger l'image");
    case ChatResolvedMediaKind::audio: return QStringLiteral("Télécharger l'audio");
    case ChatResolvedMediaKind::video: return QStringLiteral("Télécharger la vidéo");
    case ChatResolvedMediaKind::pdf: return QStringLiteral("Télécharger le PDF");
    default: return QStringLiteral("Télécharger le fichier");
    }
}

// The message matters for downloadFile alone, whose text depends on the attachments; the other
// labels are fixed by the action.
QString labelFor(BubbleAction action, const Message &message) {
    // The switch has no default, so a compiler can warn when a new BubbleAction lacks a label. A
    // value outside the listed cases falls through to the empty string below.
    switch (action) {
    case BubbleAction::reply: return QStringLiteral("Répondre");
    case BubbleAction::react: return QStringLiteral("Réagir");
    case BubbleAction::forward: return QStringLiteral("Transférer");
    case BubbleAction::star: return QStringLiteral("Ajouter aux importants");
    case BubbleAction::unstar: return QStringLiteral("Retirer des importants");
    case BubbleAction::pin: return QStringLiteral("Épingler");
    case BubbleAction::unpin: return QStringLiteral("Désépingler");
    case BubbleAction::select: return QStringLiteral("Sélectionner");
    case BubbleAction::unselect: return QStringLiteral("Retirer de la sélection");
    case BubbleAction::copyText: return QStringLiteral("Copier le texte");
    case BubbleAction::copyImage: return QStringLiteral("Copier l'image");
    case BubbleAction::downloadFile: return bubbleDownloadLabel(message);
    case BubbleAction::edit: return QStringLiteral("Modifier");
    case BubbleAction::deleteForMe: return QStringLiteral("Supprimer pour moi");
    case BubbleAction::deleteForEveryone: return QStringLiteral("Supprimer pour tous");
    case BubbleAction::blockMember: return QStringLiteral("Bloquer ce membre");
    case BubbleAction::unblockMember: return QStringLiteral("Débloquer ce membre");
    }
    return {};
}

// The order of the appends is the order of the menu's rows, since ContextMenuContent walks the
// returned list from first to last. Moving a line here moves the entry on screen.
QList<BubbleAction> actionsFor(const Message &message, bool isMine, const std::optional<BlockMenuConfig> &blockConfig,
                               const std::optional<MessageActionCallbacks> &callbacks) {
    QList<BubbleAction> actions;
    // An entry is offered only with the action it runs: none would do nothing.
    if (callbacks) {
        if (callbacks->onReply) actions.append(BubbleAction::reply);
        if (callbacks->onReact) actions.append(BubbleAction::react);
        // Selection, pin and star each contribute one entry out of a pair: the current state picks
        // the wording, while handleAction sends both halves of a pair to the same toggle callback.
        if (callbacks->onToggleSelection) actions.append(callbacks->isSelected ? BubbleAction::unselect : BubbleAction::select);
        if (callbacks->onForward) actions.append(BubbleAction::forward);
        if (callbacks->onTogglePin) actions.append(callbacks->isPinned ? BubbleAction::unpin : BubbleAction::pin);
        if (callbacks->onToggleStar) actions.append(callbacks->isStarred ? BubbleAction::unstar : BubbleAction::star);
    }
    if (hasBubbleCopyableText(message)) actions.append(BubbleAction::copyText);
    // One image or sticker is enough, and the break keeps the entry single: a message with three
    // pictures still gets one "Copier l'image". copyMessageImage uses the same test and takes the
    // first match, so the two must change together.
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message)) {
        if (media.kind() == ChatResolvedMediaKind::image || media.kind() == ChatResolvedMediaKind::sticker) {
            actions.append(BubbleAction::copyImage);
            break;
        }
    }
    if (ChatMediaDownloadService::hasDownloadableMedia(message)) actions.append(BubbleAction::downloadFile);
    // The channel is lower-cased before the comparison, so "WhatsApp" and "whatsapp" are both
    // excluded. The type comparison is case-sensitive and needs exactly "text".
    if (isMine && !message.deletedAt() && message.type() == QLatin1String("text") &&
        message.channel().toLower() != QLatin1String("whatsapp"))
        actions.append(BubbleAction::edit);
    // This entry depends on the message and not on the callbacks; without onDeleteForMe,
    // handleAction answers it with a notice.
    if (bubble_actions::canDeleteForMe(message)) actions.append(BubbleAction::deleteForMe);
    // "Supprimer pour tous" is offered only where it really deletes: no screen hands the bubble a
    // deletion for everyone yet, so it is never offered.
    if (!isMine && blockConfig) actions.append(blockConfig->isBlocked ? BubbleAction::unblockMember : BubbleAction::blockMember);
    // The list can be empty, for instance for a deleted message without callbacks, text, media or
    // block configuration. The menu then still shows its details block and the host's extras.
    return actions;
}

// Returns a configuration only if the action that fits the member's current state can be run. A
// blocked member with a blockMember callback but no unblockMember gives nullopt, and so no entry
// in the menu.
std::optional<BlockMenuConfig> buildBlockConfig(const Message &message, bool isMine, bool memberBlockingEnabled,
                                                const std::function<bool(const QString &)> &isMemberBlocked,
                                                const std::function<void(const QString &)> &blockMember,
                                                const std::function<void(const QString &)> &unblockMember) {
    if (!memberBlockingEnabled || isMine) return std::nullopt;
    // A message without a member id and one whose id is blank are treated alike: there is nobody
    // to block. The trimmed id is the one passed to all three callbacks.
    const QString memberId = message.memberId().value_or(QString()).trimmed();
    if (memberId.isEmpty()) return std::nullopt;
    BlockMenuConfig config;
    // Without a lookup the member counts as not blocked, so blocking is what may be offered.
    config.isBlocked = isMemberBlocked ? isMemberBlocked(memberId) : false;
    // Exactly one of onBlock and onUnblock is set in a returned configuration. The lambdas hold
    // copies of the callback and the id, so they stay valid after the message and this call's
    // arguments are gone.
    if (!config.isBlocked && blockMember) config.onBlock = [blockMember, memberId]() { blockMember(memberId); };
    else if (config.isBlocked && unblockMember) config.onUnblock = [unblockMember, memberId]() { unblockMember(memberId); };
    else return std::nullopt;
    return config;
}

// Converts to the workspace's time zone before formatting, so the hour shown does not follow the
// machine's own zone. The hour runs from 00 to 23.
QString fmtDetail(Instant time) {
    return time.toZone(workspaceTimeZone()).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Turns the outcome of a batch into one sentence. With 3 requested, 3 saved names and no failure
// give "3 fichiers téléchargés."; 2 saved and one failure give "2/3 fichiers téléchargés."; none
// saved gives the first failure's text.
QString bubbleDownloadNotice(int requested, const QStringList &saved, const QStringList &failures) {
    if (requested == 0) return QStringLiteral("Aucun fichier disponible au téléchargement.");
    // The file name appears for a single saved file only; from two files on, the count replaces
    // the names.
    if (!saved.isEmpty() && failures.isEmpty()) {
        if (saved.size() == 1) return QStringLiteral("Fichier téléchargé : ") + saved.first();
        return QString::number(saved.size()) + QStringLiteral(" fichiers téléchargés.");
    }
    // Reached with at least one failure, because the complete successes have returned above. The
    // failure texts are left out here and the fraction alone shows that something is missing.
    if (!saved.isEmpty())
        return QString::number(saved.size()) + QLatin1Char('/') + QString::number(requested) +
               QStringLiteral(" fichiers téléchargés.");
    // Nothing was saved. The first failure stands for them all and is sanitized before it is
    // shown; the emptiness test keeps first() from being called on an empty list.
    return QStringLiteral("Téléchargement impossible : ") +
           (failures.isEmpty() ? QString() : ErrorSanitizer::sanitize(failures.first()));
}

namespace bubble_actions {

// One action of the menu: an 18 px glyph, 8 px, the label; 32 px high.
class MenuEntry final : public BubbleMenuEntryBase {
public:
    // The action selects the drawing and nothing else; the entry's click is connected by
    // ContextMenuContent.
    MenuEntry(BubbleAction action, const QString &label, const QFont &font, QColor ink)
        : BubbleMenuEntryBase(label, font, ink, 32), _action(action) {}

protected:
    // Draws with offsets in pixels from the edges and centre of the icon rectangle, so the shapes
    // do not scale with it. QPainter's arc angles are sixteenths of a degree, start at three
    // o'clock and run anticlockwise when positive.
    void paintGlyph(QPainter &p, const QRectF &r) const override {
        p.setPen(QPen(ink(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Shapes are outlines by default. The cases that show an active state, unstar and unpin,
        // set a brush afterwards, so this reset has to come before the switch.
        p.setBrush(Qt::NoBrush);
        const QPointF c = r.center();
        switch (_action) {
        case BubbleAction::reply:
            p.drawPolyline(QPolygonF({QPointF(r.left() + 7, r.top() + 4), QPointF(r.left() + 2, c.y() - 1), QPointF(r.left() + 7, c.y() + 4)}));
            // Starts at the top of the ellipse and sweeps 90 degrees clockwise to its right end,
            // forming the tail of the arrow. The forward case sweeps the other way, to the left
            // end.
            p.drawArc(QRectF(r.left() + 2, c.y() - 1, 14, 12), 90 * 16, -90 * 16);
            break;
        case BubbleAction::forward:
            p.drawPolyline(QPolygonF({QPointF(r.right() - 7, r.top() + 4), QPointF(r.right() - 2, c.y() - 1), QPointF(r.right() - 7, c.y() + 4)}));
            p.drawArc(QRectF(r.left() + 2, c.y() - 1, 14, 12), 90 * 16, 90 * 16);
            break;
        case BubbleAction::react:
            p.drawEllipse(r.adjusted(2, 2, -2, -2));
            // A negative sweep of 180 degrees from three o'clock passes through the bottom, which
            // gives the lower half of the ellipse: the smile inside the round face.
            p.drawArc(QRectF(c.x() - 4, c.y() - 1, 8, 6), 0, -180 * 16);
            break;
        case BubbleAction::star:
        case BubbleAction::unstar: {
            QPolygonF star;
            // Ten points 36 degrees apart alternate between the outer radius 8 and the inner
            // radius 3.6, which makes five tips. Point 0 lies at 90 degrees, so it is the top tip,
            // at 8 px up and 1 px down again: 7 px above the centre. The sine is subtracted
            // because y grows downwards on screen.
            for (int i = 0; i < 10; ++i) {
                const double a = M_PI / 2 + i * M_PI / 5;
                const double radius = i % 2 ? 3.6 : 8;
                star << QPointF(c.x() + radius * std::cos(a), c.y() - radius * std::sin(a) + 1);
            }
            // Filled means the message is starred now and the click removes the star; the outline
            // alone offers to add it.
            if (_action == BubbleAction::unstar) p.setBrush(ink());
            p.drawPolygon(star);
            break;
        }
        case BubbleAction::pin:
        case BubbleAction::unpin:
            // The same convention as the star: a filled head stands for a message that is pinned
            // already.
            if (_action == BubbleAction::unpin) p.setBrush(ink());
            p.drawRoundedRect(QRectF(c.x() - 4, r.top() + 2, 8, 7), 1.5, 1.5);
            p.drawLine(QPointF(r.left() + 3, r.top() + 10), QPointF(r.right() - 3, r.top() + 10));
            p.drawLine(QPointF(c.x(), r.top() + 10), QPointF(c.x(), r.bottom() - 1));
            break;
        case BubbleAction::select:
        case BubbleAction::unselect:
            p.drawRoundedRect(r.adjusted(2.5, 2.5, -2.5, -2.5), 3, 3);
            // The tick is drawn for a message that is selected now; the empty box offers to select
            // it.
            if (_action == BubbleAction::unselect)
                p.drawPolyline(QPolygonF({QPointF(r.left() + 5, c.y()), QPointF(c.x() - 1, r.bottom() - 5.5), QPointF(r.right() - 5, r.top() + 5.5)}));
            break;
        case BubbleAction::copyText:
            p.drawRoundedRect(QRectF(r.left() + 6, r.top() + 5, 10, 12), 2, 2);
            p.drawPolyline(QPolygonF({QPointF(r.left() + 3, r.top() + 13), QPointF(r.left() + 3, r.top() + 2), QPointF(r.left() + 12, r.top() + 2)}));
            break;
        case BubbleAction::copyImage:
            p.drawRoundedRect(r.adjusted(2, 3, -2, -3), 2, 2);
            p.drawPolyline(QPolygonF({QPointF(r.left() + 4, r.bottom() - 5), QPointF(c.x() - 1, c.y()), QPointF(c.x() + 2, c.y() + 3), QPointF(r.right() - 4, c.y() - 2)}));
            break;
        case BubbleAction::downloadFile:
            p.drawLine(QPointF(c.x(), r.top() + 2), QPointF(c.x(), r.bottom() - 6));
            p.drawPolyline(QPolygonF({QPointF(c.x() - 4, r.bottom() - 10), QPointF(c.x(), r.bottom() - 6), QPointF(c.x() + 4, r.bottom() - 10)}));
            p.drawLine(QPointF(r.left() + 3, r.bottom() - 2), QPointF(r.right() - 3, r.bottom() - 2));
            break;
        case BubbleAction::edit:
            p.drawLine(QPointF(r.left() + 3, r.bottom() - 3), QPointF(r.right() - 4, r.top() + 4));
            p.drawLine(QPointF(r.left() + 3, r.bottom() - 3), QPointF(r.left() + 3, r.bottom() - 7));
            break;
        case BubbleAction::deleteForMe:
            // The two half sweeps from the same start join into one full ellipse, which the
            // diagonal line then crosses out.
            p.drawArc(r.adjusted(1, 4, -1, -4), 0, 180 * 16);
            p.drawArc(r.adjusted(1, 4, -1, -4), 0, -180 * 16);
            p.drawLine(QPointF(r.left() + 3, r.bottom() - 2), QPointF(r.right() - 3, r.top() + 2));
            break;
        case BubbleAction::deleteForEveryone:
            p.drawRect(QRectF(r.left() + 5, r.top() + 5, 8, 11));
            p.drawLine(QPointF(r.left() + 3, r.top() + 4), QPointF(r.right() - 3, r.top() + 4));
            break;
        case BubbleAction::blockMember:
            p.drawEllipse(r.adjusted(2, 2, -2, -2));
            p.drawLine(QPointF(r.left() + 5, r.top() + 5), QPointF(r.right() - 5, r.bottom() - 5));
            break;
        case BubbleAction::unblockMember:
            // An open-bottomed half ring over a rounded body makes a padlock, against the crossed
            // circle of blockMember.
            p.drawRoundedRect(QRectF(r.left() + 4, c.y(), 10, 7), 1.5, 1.5);
            p.drawArc(QRectF(r.left() + 6, r.top() + 2, 6, 9), 0, 180 * 16);
            break;
        }
    }

private:
    BubbleAction _action;
};

// A host's entry: its own glyph and bold label in its accent colour; 32 px high.
class ExtraMenuEntry final : public BubbleMenuEntryBase {
public:
    // The label, the ink and the icon function are all taken out of the entry here, so no
    // reference to the host's entry is kept after construction.
    ExtraMenuEntry(const BubbleMenuExtraEntry &entry, const QFont &font, QColor ink)
        : BubbleMenuEntryBase(entry.label, boldOf(font), ink, 32), _paintIcon(entry.paintIcon) {}

protected:
    void paintGlyph(QPainter &p, const QRectF &icon) const override {
        // Calling an empty std::function throws, so an entry without an icon function leaves its
        // glyph area blank.
        if (_paintIcon) _paintIcon(p, icon, ink());
    }

private:
    // The font arrives by value: the caller's copy stays regular for the action entries that are
    // built from it next.
    static QFont boldOf(QFont font) {
        font.setBold(true);
        return font;
    }

    std::function<void(QPainter &, const QRectF &, const QColor &)> _paintIcon;
};

// The details block: title, then "Envoyé", "Distribué" and "Lu" with their times.
QWidget *detailsBlock(const KavelinTheme &theme, const Message &message) {
    // Created without a parent; adding the returned block to the menu column's layout gives it its
    // owner.
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("kavelin.message.menu.details"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(12, 8, 12, 6);
    layout->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Détails du message"));
    title->setFont(theme.font(KavelinTextRole::titleMedium, 700));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
    title->setPalette(palette);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title);
    layout->addSpacing(4);
    // Captures by reference, which is sound because the lambda is used only inside this function
    // while the layout and theme references are alive.
    const auto row = [&](const QString &label, const QString &value) {
        auto *line = new QWidget;
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 1, 0, 1);
        h->setSpacing(0);
        auto *l = new QLabel(label);
        // A fixed width for the captions puts the values of the three rows in one column, whatever
        // the length of the words.
        l->setFixedWidth(86);
        l->setFont(theme.font(KavelinTextRole::bodySmall, 600));
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, theme.muted());
        l->setPalette(lp);
        auto *v = new QLabel(value);
        v->setFont(theme.font(KavelinTextRole::bodySmall));
        QPalette vp = v->palette();
        vp.setColor(QPalette::WindowText, theme.scheme.onSurface);
        v->setPalette(vp);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(l);
        h->addWidget(v, 1);
        layout->addWidget(line);
    };
    // Stands for a delivery or reading time that the message does not carry. The sending time
    // needs no such fallback, as it is not optional.
    const auto dash = QStringLiteral("-");
    row(QStringLiteral("Envoyé"), fmtDetail(message.timestamp()));
    row(QStringLiteral("Distribué"), message.deliveredAt() ? fmtDetail(*message.deliveredAt()) : dash);
    row(QStringLiteral("Lu"), message.readAt() ? fmtDetail(*message.readAt()) : dash);
    return block;
}

// The whole window as the menu's area; the surface's top-left at the pointer, 10 px up, kept in.
class ContextMenuContent final : public BubblePointerMenuFrame {
public:
    // Stacks the details, a blank strip, the host's extras and then the actions. A click closes
    // the popup with an integer that openContextMenu decodes, so the encoding here and the
    // decoding there must change together.
    ContextMenuContent(const QWidget *context, QPoint position, const Message &message, const QList<BubbleAction> &actions,
                       const QList<BubbleMenuExtraEntry> &extras)
        : BubblePointerMenuFrame(context, position, {14, 220, 320, 10, true}) {
        setObjectName(QStringLiteral("kavelin.message.menu"));
        const bool light = lightSurface();
        // The theme is derived from the popup's own surface colour, so that the text inks suit the
        // menu's background and not merely the page behind it.
        const KavelinTheme theme = QzPopupSurface::themeOf(context, surfaceColor());
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(detailsBlock(theme, message));
        // With no frame shape this is plain space of 6 px rather than a drawn line.
        auto *divider = new QFrame;
        divider->setFixedHeight(6);
        divider->setFrameShape(QFrame::NoFrame);
        layout->addWidget(divider);
        const QFont font = theme.font(KavelinTextRole::bodyMedium);
        // The index, not the entry, identifies an extra when the popup closes. It stays meaningful
        // because openContextMenu looks it up in its own copy of the same list, in the same order.
        for (int i = 0; i < extras.size(); ++i) {
            const BubbleMenuExtraEntry &extra = extras[i];
            // The host supplies two inks per entry, and the brightness of the menu's surface
            // decides which is used.
            auto *entry = new ExtraMenuEntry(extra, font, light ? extra.inkOnLight : extra.inkOnDark);
            entry->setObjectName(extra.objectName);
            // Negative values are the host's entries; the actions keep theirs.
            QObject::connect(entry, &QAbstractButton::clicked, this, [this, i]() { closeKavelinPopup(this, -1 - i); });
            layout->addWidget(entry);
        }
        for (BubbleAction action : actions) {
            auto *entry = new MenuEntry(action, labelFor(action, message), font, theme.scheme.onSurface);
            // The object name ends in the enumerator's number, so renumbering BubbleAction also
            // renames these widgets for whatever looks them up by name.
            entry->setObjectName(QStringLiteral("kavelin.message.menu.") + QString::number(int(action)));
            QObject::connect(entry, &QAbstractButton::clicked, this, [this, action]() { closeKavelinPopup(this, int(action)); });
            layout->addWidget(entry);
        }
        setColumn(column);
    }
};

// The six reactions in a row, on the popup card of the current look: its title and emoji
// take the card's own ink, so they read in every look.
class ReactionPicker final : public QWidget {
public:
    // The context serves to resolve the colours and is not stored. The picker closes with the
    // chosen emoji as its result, which handleAction reads as a string.
    explicit ReactionPicker(const QWidget *context) {
        setObjectName(QStringLiteral("kavelin.message.reaction_picker"));
        // Resolved once and used for the brightness test, the theme and the card itself, so the
        // inks and the card's fill cannot disagree.
        const QColor surfaceColor = QzPopupSurface::resolveSurfaceColor(context);
        const bool light = QzPopupSurface::isLightSurface(surfaceColor);
        const KavelinTheme theme = QzPopupSurface::themeOf(context, surfaceColor);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(10);
        auto *title = new QLabel(QStringLiteral("Choisir une réaction"));
        title->setObjectName(QStringLiteral("kavelin.message.reaction_picker.title"));
        QFont tf = theme.font(KavelinTextRole::titleMedium);
        tf.setWeight(QFont::Bold);
        title->setFont(tf);
        // One palette covers both kinds of widget: a label draws its text with WindowText and a
        // push button with ButtonText. The emoji buttons below receive the same palette.
        QPalette ink = title->palette();
        ink.setColor(QPalette::WindowText, theme.scheme.onSurface);
        ink.setColor(QPalette::ButtonText, theme.scheme.onSurface);
        ink.setColor(QPalette::Text, theme.scheme.onSurface);
        title->setPalette(ink);
        layout->addWidget(title);
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        // The heart is U+2764 followed by the variation selector U+FE0F, which asks for the emoji
        // form rather than the text form. Both code units belong to the string that is reported as
        // the reaction.
        const QStringList emoji{QStringLiteral("👍"), QString(QChar(0x2764)) + QChar(0xFE0F), QStringLiteral("😂"),
                                QStringLiteral("😮"), QStringLiteral("😢"), QStringLiteral("🙏")};
        for (const QString &one : emoji) {
            auto *button = new QPushButton(one);
            button->setObjectName(QStringLiteral("kavelin.message.reaction_picker.emoji"));
            // The colour emoji face itself: the text face's own ❤ 😂 😮 😢 are outlines.
            button->setFont(emoji_face::font(25));
            button->setFlat(true);
            button->setPalette(ink);
            button->setCursor(Qt::PointingHandCursor);
            button->setFixedSize(44, 44);
            // The button has no wording besides the symbol, so the emoji itself is also given to
            // assistive tools as its name.
            button->setAccessibleName(one);
            // The emoji is captured by value, since the loop's reference is gone by the time the
            // button is clicked.
            QObject::connect(button, &QPushButton::clicked, this, [this, one]() { closeKavelinPopup(this, one); });
            row->addWidget(button);
        }
        layout->addLayout(row);
        _surface = new QzPopupSurface(column, this);
        _surface->setRadius(14);
        _surface->setSurfaceColor(surfaceColor);
        // The border and the shadow change with the card: a faint dark edge on a light surface, a
        // faint light edge on a dark one, with a denser shadow there.
        _surface->setBorderColor(light ? QColor(0, 0, 0, 15) : QColor(255, 255, 255, 20));
        _surface->setShadowColor(light ? QColor(0, 0, 0, 31) : QColor(0, 0, 0, 82));
        auto *own = new QVBoxLayout(this);
        own->setContentsMargins(0, 0, 0, 0);
        own->addWidget(_surface);
    }

    QzPopupSurface *surface() const { return _surface; }

private:
    QzPopupSurface *_surface;
};

// Closes with true from "Supprimer" and false from "Annuler". The caller also tests that the
// result is valid, so a popup that ends without a value counts as a refusal.
class DeleteForEveryoneConfirm final : public QWidget {
public:
    DeleteForEveryoneConfirm() {
        setObjectName(QStringLiteral("kavelin.message.delete_for_everyone"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 16, 20, 16);
        auto *title = new QLabel(QStringLiteral("Supprimer pour tous ?"));
        QFont tf = title->font();
        tf.setPixelSize(18);
        tf.setWeight(QFont::Bold);
        title->setFont(tf);
        layout->addWidget(title);
        layout->addWidget(new QLabel(QStringLiteral("Cette action est définitive pour tous les participants.")));
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *cancel = new QPushButton(QStringLiteral("Annuler"));
        auto *confirm = new QPushButton(QStringLiteral("Supprimer"));
        QObject::connect(cancel, &QPushButton::clicked, this, [this]() { closeKavelinPopup(this, false); });
        QObject::connect(confirm, &QPushButton::clicked, this, [this]() { closeKavelinPopup(this, true); });
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        layout->addLayout(buttons);
    }
};

// A QPointer becomes null when its widget is destroyed, so the first test must precede the call. A
// widget that exists but sits in a hidden parent also counts as not shown.
bool shown(const QPointer<QWidget> &context) { return context && context->isVisible(); }

} // namespace bubble_actions

// The new picker has no parent; the context is used for its colours alone, and whoever calls this
// must give the widget an owner.
QWidget *makeReactionPicker(const QWidget *context) { return new bubble_actions::ReactionPicker(context); }

namespace bubble_actions {

// Drops the text silently when the context is gone or hidden, which lets the coroutines call it
// after a wait without a test of their own.
void notice(const QPointer<QWidget> &context, const QString &text, FeedbackMessenger *messenger) {
    if (shown(context)) showChatAccessibleNotice(context, text, messenger);
}

// Loads the picture at a (safe) reference, once.
Task<std::optional<QImage>> loadClipboardImage(QString reference, QStringList ownPaths) {
    // The loader has no parent, so this coroutine owns it until the deleteLater below.
    auto *loader = new BubbleImageLoader;
    // The lambdas hold copies of this object while the coroutine awaits the original; completing a
    // copy is what wakes the wait. Either signal ends it, and a failure arrives as nullopt.
    SharedCompletion<std::optional<QImage>> done;
    QObject::connect(loader, &BubbleImageLoader::loaded, loader, [done](const QImage &image) mutable { done.complete(image); });
    QObject::connect(loader, &BubbleImageLoader::failed, loader, [done]() mutable { done.complete(std::nullopt); });
    // The signals are connected before the load starts, so an outcome reported during this very
    // call is not missed.
    loader->load(reference, ownPaths, QSize());
    const std::optional<QImage> image = co_await done;
    // Deferred deletion matters because the coroutine may resume from inside one of the loader's
    // own signals, where a direct delete would destroy the object that is still emitting.
    loader->deleteLater();
    co_return image;
}

} // namespace bubble_actions

// The arguments are taken by value because the coroutine goes on using them after it suspends,
// when the caller's own objects may no longer exist.
Task<void> openContextMenu(bool isMine, std::optional<BlockMenuConfig> blockConfig, QPointer<QWidget> context,
                           QPoint globalPosition, Message message, std::optional<MessageActionCallbacks> callbacks,
                           QList<BubbleMenuExtraEntry> extras) {
    if (!context) co_return;
    // Looked up before the menu opens and handed on to handleAction, so the later notices use the
    // messenger found at the start.
    FeedbackMessenger *messenger = feedback::messengerOf(context);
    const QList<BubbleAction> actions = actionsFor(message, isMine, blockConfig, callbacks);
    // The builder carries its own copies of the message, the actions and the extras, independent
    // of the locals here.
    const KavelinPopupBuilder builder = [globalPosition, message, actions, extras](QWidget *origin) -> QWidget * {
        return new bubble_actions::ContextMenuContent(origin, globalPosition, message, actions, extras);
    };
    KavelinGeneralDialogOptions options;
    options.nativePositioning = true;
    options.transitionDurationMs = kavelinThemeOf(context).motion.menuFade;
    auto menu = showKavelinGeneralDialog(context, builder, options);
    const QVariant chosen = co_await std::move(menu);
    // The menu may have been open for long, and the bubble can be destroyed meanwhile; nothing is
    // run for it then, not even a host's extra.
    if (!context) co_return;
    // The validity test comes first because toInt() on an invalid QVariant yields 0, which would
    // pass for an action's number. Extras decode as -1 minus the value: -1 is index 0 and -3 is
    // index 2. Returning here keeps negative numbers from being cast to a BubbleAction.
    if (chosen.isValid() && chosen.toInt() < 0) {
        const int extra = -1 - chosen.toInt();
        if (extra < extras.size() && extras[extra].onChosen) extras[extra].onChosen();
        co_return;
    }
    // Stays empty when the menu closed without a choice, and handleAction then returns at once.
    std::optional<BubbleAction> action;
    if (chosen.isValid()) action = BubbleAction(chosen.toInt());
    auto run = handleAction(context, action, message, blockConfig, callbacks, messenger);
    co_await std::move(run);
}

// Runs one action to its end, including any dialog or transfer it needs. The callbacks are tested
// again here, since the function takes the action and the callbacks as separate arguments and
// cannot assume that actionsFor matched them.
Task<void> handleAction(QPointer<QWidget> context, std::optional<BubbleAction> action, Message message,
                        std::optional<BlockMenuConfig> blockConfig, std::optional<MessageActionCallbacks> callbacks,
                        FeedbackMessenger *messenger) {
    if (!action || !context) co_return;
    // A caller may pass no messenger; it is then found through the context, which the line above
    // has just shown to be alive.
    if (!messenger) messenger = feedback::messengerOf(context);
    const QString disabled = QStringLiteral("Suppression désactivée dans cet aperçu.");
    switch (*action) {
    case BubbleAction::reply:
        if (callbacks && callbacks->onReply) callbacks->onReply(message);
        break;
    case BubbleAction::react: {
        auto picker = showKavelinDialog(context, [](QWidget *origin) -> QWidget * { return makeReactionPicker(origin); });
        const QVariant emoji = co_await std::move(picker);
        // A picker closed without a choice gives an invalid value, and no reaction is sent.
        if (emoji.isValid() && !emoji.toString().isEmpty() && callbacks && callbacks->onReact)
            callbacks->onReact(message, emoji.toString());
        break;
    }
    case BubbleAction::forward:
        if (callbacks && callbacks->onForward) callbacks->onForward(message);
        break;
    // Both halves of the pair call the same toggle with just the message, so the direction is left
    // to the host's own state and not told by the action.
    case BubbleAction::star:
    case BubbleAction::unstar:
        if (callbacks && callbacks->onToggleStar) callbacks->onToggleStar(message);
        break;
    case BubbleAction::pin:
    case BubbleAction::unpin:
        if (callbacks && callbacks->onTogglePin) callbacks->onTogglePin(message);
        break;
    case BubbleAction::select:
    case BubbleAction::unselect:
        // Unlike the other callbacks this one receives no message, so the host has to bind the
        // message in when it creates the callback.
        if (callbacks && callbacks->onToggleSelection) callbacks->onToggleSelection();
        break;
    case BubbleAction::copyText: copyMessageText(context, message); break;
    case BubbleAction::copyImage: {
        auto copy = copyMessageImage(context, message, messenger);
        co_await std::move(copy);
        break;
    }
    case BubbleAction::downloadFile: {
        auto download = downloadMessageAttachments(context, message, messenger);
        co_await std::move(download);
        break;
    }
    case BubbleAction::edit:
        bubble_actions::notice(context, QStringLiteral("Modification désactivée dans cet aperçu."), messenger);
        break;
    case BubbleAction::deleteForMe:
        if (callbacks && callbacks->onDeleteForMe) callbacks->onDeleteForMe(message);
        else bubble_actions::notice(context, disabled, messenger);
        break;
    case BubbleAction::deleteForEveryone: {
        auto confirm = showKavelinDialog(context, [](QWidget *) -> QWidget * { return new bubble_actions::DeleteForEveryoneConfirm; });
        const QVariant yes = co_await std::move(confirm);
        if (yes.isValid() && yes.toBool() && bubble_actions::shown(context)) bubble_actions::notice(context, disabled, messenger);
        break;
    }
    // buildBlockConfig fills one of onBlock and onUnblock to match the member's state, so the test
    // here also covers an action that does not fit the configuration.
    case BubbleAction::blockMember:
        if (blockConfig && blockConfig->onBlock) blockConfig->onBlock();
        break;
    case BubbleAction::unblockMember:
        if (blockConfig && blockConfig->onUnblock) blockConfig->onUnblock();
        break;
    }
}

// Saves the message's attachments and reports the outcome in one notice. Success, partial success
// and a thrown error all end in the same text variable, so a single call at the end shows it.
Task<void> downloadMessageAttachments(QPointer<QWidget> context, Message message, FeedbackMessenger *messenger) {
    // Done ahead of the download because the context may be gone once the wait is over.
    if (!messenger && context) messenger = feedback::messengerOf(context);
    QString text;
    try {
        // The program's one download path: size cap, exclusive creation, the same names.
        auto download = ChatMediaDownloadService::downloadMessageMedia(message);
        // Failures of single files come back inside the result, beside the files that were saved;
        // the catch below handles an error that ends the whole batch.
        const ChatMediaDownloadBatchResult result = co_await std::move(download);
        QStringList saved, failures;
        for (const ChatMediaDownloadSavedFile &file : result.savedFiles()) saved << file.fileName;
        for (const ChatMediaDownloadFailure &failure : result.failures()) failures << failure.message;
        text = bubbleDownloadNotice(result.requested(), saved, failures);
    } catch (const std::exception &error) {
        // The log receives the sanitized error text, while the user gets the wording of
        // shownFailureText with a French fallback. std::current_exception() has to be called
        // inside this handler to refer to the error.
        debuglog::write(QStringLiteral("[BubbleActions]"), QStringLiteral("download failed"),
                        {{QStringLiteral("error"), ErrorSanitizer::sanitize(QString::fromUtf8(error.what()))}});
        text = QStringLiteral("Téléchargement impossible : ") +
               services::shownFailureText(std::current_exception(), QStringLiteral("le fichier n’a pas pu être enregistré."));
    }
    bubble_actions::notice(context, text, messenger);
}

Task<void> copyMessageImage(QPointer<QWidget> context, Message message, FeedbackMessenger *messenger) {
    // Copy actions copy nothing while the privacy mode masks (the picture is shielded on screen).
    if (tutorialMaskingActive()) co_return;
    if (!messenger && context) messenger = feedback::messengerOf(context);
    // Holds a copy of the first image or sticker, because it is still needed after the loop and
    // across the waits below.
    std::optional<ChatResolvedMedia> image;
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message))
        if (media.kind() == ChatResolvedMediaKind::image || media.kind() == ChatResolvedMediaKind::sticker) {
            image = media;
            break;
        }
    // With copied set, the success notice is shown; with a failure text, the error notice. If
    // neither is set, as when there is no clipboard object, the function ends without a notice.
    QString failure;
    bool copied = false;
    try {
        // Stays empty when the message has no picture, so that case and a picture without a usable
        // source meet in the same "introuvable" notice.
        QString url;
        if (image) {
            auto resolving = ChatMediaResolver::resolveMediaUrl(message, *image, false, ChatMediaResolutionIntent::explicitUserAction);
            const ChatResolvedMedia resolved = co_await std::move(resolving);
            // Gathers the forms under which the picture may be reachable, the freshly resolved URL
            // first. The entries are optional, so a missing form needs no special handling here;
            // resolveSafeChatMediaSource reduces the list to one string for the message's channel.
            QList<std::optional<QString>> candidates{resolved.resolvedUrl(), resolved.fields().signedUrl,
                                                     resolved.rawReference(), resolved.effectiveStoragePath(),
                                                     resolved.normalizedPath()};
            auto safe = resolveSafeChatMediaSource(candidates, resolveChatMediaStorageContextForChannel(message.channel()));
            url = co_await std::move(safe);
        }
        // Resolving can take time. If the bubble was hidden or destroyed meanwhile, the copy stops
        // here and the clipboard keeps what it held.
        if (!bubble_actions::shown(context)) co_return;
        if (url.trimmed().isEmpty()) {
            bubble_actions::notice(context, QStringLiteral("Image introuvable à copier."), messenger);
            co_return;
        }
        // The picture is loaded afresh for the clipboard instead of being taken from the bubble's
        // display; the message's own local paths go along with the reference.
        auto loading = bubble_actions::loadClipboardImage(url, bubbleMediaOwnLocalPaths(message));
        const std::optional<QImage> picture = co_await std::move(loading);
        // Covers both a load that reported failure and one that delivered an image without
        // content, so neither replaces the clipboard's contents.
        if (!picture || picture->isNull()) {
            failure = QStringLiteral("image illisible");
        } else if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->setImage(*picture);
            copied = true;
        }
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[BubbleActions]"), QStringLiteral("image copy failed"),
                        {{QStringLiteral("error"), ErrorSanitizer::sanitize(QString::fromUtf8(error.what()))}});
        // Sets the text without showing it, so that errors thrown while resolving or loading share
        // the notice below with an unreadable image.
        failure = services::shownFailureText(std::current_exception(), QStringLiteral("image illisible"));
    }
    if (copied) bubble_actions::notice(context, QStringLiteral("Image copiée dans le presse-papiers."), messenger);
    else if (!failure.isEmpty()) bubble_actions::notice(context, QStringLiteral("Impossible de copier l'image : ") + failure, messenger);
}

} // namespace kavelin::message
