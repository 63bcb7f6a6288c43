#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_label.h"
#include "message/team_inbox/widgets/conversation_labels_sheet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;

// A confirmation: the title, the body, "Annuler" and the confirm button. Yes only for the button.
Task<bool> showKavelinMatureConfirmDialog(QWidget *context, QString title, QString body, QString confirmLabel);

// The screen's agent picker sheet over the given agents; the chosen one, none when closed.
Task<std::optional<KavelinSupportAgent>> showKavelinMatureAgentPicker(QWidget *context, QList<KavelinSupportAgent> agents,
                                                                      std::optional<QString> currentAgentId);

// The labels popup over the given workspace labels, grouped by their group: chips, "Effacer"
// and "Enregistrer". A refused save keeps it open with the selection and says so.
class KavelinMatureLabelPickerContent final : public QWidget {
    Q_OBJECT
public:
    KavelinMatureLabelPickerContent(QList<KavelinWorkspaceLabel> labels, QStringList selected,
                                    std::function<Task<void>(QStringList ids)> save, QWidget *parent = nullptr);
    QStringList selectedIds() const;
    void setChecked(const QString &labelId, bool checked);
    void clearAll();
    // Saves; the dialog closes with the ids once the save succeeded.
    void submit();
    QString errorText() const;
    bool isSaving() const;
    message::ConversationLabelsSheet *sheet() const { return _sheet; }

    // The popup's groups: one per group name, in the order the labels first name them.
    static QList<message::ConversationLabelGroup> groupsOf(const QList<KavelinWorkspaceLabel> &labels);
    // The popup's request over these labels and this save.
    static message::ConversationLabelsSheetRequest requestOf(const QList<KavelinWorkspaceLabel> &labels,
                                                             const QStringList &selected,
                                                             std::function<Task<void>(QStringList ids)> save);

signals:
    void saved(const QStringList &ids);
    void cancelled();

private:
    message::ConversationLabelsSheet *_sheet = nullptr;
};

// The labels popup at the pointer (where the menu or button was), over these labels.
Task<std::optional<QStringList>> showKavelinMatureLabelPicker(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                              QStringList selected,
                                                              std::function<Task<void>(QStringList ids)> save);

// The label filter of the list: the workspace's labels as ticks, "Effacer", "Annuler", "Filtrer".
Task<std::optional<QStringList>> showKavelinMatureLabelFilter(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                              QStringList selected);

} // namespace kavelin::mature_workspace
