#pragma once

#include "chat_models/chat_message_location.h"
#include "plugin_api/subscription.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kavelin::message {

// The header's line under the title: the coordinates of a fixed point; for a live one "Mise à
// jour HH:mm" (local time) when it was updated, else "Suivi en direct fourni par WhatsApp".
QString bubbleLocationViewerStatusLabel(const ChatMessageLocation &location);

// A shared position full size, in a dialog over the window (at most 820 × 720, 12 px from the
// edges, the window darkened behind): its title and status, the map 390 px high with "Zoom avant"
// and "Zoom arrière" (zoom 3 to 19, 16 at start), the address, and "Ouvrir dans le navigateur",
// which opens the public web map at the zoom shown. Closed by "Fermer", Escape, a click beside
// the dialog or the privacy mode coming on. The map is the backend's tiles at the zoom shown over
// the drawn grid with the coordinates, which stays where a tile is loading or failed.
class BubbleLocationViewer final : public QWidget {
    Q_OBJECT
public:
    // Opened over `context`'s window; none while the privacy mode masks.
    static BubbleLocationViewer *open(QWidget *context, const ChatMessageLocation &location);

    int zoom() const { return _zoom; }
    void zoomBy(int delta);
    void openExternal();
    QRect panelRect() const;

    static constexpr int kStartZoom = 16;
    static constexpr int kMinZoom = 3;
    static constexpr int kMaxZoom = 19;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BubbleLocationViewer(QWidget *window, ChatMessageLocation location);
    void place();
    void placeZoomButtons();
    void refresh();
    QRect mapRect() const;

    ChatMessageLocation _location;
    int _zoom = kStartZoom;
    QWidget *_panel = nullptr;
    QWidget *_map = nullptr;
    QPushButton *_zoomIn = nullptr;
    QPushButton *_zoomOut = nullptr;
    QPushButton *_external = nullptr;
    Subscription _masking;
};

} // namespace kavelin::message
