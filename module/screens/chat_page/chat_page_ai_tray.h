#pragma once

#ifndef Q_MOC_RUN
#include "runtime/clock/clock.h"
#endif
// Complete for QPointer, which the inline accessor below converts.
#include "ai_tray/support_ai_toggle_button.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QPushButton;

namespace kavelin::message {

class AiTrayOwnerPanel;
class ChatUiAiFeedbackController;
class ChatUiAiTray;
class ComposerTextController;

// The chat page's AI tray above its composer: the toggle (in the composer's action rail when the
// page puts it there, else alone at the right), the tray over it while it is open for the
// conversation on screen, faded in and out over 220 ms on the page's clock. Holds the open flag
// and the conversation the tray was opened for; every state it draws is the controller's.
class ChatPageAiTray final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        ChatUiAiFeedbackController *controller = nullptr; // the page's, outlives this widget's use
        QString conversationId;
        QWidget *page = nullptr; // measured for the tray's maximum height
        std::function<ComposerTextController *()> composerText;
        std::function<QWidget *()> composerFocus;
        Clock *clock = nullptr; // none: the shared clock; runs the switch
    };

    static constexpr qint64 kSwitchMicros = 220'000;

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
    // The toggle handed to the action rail (its row here is hidden), and taken back once the rail
    // has let it go.
    SupportAiToggleButton *toggleForRail();
    void reclaimToggle();
    bool toggleInRail() const { return _toggleInRail; }
    // The tray's switch in or out is under way; its opacity now (1 when none runs).
    bool switching() const { return _switchTimer.isActive(); }
    double trayOpacity() const;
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
    void switchTray(bool in);
    void stepSwitch();
    void finishSwitch();
    Clock &clock() const { return _in.clock ? *_in.clock : Clock::shared(); }

    Inputs _in;
    ChatUiAiTray *_tray = nullptr;
    QPointer<SupportAiToggleButton> _toggle; // the rail owns it while it is there
    QWidget *_toggleRow = nullptr;
    QHBoxLayout *_toggleRowLayout = nullptr;
    bool _toggleInRail = false;
    // The switch: the tray's opacity from one value to the other.
    bool _trayIn = false;
    QGraphicsOpacityEffect *_fade = nullptr;
    Timer _switchTimer;
    qint64 _switchStart = 0, _switchMicros = 0;
    double _switchFrom = 0, _switchTo = 0;
    AiTrayOwnerPanel *_ownerPanel = nullptr;
    QPushButton *_reveal = nullptr;
    bool _available = false;
    bool _open = false;
    QString _openedFor;
    bool _railShown = false;
    bool _expiredShown = false;
};

} // namespace kavelin::message
