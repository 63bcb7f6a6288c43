#pragma once

// The presentation rules still name the classification through `interim`; it now forwards to
// the shared template classification.
#include "message/chat/utils/chat_template_bubble_kind.h"

namespace interim {

using ::ChatTemplateBubbleKind;
using ::TovardineBubbleFamily;
using ::chatTemplateBubbleKindFor;
using ::isOutboundTemplateMirrorMessage;
using ::isTemplateMirrorMessage;
using ::isWorkspaceSequenceMessage;
using ::templateDeepMetadataString;
using ::templateNameFromMetadata;
using ::tovardineBubbleFamilyFor;
using ::tovardineBubbleFamilyLabel;

} // namespace interim
