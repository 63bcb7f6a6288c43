#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

class Message;

// The template and automation family of a message, as the presentation rules need it, until the
// shared classification of the inbox data layer lands; then this header forwards to it and the
// `interim` namespace goes.
namespace interim {

enum class ChatTemplateBubbleKind { none, queueDelay, cindrove, tovardine, mirlak, quendo, whatsapp };

// The follow-up family of a follow-up message; `label` is its second badge text.
enum class TovardineBubbleFamily { qdl, payment, grace3, lock6, support6m, off4m, off5m };
QString tovardineBubbleFamilyLabel(TovardineBubbleFamily family);

ChatTemplateBubbleKind chatTemplateBubbleKindFor(const Message &message);
bool isTemplateMirrorMessage(const Message &message);
// A template message the business side sent (drawn on the outgoing side).
bool isOutboundTemplateMirrorMessage(const Message &message);
std::optional<TovardineBubbleFamily> tovardineBubbleFamilyFor(const Message &message);
// The top-level "automation_kind" is exactly "workspace_sequence".
bool isWorkspaceSequenceMessage(const Message &message);

// The value under `key` in the map or, failing that, in the first nested map (lists entered,
// last value first) that has a non-blank one; trimmed and lower-cased.
QString templateDeepMetadataString(const Json &map, std::string_view key);
QString templateNameFromMetadata(const Json &map);

} // namespace interim
