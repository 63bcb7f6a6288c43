#pragma once

#include "support_inbox/support_inbox_date_filter.h"
#include "inbox_rules/team_inbox_assignment_tint_mode.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

namespace kavelin::message {

class KavelinCompactHeaderActionButton;
class KavelinCompactHeaderPopupButton;
class TimeFilterDropdown;

// The button that cycles the list's agent-colour mode: 34 × 30, rounded, icon and border in the
// mode's accent (the border fainter when off); its tooltip says what a press does next and, on
// a second line, the mode now.
class AssignmentTintModeButton final : public QAbstractButton {
    Q_OBJECT
public:
    AssignmentTintModeButton(TeamInboxAssignmentTintMode mode, std::function<void()> onPressed, QWidget *parent = nullptr);
    TeamInboxAssignmentTintMode mode() const { return _mode; }
    QColor accent() const;
    QSize sizeHint() const override { return {34, 30}; }
    // "Actuellement : " + the state text under the next action's label.
    static QString tooltipFor(TeamInboxAssignmentTintMode mode);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TeamInboxAssignmentTintMode _mode;
    std::function<void()> _onPressed;
};

// The compact tools at the top of the conversation list: search, quick filter, scroll
// shortcuts, agent colours, cache purge, recentre (from 600 px), debug, refresh and the date
// filter. It holds no state: one operation per tool.
class KavelinListHeaderControls final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRecenterMinWidth = 600;

    struct Options {
        bool searchOpen = false;
        std::function<void()> onToggleSearch;
        QString localFilter = QStringLiteral("all");
        std::function<void(const QString &)> onLocalFilter;
        std::function<void()> onScrollToTop;    // absent: "Aller en haut" disabled
        std::function<void()> onScrollToBottom; // absent: "Aller en bas" disabled
        TeamInboxAssignmentTintMode tintMode = TeamInboxAssignmentTintMode::all;
        std::function<void()> onCycleTintMode;
        std::function<void()> onPurgeCache;
        std::function<void()> onRecenter; // absent: no open conversation
        SupportInboxDateFilter dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
        std::function<void(const SupportInboxDateFilter &)> onDateFilter;
        std::function<void()> onRefresh;
        bool filtersEnabled = true;
        bool refreshing = false;
        bool purging = false;
        bool showDebugToggle = false;
        bool debugVisible = false;
        std::function<void()> onToggleDebug;
        int windowWidth = 0; // the screen's width: recentre only from 600 px
    };

    explicit KavelinListHeaderControls(Options options, QWidget *parent = nullptr);
    const Options &options() const { return _options; }

    // The quick filter's accessibility value: "Non lus", "Non assignés" or "Tous".
    static QString localFilterValue(const QString &filter);

private:
    Options _options;
};

} // namespace kavelin::message
