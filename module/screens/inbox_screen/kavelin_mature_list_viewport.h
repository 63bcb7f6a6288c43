#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The conversation list's place memory: a snapshot of where the agent was per list key (filters,
// search, session), restored when that list comes back or when rows change above what the agent
// sees. Pure state: the binding (kavelin_mature_list_viewport_binding.h) measures the list once
// per frame and applies what `evaluate` answers. Held in memory only, for one screen controller.

namespace kavelin::mature_workspace {

struct KavelinMatureVisibleRow {
    QString conversationId;
    double top = 0;    // in scroll-content coordinates
    double extent = 0; // the row's height
};

struct KavelinMatureListViewportFrame {
    QString listKey;
    QStringList orderedIds; // every visible row, laid out or not
    QList<KavelinMatureVisibleRow> rows; // the laid-out rows, in list order
    double pixels = 0;
    double maxScrollExtent = 0;
    double viewportDimension = 0;
    int generation = 0;
    qint64 capturedAtMicros = 0; // monotonic
    bool hasLayout = false;
    bool committed = false;
};

struct KavelinMatureListViewportSnapshot {
    QString listKey;
    std::optional<QString> selectedId;
    std::optional<QString> anchorId;
    double anchorOffset = 0;
    double pixels = 0;
    QString orderedDigest;
    QStringList orderedIds;
    QHash<QString, double> extents;
};

enum class KavelinMatureListRestoreStatus { idle, pending, apply, confirmed, failed };
enum class KavelinMatureListRestoreFailureCode {
    none,
    listIdentityPending,
    staleListIdentity,
    controllerNotAttached,
    datasetUnstable,
    anchorPending,
    extentInsufficient,
    newerUserScroll,
    timeout,
    verificationFailed,
    disposed,
};
enum class KavelinMatureListRestoreSource {
    visibleAnchor,
    selectedConversation,
    nearestSuccessor,
    nearestPredecessor,
    unchangedDigestOffset,
};

QString kavelinMatureListRestoreStatusName(KavelinMatureListRestoreStatus status);
QString kavelinMatureListRestoreFailureText(KavelinMatureListRestoreFailureCode code);

struct KavelinMatureListRestoreResult {
    KavelinMatureListRestoreStatus status = KavelinMatureListRestoreStatus::idle;
    KavelinMatureListRestoreFailureCode failure = KavelinMatureListRestoreFailureCode::none;
    std::optional<double> targetOffset;
    std::optional<KavelinMatureListRestoreSource> source;
    std::optional<QString> anchorId;
    std::optional<QString> selectedId;
    bool estimated = false;

    // "restored=<bool>|status=<name>|failure=<text>", what the list reports to assistive tools.
    QString semanticsValue() const;
};

struct KavelinMatureListRestorePlan {
    KavelinMatureListRestoreResult result;
    std::optional<double> anchorOffset;
};

QString kavelinMatureOrderedConversationDigest(const QStringList &ids);
std::optional<KavelinMatureVisibleRow> firstKavelinMatureVisibleRow(const KavelinMatureListViewportFrame &frame);
void rememberKavelinMatureVisibleExtents(QHash<QString, double> &extents, const QList<KavelinMatureVisibleRow> &rows);
KavelinMatureListRestorePlan planKavelinMatureListRestore(const KavelinMatureListViewportFrame &frame,
                                                          const QHash<QString, double> &extents,
                                                          const KavelinMatureListViewportSnapshot &snapshot);

class KavelinMatureListViewportCoordinator final {
public:
    static constexpr int kStableFrames = 3;
    static constexpr qint64 kRestoreWindowMicros = 8'000'000;
    static constexpr double kTolerance = 2;
    static constexpr double kDefaultRowHeight = 72;
    static constexpr double kSmallestExtent = 1;

    void capture(const KavelinMatureListViewportFrame &frame, const std::optional<QString> &selectedId);
    void rememberSnapshot(const KavelinMatureListViewportSnapshot &snapshot);
    // The list is rebuilt or goes away: remember where it is and restore that on its next frames.
    void detach(const std::optional<KavelinMatureListViewportFrame> &frame, const std::optional<QString> &selectedId);
    KavelinMatureListRestoreResult evaluate(const KavelinMatureListViewportFrame &frame,
                                            const std::optional<QString> &selectedId);
    void noteTrustedUserScroll();
    void dispose();

    int generation() const { return _generation; }
    const KavelinMatureListRestoreResult &lastResult() const { return _lastResult; }
    bool hasPendingRestore() const { return _pendingSnapshot.has_value(); }
    bool isDisposed() const { return _disposed; }
    std::optional<KavelinMatureListViewportSnapshot> snapshotFor(const QString &listKey) const;

private:
    KavelinMatureListRestoreResult evaluateCommitted(const KavelinMatureListViewportFrame &frame,
                                                     const std::optional<QString> &selectedId);
    // True when the list should jump to its top (a list key never seen, after another one).
    bool synchronizeDataset(const KavelinMatureListViewportFrame &frame);
    void scheduleRestore(std::optional<KavelinMatureListViewportSnapshot> snapshot, qint64 since);
    // The digest of a frame's ids, worked out once per content: a frame of the same (shared)
    // list as the last one, or of a list with the same ids in the same order, reuses it. The copy
    // kept holds that list's storage, so an equal pointer is the same content.
    QString digestOf(const QStringList &ids);
    void dropPending();
    KavelinMatureListRestoreResult verifyApplied(const KavelinMatureListViewportFrame &frame,
                                                 const KavelinMatureListRestorePlan &plan,
                                                 const std::optional<QString> &selectedId);

    QHash<QString, KavelinMatureListViewportSnapshot> _snapshots;
    QHash<QString, double> _extents;
    std::optional<KavelinMatureListViewportSnapshot> _pendingSnapshot;
    std::optional<KavelinMatureListRestorePlan> _pendingPlan;
    std::optional<QString> _datasetKey;
    std::optional<QString> _datasetDigest;
    int _stableFrames = 0;
    std::optional<qint64> _pendingSince;
    int _generation = 0;
    int _generationAtScheduling = 0;
    std::optional<QString> _uncommittedKey;
    std::optional<qint64> _uncommittedSince;
    std::optional<QString> _timedOutKey;
    bool _disposed = false;
    KavelinMatureListRestoreResult _lastResult;
    QStringList _digestIds;
    QString _digest = kavelinMatureOrderedConversationDigest({});
};

} // namespace kavelin::mature_workspace
