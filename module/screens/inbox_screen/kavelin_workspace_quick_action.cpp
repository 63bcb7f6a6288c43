/*
 * Converts a quick action between its JSON map and a value object, and derives its icon and
 * long-press menu from two separate codes. Reading accepts "label" in place of "tooltip", but
 * toMap() writes only "tooltip", so a map read and written back may change its keys.
 */
#include "inbox_screen/kavelin_workspace_quick_action.h"

#include "runtime/json/json_lenient.h"

#include <QHash>

namespace kavelin::mature_workspace {

namespace quick_action {

QString trimmedMember(const Json &map, const char *key) { return json::lenient::text(json::member(map, key)).trimmed(); }

} // namespace quick_action

KavelinWorkspaceQuickAction::KavelinWorkspaceQuickAction(QString code, QString tooltip, QString iconCode, qint64 sortOrder,
                                                         std::optional<QString> shortcut)
    : _code(std::move(code)), _tooltip(std::move(tooltip)), _iconCode(std::move(iconCode)), _sortOrder(sortOrder),
      _shortcut(std::move(shortcut)) {
    // A blank shortcut becomes none, so toMap() writes null for it. Other text is kept as given
    // here; fromMap() has already trimmed its own.
    if (_shortcut && _shortcut->trimmed().isEmpty()) _shortcut.reset();
}

KavelinWorkspaceQuickAction KavelinWorkspaceQuickAction::fromMap(const Json &map) {
    using quick_action::trimmedMember;
    if (!map.is_object()) return {};
    const bool hasTooltip = map.contains("tooltip");
    // The presence of the key decides, not its content: an empty "tooltip" beside a "label" of
    // "Call" gives an empty tooltip.
    const QString tooltip = trimmedMember(map, hasTooltip ? "tooltip" : "label");
    // A sort order that cannot be read as a whole number counts as 0, so one bad value does not
    // reject the action.
    const qint64 sortOrder = json::lenient::wholeNumberOrIntegerText(json::member(map, "sort_order")).value_or(0);
    std::optional<QString> shortcut;
    if (const QString text = trimmedMember(map, "shortcut"); !text.isEmpty()) shortcut = text;
    return KavelinWorkspaceQuickAction(trimmedMember(map, "code"), tooltip, trimmedMember(map, "icon_code"), sortOrder,
                                       shortcut);
}

Json KavelinWorkspaceQuickAction::toMap() const {
    Json map = Json::object();
    map["code"] = _code.toStdString();
    map["tooltip"] = _tooltip.toStdString();
    map["icon_code"] = _iconCode.toStdString();
    map["sort_order"] = _sortOrder;
    map["shortcut"] = _shortcut ? Json(_shortcut->toStdString()) : Json(nullptr);
    return map;
}

KavelinQuickActionIcon KavelinWorkspaceQuickAction::iconFor(const QString &iconCode) {
    // Built once, on the first call. The lookup is exact: "call" finds its icon, while "Call", an
    // empty code or an unlisted one falls back to the bolt.
    static const QHash<QString, KavelinQuickActionIcon> icons{
        {QStringLiteral("call"), KavelinQuickActionIcon::call},
        {QStringLiteral("country"), KavelinQuickActionIcon::country},
        {QStringLiteral("payment"), KavelinQuickActionIcon::payment},
        {QStringLiteral("next"), KavelinQuickActionIcon::next},
        {QStringLiteral("support"), KavelinQuickActionIcon::support},
        {QStringLiteral("web"), KavelinQuickActionIcon::web},
        {QStringLiteral("done"), KavelinQuickActionIcon::done},
        {QStringLiteral("automation"), KavelinQuickActionIcon::automation},
        {QStringLiteral("ombrevo"), KavelinQuickActionIcon::ombrevo},
        {QStringLiteral("pending_payments"), KavelinQuickActionIcon::pendingPayments},
        {QStringLiteral("mirlak"), KavelinQuickActionIcon::mirlak},
    };
    return icons.value(iconCode, KavelinQuickActionIcon::bolt);
}

// Tests the action's code, not its icon code: "payment_options" has a menu whatever icon it shows,
// and an "ombrevo" icon alone does not bring one.
bool KavelinWorkspaceQuickAction::hasLongPressMenu() const {
    return _code == QLatin1String("ombrevo") || _code == QLatin1String("payment_options");
}

} // namespace kavelin::mature_workspace
