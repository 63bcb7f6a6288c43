#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QPointF>
#include <QString>
#include <QWidget>
#include <functional>

namespace supabase {
class SupabaseClient;
}
namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::message {

// A rail button that sends one quick reply by its shortcut: busy (a progress ring, disabled)
// while the dispatch runs, so that a second tap meanwhile sends nothing; a reply not found or
// not sent, or a failing dispatch, shows `failureText`.
class ChatComposerQuickReplyAction final : public QWidget {
    Q_OBJECT
public:
    using Dispatch = std::function<Task<bool>(QString shortcut)>;

    ChatComposerQuickReplyAction(QString shortcut, QString label, QString failureText, Dispatch dispatch,
                                 std::function<void(QString)> showFailure, bool globeIcon, QWidget *parent = nullptr);

    bool busy() const { return _busy; }
    const QString &label() const { return _label; }
    kavelin::widgets::QzGlassButton *button() const { return _button; }
    QSize sizeHint() const override { return {42, 42}; }
    // The tap: one dispatch at a time.
    Task<void> dispatchQuickReply();

signals:
    void finished(bool sent);

private:
    QString _shortcut;
    QString _label;
    QString _failureText;
    Dispatch _dispatch;
    std::function<void(QString)> _showFailure;
    kavelin::widgets::QzGlassButton *_button = nullptr;
    bool _busy = false;
};

// The chat page's rail actions. The commerce ones are wrapped in a WorkspaceCommercialTool for
// the conversation, so they show only where the workspace has the tool configured.
namespace chat_composer_rail_actions {
QWidget *buildCountrySequenceAction(const QString &conversationId, supabase::SupabaseClient *backend,
                                    std::function<void()> open);
QWidget *buildPaymentOptionsAction(const QString &conversationId, supabase::SupabaseClient *backend,
                                   std::function<void()> open, std::function<void()> openCountries);
// The offer sheet on a tap, the plan pills on a long press.
QWidget *buildOmbrevoAction(const QString &conversationId, supabase::SupabaseClient *backend, std::function<void()> open,
                            std::function<void(QPointF globalPosition)> openQuick);
QWidget *buildPendingPaymentAction(std::function<void()> open);
QWidget *buildMirlakAction(std::function<void()> open);
QWidget *buildSupportContactAction(const QString &conversationId, supabase::SupabaseClient *backend,
                                   ChatComposerQuickReplyAction::Dispatch dispatch, std::function<void(QString)> showFailure);
QWidget *buildWebAction(const QString &conversationId, supabase::SupabaseClient *backend, const QString &webShortcut,
                        ChatComposerQuickReplyAction::Dispatch dispatch, std::function<void(QString)> showFailure);
} // namespace chat_composer_rail_actions

} // namespace kavelin::message
