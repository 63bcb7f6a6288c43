#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

enum class KavelinHeaderIcon;

// One icon segment of a segmented control or toggle group: selected segments are filled with a
// tint and draw their icon in the accent colour.
class KavelinHeaderSegment final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinHeaderSegment(const QString &id, const QString &tooltip, KavelinHeaderIcon icon, bool selected,
                         QWidget *parent = nullptr);
    bool isSelected() const { return _selected; }
    QSize sizeHint() const override { return {32, 30}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KavelinHeaderIcon _icon;
    bool _selected;
};

// The label filter: a chip with the label's name and a red close mark (active, a clear
// operation and a name), the icon button with a red clear badge (active and a clear operation
// but no name), or the icon button alone.
class HeaderLabelFilterButton final : public QWidget {
    Q_OBJECT
public:
    enum class Form { chip, badge, button };
    static constexpr int kChipMaxWidth = 170;

    HeaderLabelFilterButton(bool active, std::function<void()> onPressed, std::function<void()> onClear,
                            std::optional<QString> activeLabelName, QWidget *parent = nullptr);
    Form form() const { return _form; }

private:
    Form _form;
};

// The five assignment segments; a key outside them shows "all".
class HeaderAssignees final : public QWidget {
    Q_OBJECT
public:
    HeaderAssignees(const QString &assignment, std::function<void(const QString &)> onChanged, QWidget *parent = nullptr);
    static QString shownKey(const QString &assignment);
};

// "open", "closed", "blacklist": pressing the current one does nothing.
class HeaderStatusToggle final : public QWidget {
    Q_OBJECT
public:
    HeaderStatusToggle(const QString &status, std::function<void(const QString &)> onChanged, QWidget *parent = nullptr);
};

// Newest first or oldest first: each press reports its own order, also when already selected.
class HeaderSortToggle final : public QWidget {
    Q_OBJECT
public:
    HeaderSortToggle(bool oldestFirst, std::function<void(bool)> onChanged, QWidget *parent = nullptr);
};

// The conversation filter controls: label filter (only with its operation), assignment,
// status, reset and sort. Stateless: every change goes through the operations given.
class KavelinChatHeaderControls final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool labelFilterActive = false;
        std::optional<QString> activeLabelName;
        std::function<void()> onLabelFilter; // absent: no label control
        std::function<void()> onClearLabelFilter;
        QString assignment = QStringLiteral("all");
        std::function<void(const QString &)> onAssignment;
        QString status = QStringLiteral("open");
        std::function<void(const QString &)> onStatus;
        bool sortOldestFirst = false;
        std::function<void(bool)> onSort;
        std::function<void()> onReset;
    };

    explicit KavelinChatHeaderControls(Options options, QWidget *parent = nullptr);
};

} // namespace kavelin::message
