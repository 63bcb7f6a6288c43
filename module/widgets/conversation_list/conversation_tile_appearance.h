#pragma once

#include "inbox_rules/team_inbox_assignment_tint_mode.h"

#include <QColor>
#include <QRectF>
#include <optional>

class QPainter;

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

using namespace kavelin::theme;

// What the tile's colours depend on besides the theme and the tint colour.
struct ConversationTileAppearanceInputs {
    TeamInboxAssignmentTintMode tintMode = TeamInboxAssignmentTintMode::solo;
    bool assignedToMe = false;
    bool unassigned = true;
    bool selected = false;
};

// The colours of one conversation row: a tint in the assignee's colour (stronger when the row is
// the current agent's) and, for the selected row, a raised glass card with border and accent.
struct ConversationTileAppearance {
    std::optional<QColor> background;
    std::optional<QColor> border;
    std::optional<QColor> shadow;
    std::optional<QColor> accent;
    std::optional<QColor> gradientMiddle;
    double blurSigma = 3.2;
    bool light = true;

    // `tint` is the assignee pill's colour, none when the row shows no pill.
    static ConversationTileAppearance resolve(const KavelinTheme &theme, const ConversationTileAppearanceInputs &inputs,
                                              const std::optional<QColor> &tint);

    bool operator==(const ConversationTileAppearance &) const = default;
};

// Paints the rounded surface of a row (radius 14) with its border, shadow and, when selected, the
// glass gradient, inner outline and top gloss. `primary` stands in for a missing border colour.
namespace ConversationTileSurface {
inline constexpr double cornerRadius = 14;
void paint(QPainter &painter, const QRectF &rect, const ConversationTileAppearance &appearance, bool selected,
           const QColor &primary);
} // namespace ConversationTileSurface

// The strip left of the surface: 5 px wide when selected, 4 px otherwise; none without accent.
namespace ConversationTileAccentStrip {
double width(const ConversationTileAppearance &appearance, bool selected);
void paint(QPainter &painter, const QRectF &rowRect, const ConversationTileAppearance &appearance, bool selected);
} // namespace ConversationTileAccentStrip

} // namespace kavelin::message
