/*
 * Reduces a saved entry's label payload to one normalised label and writes it onto a local
 * conversation row. The id, name and colour are settled first; the row's labels JSON, id list and
 * primary label are then updated from that one object. Every check that can refuse runs before the
 * first write to the row.
 */
#include "queue_delay/queue_delay_label_patch.h"

namespace kavelin::relance {

namespace qd_label_patch {

QString textOf(const Json &map, const char *key) {
    if (!map.is_object() || !map.contains(key) || map[key].is_null()) return {};
    const Json &value = map[key];
    if (value.is_string()) return json::string(value).trimmed();
    // A value that is not a string is used as its JSON text, so a numeric id 42 gives "42".
    return QString::fromUtf8(json::dump(value)).trimmed();
}

} // namespace qd_label_patch

bool isQueueDelayLabelName(const std::optional<QString> &value) {
    if (!value) return false;
    const QString name = value->trimmed().toLower();
    return name == QLatin1String("queue delay") || name == QLatin1String("qdl");
}

std::optional<Json> confirmedQueueDelayLabel(const std::optional<QString> &labelId, const Json &payload) {
    using namespace qd_label_patch;
    QString id = labelId.value_or(QString()).trimmed();
    if (id.isEmpty()) id = textOf(payload, "id");
    if (id.isEmpty()) id = textOf(payload, "label_id");
    QString name = textOf(payload, "name");
    // Only an absent or null name gets the default. A blank one stays empty, fails the name check
    // below and yields no label.
    if (!payload.is_object() || !payload.contains("name") || payload["name"].is_null()) name = QStringLiteral("Queue Delay");
    if (id.isEmpty() || !isQueueDelayLabelName(name)) return std::nullopt;
    QString color = textOf(payload, "color_hex");
    if (color.isEmpty()) color = textOf(payload, "color");
    if (color.isEmpty()) color = QStringLiteral("#F97316");
    Json label = payload.is_object() ? payload : Json::object();
    label["id"] = id.toStdString();
    label["label_id"] = id.toStdString();
    label["name"] = name.toStdString();
    label["color_hex"] = color.toStdString();
    label["color"] = color.toStdString();
    return label;
}

bool applyQueueDelayLabelPatchToConversation(message::InboxConversationLocalFields &row, const QueueDelayEntry &entry) {
    using namespace qd_label_patch;
    if (entry.conversationId.value_or(QString()) != row.id || entry.status != QLatin1String("active") || entry.removedAt) return false;
    const std::optional<Json> label = confirmedQueueDelayLabel(entry.queueDelayLabelId, entry.queueDelayLabelPayload);
    if (!label) return false;
    const QString labelId = textOf(*label, "id");
    Json list = Json::array();
    // An unreadable labels text counts as none: the row keeps at least the confirmed label.
    const std::optional<Json> decoded = json::parse(row.labels.trimmed().isEmpty() ? QByteArray("[]") : row.labels.toUtf8());
    if (decoded && decoded->is_array())
        for (const Json &item : *decoded)
            if (item.is_object()) list.push_back(item);
    Json kept = Json::array();
    QStringList removed;
    for (const Json &item : list) {
        QString id = textOf(item, "id");
        if (id.isEmpty()) id = textOf(item, "label_id");
        // Matching by name as well as id drops an older Queue Delay label stored under another id.
        // With labels 7 "VIP" and 3 "qdl" and confirmed id 9, the row ends with 7 and 9.
        if (id == labelId || isQueueDelayLabelName(textOf(item, "name"))) {
            removed << id;
            continue;
        }
        kept.push_back(item);
    }
    kept.push_back(*label);
    row.labels = QString::fromUtf8(json::dump(kept));
    QStringList ids;
    for (const QString &id : row.labelIds)
        if (!removed.contains(id) && !ids.contains(id)) ids << id;
    // The loop above skips a confirmed id that was among the removed ones, so it is put back here,
    // at the end.
    if (!ids.contains(labelId)) ids << labelId;
    row.labelIds = ids;
    // The primary label is replaced when it is missing, blank or itself a Queue Delay label; one
    // such as "VIP" keeps its name and colour.
    if (!row.labelName || row.labelName->trimmed().isEmpty() || isQueueDelayLabelName(row.labelName)) {
        row.labelName = textOf(*label, "name");
        row.labelColor = textOf(*label, "color_hex");
    }
    return true;
}

} // namespace kavelin::relance
