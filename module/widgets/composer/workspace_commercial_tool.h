#pragma once

#include "plugin_api/subscription.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// Shows its child (a rail action) only while the conversation's workspace has the commerce tool
// `action` configured. The backend is asked again on every new input and on every
// authentication event; while it answers, on a refusal and on any error the element is hidden
// (a hidden item takes no room in a row, not even its gap). Nothing is cached across elements.
class WorkspaceCommercialTool final : public QWidget {
    Q_OBJECT
public:
    WorkspaceCommercialTool(QString conversationId, QString action, QWidget *child,
                            supabase::SupabaseClient *backend = nullptr, QWidget *parent = nullptr);
    ~WorkspaceCommercialTool() override;

    // A new conversation or tool: the answer for the previous pair no longer counts.
    void setInputs(QString conversationId, QString action);
    const QString &conversationId() const { return _conversationId; }
    const QString &action() const { return _action; }
    QWidget *child() const { return _child; }
    bool allowed() const { return _allowed; }
    // True while an answer for the current pair is awaited.
    bool loading() const { return _loading; }

protected:
    bool event(QEvent *event) override;

signals:
    // An answer for the current pair arrived (shown or not).
    void answered(bool allowed);

private:
    void reload();
    Task<void> load(std::uint64_t generation, QString conversationId, QString action);
    void apply(bool allowed);

    QString _conversationId;
    QString _action;
    QPointer<QWidget> _child;
    supabase::SupabaseClient *_backend = nullptr;
    std::uint64_t _generation = 0;
    bool _allowed = false;
    bool _loading = false;
    Subscription _auth;
};

} // namespace kavelin::message
