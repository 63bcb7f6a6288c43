#pragma once

#include "runtime/async/task.h"
#include "theme/kavelin_theme.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "workspace_actions/kavelin_workspace_label.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::workspace_actions {

// The confirmed label catalogue of a workspace (schema "chat", contract
// "kavelin_label_catalog_v2"): the labels with an id, the workspace's own hiding catalogue labels
// of the same name. Anything but a confirmed answer fails with "LABEL_CATALOG_UNCONFIRMED"; there
// is no fallback and no partial result.
Task<QList<KavelinWorkspaceLabel>> kavelinWorkspaceLabelCatalog(const KavelinWorkspaceActionTransport &transport,
                                                                 QString workspaceId);
// How many conversations carry each label, from "labels_list". All or nothing: one row whose
// count is not a number fails the whole call with "KAVELIN_LABEL_COUNTS_UNAVAILABLE".
Task<QHash<QString, qint64>> kavelinWorkspaceLabelCounts(const KavelinWorkspaceActionTransport &transport,
                                                         QString workspaceId);

// The Queue Delay label follows the follow-up queue entry, never a hand edit. It is known by
// name only ("queue delay" or "qdl", trimmed, any case): the trimmed id of the first such label,
// none when there is none or its id is blank.
std::optional<QString> kavelinQueueDelayLabelId(const QList<KavelinWorkspaceLabel> &labels);
// True exactly when the proposed ids would add or remove the catalogue's Queue Delay label.
bool kavelinQueueDelayLabelMembershipChanged(const QStringList &currentIds, const QList<KavelinWorkspaceLabel> &catalogue,
                                             const QStringList &proposedIds);

// The default label colour, #22D3EE.
inline constexpr QRgb kKavelinDefaultLabelColor = 0xFF22D3EE;
// "#RRGGBB" or "RRGGBB" (one leading "#" removed, then trimmed), opaque; the default colour for
// anything else.
QColor kavelinLabelColor(const std::optional<QString> &text);
// The label colour itself when it reaches a contrast ratio of 4.5 against the look's surface
// (WCAG 2.0), else the look's on-surface colour.
QColor kavelinLabelInk(const theme::KavelinColorScheme &scheme, const QColor &color);
// WCAG 2.0 relative luminance of an opaque colour.
double kavelinRelativeLuminance(const QColor &color);
// The 17 colours the label and agent editors propose, in their order.
const QStringList &kavelinLabelPresetColors();

} // namespace kavelin::workspace_actions
