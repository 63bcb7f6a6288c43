/*
 * Turns workspace actions into typed results. Each method builds a parameter object around
 * `workspace_id`, posts it through the shared transport and parses the answer with the model's
 * `fromMap`. The list calls skip elements that are not objects and models without an id; labels
 * and quick replies then pass through a rule that prefers the workspace's own entries. Nothing is
 * cached, so each call posts again.
 */
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QRegularExpression>
#include <QSet>
#include <stdexcept>

namespace kavelin::workspace_actions {


// A key for comparing names, not for display: "  Été   VIP " becomes "ete vip".
QString normalizedLabelName(const QString &name) {
    // Lowercasing comes before folding because the table below lists only lowercase letters; "É"
    // would otherwise keep its accent.
    QString text = name.trimmed().toLower();
    static const std::pair<const char16_t *, QChar> folds[] = {
        {u"àáâãäå", QLatin1Char('a')}, {u"èéêë", QLatin1Char('e')}, {u"ìíîï", QLatin1Char('i')},
        {u"òóôõö", QLatin1Char('o')},  {u"ùúûü", QLatin1Char('u')}, {u"ç", QLatin1Char('c')}};
    for (const auto &[from, to] : folds)
        for (const QChar c : QString::fromUtf16(from)) text.replace(c, to);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    text.replace(blanks, QStringLiteral(" "));
    return text;
}

// A value that is not an array gives an empty list, so the list actions report no entries instead
// of failing.
QList<Json> objectRows(const Json &value) {
    QList<Json> rows;
    if (!value.is_array()) return rows;
    for (const Json &row : value)
        if (row.is_object()) rows.append(row);
    return rows;
}

Json workspaceParams(const QString &workspaceId) { return Json{{"workspace_id", workspaceId.toStdString()}}; }


// A null transport is replaced by a default one, because the actions and `transport()` dereference
// the pointer without checking it.
KavelinWorkspaceActionsService::KavelinWorkspaceActionsService(std::shared_ptr<KavelinWorkspaceActionTransport> transport)
    : _transport(transport ? std::move(transport) : std::make_shared<KavelinWorkspaceActionTransport>()) {}

Task<KavelinActionCapabilities> KavelinWorkspaceActionsService::capabilities(QString workspaceId,
                                                                             std::optional<QString> conversationId) {
    Json params = workspace_actions::workspaceParams(workspaceId);
    // A blank conversation id leaves the member out altogether instead of sending an empty text.
    if (conversationId && !conversationId->trimmed().isEmpty()) params["conversation_id"] = conversationId->toStdString();
    // This copy lives in the coroutine frame and keeps the transport alive while the call is
    // suspended, even if the service is destroyed meanwhile. Nothing after the `co_await` touches
    // the service; the other actions follow the same pattern.
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    const Json answer = co_await transport->invoke(QStringLiteral("capabilities"), std::move(params));
    co_return KavelinActionCapabilities::fromMap(answer);
}

Task<QList<KavelinSupportAgent>> KavelinWorkspaceActionsService::agentsList(QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    const Json answer =
        co_await transport->invoke(QStringLiteral("agents_list"), workspace_actions::workspaceParams(workspaceId));
    QList<KavelinSupportAgent> agents;
    for (const Json &row : workspace_actions::objectRows(json::member(answer, "agents"))) {
        KavelinSupportAgent agent = KavelinSupportAgent::fromMap(row);
        if (!agent.agentId.trimmed().isEmpty()) agents.append(std::move(agent));
    }
    co_return agents;
}

Task<QList<KavelinWorkspaceLabel>> KavelinWorkspaceActionsService::labelsList(QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    const Json answer =
        co_await transport->invoke(QStringLiteral("labels_list"), workspace_actions::workspaceParams(workspaceId));
    QList<KavelinWorkspaceLabel> labels;
    for (const Json &row : workspace_actions::objectRows(json::member(answer, "labels"))) {
        KavelinWorkspaceLabel label = KavelinWorkspaceLabel::fromMap(row);
        if (!label.id.trimmed().isEmpty()) labels.append(std::move(label));
    }
    co_return kavelinPreferWorkspaceLabels(labels);
}

Task<QList<KavelinQuickReply>> KavelinWorkspaceActionsService::quickRepliesList(QString workspaceId, QString query) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = workspace_actions::workspaceParams(workspaceId);
    params["query"] = query.toStdString();
    const Json answer = co_await transport->invoke(QStringLiteral("quick_replies_list"), std::move(params));
    QList<KavelinQuickReply> replies;
    for (const Json &row : workspace_actions::objectRows(json::member(answer, "quick_replies"))) {
        KavelinQuickReply reply = KavelinQuickReply::fromMap(row);
        if (!reply.id.isEmpty()) replies.append(std::move(reply));
    }
    co_return kavelinPreferWorkspaceQuickReplies(replies);
}

Task<KavelinSupportAgent> KavelinWorkspaceActionsService::takeConversation(QString workspaceId, QString conversationId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = workspace_actions::workspaceParams(workspaceId);
    params["conversation_id"] = conversationId.toStdString();
    const Json answer = co_await transport->invoke(QStringLiteral("take_conversation"), std::move(params));
    const Json &row = json::member(answer, "agent");
    KavelinSupportAgent agent = KavelinSupportAgent::fromMap(row);
    // The check runs after the action was posted, so this error does not show that the
    // conversation kept its previous owner.
    if (!row.is_object() || agent.agentId.isEmpty() || !agent.isSelectable)
        throw std::runtime_error("Current workspace agent unavailable");
    co_return agent;
}

// Works in two passes: collect the normalized names of owned labels, then drop the others that
// share one. With an owned "Été" and foreign "ETE" and "VIP", "Été" and "VIP" remain, in their
// original order. Two owned labels of the same name both stay.
QList<KavelinWorkspaceLabel> kavelinPreferWorkspaceLabels(const QList<KavelinWorkspaceLabel> &labels) {
    QSet<QString> owned;
    for (const KavelinWorkspaceLabel &label : labels)
        if (label.isWorkspaceOwned()) owned.insert(workspace_actions::normalizedLabelName(label.name));
    // An owned label with a blank name must not count as a match, or it would push out every other
    // nameless label.
    owned.remove(QString());
    if (owned.isEmpty()) return labels;
    QList<KavelinWorkspaceLabel> kept;
    for (const KavelinWorkspaceLabel &label : labels)
        if (label.isWorkspaceOwned() || !owned.contains(workspace_actions::normalizedLabelName(label.name)))
            kept.append(label);
    return kept;
}

} // namespace kavelin::workspace_actions
