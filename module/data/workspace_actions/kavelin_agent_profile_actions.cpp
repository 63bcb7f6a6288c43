/*
 * Sends changes of a support agent's profile to the backend and turns failures into French
 * messages for the user. Without a profile id, a change goes through calls keyed by agent id; with
 * one, it goes through profileMutation, which sends the revision the caller last saw and checks
 * that the reply concerns the same workspace and profile. Edits give back the updated agent, or
 * nothing where the reply is not read. Ids and required revisions are checked before a request
 * leaves, so bad input throws without changing anything on the backend.
 */
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include "runtime/ids/uuid.h"
#include "supabase/errors.h"

#include <QRegularExpression>
#include <stdexcept>

namespace kavelin::workspace_actions {

namespace agent_profile_actions {

std::string requiredId(const QString &id) {
    if (!uuid::isUuid(id)) throw std::invalid_argument(KavelinWorkspaceActionsService::kInvalidId);
    return id.toStdString();
}

// Revisions stay decimal text, so their size is not bound by an integer type. "12" passes, "",
// "-1" and "007" fail, and "0" passes only with zeroAllowed.
bool isRevision(const QString &text, bool zeroAllowed) {
    static const QRegularExpression withZero(QStringLiteral("^(0|[1-9][0-9]*)$"));
    static const QRegularExpression positive(QStringLiteral("^[1-9][0-9]*$"));
    return (zeroAllowed ? withZero : positive).match(text).hasMatch();
}

// The name an edit is compared with: the badge text, or the display name when the badge is blank.
// It is trimmed because the typed name is trimmed too.
QString storedName(const KavelinSupportAgent &agent) {
    const QString badge = agent.badgeText.trimmed();
    return badge.isEmpty() ? agent.displayName.trimmed() : badge;
}

// Only a truly empty text becomes JSON null; spaces are not trimmed here.
Json textOrNull(const QString &text) { return text.isEmpty() ? Json() : Json(text.toStdString()); }

// The text a failure is searched in: its message, with a backend error's code and details.
QString textForm(const std::exception_ptr &error) {
    // Rethrowing is how the type behind the pointer is reached, so the pointer must not be null.
    // The backend types are caught first so that codes, details and bodies join the searched text,
    // not just what().
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &failure) {
        return failure.code + QLatin1Char(' ') + failure.message + QLatin1Char(' ') + failure.details + QLatin1Char(' ') +
               QString::fromUtf8(failure.what());
    } catch (const supabase::FunctionException &failure) {
        return QString::fromUtf8(json::dump(failure.body())) + QLatin1Char(' ') + QString::fromUtf8(failure.what());
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        // An empty text matches no marker, so such a failure gets the general message.
        return {};
    }
}

} // namespace agent_profile_actions

namespace apa = agent_profile_actions;

QString kavelinAgentProfileError(const std::exception_ptr &error) {
    // Markers are searched as case-sensitive substrings and the first match wins. This function
    // only picks the wording: the messages saying that the list was reloaded rely on the caller to
    // do it.
    const QString text = apa::textForm(error);
    if (text.contains(QLatin1String("PUBLIC_NAME_REVISION_REQUIRED")))
        return QStringLiteral("Actualisez Kavelin et rechargez les agents avant de modifier le nom partagé.");
    if (text.contains(QLatin1String("public_name_revision_conflict")))
        return QStringLiteral("Le nom a changé dans un autre module. La liste a été rechargée ; vérifiez le nouveau nom.");
    if (text.contains(QLatin1String("KAVELIN_PROFILE_REVISION_CONFLICT")))
        return QStringLiteral("Ce profil a changé. La liste a été rechargée ; réessayez.");
    if (text.contains(QLatin1String("KAVELIN_APPLICATION_ASSIGNMENT_REQUIRED")) ||
        text.contains(QLatin1String("KAVELIN_PROFILE_ACTIVATION_REQUIRED")))
        return QStringLiteral("Vérifiez l’attribution Kavelin et restaurez le profil avant de l’activer.");
    return QStringLiteral("Action refusée. Vérifiez les droits et rechargez le profil.");
}

