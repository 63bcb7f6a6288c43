#pragma once

#include "chat_models/quick_reply_rules.h"
#include "chat_models/quick_reply_suggestion.h"

#include <QList>
#include <QString>

namespace kavelin::message {

// Row helpers of the composer's quick-reply lookup.

// The first row of each key: the trimmed id, else the audience, "::" and the normalised shortcut.
QuickReplyRows dedupeQuickReplyRows(const QuickReplyRows &rows);
// The map elements of a list, active ones only; anything that is no list gives none.
// The active object rows of a list, made values (the cache keeps them).
QuickReplyRows activeQuickReplyRows(json::View list);
QuickReplyRows coerceQuickReplyRows(const Json &list);
QuickReplyRows coerceQuickReplyRows(const QuickReplyRows &list);
QList<QuickReplySuggestion> mapQuickReplySuggestions(const QuickReplyRows &list);
// "\" as "\\", "%" as "\%", "_" as "\_" (what the server's LIKE reads).
QString escapeLikePattern(const QString &text);

} // namespace kavelin::message
