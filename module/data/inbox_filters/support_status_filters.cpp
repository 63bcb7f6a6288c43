/*
 * Decides which conversation rows a status filter shows. Small predicates read the status text,
 * the block flags and reasons, and the storage marks; the two visibility tests combine them, and
 * the filter match picks among them by filter word and mode. Outside the blacklist filter, no
 * branch lets a policy-hidden row through.
 */
#include "inbox_filters/support_status_filters.h"

namespace kavelin::message {

namespace support_status_detail {

QString rowStatus(const InboxConversationLocal &row) { return row.fields().conversationStatus.trimmed().toLower(); }

// Present, and neither blank nor the word "null".
bool meaningful(const std::optional<QString> &text) {
    if (!text) return false;
    const QString value = text->trimmed().toLower();
    return !value.isEmpty() && value != u"null";
}

} // namespace support_status_detail

bool isClosedLikeSupportConversationStatus(const QString &status) {
    const QString s = status.trimmed().toLower();
    return s == u"closed" || s == u"done" || s == u"resolved" || s == u"archive" || s == u"archived";
}

bool isClosedLikeSupportConversation(const InboxConversationLocal &row) {
    // An archive time alone is enough, whatever the status says.
    return isClosedLikeSupportConversationStatus(row.fields().conversationStatus) || row.fields().storageArchivedAt.has_value();
}

bool isArchivedSupportConversation(const InboxConversationLocal &row) {
    return row.fields().storageBucket.value_or(QString()).trimmed().toLower() == u"cold" || isClosedLikeSupportConversation(row);
}

bool isBlacklistedSupportConversation(const InboxConversationLocal &row) {
    const QString s = support_status_detail::rowStatus(row);
    return row.fields().isBlacklisted || support_status_detail::meaningful(row.fields().blacklistedReason) || s == u"blacklist"
           || s == u"blacklisted";
}

bool isPolicyHiddenSupportConversation(const InboxConversationLocal &row) {
    return row.fields().isBlocked || support_status_detail::meaningful(row.fields().blockedReason)
           || isBlacklistedSupportConversation(row);
}

bool supportConversationIsActiveVisible(const InboxConversationLocal &row) {
    return !isArchivedSupportConversation(row) && !isPolicyHiddenSupportConversation(row);
}

bool supportConversationIsHistoricalVisible(const InboxConversationLocal &row) {
    // Amounts to any row that is not policy-hidden, since such a row is either archived or active.
    return (supportConversationIsActiveVisible(row) || isArchivedSupportConversation(row))
           && !isPolicyHiddenSupportConversation(row);
}

bool supportConversationMatchesStatusFilter(const InboxConversationLocal &row, const QString &f, const QString &mode) {
    QString st = support_status_detail::rowStatus(row);
    // A row without a status therefore matches the "open" filter.
    if (st.isEmpty()) st = QStringLiteral("open");
    const bool history = mode == u"history";
    if (f == u"blacklist" || f == u"blacklisted") return isBlacklistedSupportConversation(row);
    if (f == u"all") {
        if (supportConversationIsActiveVisible(row)) return true;
        // In history, "all" also takes rows archived by storage whose own status is not closed: a
        // "pending" row with an archive time shows, a "resolved" one does not.
        return history && row.fields().storageArchivedAt && !isClosedLikeSupportConversationStatus(st)
               && !isPolicyHiddenSupportConversation(row);
    }
    // The closed words are interchangeable as filters: "resolved" also finds a "done" row or one
    // in the cold bucket.
    if (isClosedLikeSupportConversationStatus(f)) return isArchivedSupportConversation(row) && !isPolicyHiddenSupportConversation(row);
    // An open row with an archive time is left out in both modes.
    if (f == u"open") return st == u"open" && supportConversationIsActiveVisible(row);
    if (history) return st == f && supportConversationIsHistoricalVisible(row);
    return st == f && !isPolicyHiddenSupportConversation(row);
}

} // namespace kavelin::message
