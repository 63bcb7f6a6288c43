#pragma once

#include "conversation_list/adaptive_conversation_title.h"
#include "conversation_list/conversation_tile.h"
#include "conversation_list/conversation_tile_appearance.h"
#include "conversation_list/conversation_tile_preview.h"
#include "theme/kavelin_theme.h"

#include <QFont>
#include <QImage>
#include <functional>
#include <QList>
#include <QRectF>
#include <QTimeZone>

class QPainter;

namespace kavelin::message {

using namespace kavelin::theme;

// What every row of a list shares: the look, the window, the clock's reading and the mode.
struct ConversationTileLayoutContext {
    KavelinTheme theme;
    double windowWidth = 1280;    // the finish button needs 820 px
    double devicePixelRatio = 1.0;
    bool masked = false;          // the privacy mode masks text previews
    // Narrower than 820 px, each row ends with an options button that opens its menu (lists
    // whose rows have a menu turn it on).
    bool rowOptions = false;
    // What the rows' texts are multiplied by (a narrow list's rows read slightly smaller).
    double textScale = 1.0;
    Instant now;
    QTimeZone zone = QTimeZone::utc();
    // The loaded photo of an avatar link, or a null image (initials then show); the list's image
    // cache answers without waiting and repaints the list when a photo arrives.
    std::function<QImage(const QString &url)> avatarImage;
};

// The geometry and texts of one row, computed once per row, width and context and shared by
// the size hint, the painting and the hit tests. Rects are relative to the row's top-left.
struct ConversationTileContentLayout {
    static constexpr double outerMarginX = 6;
    static constexpr double outerMarginY = 3;
    static constexpr double padX = 10;
    static constexpr double padY = 8;
    static constexpr double narrowContentWidth = 220;
    static constexpr double finishWindowWidth = 820;
    static constexpr double optionsSide = 44; // the options button's hit area, square
    static constexpr const char *optionsTooltip = "Options de la conversation";

    double width = 0;
    double height = 0;
    double t = 1;
    double avatarRadius = 32.4;
    QFont titleFont;
    QFont secondaryFont;

    ConversationTileAppearance appearance;
    std::optional<QColor> tint;
    QRectF surface;
    QRectF accentStrip;
    QRectF avatar;
    QString avatarName;
    QString avatarPhotoUrl;

    KavelinPresentedName name;
    AdaptiveConversationTitle::Fit title;
    QRectF titleRect;

    std::optional<ConversationTileIdentityBuilder::PhoneRow> phone;
    QRectF phoneRect;
    QRectF flagRect;
    QRectF phoneTextRect;

    QList<ConversationTileIdentityBuilder::Chip> chips;
    QList<QRectF> chipRects;

    std::optional<ConversationTilePreviewRow> preview;
    QRectF previewRect;

    QRectF finishButton; // empty: no finish button
    QRectF optionsButton; // beside the row, outside its surface; empty: none
    std::optional<ConversationTileBadgeBuilder::Badge> channelBadge;
    QRectF channelBadgeRect;
    std::optional<ConversationTileBadgeBuilder::Badge> senderBadge;
    QRectF senderBadgeRect;
    std::optional<QString> assignee;
    QString assigneeTooltip;
    QRectF assigneeRect;
    QString timeLabel;
    QRectF timeRect;
    QString unreadText;
    QRectF unreadRect;
    bool metaBesideDetails = false;

    static ConversationTileContentLayout compute(const ConversationTile &tile, bool hasFinish, double width,
                                                 const ConversationTileLayoutContext &context);
    // The tooltip under a point of the row, empty when there is none there.
    QString tooltipAt(const QPointF &point) const;
};

// The one action the swipe pane holds, if any.
enum class ConversationTileSwipeAction { none, read, unread };

namespace ConversationTileView {
// Paints the row at `origin`; `swipeOffset` (≤ 0) slides the row left over its action pane.
void paint(QPainter &painter, const QPointF &origin, const ConversationTile &tile,
           const ConversationTileContentLayout &layout, const ConversationTileLayoutContext &context,
           double swipeOffset = 0);
double snapToPhysicalPixels(double value, double devicePixelRatio);
// A quarter of the row wide, at the surface's right edge.
QRectF swipePaneRect(const ConversationTileContentLayout &layout);
// Paints the revealed part (`revealed` px) of the pane behind the row at `origin`.
void paintSwipePane(QPainter &painter, const QPointF &origin, const ConversationTileContentLayout &layout,
                    ConversationTileSwipeAction action, double revealed);
} // namespace ConversationTileView

} // namespace kavelin::message
