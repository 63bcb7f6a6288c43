#include "privacy/kavelin_confidential_client_projection.h"
#include <QStringList>

#include "chat_models/cindrove_projection.h"

#include <QStringList>
#include <QVarLengthArray>
#include <algorithm>
#include <string_view>

namespace kavelin::privacy {

using namespace kavelin::message;

namespace {

QString textForm(json::View value) {
    if (value.isNull()) return {};
    if (value.isString()) return value.string();
    if (value.isBool()) return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    if (const auto number = value.integer()) return QString::number(*number);
    if (const auto number = value.unsignedInteger()) return QString::number(*number);
    if (value.isReal()) return QString::number(value.number());
    return QString::fromUtf8(json::dump(value.toJson()));
}

// Every row of a page is read for the same workspace: its id is lower-cased once per thread.
QString loweredOnce(const QString &text) {
    thread_local QString source, lowered;
    if (source.isNull() || source != text) {
        source = QString(text.constData(), text.size()); // its own copy: it holds no page's block
        lowered = source.toLower();
    }
    return lowered;
}

} // namespace

const std::optional<QString> &KavelinConfidentialClientProjection::UnfilledTexts::at(int index) const {
    static const std::optional<QString> none;
    if (!_texts || index < 0 || index >= kCount) return none;
    return (*_texts)[std::size_t(index)];
}

void KavelinConfidentialClientProjection::UnfilledTexts::set(int index, std::optional<QString> value) {
    if (index < 0 || index >= kCount) return;
    auto texts = _texts ? std::make_shared<Texts>(*_texts) : std::make_shared<Texts>();
    (*texts)[std::size_t(index)] = std::move(value);
    _texts = std::move(texts);
}

bool KavelinConfidentialClientProjection::UnfilledTexts::operator==(const UnfilledTexts &other) const {
    if (_texts == other._texts) return true;
    for (int i = 0; i < kCount; ++i)
        if (at(i) != other.at(i)) return false;
    return true;
}

KavelinConfidentialClientProjection KavelinConfidentialClientProjection::fromPayload(
    json::View payload, const std::optional<QString> &expectedWorkspaceId) {
    // The three keys found in one walk over the row (a repeated key answers its last value, as a
    // look-up does), then read in their fixed order: every row of every list is read so.
    json::View named[3];
    for (const json::View::Member member : payload.members()) {
        if (member.key == "workspace_id") named[0] = member.value;
        else if (member.key == "kavelin_workspace_id") named[1] = member.value;
        else if (member.key == "confidential_client_workspace_id") named[2] = member.value;
    }
    return fromWorkspaceMembers(named[0], named[1], named[2], expectedWorkspaceId);
}

KavelinConfidentialClientProjection KavelinConfidentialClientProjection::fromWorkspaceMembers(
    json::View workspaceId, json::View kavelinWorkspaceId, json::View confidentialClientWorkspaceId,
    const std::optional<QString> &expectedWorkspaceId) {
    std::optional<QString> expected;
    if (expectedWorkspaceId) {
        QString trimmed = expectedWorkspaceId->trimmed();
        if (!trimmed.isEmpty()) expected = std::move(trimmed);
    }
    const json::View named[3] = {workspaceId, kavelinWorkspaceId, confidentialClientWorkspaceId};
    // A candidate that is a text of visible ASCII without capitals (every id the backend writes)
    // reads as itself trimmed and lower-cased: it is compared in place, and made a text only
    // when it names the workspace.
    struct Candidate {
        std::string_view inPlace; // empty: `text` holds it
        QString text;
        QString made() const { return inPlace.empty() ? text : QString::fromLatin1(inPlace.data(), qsizetype(inPlace.size())); }
        bool is(const QString &wanted) const {
            return inPlace.empty() ? text == wanted : QLatin1String(inPlace.data(), qsizetype(inPlace.size())) == wanted;
        }
    };
    const auto readsAsItself = [](std::string_view bytes) {
        return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0x20 && c < 0x7f && !(c >= 'A' && c <= 'Z'); });
    };
    QVarLengthArray<Candidate, 3> candidates;
    for (const json::View found : named) {
        if (!found.exists()) continue;
        if (found.isString() && readsAsItself(found.text())) {
            candidates.append({found.text(), {}});
            continue;
        }
        const QString value = textForm(found).trimmed();
        if (!value.isEmpty()) candidates.append({{}, value.toLower()});
    }
    const bool callerKnewWorkspace = expected.has_value();
    if (!expected && !candidates.isEmpty()) expected = candidates.first().made();
    bool mismatch = false;
    if (expected) {
        const QString wanted = loweredOnce(*expected);
        for (const auto &candidate : candidates)
            if (!candidate.is(wanted)) mismatch = true;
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

KavelinConfidentialClientProjection KavelinConfidentialClientProjection::withMessagePayload(json::View message,
                                                                                         bool holdsHidingKey) const {
    KavelinConfidentialClientProjection copy;
    copy.workspaceMatches = workspaceMatches;
    copy.isProtected = isProtected;
    copy.workspaceId = workspaceId;
    copy.hiddenUntilReply = holdsHidingKey && cindroveProjectionMustRemainHidden(message);
    return copy;
}

QString KavelinConfidentialClientProjection::securityRevision() const {
    return workspaceId.value_or(QStringLiteral("null")) + QChar(0) +
           (isProtected ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace kavelin::privacy
