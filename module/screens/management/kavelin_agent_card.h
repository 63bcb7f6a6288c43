#pragma once

#include "management/kavelin_agent_rules.h"
#include "management/kavelin_card_grid.h"
#include "workspace_actions/kavelin_support_agent.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QSet>
#include <functional>

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::management {

// A rounded chip holding a label and a switch, drawn on a card's dark colour or on the look's
// surface (a dialog).
void paintAgentStatusToggle(QPainter &p, const QRectF &rect, const theme::KavelinTheme &theme, const QString &label, bool on,
                            bool enabled, const QColor &accent, bool onSurface);
int agentStatusToggleWidth(const theme::KavelinTheme &theme, const QString &label);

// The status chip as a widget (the profile dialog); without a change callback the switch is
// disabled but still shows its value.
class KavelinAgentStatusToggle final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinAgentStatusToggle(const QString &label, const QString &tooltip, bool value, QColor accent,
                             std::function<void(bool)> onChanged, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    void setOnSurface(bool onSurface);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _accent;
    bool _onSurface = false;
};

// The controls of an agent card.
enum class KavelinAgentCardAction { none, active, shift, edit, archive };

// The filtered agents, one row a card, with the page's right and the agents whose change is
// being saved.
class KavelinAgentsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // `busy`: the identity keys of the agents with a pending change.
    void setAgents(QList<workspace_actions::KavelinSupportAgent> agents, bool canManage, QSet<QString> busy);
    const workspace_actions::KavelinSupportAgent &agent(int row) const { return _agents[row]; }
    bool isBusy(int row) const { return _busy.contains(_agents[row].identityKey()); }
    KavelinAgentCardRules rules(int row) const { return KavelinAgentCardRules::of(_agents[row], _canManage, isBusy(row)); }
    // The row of the agent with this identity key, or -1.
    int rowOf(const QString &identityKey) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<workspace_actions::KavelinSupportAgent> _agents;
    bool _canManage = false;
    QSet<QString> _busy;
};

// Paints one agent: avatar and identity with the "Actif" and "En service" switches, the five
// pills, the badge tile that opens the profile editor, the archived chip, the archive action and
// the read-only chip. Narrow cards (below 360) put the switches side by side under the identity.
class KavelinAgentCardDelegate final : public KavelinCardDelegate {
    Q_OBJECT
public:
    explicit KavelinAgentCardDelegate(const KavelinAgentsModel *model, QObject *parent = nullptr)
        : KavelinCardDelegate(parent), _model(model) {}
    int cardHeight(const QModelIndex &index, int width) const override;
    QList<KavelinCardZone> zones(const QModelIndex &index, const QRect &rect) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The card's colour: its badge colour, else the look's secondary colour.
    QColor cardColor(int row) const;

private:
    const QWidget *view() const { return qobject_cast<const QWidget *>(parent()); }
    const KavelinAgentsModel *_model;
};

// The grid of agent cards: 1 to 4 columns (kavelinAgentsGridColumns), 12 between cards both
// ways, named "kavelin-agents-grid-" and the column count.
KavelinCardGrid *kavelinAgentsGrid(KavelinAgentsModel *model, QWidget *parent = nullptr);

} // namespace kavelin::management
