#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "access_records/kavelin_access_context.h"
#include "management/kavelin_management_page.h"
#include "management/kavelin_quick_reply_panel.h"
#include "management/kavelin_workspace_quick_replies_repository.h"
#include "workspace_actions/kavelin_quick_reply.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;

namespace kavelin::management {

class KavelinManagementButton;
class KavelinQuickReplyCatalog;

// "/quick-replies": the selected workspace's quick replies as chips filtered by the search, the
// selected one read in the side panel; a manager creates, edits, copies a catalogue reply into
// the workspace and deletes. Only the newest load may change the page, and an answer for a
// workspace no longer selected is dropped.
class KavelinQuickRepliesPage final : public KavelinManagementPage {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<void()> refreshAccess; // the gate reads the access context again
        std::shared_ptr<KavelinWorkspaceQuickRepliesRepository> repository;
        KavelinQuickReplyPanel::Dependencies panel;
    };
    static constexpr int kSideBySideWidth = 820;
    static constexpr int kToolbarRowWidth = 620;
    // The catalogue and the panel side by side from 820 wide, else stacked.
    static bool sideBySideAt(int width) { return width >= kSideBySideWidth; }

    explicit KavelinQuickRepliesPage(access::KavelinAccessContext context, QWidget *parent = nullptr);
    KavelinQuickRepliesPage(access::KavelinAccessContext context, Dependencies dependencies, QWidget *parent = nullptr);
    ~KavelinQuickRepliesPage() override;

    void setAccessContext(access::KavelinAccessContext context);
    // The owner, the app-owner mode or `can_manage_channels`; replying alone grants nothing.
    bool canManage() const;

    const QList<workspace_actions::KavelinQuickReply> &replies() const { return _replies; }
    QList<workspace_actions::KavelinQuickReply> filtered() const;
    const std::optional<workspace_actions::KavelinQuickReply> &selected() const { return _selected; }
    bool isLoading() const { return _loading; }
    bool isBusy() const { return _busy; }
    bool isEditing() const { return _editing; }
    bool isCopying() const { return _copy; }
    std::optional<QString> errorText() const { return _error; }
    int finishedLoads() const { return _finishedLoads; }
    bool sideBySide() const { return _sideBySide; }

    QLineEdit *searchField() const { return _search; }
    KavelinManagementButton *clearSearchButton() const { return _clear; }
    KavelinManagementButton *reloadButton() const { return _reload; }
    KavelinManagementButton *appBarReloadButton() const { return _appBarReload; }
    KavelinManagementButton *createButton() const { return _create; }
    KavelinQuickReplyCatalog *catalog() const { return _catalog; }
    KavelinQuickReplyPanel *panel() const { return _panel; }

    Task<void> load(bool notifyParent = false, std::optional<QString> preferredShortcut = std::nullopt);
    Task<void> save(KavelinQuickReplyDraft draft);
    Task<void> confirmDelete();
    // The view's callbacks.
    void select(const workspace_actions::KavelinQuickReply &reply);
    void startNew();
    void edit();
    void copy();
    void cancel();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showState();
    void place();
    void snack(const QString &text);

    Dependencies _dependencies;
    std::shared_ptr<KavelinWorkspaceQuickRepliesRepository> _repository;
    QList<workspace_actions::KavelinQuickReply> _replies;
    std::optional<workspace_actions::KavelinQuickReply> _selected;
    std::optional<QString> _error;
    bool _loading = true;
    bool _busy = false;
    bool _editing = false;
    bool _copy = false;
    quint64 _loadGeneration = 0;
    int _finishedLoads = 0;
    bool _sideBySide = true;

    QLineEdit *_search = nullptr;
    KavelinManagementButton *_clear = nullptr;
    KavelinManagementButton *_reload = nullptr;
    KavelinManagementButton *_appBarReload = nullptr;
    KavelinManagementButton *_create = nullptr;
    QBoxLayout *_toolbar = nullptr;
    QLabel *_errorLabel = nullptr;
    QWidget *_spinner = nullptr;
    QWidget *_content = nullptr;
    QBoxLayout *_contentLayout = nullptr;
    KavelinQuickReplyCatalog *_catalog = nullptr;
    KavelinQuickReplyPanel *_panel = nullptr;
};

} // namespace kavelin::management
