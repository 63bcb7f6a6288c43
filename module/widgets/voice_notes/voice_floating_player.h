#pragma once

#include "voice_playback/voice_playback_state.h"

#include <QRectF>
#include <QWidget>
#include <functional>

namespace kavelin::message {

class VoicePlaybackController;

// What the floating player shows for a shared state, or none when it takes no space (nothing
// plays, or the note belongs to the conversation the page shows).
struct VoiceFloatingView {
    bool canOpen = false; // the note names its conversation
    QString title;
    qint64 elapsedMs = 0;
    qint64 totalMs = 0;
    double fraction = 0;
    bool sliderEnabled = false;
    bool playEnabled = false;
    bool speedEnabled = false;
    QString elapsedLabel;
    QString totalLabel;
    QString speedLabel;
    QString playTooltip;
};
std::optional<VoiceFloatingView> voiceFloatingView(const VoicePlaybackState &state, const QString &currentConversationId,
                                                   double speed);

// The small card above the composer that follows the note of the shared player while its own
// bubble is not on screen: title, seek bar with times, play or pause, speed and close; a click
// on the card opens the note's conversation. The composer places it and gives it its margin.
class VoiceFloatingPlayer final : public QWidget {
    Q_OBJECT
public:
    using OpenConversation = std::function<void(const QString &conversationId)>;
    // `controller`: none for the composition root's.
    explicit VoiceFloatingPlayer(OpenConversation open, VoicePlaybackController *controller = nullptr,
                                 QWidget *parent = nullptr);

    void setHorizontalMargin(double margin);
    void setCurrentConversationId(const QString &conversationId);
    const std::optional<VoiceFloatingView> &view() const { return _view; }

    // The card's parts in widget coordinates (presses and tests).
    struct Parts {
        QRectF card, play, title, slider, speed, close;
    };
    Parts parts() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refresh();
    void seekTo(double x);

    OpenConversation _open;
    VoicePlaybackController *_controller;
    double _margin = 12;
    QString _currentConversationId;
    std::optional<VoiceFloatingView> _view;
    bool _dragging = false;
};

} // namespace kavelin::message
