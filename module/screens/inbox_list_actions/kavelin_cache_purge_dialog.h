#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "inbox_cache_records/kavelin_cache_purge_request.h"
#include "shell_kit/kavelin_shell_icons.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <optional>

class QGridLayout;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::message {

using namespace kavelin::widgets;

// The label of an age: "30 min", "1 h", "24 h", "3 j", "2 sem", "3 mois".
QString formatRetention(qint64 micros);

// The dialog's title row: the cleaning icon, "Vider le cache Kavelin" and its line.
class CachePurgeDialogHeader final : public QWidget {
    Q_OBJECT
public:
    explicit CachePurgeDialogHeader(QWidget *parent = nullptr);
};

// An icon, a title and a one-line explanation above a grid of tiles.
class CachePurgeSectionHeader final : public QWidget {
    Q_OBJECT
public:
    CachePurgeSectionHeader(shell::KavelinShellIcon icon, const QString &title, const QString &line,
                            QWidget *parent = nullptr);
};

// One offered age: a radio mark, filled when selected, and the age in bold when selected.
class CachePurgeRetentionTile final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CachePurgeRetentionTile(qint64 ageMicros, QWidget *parent = nullptr);
    qint64 ageMicros() const { return _age; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 _age;
};

// One cache: its icon and label, a check mark in its corner and a highlighted frame when on,
// an empty circle when off. A tap toggles it.
class CachePurgeSelectionTile final : public QAbstractButton {
    Q_OBJECT
public:
    CachePurgeSelectionTile(shell::KavelinShellIcon icon, const QString &label, bool on, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    shell::KavelinShellIcon _icon;
};

// The dialog's content and its choices, kept while it is open: the age (30 minutes at first)
// and the three caches (conversations and messages on, meta and search off). "Vider" is
// disabled while no cache is on. The grids hold 3 columns from an inner width of 390, else 2.
class CachePurgeDialogContent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideInnerWidth = 390;
    static constexpr int maxWidth = 460;

    explicit CachePurgeDialogContent(QWidget *parent = nullptr);

    CachePurgeRequest request() const;
    // The ages offered, in order.
    static QList<qint64> ageChoicesMicros();

    void chooseAge(int index);
    int columns() const { return _columns; }
    QList<CachePurgeRetentionTile *> ageTiles() const { return _ages; }
    QAbstractButton *conversationsToggle() const { return _conversations; }
    QAbstractButton *messagesToggle() const { return _messages; }
    QAbstractButton *metaToggle() const { return _meta; }
    QzGlassButton *cancelButton() const { return _cancel; }
    QzGlassButton *confirmButton() const { return _confirm; }

signals:
    void confirmed(const CachePurgeRequest &request);
    void cancelled();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void placeTiles(int columns);

    QList<CachePurgeRetentionTile *> _ages;
    QList<CachePurgeSelectionTile *> _caches;
    QGridLayout *_ageGrid = nullptr;
    QGridLayout *_cacheGrid = nullptr;
    int _age = 0;
    int _columns = 0;
    CachePurgeSelectionTile *_conversations = nullptr;
    CachePurgeSelectionTile *_messages = nullptr;
    CachePurgeSelectionTile *_meta = nullptr;
    QzGlassButton *_cancel = nullptr;
    QzGlassButton *_confirm = nullptr;
};

// Shows the dialog over `context`'s window: the request on "Vider", nothing when cancelled or
// dismissed (a tap outside it included).
Task<std::optional<CachePurgeRequest>> showKavelinCachePurgeDialog(QWidget *context);

} // namespace kavelin::message
