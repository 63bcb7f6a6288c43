#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;
#include <functional>

namespace kavelin::message {

class AiTrayOwnerPanel;
class ChatUiAiFeedbackController;
class ChatUiAiTray;
class ComposerTextController;
class SupportAiToggleButton;

// The chat page's AI tray above its composer: the toggle at the right, the tray over it while it
// is open for the conversation on screen. Holds the open flag and the conversation the tray was
// opened for; every state it draws is the controller's.
class ChatPageAiTray final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        ChatUiAiFeedbackController *controller = nullptr; // the page's, outlives this widget's use
        QString conversationId;
        QWidget *page = nullptr; // measured for the tray's maximum height
        std::function<ComposerTextController *()> composerText;
        std::function<QWidget *()> composerFocus;
    };

    explicit ChatPageAiTray(Inputs inputs, QWidget *parent = nullptr);

    // The page's build: whether the tray is offered for this conversation, and what the tray's
    // height leaves room for.
    void update(bool available, bool actionRailShown, bool expiredBannerShown);
    bool available() const { return _available; }
    bool trayShown() const;
    // The toggle's press.
    void toggle();

    ChatUiAiTray *tray() const { return _tray; }
    // The owner's section (made for the first build that finds the owner) and its reveal.
    AiTrayOwnerPanel *ownerPanel() const { return _ownerPanel; }
    QPushButton *ownerReveal() const { return _reveal; }
    SupportAiToggleButton *toggleButton() const { return _toggle; }
    double maxHeight() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void redraw();
    void loadSuggestions(const QString &conversationId);
    void redrawOwner(bool trayShown);
    void persistOwnerVisibility(const QString &state);
    std::function<bool()> isShown() const;
    std::function<void(const std::function<void()> &)> rebuild() const;

    Inputs _in;
    ChatUiAiTray *_tray = nullptr;
    SupportAiToggleButton *_toggle = nullptr;
    AiTrayOwnerPanel *_ownerPanel = nullptr;
    QPushButton *_reveal = nullptr;
    bool _available = false;
    bool _open = false;
    QString _openedFor;
    bool _railShown = false;
    bool _expiredShown = false;
};

} // namespace kavelin::message
