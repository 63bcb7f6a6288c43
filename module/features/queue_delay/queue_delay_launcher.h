#pragma once

#ifndef Q_MOC_RUN
#include "queue_delay/queue_delay_form_dialog.h"
#include "queue_delay/queue_delay_seeds.h"
#endif

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::relance {

// Opens the Queue Delay dialog of a conversation over `context` (lead source Kavelin), with what
// is already known of the customer: the opener's seed, completed by the conversation's local row
// when there is one. `onSaved` runs with the saved entry before the dialog closes. None when the
// dialog closed without a save or `context` is gone.
Task<std::optional<QueueDelayFormResult>> launchQueueDelayDialog(QWidget *context, QString conversationId,
                                                                 std::optional<QueueDelayConversationSeed> seed, QString source,
                                                                 std::shared_ptr<RelancesRepository> repository,
                                                                 std::function<void(const QueueDelayEntry &)> onSaved,
                                                                 Clock *clock = nullptr,
                                                                 std::function<QueueDelayReservedTab()> reserveTab = {},
                                                                 std::optional<message::InboxConversationLocalFields> conversation = std::nullopt);

} // namespace kavelin::relance
