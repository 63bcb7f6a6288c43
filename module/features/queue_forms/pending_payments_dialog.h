#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::queue_forms {

// Calls a database function of schema "chat" with its parameter map and answers the result.
using QueueFormRpc = std::function<Task<Json>(QString function, Json params)>;

// A registration form waiting for its payment.
struct QueueFormEntry {
    QString id;
    QString conversationId;
    QString displayName;
    QString phone;
    QString formName;
    QString submittedAt; // ISO-8601 as the backend wrote it
    static QueueFormEntry fromMap(const Json &map);
};

// The Queue Form dialog: the workspace's pending registration forms
// ("kavelin_queue_form_pending_v1"), newest first; choosing one answers its conversation.
class QueueFormPendingDialog final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kLoadFailed = QStringLiteral("Impossible de charger les formulaires en attente. Réessayez.");
    static inline const QString kEmpty = QStringLiteral("Aucun formulaire en attente.");

    QueueFormPendingDialog(QString workspaceId, QueueFormRpc rpc, QWidget *parent = nullptr);
    ~QueueFormPendingDialog() override;

    bool isLoading() const { return _loading; }
    const QList<QueueFormEntry> &entries() const { return _entries; }
    QString statusText() const;
    // Chooses the entry at `index` (emits `chosen` with its conversation id).
    void choose(int index);
    Task<void> reload();
    // The popup frame sizes its content by this: wide enough for a form's two lines.
    QSize sizeHint() const override;

signals:
    void chosen(const QString &conversationId);
    void closed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString _workspaceId;
    QueueFormRpc _rpc;
    QLabel *_status = nullptr;
    QListWidget *_list = nullptr;
    widgets::QzGlassButton *_retry = nullptr;
    QList<QueueFormEntry> _entries;
    bool _loading = false, _started = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The bounded call of schema "chat" on the process-wide backend client.
QueueFormRpc defaultQueueFormRpc();
// Opens the dialog over `context`; the chosen conversation id, or none when closed.
Task<std::optional<QString>> showPendingPayments(QWidget *context, QString workspaceId, QueueFormRpc rpc = {});

} // namespace kavelin::queue_forms
