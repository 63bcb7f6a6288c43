#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_actions/kavelin_support_agent.h"

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace kavelin::management {

class KavelinAgentStatusToggle;
class KavelinManagementButton;

// The three access switches of the profile dialog and the line that explains them.
class KavelinAgentAccessControls final : public QWidget {
    Q_OBJECT
public:
    struct Values {
        bool owner = false;
        bool active = false;
        bool onShift = false;
        bool tovardineAccess = false;
        bool managedElsewhere = false; // a profile: its screen-time access is the employees' area's
    };
    KavelinAgentAccessControls(Values values, std::function<void(bool)> onActive, std::function<void(bool)> onShift,
                               std::function<void(bool)> onTovardine, QWidget *parent = nullptr);
    KavelinAgentStatusToggle *activeSwitch() const { return _active; }
    KavelinAgentStatusToggle *shiftSwitch() const { return _shift; }
    KavelinAgentStatusToggle *tovardineSwitch() const { return _tovardine; }
    QString explanation() const;

private:
    KavelinAgentStatusToggle *_active = nullptr;
    KavelinAgentStatusToggle *_shift = nullptr;
    KavelinAgentStatusToggle *_tovardine = nullptr;
    QLabel *_line = nullptr;
};

// The agent profile dialog: the shared public name, the three access switches and the badge
// colour (17 swatches and a code). It changes nothing: saving hands back the draft.
class KavelinAgentProfileDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kDefaultColor = "#2E91F2";
    static const QStringList &palette();
    static bool isHex(const QString &text);
    // The text upper-cased when it is a colour code, else the default colour.
    static QString validColor(const QString &text);
    static QColor parseColor(const QString &text);
    static QString roleLabel(const workspace_actions::KavelinSupportAgent &agent);

    explicit KavelinAgentProfileDialog(workspace_actions::KavelinSupportAgent agent, QWidget *parent = nullptr);

    QLineEdit *badgeField() const { return _badge; }
    QLineEdit *colorField() const { return _color; }
    QLabel *badgeHint() const { return _hint; }
    QLabel *colorError() const { return _error; }
    KavelinManagementButton *saveButton() const { return _save; }
    KavelinAgentAccessControls *controls() const { return _controls; }
    QColor avatarColor() const { return parseColor(_colorText()); }
    void setActive(bool value);
    void setShift(bool value);
    void setTovardineAccess(bool value);
    // The draft "Enregistrer" gives now.
    workspace_actions::KavelinAgentProfileDraft draft() const;
    void save();

signals:
    void saved(const kavelin::workspace_actions::KavelinAgentProfileDraft &draft);
    void cancelled();

private:
    QString _colorText() const;
    void rebuildControls();
    void refresh();

    workspace_actions::KavelinSupportAgent _agent;
    bool _active = false;
    bool _shift = false;
    bool _tovardineAccess = false;
    QLineEdit *_badge = nullptr;
    QLineEdit *_color = nullptr;
    QLabel *_hint = nullptr;
    QLabel *_error = nullptr;
    QWidget *_avatar = nullptr;
    QWidget *_controlsHost = nullptr;
    KavelinAgentAccessControls *_controls = nullptr;
    QList<QAbstractButton *> _swatches;
    KavelinManagementButton *_save = nullptr;
};

// Shows the dialog over a black barrier at 75 %; nothing when it is closed without saving.
Task<std::optional<workspace_actions::KavelinAgentProfileDraft>>
showKavelinAgentProfileDialog(QWidget *context, workspace_actions::KavelinSupportAgent agent);

} // namespace kavelin::management
