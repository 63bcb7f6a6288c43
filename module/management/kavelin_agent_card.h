#pragma once

#include "management/kavelin_agent_rules.h"
#include "workspace_actions/kavelin_support_agent.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QGridLayout;

namespace kavelin::management {

class KavelinManagementButton;

// A rounded chip holding a label and a switch; without a change callback the switch is
// disabled but still shows its value.
class KavelinAgentStatusToggle final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinAgentStatusToggle(const QString &label, const QString &tooltip, bool value, QColor accent,
                             std::function<void(bool)> onChanged, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Drawn on the look's surface (a dialog) rather than on a card's dark colour.
    void setOnSurface(bool onSurface);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _accent;
    bool _onSurface = false;
};

// The archive or restore button of a card, named "agent_archive_" and the agent id.
class KavelinAgentArchiveAction final : public QWidget {
    Q_OBJECT
public:
    KavelinAgentArchiveAction(const QString &agentId, bool archived, bool busy, std::function<void()> onPressed,
                              QWidget *parent = nullptr);
    KavelinManagementButton *button() const { return _button; }

private:
    KavelinManagementButton *_button = nullptr;
};

// A small tinted pill with a glyph and a text (two lines at most), and its tooltip.
QWidget *kavelinAgentPill(int glyph, const QString &text, const QColor &color, const QString &tooltip);

// One agent of the directory: avatar and identity with the two switches, the five pills, the
// badge tile that opens the profile editor, and the archive action. A pure view: it reports
// through its callbacks.
class AgentCard final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(bool)> setActive;
        std::function<void(bool)> setShift;
        std::function<void()> edit;
        std::function<void()> archive;
    };
    AgentCard(workspace_actions::KavelinSupportAgent agent, bool canManage, bool busy, Callbacks callbacks,
              QWidget *parent = nullptr);

    const workspace_actions::KavelinSupportAgent &agent() const { return _agent; }
    KavelinAgentCardRules rules() const { return _rules; }
    QColor cardColor() const { return _color; }
    KavelinAgentStatusToggle *activeToggle() const { return _active; }
    KavelinAgentStatusToggle *shiftToggle() const { return _shift; }
    QAbstractButton *badgeTile() const { return _tile; }
    KavelinAgentArchiveAction *archiveAction() const { return _archive; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    workspace_actions::KavelinSupportAgent _agent;
    KavelinAgentCardRules _rules;
    QColor _color;
    QBoxLayout *_header = nullptr;
    QBoxLayout *_switches = nullptr;
    KavelinAgentStatusToggle *_active = nullptr;
    KavelinAgentStatusToggle *_shift = nullptr;
    QAbstractButton *_tile = nullptr;
    KavelinAgentArchiveAction *_archive = nullptr;
};

// The filtered agents in rows of 1 to 4 cards (kavelinAgentsGridColumns of the width), 12
// between cards both ways; named "kavelin-agents-grid-" and the column count.
class KavelinAgentsGrid final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinAgentsGrid(QList<AgentCard *> cards, QWidget *parent = nullptr);
    int columns() const { return _columns; }
    const QList<AgentCard *> &cards() const { return _cards; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(int columns);
    QList<AgentCard *> _cards;
    QGridLayout *_grid = nullptr;
    int _columns = 0;
};

} // namespace kavelin::management
