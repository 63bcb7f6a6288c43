#pragma once

#include "composer/chat_emoji_catalog.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

namespace kavelin::message {

// The emoji fonts tried in order (a colour face first); the families this machine lacks are skipped.
QFont chatEmojiFont(int pixelSize);

// The listed entries of the picker's grid: the entry itself for its id and tooltip, `display` of it
// for what is painted and inserted.
class ChatEmojiGridModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { displayedRole = Qt::UserRole + 1, hasSkinToneRole };
    using Display = std::function<ChatEmojiEntry(const ChatEmojiEntry &)>;

    explicit ChatEmojiGridModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    void setItems(QList<ChatEmojiEntry> items, Display display);
    const ChatEmojiEntry &entryAt(int row) const { return _items[row]; }
    ChatEmojiEntry displayedAt(int row) const { return _display ? _display(_items[row]) : _items[row]; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_items.size()); }
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<ChatEmojiEntry> _items;
    Display _display;
};

// One cell: the displayed emoji at 26 px centred, rounded hover and press, and a small marker in
// the bottom-right corner when the emoji takes a skin tone.
class ChatEmojiGridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The grid of the picker ("chat_emoji_grid"): rows 40 px high, floor(width / 42) columns between
// 4 and 18, "Aucun emoji pour le moment" when empty. A click picks the displayed emoji; a right click
// or a long press on an emoji that takes a tone asks for its tone row.
class ChatEmojiGrid final : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;
    static constexpr int kPadding = 6;
    static int columnsFor(int width);

    explicit ChatEmojiGrid(QWidget *parent = nullptr);
    ChatEmojiGridModel *gridModel() const { return _model; }
    void setItems(QList<ChatEmojiEntry> items, ChatEmojiGridModel::Display display);
    int columns() const { return _columns; }
    // The cell of `row`, in the viewport's coordinates.
    QRect cellRect(int row) const { return visualRect(_model->index(row, 0)); }

signals:
    void selected(const ChatEmojiEntry &displayed);
    void longPressed(const ChatEmojiEntry &entry);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void relayout();
    void askTone(const QModelIndex &index);

    ChatEmojiGridModel *_model = nullptr;
    int _columns = 4;
    QPersistentModelIndex _pressed;
    bool _longPressFired = false;
    class QTimer *_longPress = nullptr;
};

} // namespace kavelin::message
