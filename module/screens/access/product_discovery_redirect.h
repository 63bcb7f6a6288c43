#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>

namespace kavelin::shell {
class KavelinShellLabel;
}

namespace kavelin::access {

using namespace kavelin::shell;

class KavelinProgressRing;

// Opens the product's page on the portal in the system browser once, right after it first
// shows, and offers to open it again, to check the user's workspaces again, or to go back.
class ProductDiscoveryRedirect final : public QWidget {
    Q_OBJECT
public:
    // Opens an address in the system browser and answers whether it did; none: the host's launcher.
    using Launcher = std::function<bool(const QUrl &url)>;
    ProductDiscoveryRedirect(QString productKey, std::function<void()> onRetry, Launcher launcher = {},
                             QWidget *parent = nullptr);

    bool isOpening() const { return _opening; }
    bool launched() const { return _launched; }
    // The language of the view's locale ("fr" without one).
    QString languageCode() const;
    void open();

    // The gate's plain page around the view.
    static QWidget *page(QString productKey, std::function<void()> onRetry, Launcher launcher = {});

private:
    void rebuild();

    QString _productKey;
    std::function<void()> _onRetry;
    Launcher _launcher;
    bool _openedOnce = false;
    bool _opening = true;
    bool _launched = false;
    KavelinProgressRing *_progress = nullptr;
    KavelinShellLabel *_status = nullptr;
    QWidget *_actions = nullptr;
    QWidget *_back = nullptr;
};

} // namespace kavelin::access
