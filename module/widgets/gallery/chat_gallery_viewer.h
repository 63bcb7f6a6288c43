#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "chat_kit/viewer_chrome.h"
#include "plugin_api/subscription.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;

namespace kavelin::message {

class ChatGalleryViewerStrip;

// One image of the viewer: the message it belongs to and its medium.
struct ChatGalleryViewerItem {
    Message message{MessageFields{}};
    ChatResolvedMedia media;
};

// What the viewer opens with: every image of the conversation, in its order (a gallery's images
// once each), and the page of the image clicked. The clicked one alone when it is not among them.
struct ChatGalleryLaunch {
    QList<ChatGalleryViewerItem> items;
    int start = 0;
};
ChatGalleryLaunch chatGalleryLaunchFor(const QList<Message> &conversation, const Message &clicked,
                                       const ChatResolvedMedia &clickedMedia);

// The conversation's images full window, an overlay of the window over the chat (blurred and
// tinted behind it): one page per image, paged with the buttons, the arrow keys or a click on a
// side; each page zoomed on its own (+ and -, 0 for the natural size or the fit, the wheel, the
// "Options" menu) between 0.9 times the fit and six times the cover, and shown fitted again
// whenever it is reached. "Fermer" at the top left; at the top right the counter, the zoom level,
// the info toggle and "Options" (zoom, infos, save into the pictures folder, copy), wrapping onto
// more rows in a narrow window, with the card naming the sender and when it was sent under them
// and the details (who sent and received it, the times, the file name and size) on demand. The
// thumbnails when there are several. Its glass parts take the look's viewer palette. Closed by
// "Fermer", Escape, a click beside the image, or the privacy mode coming on. Pictures are fetched
// under the media layer's rules, decoded off the UI thread, at most 4,096 px on a side.
class ChatGalleryViewer final : public QWidget {
    Q_OBJECT
public:
    // Shown in the overlay of `window`'s top-level widget, filling it; none while the privacy
    // mode masks. `onContextMenu`, when given, opens instead of the viewer's own image menu on a
    // right click, at that point of the window (an image bubble's message menu).
    using ContextMenuOpener = std::function<void(QPoint windowPoint)>;
    static ChatGalleryViewer *open(QWidget *window, ChatGalleryLaunch launch, const QString &partnerName = {},
                                   ContextMenuOpener onContextMenu = {});
    ~ChatGalleryViewer() override;

    int currentIndex() const { return _index; }
    int count() const { return int(_items.size()); }
    // The page's scale: 1 is the fit, `naturalScale` the picture's own size.
    double zoom() const;
    double naturalScale() const;
    QString zoomLabel() const; // "100%" at the natural size
    // The scale limits of the page on show, relative to its fit: 0.9, and six times the cover.
    double minZoom() const { return 0.9; }
    double maxZoom() const;
    QString counterText() const;
    // The picture itself is held (not only its copy at the size shown).
    bool isLoaded(int index) const { return _images.contains(index) && !_wholeLoading.contains(index); }
    bool hasFailed(int index) const { return _failed.contains(index); }
    // The page's picture can be drawn as it shows: loaded, and a large one's scaled copy made.
    bool pictureReady(int index) const;
    // The picture's rectangle as drawn.
    QRectF imageRect() const;
    // A move to another page slides it in over 200 ms (the page left slides out).
    bool pagingAnimating() const { return _slideFrom >= 0; }

    void go(int delta);
    void zoomBy(double factor);
    void setFit();
    void setNatural();
    // At natural size back to the fit, otherwise to natural size.
    void toggleNaturalOrFit();
    bool atNaturalSize() const;
    // The strips along the left and right edges where a click closes: 22 % of the width, at most 220 px.
    double sideDismissWidth() const;
    void copyCurrent();
    void saveCurrent();
    void toggleInfo();
    // The picture at `index` leaves this viewer (not the conversation); the last one closes it.
    void removeAt(int index);
    // Shows a notice of the viewer's actions on the page it was opened from.
    void notice(const QString &text);
    // A size lookup's answer (none when it gave none).
    void takeSize(const QString &url, std::optional<qint64> size);
    bool infoShown() const;
    // The "Options" menu, its labels as they read when it opens: the zoom level (closes only),
    // "Zoom -", the natural size or the fit, "Zoom +", the info panel, save, copy.
    QList<ViewerContextMenuAction> optionsActions();
    // The menu of a right click on the page at `index`: save, copy, and "Supprimer l'image"
    // (destructive: the picture leaves this viewer only).
    QList<ViewerContextMenuAction> imageMenuActions(int index);
    // The blurred picture of what lies under the viewer (taken when it opens and on resizes,
    // blurred off the UI thread: `backdropReady` once it is there).
    const QImage &backdrop() const { return _backdrop; }
    bool saving() const { return _saving; }
    // The strip of thumbnails; null with one image.
    ChatGalleryViewerStrip *strip() const { return _strip; }

