#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "bubbles/bubble_media_support.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;

namespace kavelin::message {

class BubbleImageLoader;
class BubbleSpinner;

// The card shown when an image cannot be previewed: a crossed-out picture, the title and why,
// with "Réessayer" and "Ouvrir".
class BubbleImageFallback final : public QWidget {
    Q_OBJECT
public:
    BubbleImageFallback(const QString &title, const QString &subtitle, QColor color, std::function<void()> onRetry,
                        std::function<void()> onOpen, QWidget *parent = nullptr);
    QAbstractButton *retryButton() const { return _retry; }
    QAbstractButton *openButton() const { return _open; }
    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    QSize sizeHint() const override { return {240, 132}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _title;
    QString _subtitle;
    QColor _color;
    QAbstractButton *_retry;
    QAbstractButton *_open;
};

// One image or sticker of a message as a square thumbnail (at most 260 wide): a placeholder while
// its link resolves, the picture once there is one, the fallback card when none can be shown.
class BubbleImage final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        Message message;
        ChatResolvedMedia media;
        QColor foreground;
        QString transitionKey; // message id + "#" + index
        std::function<void(QPoint globalPosition)> onContextMenu;
        // Opens the conversation's image viewer at this image (not while the privacy mode masks).
        std::function<void(const QString &transitionKey, const ChatResolvedMedia &shown)> onOpenViewer;
    };

    enum class Face { placeholder, surface, fallback };

    explicit BubbleImage(Inputs inputs, QWidget *parent = nullptr);
    ~BubbleImage() override;

    void setInputs(Inputs inputs);
    const ChatResolvedMedia &shownMedia() const { return _resolved; }
    Face face() const { return _face; }
    bool isRendered() const { return _rendered; }
    // The decoded picture is here (a picture drawn before under this root counts as rendered
    // at once, before its decode comes back).
    bool hasPicture() const { return !_image.isNull(); }
    bool imageFailed() const { return _imageFailed; }
    bool isResolving() const { return _resolving; }
    QString probeIdentifier() const { return objectName(); }
    BubbleImageFallback *fallback() const { return _fallback; }
    void retry();

    static constexpr int maxSide = 260;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::min(width, maxSide); }

signals:
    // After every change of face, probe state or picture.
    void faceChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    static Task<void> resolveTask(QPointer<BubbleImage> self, Message message, ChatResolvedMedia media, bool force,
                                  quint64 generation);
    void resolveIfNeeded(bool force);
    void refreshFace();
    void imageVisible(const QImage &image);
    void imageFailedToLoad();
    QRect squareRect() const;

    Inputs _in;
    ChatResolvedMedia _resolved;
    quint64 _generation = 0;
    bool _resolving = false;
    bool _rendered = false;
    bool _imageFailed = false;
    bool _masked = false;
    double _fade = 1.0;
    Face _face = Face::placeholder;
    BubbleMediaRuntimeProbe _probe;
    QImage _image;
    QString _loadingPath;
    BubbleImageLoader *_loader;
    BubbleSpinner *_spinner;
    BubbleImageFallback *_fallback = nullptr;
};

// Resolves the image again at the agent's request and opens its link in the browser when it
// passes the safe media link rule; when it cannot, says so in a notice over `context` (when given).
Task<void> openBubbleImageResolved(Message message, ChatResolvedMedia media, QPointer<QWidget> context = {});

} // namespace kavelin::message
