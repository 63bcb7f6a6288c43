#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "access_records/kavelin_access_context.h"
#include "management/kavelin_management_page.h"
#include "workspace_actions/kavelin_workspace_label.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::management {

class KavelinLabelsForm;
class KavelinCardGrid;
class KavelinLabelsModel;
class KavelinLabelsSearchBar;
class KavelinManagementButton;

// "/labels": the labels of the selected workspace, the catalogue's beside its own, with an inline
// form to create, edit or copy one, a search and a grid of cards. Loads when it opens, after each
// save or deletion, on its reload action and when the selected workspace changes; an answer for
// another workspace than the one selected now is never shown.
class KavelinLabelsPage final : public KavelinManagementPage {
    Q_OBJECT
public:
    // One load's result.
    struct ViewData {
        QString workspaceId;
        QList<workspace_actions::KavelinWorkspaceLabel> labels;
        bool canLabel = false;
    };
    enum class View { loading, failed, loaded };

    static constexpr const char *kDefaultColor = "#22D3EE";

    // Without a service the page builds its own over a new transport.
    explicit KavelinLabelsPage(access::KavelinAccessContext context,
                               std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> service = nullptr,
                               QWidget *parent = nullptr);
    ~KavelinLabelsPage() override;

    // A new access context; another selected workspace clears the form and the search and loads.
    void setAccessContext(access::KavelinAccessContext context);
    // The strictly selected workspace's id, empty when there is none.

    View view() const;
    const std::optional<ViewData> &data() const { return _data; }
    // Loads finished so far (tests wait on it).
    int finishedLoads() const { return _finishedLoads; }
    const std::optional<QString> &editingLabelId() const { return _editingId; }
    bool isCustomizing() const { return _customizing; }
    bool isSaving() const { return _saving; }
    KavelinLabelsForm *form() const { return _form; }
    KavelinLabelsSearchBar *searchBar() const { return _search; }
    KavelinCardGrid *grid() const { return _grid; }
    KavelinLabelsModel *labelsModel() const { return _model; }
    KavelinManagementButton *reloadButton() const { return _reload; }
    QList<workspace_actions::KavelinWorkspaceLabel> filteredLabels() const;

    void refresh();
    void clearEditor(bool clearSearch = false);
    Task<void> save(bool canLabel);
    Task<void> edit(workspace_actions::KavelinWorkspaceLabel label);
    void customize(const workspace_actions::KavelinWorkspaceLabel &label);
    Task<void> confirmDelete(workspace_actions::KavelinWorkspaceLabel label, bool canLabel);
    Task<void> deleteLabel(workspace_actions::KavelinWorkspaceLabel label);
    Task<void> chooseCustomColor();

private:
    Task<void> load();
    bool currentCanLabel() const;
    void showState();
    void rebuildGrid();
    void cardTriggered(int row, int action);

    std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> _service;
    std::optional<ViewData> _data;
    std::exception_ptr _error; // the last finished load failed
    bool _anyFinished = false;
    quint64 _loadGeneration = 0;
    int _finishedLoads = 0;
    bool namesAnotherWorkspaceLabel(const QString &name) const;

    std::optional<QString> _editingId;
    bool _customizing = false;
    bool _saving = false;

    KavelinManagementButton *_reload = nullptr;
    QWidget *_spinner = nullptr;
    QWidget *_failed = nullptr;
    QWidget *_loaded = nullptr;
    KavelinLabelsForm *_form = nullptr;
    KavelinLabelsSearchBar *_search = nullptr;
    KavelinLabelsModel *_model = nullptr;
    KavelinCardGrid *_grid = nullptr;
    QWidget *_empty = nullptr;
};

} // namespace kavelin::management