Task<KavelinSupportAgent> KavelinWorkspaceActionsService::profileMutation(QString rpc, QString workspaceId, QString profileId,
                                                                          QString expectedRevision, Json extra) {
    // The coroutine holds its own reference, so the transport outlives the suspension below even
    // if the service lets go of it.
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    // Zero is refused here, unlike for public name revisions, and so is the empty revision of an
    // agent that never had one loaded.
    if (!apa::isRevision(expectedRevision, false))
        throw KavelinWorkspaceStateError(QStringLiteral("Rechargez la liste des employés avant de modifier ce profil."));
    Json params = Json::object();
    params["p_workspace_id"] = apa::requiredId(workspaceId);
    params["p_profile_id"] = apa::requiredId(profileId);
    params["p_expected_revision"] = expectedRevision.toStdString();
    // A new key for every call: a retry of the same change is the user's, after a reload.
    params["p_idempotency_key"] = uuid::v4().toStdString();
    // Copied last, so an entry of extra that reuses one of the keys above would replace it.
    for (auto it = extra.begin(); it != extra.end(); ++it) params[it.key()] = it.value();
    const supabase::Answer reply = co_await transport->invokeRpc(rpc, std::move(params));
    const json::View answer = reply.value;
    const json::View version = json::member(answer, "contract_version");
    const json::View profile = json::member(answer, "profile");
    // A missing version has no integer value and so differs from 2. The backend has already
    // answered here, so a throw does not prove that the change was not saved.
    if (!answer.isObject() || version.integer() != std::optional<std::int64_t>(2) ||
        json::string(json::member(answer, "workspace_id")).compare(workspaceId, Qt::CaseInsensitive) != 0 || !profile.isObject())
        throw KavelinWorkspaceFormatError(QStringLiteral("KAVELIN_PROFILE_RESPONSE_INVALID"));
    KavelinSupportAgent agent = KavelinSupportAgent::fromMap(profile);
    // The returned revision is what the next edit must send as its expected one; an empty one
    // would make that edit fail the check at the top.
    if (agent.profileId.compare(profileId, Qt::CaseInsensitive) != 0 || agent.profileRevision.isEmpty())
        throw KavelinWorkspaceFormatError(QStringLiteral("KAVELIN_PROFILE_RESPONSE_SCOPE_INVALID"));
    co_return agent;
}

Task<std::optional<KavelinSupportAgent>> KavelinWorkspaceActionsService::agentSetArchived(QString agentId, bool archived,
                                                                                          QString profileRevision,
                                                                                          QString profileId,
                                                                                          QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    // Without a profile id there is no revision to compare: profileRevision is ignored, the reply
    // is not read, and the caller gets no updated agent.
    if (profileId.trimmed().isEmpty()) {
        Json params = Json::object();
        params["workspace_id"] = apa::requiredId(workspaceId);
        params["agent_id"] = apa::requiredId(agentId);
        params["archived"] = archived;
        co_await transport->invoke(QStringLiteral("agent_set_archived"), std::move(params));
        co_return std::nullopt;
    }
    Json extra = Json::object();
    // Leaving the archive asks for "suspended", so un-archiving does not by itself request an
    // active profile.
    extra["p_status"] = archived ? "archived" : "suspended";
    KavelinSupportAgent agent = co_await profileMutation(QStringLiteral("kavelin_uid_profile_status_set_v2"), workspaceId,
                                                         profileId, profileRevision, std::move(extra));
    co_return agent;
}

