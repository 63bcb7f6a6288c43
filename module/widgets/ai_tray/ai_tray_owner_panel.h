#pragma once

#include "ai_tray/ai_tray_owner_state.h"
#include "ai_tray/chat_ui_ai_tray_view.h"

#include <QFrame>
#include <QStringList>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kavelin::message {

class AiTrayWhatsAppEditor;

// What the owner panel asks of its page.
struct AiTrayOwnerActions {
    std::function<void()> reload;                    // the controls again, forced, then the robot status
    std::function<void(bool cancelPending)> save;    // the working copy
    std::function<void(QString state)> persistVisibility;
    std::function<void()> saveRules;                 // the inbound drafts
    std::function<qint64()> nowMillis;
    // The panel changed its own height (a local edit): the tray re-lays out.
    std::function<void()> resized;
};

// "Contrôles globaux owner", the owner's section of the AI tray: the worker's and runtime's
// status chips, the global controls with their save, and the WhatsApp inbound editor. Built
// once and kept: a refresh updates its controls in place, so a field keeps its focus and caret
// while the owner types; every control that starts an owner operation is disabled while one runs.
class AiTrayOwnerPanel final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kButtonsBesideTitleFrom = 560;

    // `queuePayment`: the composer's reminder panel, shown first in the country-sequence card.
    AiTrayOwnerPanel(AiTrayOwnerState &state, AiTrayOwnerActions actions, QWidget *queuePayment = nullptr, QWidget *parent = nullptr);

    // From the page's rebuild: the owner's state and the conversation's robot status.
    void refresh(const ChatUiAiTrayView &view);

    // The chips' texts, in order, and the status lines shown.
    static QStringList chipTexts(const OwnerGlobalControls &controls, const ChatUiAiTrayView &view);
    QStringList statusLines() const;
    QStringList jobLines() const;
    QString runtimeLine() const;

    QPushButton *saveButton() const { return _save; }
    QPushButton *cancelJobsButton() const { return _cancelJobs; }
    QToolButton *reloadButton() const { return _reload; }
    QToolButton *expandButton() const { return _expand; }
    QToolButton *hideButton() const { return _hide; }
    QPushButton *retryButton() const { return _retry; }
    QComboBox *modeBox() const { return _mode; }
    QLineEdit *workerUrlField() const { return _url; }
    QCheckBox *countryYesSwitch() const { return _countryYes; }
    QCheckBox *suggestionsSwitch() const { return _suggestionsSwitch; }
    QCheckBox *autopilotSwitch() const { return _autopilot; }
    AiTrayWhatsAppEditor *editor() const { return _editor; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build(QWidget *queuePayment);
    void refreshLocal();
    void refreshChips();
    void refreshCard();
    void placeHeaderButtons();
    void editControls(const std::function<void()> &change);

    AiTrayOwnerState &_state;
    AiTrayOwnerActions _actions;
    ChatUiAiTrayView _view;
    QWidget *_loadingOnly = nullptr;
    QWidget *_unavailable = nullptr;
    QLabel *_unavailableError = nullptr;
    QPushButton *_retry = nullptr;
    QWidget *_full = nullptr;
    QWidget *_titleRow = nullptr;
    QWidget *_buttons = nullptr;
    QVBoxLayout *_headerColumn = nullptr;
    QToolButton *_expand = nullptr;
    QToolButton *_hide = nullptr;
    QToolButton *_reload = nullptr;
    QWidget *_chips = nullptr;
    QWidget *_lines = nullptr;
    QWidget *_card = nullptr;
    QComboBox *_mode = nullptr;
    QLineEdit *_url = nullptr;
    QCheckBox *_countryYes = nullptr;
    QCheckBox *_suggestionsSwitch = nullptr;
    QCheckBox *_autopilot = nullptr;
    QWidget *_jobs = nullptr;
    QLabel *_runtime = nullptr;
    QWidget *_actionsRow = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_cancelJobs = nullptr;
    AiTrayWhatsAppEditor *_editor = nullptr;
    bool _buttonsBeside = true;
};

} // namespace kavelin::message
