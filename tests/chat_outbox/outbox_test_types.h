#pragma once

#include "message/chat/outbox/outbox_entry.h"
#include "message/chat/outbox/outbox_message_status.h"
#include "message/chat/outbox/send_outcome.h"
#include "message/chat/services/outbox/messenger_outbox_sender.h"
#include "message/chat/services/outbox/whatsapp_outbox_sender.h"

#include "mature_workspace/kavelin_mature_composer_transport.h"

#include <QMetaType>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;

// Every enumeration the suite's data tables carry, declared once for the whole executable.
Q_DECLARE_METATYPE(OutboxMessageStatus)
Q_DECLARE_METATYPE(OutboxProviderState)
Q_DECLARE_METATYPE(WhatsappDeliveryState)
Q_DECLARE_METATYPE(MessengerDeliveryState)
Q_DECLARE_METATYPE(KavelinWorkspaceSendPhase)
Q_DECLARE_METATYPE(OutboxEntry)
