#pragma once

#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// The pure rules about quick-reply rows as the backend gives them: whether a row is active,
// whether it fits the open conversation's audience, whether it matches what the agent typed.
using QuickReplyRows = QList<Json>;

// "is_active" when the row has that key, else "isActive": absent or null is active, a flag is
// itself, the texts "false", "0", "inactive" and "disabled" (any case, trimmed) are inactive.
bool quickReplyMapIsActive(json::View row);

// Trimmed, runs of white space as one space, then (when not empty) leading "/" removed and
// lower-cased.
QString normalizeQuickReplySearchText(const QString &text);

// The audience of a conversation or reply channel: "all", "visitors" (Messenger, web visitor,
// WhatsApp) or "members" (members, norvane); nothing for anything else.
std::optional<QString> normalizeQuickReplyChannelForSearch(const QString &channel);
std::optional<QString> normalizeQuickReplyChannelForSearch(const Json &channel);

// The trimmed title when not empty, else the trimmed shortcut.
QString quickReplySearchLabel(const Json &shortcut, const Json &title);
QString quickReplySearchLabelFromMap(const Json &row);

// Prefix match of the normalised label on the normalised query; an empty query matches all.
bool quickReplyTitleMatches(const QString &query, const QString &label);
bool quickReplyMapMatchesQuery(const Json &row, const QString &query);

// A reply without audience never fits; no filter or "all" takes every reply with one;
// "members" or "visitors" take their own audience and "all".
bool quickReplyMatchesChannel(const Json &replyChannel, const std::optional<QString> &filterChannel);

// The active rows, then (with a channel) those whose audience fits, then those whose label
// matches the query; in their order.
QuickReplyRows filterQuickReplyMaps(const QuickReplyRows &rows, const QString &query,
                                    const std::optional<QString> &channel);

namespace QuickRepliesSupport {
// Trimmed, leading "/" removed, trimmed again, every run of white space made one blank.
QString normalizeShortcut(const QString &text);
} // namespace QuickRepliesSupport

} // namespace kavelin::message
