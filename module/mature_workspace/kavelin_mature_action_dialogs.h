#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_label.h"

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

// The labels of one conversation as ticks: "Effacer", "Annuler", "Enregistrer". A refused save
// keeps the dialog open with the selection and says so.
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
    bool isSaving() const { return _saving; }

signals:
    void saved(const QStringList &ids);
    void cancelled();

private:
    static Task<void> runSave(QPointer<KavelinMatureLabelPickerContent> self, std::function<Task<void>(QStringList)> save,
                              QStringList ids);
    QList<KavelinWorkspaceLabel> _labels;
    QList<QCheckBox *> _boxes;
    std::function<Task<void>(QStringList)> _save;
    QLabel *_error = nullptr;
    bool _saving = false;
};

Task<std::optional<QStringList>> showKavelinMatureLabelPicker(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                              QStringList selected,
                                                              std::function<Task<void>(QStringList ids)> save);

// The label filter of the list: the workspace's labels as ticks, "Effacer", "Annuler", "Filtrer".
Task<std::optional<QStringList>> showKavelinMatureLabelFilter(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                              QStringList selected);

} // namespace kavelin::mature_workspace