Task<std::optional<KavelinSupportAgent>> KavelinWorkspaceActionsService::agentUpdateProfile(
    QString agentId, QString badgeColor, QString badgeText, KavelinSupportAgent agent, QString profileRevision, bool isActive,
    bool isOnShift, QString profileId, QString publicNameRevision, bool tovardineAccessEnabled, QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    const QString newName = badgeText.trimmed();
    // The name counts as unchanged only if both ids and the name revision also equal those of the
    // given agent. With a blank badge and display name "Accueil", typing " Accueil " is no change;
    // the same text with another revision is treated as a rename.
    const bool nameUnchanged = publicNameRevision == agent.publicNameRevision && agentId == agent.agentId &&
                               profileId == agent.profileId && newName == apa::storedName(agent);
    // A rename needs a revision, and "0" is accepted. An unchanged name skips the check, so an
    // agent whose name revision is empty can still have its other settings edited.
    if (!nameUnchanged && !apa::isRevision(publicNameRevision, true))
        throw KavelinWorkspaceStateError(QStringLiteral("PUBLIC_NAME_REVISION_REQUIRED"));
    const bool legacy = profileId.trimmed().isEmpty();
    if (legacy && nameUnchanged) {
        Json params = Json::object();
        params["workspace_id"] = apa::requiredId(workspaceId);
        params["agent_id"] = apa::requiredId(agentId);
        // Sends the stored badge, not the typed name: an agent shown by its display name keeps a
        // null badge instead of having that name copied into it.
        params["badge_text"] = apa::textOrNull(agent.badgeText);
        params["badge_color"] = badgeColor.toStdString();
        params["is_active"] = isActive;
        params["is_on_shift"] = isOnShift;
        params["tovardine_access_enabled"] = tovardineAccessEnabled;
        co_await transport->invoke(QStringLiteral("agent_update_profile"), std::move(params));
        co_return std::nullopt;
    }
    if (legacy) {
        Json params = Json::object();
        params["p_workspace_id"] = apa::requiredId(workspaceId);
        params["p_agent_id"] = apa::requiredId(agentId);
        params["p_badge_text"] = newName.toStdString();
        params["p_badge_color"] = badgeColor.toStdString();
        params["p_is_active"] = isActive;
        params["p_is_on_shift"] = isOnShift;
        params["p_tovardine_access_enabled"] = tovardineAccessEnabled;
        params["p_public_name_revision"] = publicNameRevision.toStdString();
        const supabase::Answer reply =
            co_await transport->invokeRpc(QStringLiteral("kavelin_workspace_agent_public_profile_set_v1"), std::move(params));
        const json::View answer = reply.value;
        const json::View ok = json::member(answer, "ok");
        const json::View name = json::member(answer, "public_name");
        // Only a real boolean true counts as success; the text "true" is refused. Both ids must
        // match the request, ignoring letter case.
        if (!answer.isObject() || !ok.isBool() || !ok.boolean() ||
            json::string(json::member(answer, "agent_id")).compare(agentId, Qt::CaseInsensitive) != 0 ||
            json::string(json::member(answer, "workspace_id")).compare(workspaceId, Qt::CaseInsensitive) != 0 || !name.isObject())
            throw KavelinWorkspaceFormatError(QStringLiteral("KAVELIN_PROFILE_RESPONSE_SCOPE_INVALID"));
        const QString shown = json::string(json::member(name, "public_display_name"));
        const json::View revision = json::member(name, "revision");
        KavelinSupportAgent::Changes changes;
        changes.displayName = shown;
        changes.badgeText = shown;
        // The revision may come as text or as a number: "7" is taken as it is and 7 is dumped to
        // its digits, so both are stored as "7".
        changes.publicNameRevision = revision.isString() ? json::string(revision) : QString::fromUtf8(json::dump(revision));
        changes.badgeColor = badgeColor;
        changes.isActive = isActive;
        changes.tovardineAccessEnabled = tovardineAccessEnabled;
        // This reply carries only the name, so the other changed fields are filled from the
        // request and the rest is kept from the caller's agent.
        co_return agent.copyWith(isOnShift, changes);
    }
    // When neither the name nor a switch differs, the narrower colour call is enough. It also runs
    // when the colour is the same, since the colour is not compared.
    if (nameUnchanged && isActive == agent.isActive && isOnShift == agent.isOnShift &&
        tovardineAccessEnabled == agent.tovardineAccessEnabled) {
        Json extra = Json::object();
        extra["p_badge_color"] = badgeColor.toStdString();
        KavelinSupportAgent saved = co_await profileMutation(QStringLiteral("kavelin_uid_profile_color_set_v1"), workspaceId,
                                                             profileId, profileRevision, std::move(extra));
        co_return saved;
    }
    // The screen-time access of a profile is managed with the employees, never here.
    Json extra = Json::object();
    // The name revision goes only with the v3 call chosen below. Both choices depend on
    // nameUnchanged and must stay in step.
    if (!nameUnchanged) extra["p_public_name_revision"] = publicNameRevision.toStdString();
    // An unchanged name sends the stored badge, null when empty; a rename sends the trimmed text,
    // so a cleared name goes out as "" and not null.
    extra["p_badge_text"] = nameUnchanged ? apa::textOrNull(agent.badgeText) : Json(newName.toStdString());
    extra["p_badge_color"] = badgeColor.toStdString();
    extra["p_is_active"] = isActive;
    extra["p_is_on_shift"] = isOnShift;
    KavelinSupportAgent saved = co_await profileMutation(
        nameUnchanged ? QStringLiteral("kavelin_uid_profile_settings_set_v2") : QStringLiteral("kavelin_uid_profile_settings_set_v3"),
        workspaceId, profileId, profileRevision, std::move(extra));
    co_return saved;
}

} // namespace kavelin::workspace_actions
