/*
 * Decodes the shift access answer from the outside in and answers questions about the result. A
 * wrong envelope gives an empty snapshot, a bad item or window is dropped alone, and missing
 * display texts get defaults. Access is then judged by each item's allowed flag, not by its state.
 */
#include "shift_access/kavelin_shift_access_snapshot.h"

#include "chat_values/json_values.h"

namespace kavelin::shift_access {

using namespace kavelin::message;

namespace {

QString shiftWindowLabel(json::View value) {
    // Trimming serves only the blank test; " Matin " is returned with its spaces.
    if (value.isString() && !json::string(value).trimmed().isEmpty()) return json::string(value);
    return QStringLiteral("Service");
}

} // namespace

namespace shift_access_state {

// The comparison is exact, so "In_Shift" is unknown. An unknown state does not drop the item or
// change its allowed flag.
KavelinShiftAccessState parse(json::View value) {
    if (!value.isString()) return KavelinShiftAccessState::unknown;
    const QString text = json::string(value);
    if (text == QLatin1String("exempt")) return KavelinShiftAccessState::exempt;
    if (text == QLatin1String("in_shift")) return KavelinShiftAccessState::inShift;
    if (text == QLatin1String("off_shift")) return KavelinShiftAccessState::offShift;
    if (text == QLatin1String("rest_day")) return KavelinShiftAccessState::restDay;
    if (text == QLatin1String("no_schedule")) return KavelinShiftAccessState::noSchedule;
    return KavelinShiftAccessState::unknown;
}

} // namespace shift_access_state

std::optional<KavelinShiftWindow> KavelinShiftWindow::decode(json::View map) {
    if (!map.isObject()) return std::nullopt;
    return decode(map["starts_local"], map["ends_local"], map["label"]);
}

std::optional<KavelinShiftWindow> KavelinShiftWindow::decode(json::View starts, json::View ends, json::View label) {
    if (!starts.isString() || !ends.isString()) return std::nullopt;
    KavelinShiftWindow window;
    window.label = shiftWindowLabel(label);
    window.startsLocal = json::string(starts);
    window.endsLocal = json::string(ends);
    return window;
}

std::optional<KavelinShiftAccessItem> KavelinShiftAccessItem::decode(json::View map) {
    if (!map.isObject()) return std::nullopt;
    const json::View id = json::member(map, "workspace_id");
    // An item without an id could never be matched by blocks(), so it is dropped. The id is
    // otherwise kept as sent, because that match is exact.
    if (!id.isString() || json::string(id).isEmpty()) return std::nullopt;
    KavelinShiftAccessItem item;
    item.workspaceId = json::string(id);
    const json::View name = json::member(map, "workspace_name");
    item.workspaceName = name.isString() && !json::string(name).trimmed().isEmpty() ? json::string(name)
                                                                                     : QStringLiteral("Votre espace");
    item.state = shift_access_state::parse(json::member(map, "state"));
    item.allowed = json_values::isTrueFlag(json::member(map, "allowed"));
    const json::View zone = json::member(map, "timezone");
    item.timezone = zone.isString() && !json::string(zone).isEmpty() ? json::string(zone)
                                                                      : QStringLiteral("Africa/Douala");
    const json::View today = json::member(map, "today");
    // Anything but a list leaves today empty. Inside a list, an unreadable window is skipped and
    // the others keep their order.
    if (today.isArray())
        for (const json::View element : today.items())
            if (auto window = KavelinShiftWindow::decode(element)) item.today.append(*window);
    // The next window comes as three flat keys of the item, not as a nested map, hence the
    // three-value decode. If its start or end is no text, next stays empty.
    item.next = KavelinShiftWindow::decode(map["next_starts_local"], map["next_ends_local"], map["next_label"]);
    return item;
}

KavelinShiftAccessSnapshot KavelinShiftAccessSnapshot::decode(json::View answer) {
    KavelinShiftAccessSnapshot snapshot;
    if (!answer.isObject()) return snapshot;
    const json::View version = json::member(answer, "contract_version");
    const json::View items = json::member(answer, "items");
    // The version must be the number 1: the text "1" or the number 2 gives the same empty snapshot
    // as a missing items list.
    if (!version.isNumber() || version.number() != 1.0 || !items.isArray()) return snapshot;
    for (const json::View element : items.items())
        if (auto item = KavelinShiftAccessItem::decode(element)) snapshot.items.append(*item);
    return snapshot;
}

// An empty snapshot answers false here and in blocks() too, so false alone does not mean that the
// user is shut out; blocked() tells the two cases apart.
bool KavelinShiftAccessSnapshot::anyAllowed() const {
    for (const KavelinShiftAccessItem &item : items)
        if (item.allowed) return true;
    return false;
}

QList<KavelinShiftAccessItem> KavelinShiftAccessSnapshot::blocked() const {
    QList<KavelinShiftAccessItem> result;
    for (const KavelinShiftAccessItem &item : items)
        if (!item.allowed) result.append(item);
    return result;
}

// Items that are allowed never count, and ids unknown to the snapshot block nothing. With A
// allowed and B not, ["A", "C"] gives false and ["A", "B"] gives true.
bool KavelinShiftAccessSnapshot::blocks(const QStringList &workspaceIds) const {
    for (const KavelinShiftAccessItem &item : items)
        if (!item.allowed && workspaceIds.contains(item.workspaceId)) return true;
    return false;
}

} // namespace kavelin::shift_access
