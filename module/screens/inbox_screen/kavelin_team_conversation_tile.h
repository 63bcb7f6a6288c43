#pragma once

#include "conversation_list/conversation_tile.h"

#include <QString>

namespace kavelin::mature_workspace {

using kavelin::message::ConversationTile;

// One list row's values as the list prepared them, before the privacy mode: names, numbers,
// preview and picture unmasked, `unassigned` as the conversation says. It is the one place a
// row's personal values are masked before the generic tile draws them.
struct TeamConversationTile {
    ConversationTile values;
    // The row shows assignment (agent label and colour); the list always sets it.
    bool showAssignment = true;
};

// Present, not blank after trimming, and not the word "null" in any letter case.
bool teamConversationTileHasText(const QString &value);
// Not shown as unassigned as soon as an agent label or name has text, else as the row says.
bool teamConversationTileShowsUnassigned(const TeamConversationTile &tile);
// An agent label under the privacy mode: empty stays empty, the two fixed texts stay as they
// are (trimmed), any other name is masked.
QString teamConversationTileAgentLabel(const QString &value, bool privacy);

// What the generic tile gets. With `privacy` on, no customer name, phone, preview or picture
// reaches it unmasked: title and preview masked, contact and member titles, avatar and the
// assignee's full name left out, numbers, agent label and sender code masked, and the sender
// label replaced by the masked sender code when there is one.
ConversationTile teamConversationTileInputs(const TeamConversationTile &tile, bool privacy);

} // namespace kavelin::mature_workspace
