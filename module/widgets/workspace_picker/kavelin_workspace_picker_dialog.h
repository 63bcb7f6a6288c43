#pragma once

#include "access_records/kavelin_workspace_context.h"

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;
class QStackedWidget;

namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::workspace {

using namespace kavelin::access;

// The name a workspace is shown with: trimmed, and masked word by word in privacy mode.
QString kavelinWorkspaceDisplayName(const KavelinWorkspaceContext &workspace, bool masked);

// The workspaces, in their order, whose shown name (lower case) contains the trimmed, lower-case
// query; an empty query keeps them all. The search runs on what is shown, masked or not.
QList<KavelinWorkspaceContext> kavelinWorkspacePickerResults(const QList<KavelinWorkspaceContext> &workspaces,
                                                             const QString &query, bool masked);

// The searchable list of workspaces; a chosen row answers its id, the close button nothing.
class KavelinWorkspacePickerDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 600;
    // Roles of a result row.
    enum Role { idRole = Qt::UserRole + 1, currentRole, keyRole };

    KavelinWorkspacePickerDialog(QList<KavelinWorkspaceContext> workspaces, std::optional<QString> currentWorkspaceId,
                                 QWidget *parent = nullptr, privacy::KavelinPrivacyMaskingController *controller = nullptr);

    QString query() const { return _query; }
    void setQuery(const QString &text);
    // The ids of the rows shown, top to bottom (empty when "Aucun workspace trouvé" shows).
    QStringList shownIds() const;
    // The shown row of the current workspace, or -1.
    int selectedRow() const;
    bool showsNoResults() const;
    QListView *results() const { return _results; }
    // As a tap on the row of `workspaceId`.
    void choose(const QString &workspaceId);

    QSize sizeHint() const override;

signals:
    void chosen(QString workspaceId);
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();

    QList<KavelinWorkspaceContext> _workspaces;
    std::optional<QString> _currentId;
    QString _query;
    bool _masked = false;
    QLineEdit *_search = nullptr;
    QStackedWidget *_body = nullptr;
    QListView *_results = nullptr;
    QStandardItemModel *_model = nullptr;
    QLabel *_empty = nullptr;
};

// Opens the picker in the window's overlay; yields the chosen id, or none when closed without one.
Task<std::optional<QString>> showKavelinWorkspacePickerDialog(QWidget *context, QList<KavelinWorkspaceContext> workspaces,
                                                              std::optional<QString> currentWorkspaceId);

} // namespace kavelin::workspace
