#pragma once

#include "message/chat/widgets/bubbles/chat_bubble.h"

#include <QCache>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

class ChatBubbleMediaPixmaps;
class ChatMessageListModel;

// Paints whole bubble rows of a ChatMessageListModel (body, pill, ticks, footer, failure box;
// media through the media painter) and hit-tests presses on them: no widget per row. Heights are
// cached per row key, message object and width; full layouts of the rows last drawn are kept in
// a bounded cache, so a long conversation costs what its visible rows cost.
class ChatBubbleDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using InputsFor = std::function<ChatBubbleInputs(const Message &)>;

    explicit ChatBubbleDelegate(QObject *parent = nullptr);

    // The row inputs of a message (callbacks, conversation kind…); by default a support row with
    // actions enabled.
    void setInputsFor(InputsFor inputsFor);
    // Draws media blocks; by default a card with the medium's name.
    void setMediaPainter(BubbleBodyLayout::MediaPainter painter);
    // Left and right inner spacing of every row.
    void setHorizontalInset(double inset);
    double horizontalInset() const { return _inset; }

    // The layout of a row at a row width (built or taken from the cache); none for other rows.
    std::shared_ptr<const ChatBubbleLayout> layoutFor(const QModelIndex &index, const QWidget *view, double width) const;
    ChatBubbleInputs inputsFor(const Message &message) const;
    // Forgets every cached height and layout (theme, privacy mode or row inputs changed).
    void invalidate();
    void invalidateKey(const QString &key);
    int cachedLayoutCount() const { return _layouts.count(); }
    int cachedHeightCount() const { return int(_heights.size()); }
    int cachedImageCount() const { return _images.count(); }
    // What the painted rows hold, in KiB (at most `imageCacheKiB`).
    int cachedImageKiB() const { return _images.totalCost(); }
    static constexpr int imageCacheKiB = 32 * 1024;
    ChatBubbleMediaPixmaps *pixmaps() const { return _pixmaps; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // What lies under a point of the view at a row.
    ChatBubbleHit hitAt(const QModelIndex &index, const QStyleOptionViewItem &option, const QPoint &viewPoint) const;

    // The context of a view: look, text size, privacy mode (also what invalidates the caches).
    static BubbleBodyContext contextFor(const QWidget *view);

signals:
    // A secondary click on a bubble (the view opens the menu).
    void contextMenuRequested(const QModelIndex &index, QPoint globalPosition);
    // A primary click on a medium of a bubble.
    void mediaActivated(const QModelIndex &index, const BubbleMediaPlanItem &media);
    // A picture of this message arrived (or failed): its row is drawn again.
    void mediaChanged(const QString &messageId);

private:
    struct HeightEntry {
        std::shared_ptr<const void> identity;
        double width = 0;
        quint64 stamp = 0;
        int height = 0;
    };
    struct LayoutEntry {
        std::shared_ptr<const void> identity;
        double width = 0;
        quint64 stamp = 0;
        std::shared_ptr<const ChatBubbleLayout> layout;
    };
    // A row painted once into a picture, so that scrolling draws pictures instead of paths,
    // gradients and text again; valid for the layout it was painted from, its size and pixel
    // ratio. Dropped with the layout's caches and when a picture of its message arrives.
    struct PaintedRow {
        std::shared_ptr<const ChatBubbleLayout> layout;
        QString messageId;
        QSize size;
        qreal dpr = 1;
        QPixmap pixmap;
    };
    static quint64 stampOf(const BubbleBodyContext &context);
    void dropPaintedRowsOf(const QString &messageId);
    double rowWidthOf(const QStyleOptionViewItem &option) const;

    InputsFor _inputsFor;
    BubbleBodyLayout::MediaPainter _mediaPainter;
    double _inset = 0;
    mutable QHash<QString, HeightEntry> _heights;
    mutable QCache<QString, LayoutEntry> _layouts;
    mutable QCache<QString, PaintedRow> _images{imageCacheKiB};
    QString _pressedKey;
    ChatBubbleMediaPixmaps *_pixmaps;
};

// The picture (cover-cropped, rounded), the loading placeholder and the privacy shield.
void paintBubbleMediaPicture(QPainter &painter, const QRectF &rect, const QImage &image);
void paintBubbleMediaPlaceholder(QPainter &painter, const QRectF &rect, QColor onColor);
void paintBubbleMediaShield(QPainter &painter, const QRectF &rect, QColor onColor);
// The default media painter: a rounded card with the medium's icon, title and kind.
void paintBubbleMediaCard(QPainter &painter, const BubbleBodyBlock &block, const QRectF &rect, QColor onColor,
                          bool masked);
