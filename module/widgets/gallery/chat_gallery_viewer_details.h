#pragma once

#include "chat_models/message.h"
#include "runtime/async/task.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QSet>
#include <QImage>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <optional>

class QThreadPool;

namespace kavelin::message {

// When an image of the viewer was sent, in words: "Aujourd’hui à HH:mm", "Hier à HH:mm",
// "Avant-hier à HH:mm", else "dd/MM/yyyy à HH:mm" (also for a date after today). Days are
// calendar days of the workspace time zone, as in the bubbles; `now` defaults to the shared clock.
QString formatViewerTimestampLabel(Instant time, std::optional<Instant> now = std::nullopt,
                                   const QTimeZone &zone = workspaceTimeZone());
// Who sent the image: its sender name, else the partner for a customer's message, else the
// sender unless it is "user", else "Moi" (the business's side) or "Contact".
QString viewerSenderLabel(const Message &message, const QString &partnerName);
// Who received it: "Moi" for a customer's message, else the partner, else "Destinataire".
QString viewerReceiverLabel(const Message &message, const QString &partnerName);
// The file name shown and saved: the message's own, else the last part of its file URL (or of
// `url`), "image" when there is none.
QString viewerFileName(const Message &message, const QString &url);
// "dd/MM/yyyy HH:mm" in the workspace zone, "-" without a time.
QString viewerDateLabel(std::optional<Instant> time, const QTimeZone &zone = workspaceTimeZone());
// "245.3 Ko" below a mebibyte, "2.41 Mo" from it, "-" for none or nothing.
QString viewerSizeLabel(std::optional<qint64> bytes);

// The size in bytes of a picture of the viewer: a `data:` URI's own bytes; for the approved
// backend origin, the "content-length" of a HEAD answered 200 to 399 (bounded, under the media
// request bound); anything else, a failure or a header that is no number gives none. Never
// throws; no request leaves for a host a message names.
Task<std::optional<qint64>> fetchViewerImageSize(QString url);
// The origin whose pictures are sized by a HEAD: the build's approved backend origin unless a
// test sets another (empty to go back).
void setViewerSizeOriginForTests(const QString &origin);

// The one worker thread of the viewers' own picture work (the blurred backdrop, scaled copies,
// thumbnails), one job at a time beside the decodes, below the UI thread's priority (niceness 10
// where the system has it): a burst of it never crowds out the UI thread.
QThreadPool *chatGalleryViewerWorker();
// The thread that decodes a shown page's whole picture (for zooms and copies) while the page
// already shows its copy at the size shown, below the UI thread's priority as the worker: a
// 12 MP decode sharing a core with the UI thread yields to its frames.
QThreadPool *chatGalleryViewerBackground();

// The viewer's thumbnails along its bottom: one 80 px tile per image, 10 px apart, the one on
// show with a 2 px accent border, the others dimmed; a tile waits on a placeholder until its
// picture arrives. Scrolled with the wheel; a click on a tile asks for that page.
class ChatGalleryViewerStrip final : public QWidget {
    Q_OBJECT
public:
    explicit ChatGalleryViewerStrip(QWidget *parent = nullptr);

    void setCount(int count);
    void setCurrent(int index);
    // The tile's picture, scaled to the tile off the UI thread (a large photo would stall it).
    void setImage(int index, const QImage &image);
    // A tile whose picture could not be had: its placeholder, without the spinner.
    void setFailed(int index);
    bool failed(int index) const { return _failedTiles.contains(index); }
    void clearImages();
    bool hasThumbnail(int index) const { return _thumbs.contains(index); }
    int count() const { return _count; }
    int current() const { return _current; }
    // The tiles in view, first and last, for their pictures to be fetched.
    std::pair<int, int> visibleRange() const;
    QRect tileRect(int index) const;

    static constexpr int kTile = 80;
    static constexpr int kGap = 10;

signals:
    void picked(int index);
    void scrolled();
    void thumbnailReady(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int contentWidth() const;
    void clampOffset();

    int _count = 0;
    int _current = 0;
    int _offset = 0;
    QHash<int, QImage> _thumbs;
    QSet<int> _failedTiles;
    quint64 _generation = 0; // changes when the tiles shift: a thumbnail on its way is dropped
};

} // namespace kavelin::message
