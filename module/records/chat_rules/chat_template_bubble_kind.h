#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace kavelin::message {

class Message;

// The family of a message that another system of the business sent on the conversation's
// behalf (templates, reminders, follow-ups, campaigns), read from marks in its metadata and,
// for old messages, from a template name or a debug first line. Pure; odd metadata reads as
// empty text.
enum class ChatTemplateBubbleKind { none, queueDelay, cindrove, tovardine, mirlak, quendo, whatsapp };

// The finer family of a follow-up message; each carries the second badge text.
enum class TovardineBubbleFamily { qdl, payment, grace3, lock6, support6m, off4m, off5m };
QString tovardineBubbleFamilyLabel(TovardineBubbleFamily family);

ChatTemplateBubbleKind chatTemplateBubbleKindFor(const Message &message);
bool isTemplateMirrorMessage(const Message &message);
// A template message that the business side sent (drawn on the outgoing side).
bool isOutboundTemplateMirrorMessage(const Message &message);
std::optional<TovardineBubbleFamily> tovardineBubbleFamilyFor(const Message &message);
// The top-level "automation_kind" is exactly "workspace_sequence".
bool isWorkspaceSequenceMessage(const Message &message);
// A "template_body_only_v1" or "tovardine_body_only_v1" flag (the JSON true) in the map or a
// map nested at most six levels below it; lists are not searched.
bool templateBodyOnlyMetadata(json::View value, int depth = 0);

// Metadata readers usable on any map.
QString templateMetadataString(const Json &map, std::string_view key);      // trimmed, lower-cased
QString templateMetadataPlainString(const Json &map, std::string_view key); // trimmed
// Every map nested in `map`, inside lists too, at any depth, last value first.
std::vector<const Json *> templateMetadataMaps(const Json &map);
// Visits the same maps in the same order until `visit` answers true.
void forEachTemplateMetadataMap(const Json &map, const std::function<bool(const Json &)> &visit);
// The top-level value, else the first nested map's non-empty value; lower-cased.
QString templateDeepMetadataString(const Json &map, std::string_view key);
QString templateNameFromMetadata(const Json &map);

} // namespace kavelin::message
