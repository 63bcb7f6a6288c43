#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

class QListView;
class QStandardItemModel;

namespace kavelin::relance {

// A row of a glass drop-down, and the closed field's content: a leading mark, one line of text
// cut with an ellipsis, and on the chosen row a tint and a check mark.
struct QueueDelayGlassDropdownEntry {
    using Mark = std::function<void(QPainter &, const QRectF &box)>;
    QVariant value;
    QString text;
    QString key; // names the row, e.g. "queue_delay_source_webvisitor"
    Mark mark;
    QSize markSize;
    int markGap = 10; // between the mark and the text
    bool selected = false;
    QColor checkColor; // invalid: the look's primary
    int weight = 500;
    int selectedWeight = 800;
    bool masked = false; // personal data: its words hidden while the privacy mode is on
};

class QueueDelayGlassFrame;
class QueueDelayGlassPopup;

// The form's drop-down: a field drawn like the form's inputs that opens, 8 px below it, a
// frosted popup with one row per entry (at least 240 px, at most the menu width wide; a long
// list scrolls). A tapped row closes the popup and `selected` carries its value (the chosen one
// again included); closing it otherwise chooses nothing.
class QueueDelayGlassDropdown : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kMinimumMenuWidth = 240;
    static constexpr int kOffset = 8;

    QueueDelayGlassDropdown(QString tooltip, int menuWidth, QWidget *parent = nullptr);
    ~QueueDelayGlassDropdown() override;

    void setEntries(QList<QueueDelayGlassDropdownEntry> entries);
    // The entries made only when first asked for (the popup opens): a long list is not built
    // at each redraw of the form.
    using EntrySource = std::function<QList<QueueDelayGlassDropdownEntry>()>;
    void setEntrySource(EntrySource source);
    const QList<QueueDelayGlassDropdownEntry> &entries() const;
    // What the closed field shows.
    void setCurrent(QueueDelayGlassDropdownEntry current);
    const QueueDelayGlassDropdownEntry &current() const { return _current; }
    int menuWidth() const { return _menuWidth; }

    void openPopup();
    // The open popup, or none.
    QueueDelayGlassPopup *popup() const { return _popup.data(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selected(const QVariant &value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    mutable QList<QueueDelayGlassDropdownEntry> _entries;
    mutable EntrySource _source; // pending entries, made on first use
    QueueDelayGlassDropdownEntry _current;
    int _menuWidth;
    QPointer<QueueDelayGlassPopup> _popup;
};

// The frosted popup of a drop-down: a list view of the entries with a painting delegate.
class QueueDelayGlassPopup final : public QWidget {
    Q_OBJECT
public:
    QueueDelayGlassPopup(const QList<QueueDelayGlassDropdownEntry> &entries, int width, int maxHeight, QWidget *parent = nullptr);

    QListView *list() const { return _list; }
    QueueDelayGlassFrame *frame() const { return _frame; }
    int rowCount() const;
    QString rowKey(int row) const;
    bool rowSelected(int row) const;
    // Chooses a row, as a tap does.
    void choose(int row);

signals:
    void chosen(int row);
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QueueDelayGlassFrame *_frame;
    QListView *_list;
    QStandardItemModel *_model;
    QList<QueueDelayGlassDropdownEntry> _entries;
};

// Paints an entry's mark and text (and, when `withCheck`, its check mark) into `box`.
void paintQueueDelayGlassEntry(QPainter &painter, const QueueDelayGlassDropdownEntry &entry, const QRect &box, const QWidget *widget,
                               bool withCheck);

} // namespace kavelin::relance
