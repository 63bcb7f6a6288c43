#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace kavelin::message {

class Message;

// The text a bubble draws (and the copy action copies) for a message whose stored text is not
// meant to be read as it is: templates carry a debug first line or a mirror title above their
// body, and WhatsApp sometimes delivers a message whose content it does not pass on. Pure.
QString chatTemplateBubbleDisplayText(const Message &message);
// Without the mirror title of a follow-up template sent by the automation.
QString relanceTemplateDisplayText(bool automated, const Json &metadata, const QString &text);
// The text, or a French notice for an incoming WhatsApp message whose content was not passed on.
QString plainChatText(const Message &message);

} // namespace kavelin::message
