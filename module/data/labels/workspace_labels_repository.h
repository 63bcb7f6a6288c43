#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// One label of the workspace's own catalog, as the labels manager lists it.
struct WorkspaceLabelEntry {
    static constexpr const char *kDefaultColor = "#4F46E5";

    QString id;
    QString name;
    QString color = QString::fromLatin1(kDefaultColor);
    bool canEdit = false;

    // "label_id", "name", "color", "can_edit" (true only for the boolean true); texts as they come.
    static WorkspaceLabelEntry fromMap(json::View row);
    bool operator==(const WorkspaceLabelEntry &) const = default;
};

// A refusal of the workspace labels road, by its code ("LABEL_ACTOR_CHANGED",
// "LABEL_SAVE_NOT_CONFIRMED", …; "Serveur indisponible" without a client).
class WorkspaceLabelsError final : public std::runtime_error {
public:
    explicit WorkspaceLabelsError(const QString &code) : std::runtime_error(code.toStdString()), code(code) {}
    QString code;
};

// Lists, creates, renames, recolours and deletes the workspace's labels through the backend's
// three functions, and accepts a write only once the catalog read back holds it (or, for a
// delete, no longer does); every accepted write is announced with LabelCatalogRevision::committed.
// Every answer is refused once another account signed in meanwhile. Each call is bounded.
class WorkspaceLabelsRepository final {
public:
    static constexpr qint64 kCallTimeoutMicros = 15'000'000;
    static constexpr int kMaxNameLength = 80;

    // No client: the ready backend client at each call. A configured workspace id is used
    // trimmed instead of asking the backend.
    explicit WorkspaceLabelsRepository(std::optional<QString> workspaceId = std::nullopt,
                                       supabase::SupabaseClient *client = nullptr);

    Task<QString> resolveWorkspace();
    Task<QList<WorkspaceLabelEntry>> load();
    // No label id: a new label. Throws std::invalid_argument("Étiquette invalide") before any
    // call for a name of 0 or more than 80 characters after trimming, or a colour other than
    // six hex digits after "#".
    Task<QList<WorkspaceLabelEntry>> save(QString color, std::optional<QString> labelId, QString name);
    Task<QList<WorkspaceLabelEntry>> remove(QString labelId);

    // The signed-in user's id on the client, or the empty text.
    QString actor() const;
    const std::optional<QString> &configuredWorkspaceId() const { return _workspaceId; }

private:
    supabase::SupabaseClient *client() const;
    void guard(const QString &actor) const;
    Task<supabase::Answer> call(QString name, Json params);
    Task<QString> workspace(QString actor);
    Task<QList<WorkspaceLabelEntry>> list(QString actor, QString workspace);

    std::optional<QString> _workspaceId;
    QPointer<supabase::SupabaseClient> _client;
    bool _clientGiven = false;
    std::optional<QString> _resolvedWorkspaceId;
    QString _resolvedFor;
};

} // namespace kavelin::message
