#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_label.h"
#include "assignment_widgets/conversation_labels_sheet.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;

// A confirmation: the title, the body, "Annuler" and the confirm button. Yes only for the button.
Task<bool> showKavelinMatureConfirmDialog(QWidget *context, QString title, QString body, QString confirmLabel);

// The screen's agent picker sheet (three quarters of the window high) over the selectable
// agents given; the chosen one, none when closed. It marks no current assignee.
Task<std::optional<KavelinSupportAgent>> showKavelinMatureAgentPicker(QWidget *context, QList<KavelinSupportAgent> agents);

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
// `create`: "Créer une étiquette" makes a label with it; none: no such button.
Task<std::optional<QStringList>> showKavelinMatureLabelPicker(
    QWidget *context, QList<KavelinWorkspaceLabel> labels, QStringList selected,
    std::function<Task<void>(QStringList ids)> save,
    std::function<Task<std::optional<KavelinWorkspaceLabel>>(QWidget *context)> create = {});

// The label filter of the list: the workspace's labels as ticks, "Effacer", "Annuler", "Filtrer".
Task<std::optional<QStringList>> showKavelinMatureLabelFilter(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                              QStringList selected);

// Where the label filter dialog reads from: the per-label conversation counts, the workspace's
// labels again (none: keep those shown), and its "Options" (the workspace labels manager; empty:
// no "Options").
struct KavelinMatureLabelFilterSources {
    std::function<Task<QHash<QString, qint64>>()> counts;
    std::function<Task<std::optional<QList<KavelinWorkspaceLabel>>>()> labels;
    std::function<Task<void>()> options;
};

// The label filter dialog: "Options", close, the "Multiple" / "Solo" modes, one row per label with
// its count ("—" until read), "Tout désélectionner" and "Appliquer". It reads the counts and the
// labels when it opens, after "Options", on "Réessayer" and on each change of the label catalog;
// a label gone from the workspace leaves the list and the selection.
class KavelinMatureLabelFilterContent final : public QWidget {
    Q_OBJECT
public:
    KavelinMatureLabelFilterContent(QList<KavelinWorkspaceLabel> labels, QStringList selected,
                                    KavelinMatureLabelFilterSources sources, QWidget *parent = nullptr);
    // In selection order.
    QStringList selectedIds() const { return _selected; }
    bool multiple() const { return _multiple; }
    // Solo keeps only the first selected label.
    void setMultiple(bool multiple);
    // A selected row leaves the selection; another joins it (alone in Solo).
    void toggle(const QString &labelId);
    void clearAll();
    QList<KavelinWorkspaceLabel> labels() const { return _labels; }
    // "—" until the counts were read, then the label's count (0 when absent).
    QString countText(const QString &labelId) const;
    bool countsFailed() const { return _countsFailed; }
    // Reads the labels, then the counts; ends when both are in (or failed).
    Task<void> refresh();
    // Runs "Options", then reads again.
    Task<void> openOptions();

signals:
    void applied(const QStringList &ids);
    void closed();

private:
    static Task<void> runRefresh(QPointer<KavelinMatureLabelFilterContent> self);
    void rebuild();
    QList<KavelinWorkspaceLabel> _labels;
    QStringList _selected;
    bool _multiple = true;
    std::optional<QHash<QString, qint64>> _counts;
    bool _countsFailed = false;
    KavelinMatureLabelFilterSources _sources;
    QWidget *_rows = nullptr;
    QWidget *_status = nullptr;
    QAbstractButton *_solo = nullptr;
    QAbstractButton *_several = nullptr;
};

// The dialog over `context`; the chosen label ids, none when closed without "Appliquer".
Task<std::optional<QStringList>> showKavelinMatureLabelFilterDialog(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                                    QStringList selected,
                                                                    KavelinMatureLabelFilterSources sources);

} // namespace kavelin::mature_workspace
