#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "commerce/kavelin_waitlist_editor.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;

namespace kavelin::management {
class KavelinCardGrid;
class KavelinManagementButton;
} // namespace kavelin::management

namespace kavelin::commerce {

class KavelinWaitlistModel;

// "Liste d’attente": the waitlist of the whole workspace (no conversation) or of one
// conversation, page after page, with the due and withdrawn entries on demand. Each entry can be
// changed in the editor and withdrawn; with a conversation a new entry can be added. One load or
// withdrawal runs at a time; every answer finds the dialog still there or is dropped.
class KavelinWaitlistDialog final : public QWidget {
    Q_OBJECT
public:
    KavelinWaitlistDialog(QString workspaceId, std::optional<QString> conversationId, KavelinWaitlistDependencies dependencies = {},
                          QWidget *parent = nullptr);
    ~KavelinWaitlistDialog() override;

    QString workspaceId() const { return _workspaceId; }
    std::optional<QString> conversationId() const { return _conversationId; }
    const QList<Json> &rows() const;
    bool isLoading() const { return _loading; }
    bool includesHistory() const { return _history; }
    bool hasMore() const { return _hasMore; }
    std::optional<QString> error() const { return _error; }
    // Loads that ended (tests wait on it).
    int finishedLoads() const { return _finishedLoads; }

    QCheckBox *historySwitch() const { return _historySwitch; }
    management::KavelinCardGrid *grid() const { return _grid; }
    QLabel *emptyLabel() const { return _empty; }
    management::KavelinManagementButton *errorButton() const { return _errorButton; }
    management::KavelinManagementButton *moreButton() const { return _more; }
    management::KavelinManagementButton *refreshButton() const { return _refresh; }
    // None for the workspace-wide dialog.
    management::KavelinManagementButton *addButton() const { return _add; }
    management::KavelinManagementButton *closeButton() const { return _close; }

    Task<void> load(bool append = false);
    void setHistory(bool on);
    // The editor for `row` (none: a new entry of the dialog's conversation); reloads after a save.
    Task<void> openEditor(std::optional<Json> row);
    // Asks, then withdraws `row` and reloads.
    Task<void> withdraw(Json row);

private:
    void applyState();
    void tileTriggered(int row, int action);

    QString _workspaceId;
    std::optional<QString> _conversationId;
    KavelinWaitlistDependencies _dependencies;
    bool _loading = true;
    bool _history = false;
    bool _hasMore = false;
    std::optional<QString> _error;
    int _finishedLoads = 0;

    KavelinWaitlistModel *_model = nullptr;
    QCheckBox *_historySwitch = nullptr;
    QProgressBar *_progress = nullptr;
    management::KavelinManagementButton *_errorButton = nullptr;
    QLabel *_empty = nullptr;
    management::KavelinCardGrid *_grid = nullptr;
    management::KavelinManagementButton *_more = nullptr;
    management::KavelinManagementButton *_refresh = nullptr;
    management::KavelinManagementButton *_add = nullptr;
    management::KavelinManagementButton *_close = nullptr;
};

} // namespace kavelin::commerce
