#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_identity_hydration.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureWorkspaceController;

// Re-reads in the background the rows that came with only a fallback identity (a bare phone,
// the WhatsApp profile text, the conversation title), eight at a time: 180 ms after the first
// row was queued, then 30 ms apart while rows wait. A conversation is asked again no sooner
// than 30 minutes after a success and 2 minutes after a failure; a new identity generation (a
// visible load, a filter change, a mutation) forgets the queue and the successes.
class KavelinMatureIdentityHydrator final {
public:
    static constexpr int kBatchSize = 8;
    static constexpr qint64 kTimeToLiveMicros = seconds(1800);
    static constexpr qint64 kRetryMicros = seconds(120);
    static constexpr qint64 kGatherMicros = millis(180);
    static constexpr qint64 kSpacingMicros = millis(30);

    struct Inputs {
        QString workspaceId;
        std::function<Task<KavelinWorkspaceIdentityHydrationResult>(QString workspaceId, QList<KavelinWorkspaceInboxItem>)> read;
        std::function<bool(qint64 generation)> isCurrent;
        std::function<void(QList<KavelinWorkspaceInboxItem> hydrated, QList<KavelinWorkspaceInboxItem> requested)> onHydrated;
        std::function<void(std::exception_ptr error)> onError;
        Clock *clock = &Clock::shared();
    };
    explicit KavelinMatureIdentityHydrator(Inputs inputs);
    ~KavelinMatureIdentityHydrator();

    void schedule(const QList<KavelinWorkspaceInboxItem> &rows, qint64 generation);
    void dispose();

    int pendingCount() const { return int(_pendingOrder.size()); }
    bool isDraining() const { return _draining; }
    bool hasTimer() const { return _timer.isActive(); }

private:
    static Task<void> drain(std::shared_ptr<KavelinMatureIdentityHydrator *> self);
    void arm(qint64 micros);
    bool wanted(const KavelinWorkspaceInboxItem &row, Instant now) const;

    Inputs _inputs;
    QStringList _pendingOrder;
    QHash<QString, KavelinWorkspaceInboxItem> _pending;
    QSet<QString> _inFlight;
    QHash<QString, Instant> _hydratedAt;
    QHash<QString, Instant> _retryAt;
    qint64 _generation = -1;
    Timer _timer;
    bool _draining = false;
    bool _disposed = false;
    // Cleared when the hydrator goes, so a batch still out finds it gone.
    std::shared_ptr<KavelinMatureIdentityHydrator *> _self;
};

// The hydrator of the controller's workspace over its repository; `keepSelection` tells whether
// the active selection still shows a conversation.
std::unique_ptr<KavelinMatureIdentityHydrator> createKavelinMatureIdentityHydrator(
    std::function<bool(qint64 generation)> isCurrent, KavelinMatureWorkspaceController &controller,
    std::function<bool(const QString &conversationId)> keepSelection);

// The merge rule: a re-read row replaces the listed one only when the listed row did not change
// meanwhile (or still needs its identity, or the answer is confidential); a conversation whose
// re-read completed without a row leaves the list.
QList<KavelinWorkspaceInboxItem> acceptKavelinMatureHydration(const QList<KavelinWorkspaceInboxItem> &current,
                                                              const QList<KavelinWorkspaceInboxItem> &hydrated,
                                                              const QList<KavelinWorkspaceInboxItem> &requested);

// One answer into the controller: rows merged, sender profiles seeded, the selection kept while
// it is listed or the active selection still shows it, then a publish.
void acceptKavelinMatureHydratedItems(KavelinMatureWorkspaceController &controller,
                                      const QList<KavelinWorkspaceInboxItem> &hydrated,
                                      std::function<bool(const QString &conversationId)> keepSelection,
                                      const QList<KavelinWorkspaceInboxItem> &requested);

} // namespace kavelin::mature_workspace
