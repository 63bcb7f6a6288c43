#include "composer/workspace_commercial_tool.h"

#include "country_sequence/kavelin_commerce_client.h"
#include "supabase/supabase_client.h"

#include <QEvent>
#include <QHBoxLayout>

namespace kavelin::message {

WorkspaceCommercialTool::WorkspaceCommercialTool(QString conversationId, QString action, QWidget *child,
                                                 supabase::SupabaseClient *backend, QWidget *parent)
    : QWidget(parent), _conversationId(std::move(conversationId)), _action(std::move(action)), _child(child),
      _backend(backend ? backend : supabase::SupabaseClient::shared()) {
    setObjectName(QStringLiteral("workspace_commercial_tool:") + _action);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
    // Hidden until the backend says the tool is configured.
    setVisible(false);
    if (_backend) {
        QPointer<WorkspaceCommercialTool> self(this);
        // The first load below stands for the initial session; every later event asks again.
        _auth = _backend->auth().onAuthStateChange([self](supabase::AuthChangeEvent event, std::optional<supabase::Session>) {
            if (self && event != supabase::AuthChangeEvent::initialSession) self->reload();
        });
    }
    reload();
}

WorkspaceCommercialTool::~WorkspaceCommercialTool() = default;

void WorkspaceCommercialTool::setInputs(QString conversationId, QString action) {
    if (conversationId == _conversationId && action == _action) return;
    _conversationId = std::move(conversationId);
    _action = std::move(action);
    reload();
}

void WorkspaceCommercialTool::reload() {
    // The previous answer is for another pair (or another account): hidden until the new one.
    const std::uint64_t generation = ++_generation;
    apply(false);
    if (_conversationId.isEmpty() || !_backend) {
        _loading = false;
        emit answered(false);
        return;
    }
    _loading = true;
    load(generation, _conversationId, _action);
}

Task<void> WorkspaceCommercialTool::load(std::uint64_t generation, QString conversationId, QString action) {
    QPointer<WorkspaceCommercialTool> self(this);
    bool allowed = false;
    try {
        KavelinCommerceClient client(_backend, conversationId);
        Task<KavelinCommerceContext> loading = client.load();
        const KavelinCommerceContext context = co_await std::move(loading);
        allowed = context.actions.contains(action);
    } catch (...) {
        allowed = false; // any failure hides the tool
    }
    // A late answer for a pair (or an account) since replaced is dropped.
    if (!self || self->_generation != generation) co_return;
    self->_loading = false;
    self->apply(allowed);
    emit self->answered(allowed);
}

void WorkspaceCommercialTool::apply(bool allowed) {
    _allowed = allowed;
    // Without a parent, showing would open a window of its own: applied once placed.
    if (parentWidget() || !allowed) setVisible(allowed);
}

bool WorkspaceCommercialTool::event(QEvent *event) {
    if (event->type() == QEvent::ParentChange && parentWidget()) setVisible(_allowed);
    return QWidget::event(event);
}

} // namespace kavelin::message
