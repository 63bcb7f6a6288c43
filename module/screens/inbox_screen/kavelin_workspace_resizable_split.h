#pragma once

#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

namespace kavelin::mature_workspace {

// The range the conversation list's width may take for an available width.
struct KavelinWorkspaceListWidthBounds {
    double minimum = 0;
    double maximum = 0;

    static KavelinWorkspaceListWidthBounds forWidth(double availableWidth);
    double clamp(double width) const;
};

// Where the list width chosen by a user in a workspace is kept.
class KavelinWorkspaceListWidthStore {
public:
    virtual ~KavelinWorkspaceListWidthStore() = default;
    virtual Task<std::optional<double>> read(QString storageKey) = 0;
    virtual Task<void> write(QString storageKey, double width) = 0;
};

// The width in the preferences store, under "kavelin.workspace.list_width.v1." and the storage
// key percent-encoded; only finite widths above 0 are written or taken.
class KavelinPreferencesListWidthStore final : public KavelinWorkspaceListWidthStore {
public:
    // None: the preferences plug-in of the running program.
    explicit KavelinPreferencesListWidthStore(std::shared_ptr<PreferencesStore> store = nullptr);
    Task<std::optional<double>> read(QString storageKey) override;
    Task<void> write(QString storageKey, double width) override;
    static QString keyOf(const QString &storageKey);

private:
    std::shared_ptr<PreferencesStore> preferences() const;
    std::shared_ptr<PreferencesStore> _store;
};

// The thin handle between the list and the conversation: dragged, or moved 24 px by the arrow
// keys while focused (mirrored right to left); every key step is saved at once, a drag at its end.
class KavelinWorkspaceListResizeHandle final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 12;
    static constexpr int kStep = 24;

    KavelinWorkspaceListResizeHandle(std::function<void(double delta)> onChange, std::function<void()> onEnd,
                                     QWidget *parent = nullptr);
    // The width it reports and the bounds its steps stay in.
    void setRange(double width, double minimum, double maximum);
    bool isHighlighted() const { return _hovered || hasFocus(); }
    void step(double delta);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    double directionSign() const { return layoutDirection() == Qt::RightToLeft ? -1 : 1; }
    void describe();

    std::function<void(double)> _onChange;
    std::function<void()> _onEnd;
    std::optional<double> _dragX;
    double _width = 0;
    double _minimum = 0;
    double _maximum = 0;
    bool _hovered = false;
};

// The two panes of the wide inbox: the list at its width (the user's, restored per storage key,
// else 500 px, 524 with large text, always within the bounds), the handle, the conversation in
// the rest. A pane hidden by its page leaves the whole width to the other one.
class KavelinWorkspaceResizableSplit final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultWidth = 500;
    static constexpr double kLargeTextWidth = 524;

    KavelinWorkspaceResizableSplit(QWidget *listPane, QWidget *chatPane,
                                   std::shared_ptr<KavelinWorkspaceListWidthStore> store, QWidget *parent = nullptr);
    // Another user or workspace: back to the default width until its own is read.
    void setStorageKey(const QString &storageKey);
    QString storageKey() const { return _storageKey; }

    double shownWidth() const { return _shownWidth; }
    std::optional<double> preferredWidth() const { return _preferredWidth; }
    KavelinWorkspaceListResizeHandle *handle() const { return _handle; }
    // Lays the panes out again (after one was shown or hidden).
    void relayout();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void change(double delta);
    void save();
    void restore();
    static Task<void> runRestore(QPointer<KavelinWorkspaceResizableSplit> self, quint64 generation,
                                 std::shared_ptr<KavelinWorkspaceListWidthStore> store, QString key);
    static Task<void> persist(std::shared_ptr<KavelinWorkspaceListWidthStore> store, QString key, double width);

    QPointer<QWidget> _listPane;
    QPointer<QWidget> _chatPane;
    KavelinWorkspaceListResizeHandle *_handle = nullptr;
    std::shared_ptr<KavelinWorkspaceListWidthStore> _store;
    QString _storageKey;
    std::optional<double> _preferredWidth;
    double _shownWidth = kDefaultWidth;
    quint64 _restoreGeneration = 0;
    bool _userAdjusted = false;
};

} // namespace kavelin::mature_workspace
