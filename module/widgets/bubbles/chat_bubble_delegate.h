#pragma once

#include "bubbles/bubble_gallery.h"
#include "bubbles/bubble_media_support.h"
#include "bubbles/chat_bubble.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainterPath;

namespace kavelin::message {

class ChatBubbleMediaPixmaps;
class ChatBubbleVoiceRows;
class ChatBubbleVideoRows;
class ChatMessageListModel;

// Paints whole bubble rows of a ChatMessageListModel (body, pill, ticks, footer, failure box;
// media through the media painter) and hit-tests presses on them: no widget per row. A row not
// laid out yet answers an estimated height (from its kind and text length, no text layout); the
// view has the rows near its viewport measured exactly. Exact heights are cached per row key,
// message object and width; full layouts of the rows last drawn are kept in a bounded cache, so a
// long conversation costs what its visible rows cost.
class ChatBubbleDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using InputsFor = std::function<ChatBubbleInputs(const Message &)>;

    explicit ChatBubbleDelegate(QObject *parent = nullptr);

    // The row inputs of a message (callbacks, conversation kind…); by default a support row with
    // actions enabled.
    void setInputsFor(InputsFor inputsFor);
    // The message actions a row offers (its menu, its selection box), asked over the row inputs
    // whenever a row is laid out or its menu opens; none: the row inputs' own.
    using ActionsFor = std::function<std::optional<MessageActionCallbacks>(const Message &)>;
    void setActionsFor(ActionsFor actionsFor);
    // A row's quote card and highlight, asked over the row inputs whenever a row is laid out;
    // none: neither. Changes of what it answers take an invalidate().
    struct Decorations {
        std::optional<ChatBubbleQuote> quote;
        bool highlighted = false;
    };
    using DecorationsFor = std::function<Decorations(const Message &)>;
    void setDecorationsFor(DecorationsFor decorationsFor);
    // Draws media blocks; by default a card with the medium's name.
    void setMediaPainter(BubbleBodyLayout::MediaPainter painter);
    // Left and right inner spacing of every row.
    void setHorizontalInset(double inset);
    double horizontalInset() const { return _inset; }

    // The layout of a row at a row width (built or taken from the cache); none for other rows.
    std::shared_ptr<const ChatBubbleLayout> layoutFor(const QModelIndex &index, const QWidget *view, double width) const;
    // The same at the view's row width (the row is drawn `horizontalInset()` in from its left).
    std::shared_ptr<const ChatBubbleLayout> layoutFor(const QModelIndex &index, const QWidget *view) const;
    ChatBubbleInputs inputsFor(const Message &message) const;
    // Forgets every cached height and layout (theme, privacy mode or row inputs changed).
    void invalidate();
    void invalidateKey(const QString &key);
    // The list's rows are about to be replaced or reordered: the heights kept by row no longer apply.
    void forgetRowHeights() const;
    // Rows are about to come or go at `first`: the heights kept by row move with their rows.
    void rowsComing(int first, int count) const;
    void rowsGoing(int first, int count) const;

