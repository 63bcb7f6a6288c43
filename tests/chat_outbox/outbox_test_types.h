#pragma once

#include "outbox_records/outbox_entry.h"
#include "outbox_records/outbox_message_status.h"
#include "outbox_records/send_outcome.h"
#include "outbox/messenger_outbox_sender.h"
#include "outbox/whatsapp_outbox_sender.h"

#include "inbox_outbox/kavelin_mature_composer_transport.h"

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
