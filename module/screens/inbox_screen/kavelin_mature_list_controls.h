#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_inbox/kavelin_workspace_cache_purger.h"
#include "workspace_actions/kavelin_workspace_label.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kavelin::message {
class WhatsAppPermissionNotifications;
}

namespace kavelin::privacy {
class KavelinTutorialEditField;
}

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

namespace mature_list_controls {
class PillLine;
}

class KavelinMatureActionCoordinator;
class KavelinMatureFilterState;
class KavelinMatureWorkspaceController;

// The channel keys whose pill shows: "all", then each channel the counters or the loaded rows
// count at least one conversation of, in the pills' order.
QStringList visibleKavelinMatureChannelQueries(const QHash<QString, int> &loadedBreakdown,
                                               const KavelinWorkspaceInboxCounts &counts);
// "3/12", "3/…" or "…".
QString kavelinMatureChannelCountText(int loaded, std::optional<qint64> target);
// The search field's help text under a search of `text`, with `loaded` rows.
QString kavelinMatureSearchHelpText(const QString &text, int loaded);

// The conversation filter bar: the filter controls built from the filter state. The label
// control shows only with `labelActions` (an agent who may filter by labels; its picker opens
// over `pickerContext`), its clear mark only while a label filter is set; one label shows by
// its name in `labels`, several as "N étiquettes".
QWidget *buildKavelinMatureConversationFilterBar(KavelinMatureFilterState &filters, KavelinMatureActionCoordinator *labelActions,
                                                 const QList<workspace_actions::KavelinWorkspaceLabel> &labels,
                                                 QWidget *pickerContext, QWidget *parent = nullptr);

// The block above the conversation list: the header tools (search, quick filter, scroll, agent
// colours, recentre, debug, refresh, date), the conversation filter bar (labels, assignment,
// status, reset, sort), the search field, the channel pills with their loaded and target counts
// and the partial-meta warning. It changes the filter state or calls the controller; only the
// pills read counts themselves (once per availability key).
class KavelinMatureListControls final : public QWidget {
    Q_OBJECT
public:
    struct Scroll {
        std::function<void()> top, bottom, recenter;
    };
    KavelinMatureListControls(KavelinMatureWorkspaceController *controller, KavelinMatureActionCoordinator *actions,
                              bool owner, std::function<Scroll()> scroll, QWidget *parent = nullptr);
    void setController(KavelinMatureWorkspaceController *controller, KavelinMatureActionCoordinator *actions);

    QLineEdit *searchField() const;
    // How many count reads the pills started.
    int countReads() const { return _countReads; }
    const std::optional<KavelinWorkspaceInboxCounts> &fetchedCounts() const { return _fetched; }
    // A local cache purge started from the tools runs.
    bool purging() const { return _purging; }
    // What asks the agent which caches to purge; the purge dialog when none is given.
    void setCachePurgeDialog(KavelinCachePurgeDialog dialog) { _purgeDialog = std::move(dialog); }
    void rebuild();
    // Tells the agent of customers who have just allowed WhatsApp calls while the tools show.
    message::WhatsAppPermissionNotifications *permissionNotices() const { return _permissionNotices; }

private:
    QString availabilityKey() const;
    bool countsReliable() const;
    void refreshAvailability(bool keyChanged);
    static Task<void> runCountRead(QPointer<KavelinMatureListControls> self, int generation);
    void buildTools();
    void buildFilterBar();
    void buildPills();
    static Task<void> runCachePurge(QPointer<KavelinMatureListControls> self);

    QPointer<KavelinMatureWorkspaceController> _controller;
    KavelinMatureActionCoordinator *_actions = nullptr;
    bool _owner;
    std::function<Scroll()> _scroll;
    QWidget *_tools = nullptr;
    message::WhatsAppPermissionNotifications *_permissionNotices = nullptr;
    QWidget *_filterBar = nullptr;
    QWidget *_searchBox = nullptr;
    privacy::KavelinTutorialEditField *_search = nullptr;
    QLabel *_searchHelp = nullptr;
    mature_list_controls::PillLine *_pills = nullptr;
    QWidget *_warning = nullptr;
    QLabel *_debug = nullptr;
    QWidget *_debugBox = nullptr; // the strip as the privacy mode shows it
    QWidget *_contrastProbe = nullptr;
    QString _dismissedWarning;
    QString _lastKey;
    std::optional<KavelinWorkspaceInboxCounts> _fetched;
    int _generation = 0;
    int _countReads = 0;
    bool _purging = false;
    KavelinCachePurgeDialog _purgeDialog;
    QMetaObject::Connection _changed;
};

} // namespace kavelin::mature_workspace
