#include "message/team_inbox/widgets/support_guard_blocker.h"

#include "message/chat/services/support_guard_formatter.h"
#include "message/shared/popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::widgets;

namespace guard_blocker_detail {

Task<void> showDefault(QPointer<QWidget> context, std::optional<QString> blockerId, std::optional<QString> label) {
    if (!context) co_return;
    const QString text = SupportGuardBlocker::olderPendingText(blockerId, label);
    KavelinPopupBuilder builder = [text](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("support-guard-older-pending"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(12);
        auto *title = new QLabel(QStringLiteral("Conversation plus ancienne en attente"));
        title->setFont(theme::kavelinThemeOf(content).font(theme::KavelinTextRole::titleMedium, QFont::Bold));
        column->addWidget(title);
        auto *body = new QLabel(text);
        body->setObjectName(QStringLiteral("support-guard-older-pending-text"));
        body->setTextFormat(Qt::PlainText); // the label is a customer's text: never markup
        body->setWordWrap(true);
        column->addWidget(body);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *ok = new QzGlassButton(QStringLiteral("Compris"), QzGlassButtonTone::primary);
        ok->setObjectName(QStringLiteral("support-guard-older-pending-ok"));
        row->addWidget(ok);
        column->addLayout(row);
        auto *surface = new QzPopupSurface(content);
        surface->setMaxWidth(440);
        QObject::connect(ok, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, true); });
        return surface;
    };
    co_await showKavelinDialog(context.data(), builder);
}

} // namespace guard_blocker_detail

SupportGuardBlocker::SupportGuardBlocker(ShowOlderPending show) : _show(std::move(show)) {}

QString SupportGuardBlocker::olderPendingText(const std::optional<QString> &blockerConversationId,
                                              const std::optional<QString> &blockerLabel) {
    return SupportGuardFormatter::guardUserMessage(QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"),
                                                   blockerConversationId, blockerLabel);
}

Task<void> SupportGuardBlocker::showOlderPendingDialog(QWidget *context, std::optional<QString> blockerConversationId,
                                                       std::optional<QString> blockerLabel, QString conversationId) const {
    if (_show) {
        co_await _show(context, std::move(blockerConversationId), std::move(blockerLabel), std::move(conversationId));
        co_return;
    }
    co_await guard_blocker_detail::showDefault(context, std::move(blockerConversationId), std::move(blockerLabel));
}

} // namespace kavelin::message
