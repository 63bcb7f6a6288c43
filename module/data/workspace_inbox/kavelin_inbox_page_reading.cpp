/*
 * Lets rows of a page reuse connections and label lists already read from equal JSON. Both methods
 * go through sharedRead, which looks in a four-entry ring and parses on a miss. The rings keep
 * views into the JSON rather than copies, so the document behind earlier rows must stay alive
 * while later rows are read.
 */
#include "workspace_inbox/kavelin_inbox_page_reading.h"

namespace kavelin::workspace_inbox {

namespace {

bool sameScalar(json::View a, json::View b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case json::View::Kind::string: return a.text() == b.text();
    case json::View::Kind::boolean: return a.boolean() == b.boolean();
    case json::View::Kind::integer: return a.integer() == b.integer() && a.unsignedInteger() == b.unsignedInteger();
    case json::View::Kind::null: return true;
    default: return false; // reals, maps and lists are never taken for the same
    }
}

// Whether two maps hold the same members, each a text, whole number, flag or null written
// alike, in the same order.
bool sameScalarMembers(json::View a, json::View b) {
    // Equal sizes let the loop below advance the second iterator without testing for its end.
    if (!a.isObject() || !b.isObject() || a.size() != b.size()) return false;
    const json::View::Members theirs = b.members();
    auto other = theirs.begin();
    for (const json::View::Member member : a.members()) {
        const json::View::Member next = *other;
        ++other;
        if (member.key != next.key || !sameScalar(member.value, next.value)) return false;
    }
    return true;
}

// Whether two lists hold the same maps, as sameScalarMembers compares them.
bool sameListOfScalarMaps(json::View a, json::View b) {
    if (!a.isArray() || !b.isArray() || a.size() != b.size()) return false;
    const json::View::Items theirs = b.items();
    auto other = theirs.begin();
    for (const json::View item : a.items()) {
        const json::View next = *other;
        ++other;
        if (!sameScalarMembers(item, next)) return false;
    }
    return true;
}

// The cheap test for the same view runs before the member-by-member one. On a miss the new value
// goes to reads[next], and next runs 0, 1, 2, 3, 0, so a fifth distinct value replaces the oldest.
template<typename Reads, typename Same, typename Make>
auto sharedRead(Reads &reads, std::size_t &next, json::View from, Same same, Make make) {
    for (const auto &read : reads)
        if (read.held && (read.from == from || same(read.from, from))) return read.value;
    auto value = make(from);
    reads[next] = {from, value, true};
    next = (next + 1) % reads.size();
    return value;
}

} // namespace

KavelinSharedConnection KavelinInboxPageReading::connection(json::View row) {
    return sharedRead(_connections, _nextConnection, row, sameScalarMembers,
                      [](json::View from) { return KavelinSharedConnection(KavelinWorkspaceConnection::fromMap(from)); });
}

QList<KavelinConversationLabel> KavelinInboxPageReading::labels(json::View value) {
    // Missing and empty lists bypass the ring, so they don't push out a label set that took
    // parsing.
    if (!value.isArray() || value.empty()) return kavelinConversationLabels(value);
    return sharedRead(_labels, _nextLabels, value, sameListOfScalarMaps,
                      [](json::View from) { return kavelinConversationLabels(from); });
}

} // namespace kavelin::workspace_inbox
