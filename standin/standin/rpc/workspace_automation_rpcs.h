#pragma once

#include "standin/http_message.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace standin {

class StandinServer;

// What a test scripts beside the model: answers handed out once, in place of the model's, and
// rewrites of the model's answers (another workspace named, an older contract, a record of
// another kind). Keys are the RPC names and the function's name.
struct WorkspaceAutomationScript {
    QHash<QString, QList<Response>> nextAnswers;
    QHash<QString, std::function<Json(Json)>> rewrite;
    // The next answers of a name leave after these delays (on the server's clock), in order.
    QHash<QString, QList<qint64>> delays;
};

// Chat automation and the workspace media, over the tables of schema "chat"
// `kavelin_workspace_automation_settings` (one row per workspace: `enabled`, `dispatcher_ready`,
// `studio_ready`, `legacy_profile_count`), `kavelin_workspace_automation_sequences` (a sequence
// with its `triggers` and `steps` as lists) and `kavelin_workspace_media` (a record per
// workspace, connection, digest, kind and audio mode):
// - `kavelin_workspace_automation_snapshot_v2` (contract version 2; the channels are the
//   workspace's active, configured WhatsApp connections), `_sequence_upsert_v2`,
//   `_sequence_archive_v1`, `_sequence_duplicate_v1` (an inactive copy) and
//   `kavelin_workspace_automation_enabled_set_v1` (switching on refused while the dispatcher is
//   not ready), each write acknowledged `{ok: true, workspace_id}`;
// - `kavelin_workspace_media_reserve_v2` (by digest: a new content gets a record with its
//   `source_path`; a known one answers "processing" once its source is stored, or "ready"),
//   `kavelin_workspace_media_status_v2`, and the edge function `kavelin-workspace-media`, which
//   writes `ready.<digest>.<ext>` beside the source in the bucket `kavelin-workspace-media` and
//   answers `ok` with the ready record (`byte_size`, and `duration_ms` for audio and video).
// Refused: a caller outside the workspace, a write by anyone but an owner or admin, ids that are
// not UUIDs. Seeds Boutique Douala (enabled and ready, a live sequence of a text, an image and a
// video whose media are ready in the bucket, an archived one, two legacy profiles), Service
// client Yaoundé (dispatcher not ready, no sequence) and Atelier Bafoussam, a workspace without
// any WhatsApp connection whose owner is `atelier@kavelin.test`. Installing again keeps the rows.
// `bafoussamOwner`: the user id of Atelier Bafoussam's owner, when the seed made that account.
std::shared_ptr<WorkspaceAutomationScript> installWorkspaceAutomationRpcs(StandinServer &server,
                                                                          const QString &bafoussamOwner = {});

} // namespace standin
