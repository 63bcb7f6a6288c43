#include "privacy/kavelin_confidential_client_projection.h"
#include <QStringList>

#include "message/chat/models/cindrove_projection.h"

#include <QStringList>

namespace kavelin::privacy {

using namespace kavelin::message;

namespace {

QString textForm(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_float()) return QString::number(value.get<double>());
    return QString::fromStdString(value.dump());
}

} // namespace

KavelinConfidentialClientProjection KavelinConfidentialClientProjection::fromPayload(
    const Json &payload, const std::optional<QString> &expectedWorkspaceId) {
    std::optional<QString> expected;
    if (expectedWorkspaceId && !expectedWorkspaceId->trimmed().isEmpty()) expected = expectedWorkspaceId->trimmed();
    QStringList candidates;
    if (payload.is_object()) {
        for (const char *key : {"workspace_id", "kavelin_workspace_id", "confidential_client_workspace_id"}) {
            const auto found = payload.find(key);
            if (found == payload.end()) continue;
            const QString value = textForm(*found).trimmed();
            if (!value.isEmpty()) candidates.append(value.toLower());
        }
    }
    const bool callerKnewWorkspace = expected.has_value();
    if (!expected && !candidates.isEmpty()) expected = candidates.first();
    bool mismatch = false;
    if (expected) {
        const QString wanted = expected->toLower();
        for (const auto &candidate : candidates)
            if (candidate != wanted) mismatch = true;
        // When the workspace being read is known, a row that names no workspace at all cannot
        // be shown to belong to it: it counts as not matching.
        if (callerKnewWorkspace && candidates.isEmpty()) mismatch = true;
    }
    KavelinConfidentialClientProjection projection;
    projection.workspaceMatches = !mismatch;
    projection.isProtected = mismatch;
    projection.workspaceId = expected;
    return projection;
}

KavelinConfidentialClientProjection KavelinConfidentialClientProjection::withMessagePayload(const Json &message) const {
    KavelinConfidentialClientProjection copy;
    copy.workspaceMatches = workspaceMatches;
    copy.isProtected = isProtected;
    copy.workspaceId = workspaceId;
    copy.hiddenUntilReply = cindroveProjectionMustRemainHidden(message);
    return copy;
}

QString KavelinConfidentialClientProjection::securityRevision() const {
    return workspaceId.value_or(QStringLiteral("null")) + QChar(0) +
           (isProtected ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace kavelin::privacy
