#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <span>
#include <string_view>

namespace kavelin::message {

// Reminder (Cindrove) messages stay out of the agents' view until the customer replies; the
// backend then marks them revealed under a fixed contract of keys. One message may be described
// by several rows, each giving two surfaces: the row itself and its "metadata" map. The rule
// fails closed: any contradiction between the surfaces keeps the message hidden.

// True when the rows together describe a reminder that must stay hidden (or carry an
// authoritative hidden marker). A message that is not a reminder is never hidden by the
// contract part of this rule.
bool cindroveProjectionSurfacesMustRemainHidden(std::span<const Json> rows);
// The same over rows read in place.
bool cindroveProjectionSurfaceViewsMustRemainHidden(std::span<const json::View> rows);
bool cindroveProjectionMustRemainHidden(json::View row);
// The keys without which neither a row nor its metadata map can make a message hidden: a reader
// that found none of them in either knows the row shown without asking the rule.
std::span<const std::string_view> cindroveHidingKeys();

// The row carries the reminder signal and nothing keeps it hidden: a complete, consistent reveal.
bool isCompleteRevealedCindroveProjection(json::View row);

} // namespace kavelin::message
