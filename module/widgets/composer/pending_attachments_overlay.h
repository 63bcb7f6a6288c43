#pragma once

#include "chat_models/pending_attachment.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kavelin::message {

class AttachmentCardStrip;
class AttachmentPreview;

// The large preview's size in the overlay for an available height H and a slot W wide: at most
// H − 338 within 180 .. max(0.9 × H, 180) when H is over 338, else min(H, max(0.9 × H, 180));
// as wide as min(W, max(W − 24, 220)).
double pendingOverlayPreviewMaxHeight(double height);
double pendingOverlayPreviewWidth(double width);

struct PendingAttachmentsOverlayConfig {
    QList<PendingAttachment> attachments;
    bool sending = false;
    std::optional<QString> statusText;
    std::function<void(QString id)> onRemove;
    std::function<void()> onClear;
};

// The chat page's attachments view while files wait: over the whole page (which stays in sight but
// takes no pointer input), the count with "Vider la selection", the status, a large preview with
// previous and next, the strip of cards and, at the bottom, the page's second composer. It keeps its
// own selection: a new list keeps the index when it still exists, else takes the last.
class PendingAttachmentsOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit PendingAttachmentsOverlay(QWidget *parent = nullptr);

    void setConfig(PendingAttachmentsOverlayConfig config);
    const PendingAttachmentsOverlayConfig &config() const { return _config; }
    // The bottom block: the inline notice (optional) above the composer; the overlay owns them.
    void setBottom(QWidget *notice, QWidget *composer);
    QWidget *composer() const { return _composer; }

    int selected() const { return _selected; }
    void select(int index);
    void step(int delta);

    QLabel *header() const { return _header; }
    QLabel *status() const { return _status; }
    QToolButton *clearButton() const { return _clear; }
    AttachmentPreview *preview() const { return _preview; }
    AttachmentCardStrip *strip() const { return _strip; }
    bool ringShown() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void placePreview();

    PendingAttachmentsOverlayConfig _config;
    int _selected = 0;
    QLabel *_header = nullptr;
    QWidget *_ring = nullptr;
    QToolButton *_clear = nullptr;
    QLabel *_status = nullptr;
    QWidget *_previewSlot = nullptr;
    AttachmentPreview *_preview = nullptr;
    AttachmentCardStrip *_strip = nullptr;
    QWidget *_bottom = nullptr;
    QVBoxLayout *_bottomLayout = nullptr;
    QPointer<QWidget> _notice;
    QPointer<QWidget> _composer;
};

} // namespace kavelin::message