    // Whether a message row's height at the view's width is exact (laid out), not estimated.
    // Other rows (spacer, header) are always exact.
    bool hasExactHeight(const QModelIndex &index, const QWidget *view) const;
    // Lays a message row out at the view's width when its height is not exact yet; true when it was.
    bool measureExactly(const QModelIndex &index, const QWidget *view) const;
    // The height a message row is given until it is laid out.
    int estimatedHeight(const Message &message, const QWidget *view, double width) const;
    // Row layouts built since the delegate was made (each one shapes the row's text).
    int layoutsBuilt() const { return _layoutsBuilt; }
    // While held, the view's look and text size are read once instead of once per row (a layout
    // pass over every row); the view holds it around such passes only.
    void holdContext(const QWidget *view);
    void releaseContext();
    int cachedLayoutCount() const { return _layouts.count(); }
    int cachedHeightCount() const { return int(_heights.size()); }
    int cachedImageCount() const { return _images.count(); }
    // What the painted rows hold, in KiB: at most `imageCacheScreens` screens of the list they
    // are drawn in, within `imageCacheMinKiB` and `imageCacheKiB`.
    int cachedImageKiB() const { return _images.totalCost(); }
    static constexpr int imageCacheKiB = 32 * 1024;
    static constexpr int imageCacheMinKiB = 4 * 1024;
    static constexpr int imageCacheScreens = 3;
    ChatBubbleMediaPixmaps *pixmaps() const { return _pixmaps; }
    ChatBubbleVoiceRows *voiceRows() const { return _voiceRows; }
    // The inline players of the list's videos.
    ChatBubbleVideoRows *videoRows() const { return _videoRows; }
    // The recovery bars of failed voice notes (their lookups, the retry scope of the host).
    VoiceDraftBubbleFrame *voiceFrame() const { return _voiceFrame; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The painted parts of a row whose state follows its media (the gallery and its tiles, the
    // video's full-window button), in row coordinates as the layout's own nodes, each with what a
    // press on it does; none while the privacy mode masks.
    struct MediaNode {
        ChatBubbleAccessibleNode node;
        std::function<void()> press;
    };
    QList<MediaNode> mediaNodesFor(const QModelIndex &index, QWidget *view) const;
    // The states of a gallery's shown tiles (at most four) and what the gallery shows of them.
    QList<BubbleMediaRuntimeState> galleryStates(const Message &message, const BubbleMediaPlanItem &gallery) const;
    BubbleGalleryStatus galleryStatus(const Message &message, const BubbleMediaPlanItem &gallery) const;

    // What lies under a point of the view at a row.
    ChatBubbleHit hitAt(const QModelIndex &index, const QStyleOptionViewItem &option, const QPoint &viewPoint) const;

    // The context of a view: look, text size, privacy mode (also what invalidates the caches).
    static BubbleBodyContext contextFor(const QWidget *view);

signals:
    // A secondary click on a bubble (the view opens the menu).
    void contextMenuRequested(const QModelIndex &index, QPoint globalPosition);
    // A primary click on a tappable quote card.
    void quoteActivated(const QModelIndex &index);
    // A primary click on a medium of a bubble.
    void mediaActivated(const QModelIndex &index, const BubbleMediaPlanItem &media);
    // A picture of this message arrived (or failed): its row is drawn again.
    void mediaChanged(const QString &messageId);
    // A map tile of the location cards arrived (or failed): the rows in view paint again.
    void mapTilesChanged();
    // A row that had only an estimated height was laid out in full (painted or hit-tested before
    // the view measured it): its place in the list is out of date.
    void estimateReplaced();

private:
    // Entries hold the message they were made from: a list refreshed with new objects of the
    // same content (every reload does that) keeps its measures and pictures.
    struct HeightEntry {
        Message message{MessageFields{}};
        double width = 0;
        quint64 stamp = 0;
        int height = 0;
    };
    struct LayoutEntry {
        Message message{MessageFields{}};
        double width = 0;
        quint64 stamp = 0;
        std::shared_ptr<const ChatBubbleLayout> layout;
    };
    // The same object, or one of the same content (then adopted, so the next look is cheap).
    static bool sameMessage(Message &held, const Message &current);
    // A row painted once into a picture, so that scrolling draws pictures instead of paths,
    // gradients and text again; valid for the layout it was painted from, its size and pixel
    // ratio. Dropped with the layout's caches and when a picture of its message arrives.
    struct PaintedRow {
        std::shared_ptr<const ChatBubbleLayout> layout;
        QString messageId;
        QSize size;
        qreal dpr = 1;
        // Only the painted part of the row, drawn at `offset` from the row's corner; none when
        // nothing was painted.
        QPixmap pixmap;
        QPointF offset;
    };
    // A canvas of `device` pixels for a row picture: a view into the scratch buffer, or its own
    // for a row too large to keep one that big.
    QImage canvasFor(QSize device) const;
    // Sets the picture cache's bound from the size of the list the rows are drawn in.
    void fitImageBudget(const QWidget *view, qreal dpr) const;
    static quint64 stampOf(const BubbleBodyContext &context);
    void dropPaintedRowsOf(const QString &messageId);
    void dropRowsOf(const QString &messageId);
    double rowWidthOf(const QStyleOptionViewItem &option) const;
    double rowWidthOf(const QWidget *view) const;
    // `replacedEstimate`: set when the row had no exact height before this layout.
    std::shared_ptr<const ChatBubbleLayout> layoutFor(const QModelIndex &index, const QWidget *view, double width,
                                                      bool *replacedEstimate) const;
    // The context of a view and its stamp (the held one during a layout pass).
    std::pair<BubbleBodyContext, quint64> contextAndStampFor(const QWidget *view) const;
    quint64 stampFor(const QWidget *view) const;
    const HeightEntry *exactEntry(const QString &key, const Message &message, double width, quint64 stamp) const;
    int estimatedHeight(const Message &message, const QWidget *view, quint64 stamp, double width) const;

    InputsFor _inputsFor;
    ActionsFor _actionsFor;
    DecorationsFor _decorationsFor;
    BubbleBodyLayout::MediaPainter _mediaPainter;
    double _inset = 0;
    mutable QHash<QString, HeightEntry> _heights;
    // The height each row had when last asked, while the rows stay where they are: a layout asks
    // every row of the list, and each keyed entry would cost a lookup in scattered memory. An
    // entry holds its message and key, so that neither can be freed and another take its place.
    struct RowHeight {
        std::optional<Message> message;
        QString key;
        double width = 0;
        quint64 stamp = 0;
        int height = 0;
    };
    mutable std::vector<RowHeight> _rowHeights;
    void keepRowHeight(int row, int rows, const Message &message, const QString &key, double width, quint64 stamp,
                       int height) const;
    mutable QCache<QString, LayoutEntry> _layouts;
    mutable QCache<QString, PaintedRow> _images{imageCacheKiB};
    // Where new row pictures are painted before their painted part is kept.
    mutable QImage _scratch;
    QString _pressedKey;
    ChatBubbleMediaPixmaps *_pixmaps;
    ChatBubbleVoiceRows *_voiceRows;
    ChatBubbleVideoRows *_videoRows;
    VoiceDraftBubbleFrame *_voiceFrame;
    mutable int _layoutsBuilt = 0;
    struct HeldContext {
        const QWidget *view = nullptr;
        BubbleBodyContext context;
        quint64 stamp = 0;
    };
    std::optional<HeldContext> _held;
    // What estimates read of the look: one body line and the mean advance of its font.
    mutable quint64 _estimateStamp = 0;
    mutable double _estimateLine = 0;
    mutable double _estimateAdvance = 0;
    // The probe numbers of the painted galleries and their tiles, by message id and tile.
    mutable QHash<QString, BubbleMediaRuntimeProbe> _probes;
    QString probeIdentifier(const QString &key, const QString &kind, BubbleMediaRuntimeState state) const;
};

// The picture (cover-cropped, rounded) and the loading placeholder.
void paintBubbleMediaPicture(QPainter &painter, const QRectF &rect, const QImage &image);
void paintBubbleMediaPlaceholder(QPainter &painter, const QRectF &rect, QColor onColor);
// A video's poster (or its dark gradient without one), the play button and the open-in-full mark.
void paintBubbleVideoPoster(QPainter &painter, const QRectF &rect, const QImage &poster);
// A video preview's scrim over `clip` and its round play button in the centre of `rect`.
void paintBubbleVideoPlayMark(QPainter &painter, const QPainterPath &clip, const QRectF &rect);
// The "+N" of a gallery's last tile: the images beyond the mosaic.
void paintBubbleGalleryOverflow(QPainter &painter, const QRectF &tile, int overflow);
// The notice card of a gallery none of whose images can be drawn, with its "Charger" button.
void paintBubbleGalleryUnavailable(QPainter &painter, const QRectF &rect, QColor onColor);
// The tile of a gallery block (laid out in `rect`) under `point`, as one image; none in a gap.
std::optional<BubbleMediaPlanItem> bubbleGalleryTileAt(const BubbleMediaPlanItem &gallery, const QRectF &rect,
                                                       const QPointF &point);
// The default media painter: a rounded card with the medium's icon, title and kind.
void paintBubbleMediaCard(QPainter &painter, const BubbleBodyBlock &block, const QRectF &rect, QColor onColor,
                          bool masked);

} // namespace kavelin::message
