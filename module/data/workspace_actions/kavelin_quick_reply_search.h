#pragma once

#include "workspace_actions/kavelin_quick_reply.h"

#include <QList>
#include <QString>

namespace kavelin::workspace_actions {

// The quick replies page's search: a plain AND of substrings over shortcut, title and body; it
// neither scores nor reorders. Stateless; run on every keystroke.
struct KavelinQuickReplySearch {
    // Trimmed and lower-cased, runs of white space as one blank, the fifteen French accented
    // letters à â ä ç é è ê ë î ï ô ö ù û ü folded (others such as œ stay), leading "/" removed.
    static QString normalize(const QString &text);
    // The replies whose normalised "shortcut title body" holds every word of the normalised
    // query, in the given order; all of them for an empty query.
    static QList<KavelinQuickReply> filter(const QList<KavelinQuickReply> &replies, const QString &query);
};

} // namespace kavelin::workspace_actions
