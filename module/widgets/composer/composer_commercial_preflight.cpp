#include "composer/composer_controller.h"

namespace kavelin::message {

std::function<bool()> ComposerController::stillOnConversation(QString conversationId, std::optional<QString> userId) {
    QPointer<ComposerController> self = this;
    return [self, conversationId, userId]() {
        return self && self->mounted() && userId.has_value() && self->bar().conversationId == conversationId &&
               self->support().signedInUserId() == userId;
    };
}

// Each call loads a fresh context: a tool the workspace enabled or removed meanwhile counts at
// once, and nothing is kept between calls.
Task<std::optional<KavelinCommerceContext>> ComposerController::requireCommercialTool(QString action) {
    QPointer<ComposerController> self = this;
    // The bar's id as shown, untrimmed: a host that changed it in any way changed conversation.
    const QString conversationId = bar().conversationId;
    const std::optional<QString> userId = _support.signedInUserId();
    const std::function<bool()> current = stillOnConversation(conversationId, userId);
    if (!current()) co_return std::nullopt;
    std::optional<KavelinCommerceContext> answer;
    bool failed = false;
    try {
        // The client checks the account and pins the conversation's workspace itself.
        KavelinCommerceClient client(_support.backend(), conversationId);
        Task<KavelinCommerceContext> loading = client.load();
        KavelinCommerceContext context = co_await std::move(loading);
        if (current()) {
            context.require(action);
            answer = std::move(context);
        }
    } catch (...) {
        failed = true;
    }
    if (failed && current())
        self->support().showNotice(QStringLiteral("Cet outil doit être configuré pour cette workspace."));
    co_return answer;
}

} // namespace kavelin::message
