#include "shift_access/kavelin_shift_access_snapshot.h"

#include "chat_values/json_values.h"

namespace kavelin::shift_access {

using namespace kavelin::message;

namespace {

QString shiftWindowLabel(const Json &value) {
    if (value.is_string() && !json::string(value).trimmed().isEmpty()) return json::string(value);
    return QStringLiteral("Service");
}

} // namespace

namespace shift_access_state {

KavelinShiftAccessState parse(const Json &value) {
    if (!value.is_string()) return KavelinShiftAccessState::unknown;
    const QString text = json::string(value);
    if (text == QLatin1String("exempt")) return KavelinShiftAccessState::exempt;
    if (text == QLatin1String("in_shift")) return KavelinShiftAccessState::inShift;
    if (text == QLatin1String("off_shift")) return KavelinShiftAccessState::offShift;
    if (text == QLatin1String("rest_day")) return KavelinShiftAccessState::restDay;
    if (text == QLatin1String("no_schedule")) return KavelinShiftAccessState::noSchedule;
    return KavelinShiftAccessState::unknown;
}

} // namespace shift_access_state

std::optional<KavelinShiftWindow> KavelinShiftWindow::decode(const Json &map, const std::optional<Json> &label) {
    if (!map.is_object()) return std::nullopt;
    const Json &starts = json::member(map, "starts_local");
    const Json &ends = json::member(map, "ends_local");
    if (!starts.is_string() || !ends.is_string()) return std::nullopt;
    KavelinShiftWindow window;
    window.label = shiftWindowLabel(label ? *label : json::member(map, "label"));
    window.startsLocal = json::string(starts);
    window.endsLocal = json::string(ends);
    return window;
}

std::optional<KavelinShiftAccessItem> KavelinShiftAccessItem::decode(const Json &map) {
    if (!map.is_object()) return std::nullopt;
    const Json &id = json::member(map, "workspace_id");
    if (!id.is_string() || json::string(id).isEmpty()) return std::nullopt;
    KavelinShiftAccessItem item;
    item.workspaceId = json::string(id);
    const Json &name = json::member(map, "workspace_name");
    item.workspaceName = name.is_string() && !json::string(name).trimmed().isEmpty() ? json::string(name)
                                                                                     : QStringLiteral("Votre espace");
    item.state = shift_access_state::parse(json::member(map, "state"));
    item.allowed = json_values::isTrueFlag(json::member(map, "allowed"));
    const Json &zone = json::member(map, "timezone");
    item.timezone = zone.is_string() && !json::string(zone).isEmpty() ? json::string(zone)
                                                                      : QStringLiteral("Africa/Douala");
    const Json &today = json::member(map, "today");
    if (today.is_array())
        for (const Json &element : today)
            if (auto window = KavelinShiftWindow::decode(element)) item.today.append(*window);
    const Json nextLabel = json::member(map, "next_label");
    const Json nextMap{{"starts_local", json::member(map, "next_starts_local")},
                       {"ends_local", json::member(map, "next_ends_local")}};
    item.next = KavelinShiftWindow::decode(nextMap, nextLabel.is_string() ? std::optional<Json>(nextLabel)
                                                                          : std::optional<Json>());
    return item;
}

KavelinShiftAccessSnapshot KavelinShiftAccessSnapshot::decode(const Json &answer) {
    KavelinShiftAccessSnapshot snapshot;
    if (!answer.is_object()) return snapshot;
    const Json &version = json::member(answer, "contract_version");
    const Json &items = json::member(answer, "items");
    if (!version.is_number() || version.get<double>() != 1.0 || !items.is_array()) return snapshot;
    for (const Json &element : items)
        if (auto item = KavelinShiftAccessItem::decode(element)) snapshot.items.append(*item);
    return snapshot;
}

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

bool KavelinShiftAccessSnapshot::blocks(const QStringList &workspaceIds) const {
    for (const KavelinShiftAccessItem &item : items)
        if (!item.allowed && workspaceIds.contains(item.workspaceId)) return true;
    return false;
}

} // namespace kavelin::shift_access
