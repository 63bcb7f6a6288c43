#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "labels/workspace_labels_repository.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

class QEvent;

namespace kavelin::message {

// A label colour as the dialogs draw it: "#RRGGBB" (or without "#") made opaque; anything that is
// no hex number is the opaque #4F46E5.
QColor workspaceLabelColor(const QString &hex);

// The dialogs' surface: rounded 22, the theme's surface at 94 % with a thin outline, at most
// 86 % of the window's height and never wider than the window less 16 on each side, inner
// spacing 16.
class WorkspaceLabelsSurface final : public QFrame {
    Q_OBJECT
public:
    WorkspaceLabelsSurface(QWidget *content, int width, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitToWindow();

    int _width;
    QPointer<QWidget> _watchedWindow;
};

// The small painted buttons of the dialogs.
class WorkspaceLabelIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { refresh, close, edit, remove, palette };
    WorkspaceLabelIconButton(Glyph glyph, const QString &tooltip, const QString &id, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph _glyph;
};

// The text fields' look: dense, filled, outlined with radius 16.
void applyWorkspaceLabelFieldStyle(QLineEdit *field);
// Texts, fields and buttons under `root` take the colours of the theme `root` sits in now (the
// dialogs are made before they reach their window's theme).
enum class WorkspaceLabelInk { onSurface, muted, primary, error };
void setWorkspaceLabelInk(QWidget *widget, WorkspaceLabelInk ink);
void applyWorkspaceLabelInks(QWidget *root);
// On a change of look (polish, palette, parent) of `root`, only what setWorkspaceLabelInk and
// applyWorkspaceLabelFieldStyle marked under it takes the new colours: for a page built before
// it reached its window's theme, or whose look changes later.
void refreshWorkspaceLabelInks(QWidget *root, const QEvent *event);

// What the label editor hands back.
struct WorkspaceLabelEdit {
    QString color;
    QString name;
    bool operator==(const WorkspaceLabelEdit &) const = default;
};

// The labels manager: lists, searches, creates, edits and deletes the workspace's labels
// through its repository, one load or write at a time (busy), each outcome in a notice line;
// reloads when the catalog changes elsewhere (the visual revision, or a confirmed change of the
// same actor and workspace announced by another view).
class WorkspaceLabelsManagerDialog final : public QWidget {
    Q_OBJECT
public:
    using EditorOpener = std::function<Task<std::optional<WorkspaceLabelEdit>>(QWidget *, std::optional<WorkspaceLabelEntry>)>;
    using DeleteConfirmer = std::function<Task<bool>(QWidget *, QString name)>;

    static constexpr int kWidth = 560;

    explicit WorkspaceLabelsManagerDialog(std::shared_ptr<WorkspaceLabelsRepository> repository, QWidget *parent = nullptr);
    ~WorkspaceLabelsManagerDialog() override;

    // The editor and the delete confirmation (by default the dialogs of this file).
    void setEditorOpener(EditorOpener opener) { _openEditor = std::move(opener); }
    void setDeleteConfirmer(DeleteConfirmer confirmer) { _confirmDelete = std::move(confirmer); }

    // The first load (and the listeners) start once.
    void start();
    Task<void> load(bool preserveFeedback = false);
    Task<void> edit(std::optional<WorkspaceLabelEntry> entry);
    Task<void> remove(WorkspaceLabelEntry entry);
    void setQuery(const QString &query);

    bool isBusy() const { return _busy; }
    const QString &feedback() const { return _feedback; }
    bool feedbackIsError() const { return _feedbackIsError; }
    const QList<WorkspaceLabelEntry> &entries() const { return _entries; }
    // The entries whose lower-cased name holds the lower-cased query (not trimmed), in order.
    QList<WorkspaceLabelEntry> visibleEntries() const;
    int loads() const { return _loads; }

signals:
    void closeRequested();

protected:
    // The search field has the focus once the manager shows (so Escape reaches the manager).
    void showEvent(QShowEvent *event) override;

private:
    static Task<void> runLoad(QPointer<WorkspaceLabelsManagerDialog> self, bool preserveFeedback);
    static Task<void> runMutate(QPointer<WorkspaceLabelsManagerDialog> self,
                                std::function<Task<QList<WorkspaceLabelEntry>>()> action, QString success);
    void rebuild();

    std::shared_ptr<WorkspaceLabelsRepository> _repository;
    QList<WorkspaceLabelEntry> _entries;
    bool _busy = true;
    bool _feedbackIsError = false;
    bool _started = false;
    bool _focusedOnce = false;
    QString _query;
    QString _feedback;
    int _loads = 0;
    EditorOpener _openEditor;
    DeleteConfirmer _confirmDelete;
    QMetaObject::Connection _visual;
    QMetaObject::Connection _mutations;

    QLineEdit *_search = nullptr;
    QLabel *_notice = nullptr;
    QProgressBar *_progress = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    WorkspaceLabelIconButton *_refresh = nullptr;
    WorkspaceLabelIconButton *_close = nullptr;
    QAbstractButton *_add = nullptr;
};

// Opens the manager over `context`'s window (a black barrier at 25 %) on a repository for
// `workspaceId`; returns when it closes.
Task<void> showWorkspaceLabelsManager(QWidget *context, QString workspaceId);

} // namespace kavelin::message
