#pragma once

#include "message_actions/kavelin_message_forward.h"

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QAbstractButton;

namespace kavelin::message_actions {

// The forward picker's content: a search over the targets and at most 5 chosen conversations.
// Chosen targets that the search hides stay chosen and are sent.
class KavelinForwardPicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTargets = 5;

    KavelinForwardPicker(QList<KavelinForwardTarget> targets, bool masked, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {440, 520}; }

    // Trimmed and lower-cased; empty matches every target, else the title or the subtitle holds it.
    static bool matches(const KavelinForwardTarget &target, const QString &search);
    // The first character of the trimmed title in upper case, "?" for a blank one.
    static QString avatarText(const QString &title);

    void setSearch(const QString &text);
    // Unselects a chosen target, or selects another while fewer than 5 are chosen.
    void toggle(const QString &conversationId);
    // The chosen targets in the order of the given list.
    QList<KavelinForwardTarget> chosen() const;
    QStringList shownIds() const;
    QString countText() const;
    QAbstractButton *confirmButton() const { return _confirm; }

signals:
    void answered(QStringList conversationIds); // empty: cancelled

private:
    void rebuildRows();
    void refreshCount();

    QList<KavelinForwardTarget> _targets;
    bool _masked = false;
    QSet<QString> _selected;
    QLineEdit *_search = nullptr;
    QLabel *_count = nullptr;
    QVBoxLayout *_rows = nullptr;
    QAbstractButton *_confirm = nullptr;
};

// The saved-messages dialog's content: "Messages épinglés" or "Messages importants".
class KavelinSavedMessagesContent final : public QWidget {
    Q_OBJECT
public:
    KavelinSavedMessagesContent(const QList<KavelinWorkspaceMessage> &messages, bool pinned, bool masked,
                                QWidget *parent = nullptr);
    static QString titleText(bool pinned) {
        return pinned ? QStringLiteral("Messages épinglés") : QStringLiteral("Messages importants");
    }
    static QString emptyText(bool pinned) {
        return pinned ? QStringLiteral("Aucun message épinglé dans cette conversation.")
                      : QStringLiteral("Aucun message important dans cette conversation.");
    }

signals:
    void closed();
};

// The strip above the composer while messages are selected; nothing at a count of 0.
class KavelinMessageSelectionBar final : public QWidget {
    Q_OBJECT
public:
    KavelinMessageSelectionBar(std::function<void()> cancel, std::function<void()> forward, QWidget *parent = nullptr);
    void setCount(int count);
    int count() const { return _count; }
    static QString countText(int count) { return QString::number(count) + QStringLiteral(" sélectionné(s)"); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _count = 0;
    QLabel *_label = nullptr;
};

// Yields the chosen targets, none when the dialog is closed without choosing.
Task<QList<KavelinForwardTarget>> showKavelinForwardPicker(QWidget *context, QList<KavelinForwardTarget> targets,
                                                           bool masked);
Task<void> showKavelinSavedMessages(QWidget *context, QList<KavelinWorkspaceMessage> messages, bool pinned, bool masked);

} // namespace kavelin::message_actions