    static constexpr int kMaxSide = 4096;

signals:
    void closed();
    // A page's picture arrived or failed.
    void pageLoaded(int index);
    // A large page's scaled copy is ready: `pictureReady` holds for it at its present size.
    void copyReady(int index);
    void backdropReady();
    // "Enregistrer" finished (saved or not).
    void saveFinished(bool saved);
    // A picture's size lookup answered.
    void sizeKnown(const QString &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    ChatGalleryViewer(QWidget *window, ChatGalleryLaunch launch, QString partnerName);
    void load(int index);
    // The whole picture of a page first decoded at the size it shows at, after its first frame.
    void loadWhole(int index, const QString &path, const QStringList &own);
    void refresh();
    // The picture's own size, also while only its copy at the size shown is held.
    QSize pictureSize(int index) const;
    const QWidget *noticeContext() const;
    double fitScale(int index) const;
    QRectF imageRectOf(int index) const;
    double coverScale(int index) const;
    QSizeF pageArea() const;
    void refreshDetails();
    // The close button, the toolbar and what hangs under it, placed for the viewer's width.
    void layoutChrome();
    void layoutCaption();
    void applyLook();
    void captureBackdrop();

    QList<ChatGalleryViewerItem> _items;
    QString _partnerName;
    int _index = 0;
    QHash<int, QImage> _images;
    QHash<int, QSize> _sourceSizes; // each picture's own size, upright
    QSet<int> _wholeLoading;        // pages held at the size shown, the picture itself on its way
    QSet<int> _loading;
    QSet<int> _failed;
    QHash<int, double> _zooms;
    // The near pages' pictures smoothly scaled to the size they are drawn at, made off the UI
    // thread: a large photo is never drawn whole on it (a 12 MP one would stall it at each paint).
    struct Scaled {
        QSize size;
        QImage image;
    };
    QHash<int, Scaled> _fitted;
    QHash<int, QSize> _fitting; // those being made
    void requestScaled(int index, QSize size);
    // The copy a page is drawn from at `target`: the picture itself when it is not much larger.
    bool needsCopy(int index, const QRectF &target) const;
    void drawPage(QPainter &painter, int index, const QRectF &target);
    int _slideFrom = -1;    // the page sliding out, while a move runs
    int _slideDirection = 1;
    double _slide = 1;      // progress of the move, 0 … 1
    QHash<int, QString> _urls;                        // each page's picture as fetched
    QHash<QString, std::optional<qint64>> _sizes;     // one size lookup per URL, answered
    QSet<QString> _sizing;                            // and those still running
    quint64 _pages = 0; // changes when pages shift: a picture still on its way is dropped
    bool _saving = false;
    QLabel *_counter = nullptr;
    QLabel *_caption = nullptr;
    QLabel *_zoomChip = nullptr;
    QPushButton *_previous = nullptr;
    QPushButton *_next = nullptr;
    ViewerGlassIconButton *_infoButton = nullptr;
    ViewerGlassIconButton *_options = nullptr;
    QFrame *_metaCard = nullptr;
    QLabel *_metaTitle = nullptr;
    QLabel *_metaTime = nullptr;
    QFrame *_info = nullptr;
    QList<QLabel *> _infoValues;
    QList<QLabel *> _infoIcons;
    ChatGalleryViewerStrip *_strip = nullptr;
    QList<QLabel *> _chips;
    QList<ViewerGlassBackdrop *> _glass; // the glass of the chips, the caption and the panels
    QList<QLabel *> _panelTexts; // primary text
    QList<QLabel *> _panelLabels; // secondary text
    ViewerGlassIconButton *_close = nullptr;
    int _spin = 0; // the page spinner's timer while the page on show loads
    int _turn = 0;
    QImage _backdrop;
    QImage _canvas; // the snapshot's pixels, reused by the next snapshot and the next viewer
    quint64 _backdropShot = 0; // the snapshot being blurred: a newer one drops an older result
    bool _closing = false;
    bool _doubleClickPressed = false; // the press of the release to come was a double click's second
    ContextMenuOpener _onContextMenu;
    QPointer<QWidget> _opener; // the widget it was opened from: its page's messenger shows the notices
    Subscription _masking;
};

} // namespace kavelin::message
