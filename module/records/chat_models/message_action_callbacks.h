#pragma once

#include <QString>
#include <functional>

namespace kavelin::message {

class Message;

// The message actions a bubble offers, built for one message by the workspace message actions
// and read by the bubble. An empty `onReply` means replies are not offered.
struct MessageActionCallbacks {
    std::function<void(const Message &)> onForward;
    std::function<void(const Message &)> onReply;
    std::function<void(const Message &)> onToggleStar;
    std::function<void(const Message &)> onTogglePin;
    std::function<void(const Message &, const QString &emoji)> onReact;
    std::function<void(const Message &)> onDeleteForMe;
    bool isStarred = false;
    bool isPinned = false;
    std::function<void()> onToggleSelection;
    bool isSelected = false;
    bool selectionMode = false; // at least one message of the conversation is selected
};

} // namespace kavelin::message
