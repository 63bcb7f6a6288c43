#pragma once

// The presentation rules still name the classification through `interim`; it now forwards to
// the shared template classification.
#include "message/chat/utils/chat_template_bubble_kind.h"

namespace kavelin::message {

namespace interim {

using kavelin::message::ChatTemplateBubbleKind;
using kavelin::message::TovardineBubbleFamily;
using kavelin::message::chatTemplateBubbleKindFor;
using kavelin::message::isOutboundTemplateMirrorMessage;
using kavelin::message::isTemplateMirrorMessage;
using kavelin::message::isWorkspaceSequenceMessage;
using kavelin::message::templateDeepMetadataString;
using kavelin::message::templateNameFromMetadata;
using kavelin::message::tovardineBubbleFamilyFor;
using kavelin::message::tovardineBubbleFamilyLabel;

} // namespace interim

} // namespace kavelin::message
