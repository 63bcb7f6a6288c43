#pragma once

#include "access/live_product_access_controller.h"
#include "plugin_api/subscription.h"

#include <QWidget>

namespace supabase {
class SupabaseClient;
}
class QStackedLayout;

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::shell {
class KavelinIconView;
class KavelinShellLabel;
}

namespace kavelin::access {

using namespace kavelin::shell;

using namespace kavelin::ui;

struct LiveProductAccessBoundaryDependencies {
    Clock *clock = nullptr;                    // nullptr: Clock::shared()
    ForegroundState *foreground = nullptr;     // nullptr: ForegroundState::shared()
    std::function<supabase::SupabaseClient *()> client; // none: the shared backend client
    LiveProductAccessController::Fetch fetch;  // none: the product-access RPC
};

// Wraps the whole interface: while product access is withdrawn or being verified the
// interface stays alive but hidden (not painted, not focusable) under a blocking page.
class LiveProductAccessBoundary final : public QWidget {
    Q_OBJECT
public:
    using Dependencies = LiveProductAccessBoundaryDependencies;
    LiveProductAccessBoundary(QString productKey, QWidget *child, Dependencies dependencies = {},
                              QWidget *parent = nullptr);
    ~LiveProductAccessBoundary() override;

    LiveProductAccessController *controller() const { return _controller; }
    QWidget *child() const { return _child; }
    bool isBlocked() const;

    // The RPC `product_access_can_access_product_v3` for `productKey` on `client`.
    static Task<LiveProductAccessDecision> fetchDecision(supabase::SupabaseClient *client, QString productKey,
                                                         AbortSignal abort);

private:
    std::optional<QString> identity();
    void changed(LiveProductAccessState value);

    QString _productKey;
    QWidget *_child;
    Dependencies _dependencies;
    LiveProductAccessController *_controller = nullptr;
    QWidget *_cover = nullptr;
    KavelinIconView *_coverIcon = nullptr;
    KavelinShellLabel *_coverTitle = nullptr;
    KavelinShellLabel *_coverText = nullptr;
    QStackedLayout *_stack = nullptr;
    Subscription _auth;
    bool _authSubscribed = false;
};

} // namespace kavelin::access
