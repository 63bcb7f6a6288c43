/*
 * Prepares a list row for drawing by copying all its values, then overwriting those that
 * assignment or privacy affects. A field that is not overwritten passes through unchanged, so any
 * further personal value in the tile has to be handled in teamConversationTileInputs().
 */
#include "inbox_screen/kavelin_team_conversation_tile.h"

#include "text_rules/masking_rules.h"

namespace kavelin::mature_workspace {

using namespace kavelin::utils;

bool teamConversationTileHasText(const QString &value) {
    const QString trimmed = value.trimmed();
    return !trimmed.isEmpty() && trimmed.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0;
}

bool teamConversationTileShowsUnassigned(const TeamConversationTile &tile) {
    // An agent label of " null " counts as no text, so with no assigned name either, the row's own
    // flag decides.
    if (tile.showAssignment && (teamConversationTileHasText(tile.values.agentLabel) ||
                                teamConversationTileHasText(tile.values.assignedDisplayName)))
        return false;
    return tile.values.unassigned;
}

QString teamConversationTileAgentLabel(const QString &value, bool privacy) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return value;
    // These texts name nobody, so they stay readable under privacy; the match is exact, including
    // case and accents.
    if (trimmed == QStringLiteral("Agent assigné") || trimmed == QStringLiteral("Non assignée")) return trimmed;
    return maskSensitiveAgentName(trimmed, privacy);
}

ConversationTile teamConversationTileInputs(const TeamConversationTile &tile, bool privacy) {
    ConversationTile shown = tile.values;
    shown.unassigned = teamConversationTileShowsUnassigned(tile);
    shown.phone = maskSensitiveNumber(tile.values.phone, privacy);
    shown.secondPhone = maskSensitiveNumber(tile.values.secondPhone, privacy);
    shown.agentLabel = teamConversationTileAgentLabel(tile.values.agentLabel, privacy);
    shown.senderBadgeCode = maskSensitiveSenderCode(tile.values.senderBadgeCode, privacy);
    // A blank or "null" sender code cannot stand in for the label, which then goes through
    // free-text masking instead.
    shown.senderLabel = privacy && teamConversationTileHasText(tile.values.senderBadgeCode)
                            ? maskSensitiveSenderCode(tile.values.senderBadgeCode.trimmed(), true)
                            : maskSensitiveFreeText(tile.values.senderLabel, privacy);
    // Without privacy only the assigned name still needs trimming; everything below assumes
    // privacy is on and masks or clears unconditionally.
    if (!privacy) {
        shown.assignedDisplayName = tile.values.assignedDisplayName.trimmed();
        return shown;
    }
    shown.title = tutorialMaskWords(tile.values.title);
    shown.memberTitle.clear();
    shown.contactTitle.clear();
    shown.pageName = maskSensitiveFreeText(tile.values.pageName, true);
    shown.previewText = maskSensitiveFreeText(tile.values.previewText, true);
    shown.avatarUrl.clear();
    shown.assignedDisplayName.clear();
    return shown;
}

} // namespace kavelin::mature_workspace
