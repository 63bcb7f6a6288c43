#pragma once

namespace kavelin::message {

// How the inbox list tints rows in their assignee's colour: only the selected row, every row,
// or none. The list's filters choose it; the conversation tile reads it.
enum class TeamInboxAssignmentTintMode { solo, all, off };

} // namespace kavelin::message
