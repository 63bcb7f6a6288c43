#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kavelin::message {

class Message;

// The meta pill at the end of a bubble: an optional automation badge, an optional copy button,
// the time, an optional upload indicator and an optional delivery status icon.
enum class BubbleMetaSlot { automationBadge, copyButton, timestamp, uploadIndicator, statusIcon };

bool isAutomationBubble(const Message &message);
// Upper-case badge texts: one, or the product and the family for follow-up messages.
QStringList automationBubbleLabels(const Message &message);
QString automationBubbleLabel(const Message &message);

QList<BubbleMetaSlot> resolveBubbleMetaSlots(bool showCopy, bool showStatus, const Message &message,
                                             bool copyBeforeTime = false, bool uploading = false);

} // namespace kavelin::message
