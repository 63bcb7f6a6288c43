#pragma once

#include "workspace_inbox/kavelin_workspace_inbox_item.h"

namespace kavelin::workspace_inbox {

// List rows often carry only a weak identity (a phone or a fixed channel text); the inbox
// reloads those one by one and merges them in without letting a confidential row leak or a
// weaker identity replace a stronger one.

// A visible row whose resolved name is only the phone or a fixed channel text.
bool kavelinInboxIdentityNeedsHydration(const KavelinWorkspaceInboxItem &item);
// Name, phone, source, confidential flag, "false" and projection workspace (or "null"), NUL-joined.
QString kavelinInboxIdentityFingerprint(const KavelinWorkspaceInboxItem &item);
// `previous` is the row shown so far, `incoming` the new read of the same conversation;
// `authoritativeIdentity` when `incoming` comes from an identity reload.
KavelinWorkspaceInboxItem mergeKavelinWorkspaceInboxIdentity(const KavelinWorkspaceInboxItem &previous,
                                                             const KavelinWorkspaceInboxItem &incoming,
                                                             bool authoritativeIdentity = false);

} // namespace kavelin::workspace_inbox
