/*
 * Fetches a workspace's labels and conversation counts through the transport, and holds the rules
 * for the Queue Delay label and for label colours. The two coroutines check the answer before
 * using it and throw KavelinWorkspaceStateError when a check fails. The other functions are
 * synchronous and work on what the caller passes: the Queue Delay checks take a label list such as
 * the catalogue call returns, and the ink choice compares luminances built from linearised
 * channels.
 */
#include "workspace_actions/kavelin_label_catalog.h"

#include "workspace_actions/kavelin_action_values.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kavelin::workspace_actions {

namespace label_catalog {

// Only the outer blanks are trimmed, so "Queue  Delay" with two inner spaces does not match.
bool isQueueDelayName(const QString &name) {
    const QString key = name.trimmed().toLower();
    return key == QLatin1String("queue delay") || key == QLatin1String("qdl");
}

// Trims the listed ids but not the wanted one, which must therefore arrive trimmed, as
// kavelinQueueDelayLabelId returns it.
bool containsTrimmed(const QStringList &ids, const QString &wanted) {
    return std::any_of(ids.begin(), ids.end(), [&wanted](const QString &id) { return id.trimmed() == wanted; });
}

// Built outside the coroutines: g++ 12 miscompiles a braced JSON literal inside one.
Json workspaceParam(const char *key, const QString &workspaceId) {
    Json params = Json::object();
    params[key] = workspaceId.toStdString();
    return params;
}

// Linearises one 0 to 255 sRGB channel. Values up to 10 (10 / 255 = 0.0392) take the linear
// branch, 11 and above the power curve.
double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace label_catalog

// The transport is held by reference and must outlive the task; workspaceId is taken by value so
// that the coroutine frame owns its copy.
Task<QList<KavelinWorkspaceLabel>> kavelinWorkspaceLabelCatalog(const KavelinWorkspaceActionTransport &transport,
                                                                 QString workspaceId) {
    const supabase::Answer reply = co_await transport.invokeSchemaRpc(QStringLiteral("kavelin_workspace_labels_catalog_v2"),
                                                           label_catalog::workspaceParam("p_workspace_id", workspaceId));
    const json::View answer = reply.value;
    const json::View ok = json::member(answer, "ok");
    const json::View version = json::member(answer, "catalog_contract_version");
    const json::View rows = json::member(answer, "labels");
    // Types are tested before values are read, so an "ok" that is the string "true" is refused
    // like a missing one.
    const bool confirmed = answer.isObject() && ok.isBool() && ok.boolean() && version.isString() &&
                           json::string(version) == QLatin1String("kavelin_label_catalog_v2") && rows.isArray();
    if (!confirmed) throw KavelinWorkspaceStateError(QStringLiteral("LABEL_CATALOG_UNCONFIRMED"));
    QList<KavelinWorkspaceLabel> labels;
    for (const json::View row : KavelinWorkspaceActionTransport::rows(rows)) {
        KavelinWorkspaceLabel label = KavelinWorkspaceLabel::fromMap(row);
        // Rows without an id go before preferWorkspace runs, so such a row cannot hide a catalogue
        // label of the same name.
        if (!label.id.isEmpty()) labels.append(std::move(label));
    }
    co_return KavelinLabelOverrides::preferWorkspace(labels);
}

Task<QHash<QString, qint64>> kavelinWorkspaceLabelCounts(const KavelinWorkspaceActionTransport &transport,
                                                         QString workspaceId) {
    const supabase::Answer reply =
        co_await transport.invoke(QStringLiteral("labels_list"), label_catalog::workspaceParam("workspace_id", workspaceId));
    const json::View answer = reply.value;
    const QList<json::View> rows = KavelinWorkspaceActionTransport::rows(json::member(answer, "labels"));
    QHash<QString, qint64> counts;
    for (const json::View row : rows) {
        const json::View count = json::member(row, "conversation_count");
        if (!count.isNumber()) throw KavelinWorkspaceStateError(QStringLiteral("KAVELIN_LABEL_COUNTS_UNAVAILABLE"));
        // When a label id comes twice, the later row's count replaces the earlier one; counts are
        // not summed.
        counts.insert(values::textForm(json::member(row, "label_id")), values::integer(count));
    }
    co_return counts;
}

std::optional<QString> kavelinQueueDelayLabelId(const QList<KavelinWorkspaceLabel> &labels) {
    for (const KavelinWorkspaceLabel &label : labels) {
        if (!label_catalog::isQueueDelayName(label.name)) continue;
        const QString id = label.id.trimmed();
        // The first label with a matching name decides: a blank id ends the search even if a later
        // match has a usable one.
        if (id.isEmpty()) return std::nullopt;
        return id;
    }
    return std::nullopt;
}

bool kavelinQueueDelayLabelMembershipChanged(const QStringList &currentIds, const QList<KavelinWorkspaceLabel> &catalogue,
                                             const QStringList &proposedIds) {
    const std::optional<QString> queueDelay = kavelinQueueDelayLabelId(catalogue);
    if (!queueDelay) return false;
    // Compares presence only, so order, duplicates and other ids do not matter: from {"a", "q"} to
    // {"q ", "b"} is no change when the label's id is "q".
    return label_catalog::containsTrimmed(currentIds, *queueDelay) !=
           label_catalog::containsTrimmed(proposedIds, *queueDelay);
}

QColor kavelinLabelColor(const std::optional<QString> &text) {
    if (!text) return QColor::fromRgba(kKavelinDefaultLabelColor);
    QString digits = *text;
    if (const qsizetype hash = digits.indexOf(QLatin1Char('#')); hash >= 0) digits.remove(hash, 1);
    digits = digits.trimmed();
    static const QRegularExpression six(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!six.match(digits).hasMatch()) return QColor::fromRgba(kKavelinDefaultLabelColor);
    // The pattern has already guaranteed six hex digits, so the conversion cannot fail. The mask
    // sets alpha: "#0EA5E9" gives 0xFF0EA5E9.
    return QColor::fromRgba(0xFF000000u | digits.toUInt(nullptr, 16));
}

double kavelinRelativeLuminance(const QColor &color) {
    return 0.2126 * label_catalog::channel(color.red()) + 0.7152 * label_catalog::channel(color.green()) +
           0.0722 * label_catalog::channel(color.blue());
}

QColor kavelinLabelInk(const theme::KavelinColorScheme &scheme, const QColor &color) {
    const double a = kavelinRelativeLuminance(color);
    const double b = kavelinRelativeLuminance(scheme.surface);
    // Taking the lighter luminance as numerator makes the ratio at least 1 whichever colour is
    // lighter. On a white surface (luminance 1) a colour passes up to a luminance of about 0.183,
    // since 1.05 / 0.233 is about 4.5.
    const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    return ratio >= 4.5 ? color : scheme.onSurface;
}

const QStringList &kavelinLabelPresetColors() {
    static const QStringList presets = {
        QStringLiteral("#000000"), QStringLiteral("#FFFFFF"), QStringLiteral("#00D9F5"), QStringLiteral("#22D3EE"),
        QStringLiteral("#0EA5E9"), QStringLiteral("#3B82F6"), QStringLiteral("#6366F1"), QStringLiteral("#8B5CF6"),
        QStringLiteral("#A855F7"), QStringLiteral("#D946EF"), QStringLiteral("#EC4899"), QStringLiteral("#F43F5E"),
        QStringLiteral("#F97316"), QStringLiteral("#FBBF24"), QStringLiteral("#84CC16"), QStringLiteral("#22C55E"),
        QStringLiteral("#14B8A6")};
    return presets;
}

} // namespace kavelin::workspace_actions
