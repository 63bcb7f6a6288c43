#pragma once

#include "inbox_outbox/kavelin_mature_composer_sender.h"
#include "inbox_outbox/kavelin_mature_outbox_draft.h"
#include "runtime/async/task.h"

#include <QString>

namespace kavelin::mature_workspace {

// Runs one outbox draft, voice or not: its preflight first (anything but yes, or an error,
// gives `workspaceDenied` and sends nothing), then the composer sender.
Task<KavelinMatureComposerSendResult> runKavelinVoiceOutboxDraft(KavelinMatureOutboxDraft draft, QString clientMessageId);
// The same, with whether nothing of the send can have reached a provider.
Task<KavelinMatureComposerSendReport> runKavelinVoiceOutboxDraftReporting(KavelinMatureOutboxDraft draft,
                                                                          QString clientMessageId);

} // namespace kavelin::mature_workspace
