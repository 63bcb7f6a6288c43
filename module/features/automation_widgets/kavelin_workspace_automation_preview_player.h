#pragma once

#include "bubbles/bubble_video_player.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QAbstractButton;

namespace kavelin::message {
class VoicePlaybackPlayer;
}

namespace kavelin::workspace_automation {

// Plays one stored medium from its short-lived signed address inside a preview: a video in a
// square box, or an audio control noting that this is only a preview, each with one play/pause
// button. It records, downloads and sends nothing. The address and the kind are read once, when
// the panel is first shown; there is no reload after a failure.
class KavelinAutomationPreviewPlayer final : public QWidget {
    Q_OBJECT
public:
    // The platform players; tests give scripted ones.
    struct Players {
        message::BubbleVideoPlayerFactory video;
        std::function<std::unique_ptr<message::VoicePlaybackPlayer>()> audio;
        static Players platform();
    };

    KavelinAutomationPreviewPlayer(QUrl address, bool video, Players players = Players::platform(),
                                   QWidget *parent = nullptr);
    ~KavelinAutomationPreviewPlayer() override;

    bool ready() const { return _ready; }
    bool failed() const { return _failed; }
    // Whether the button shows the pause icon.
    bool showsPause() const;
    // As a press of the play/pause button.
    void toggle();
    // The panel's line of text ("" while none is shown).
    QString text() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    Task<void> load();
    void showState();

    QUrl _address;
    bool _video;
    Players _players;
    std::unique_ptr<message::BubbleVideoPlayer> _videoPlayer;
    std::unique_ptr<message::VoicePlaybackPlayer> _audioPlayer;
    bool _started = false;
    bool _ready = false;
    bool _failed = false;
    bool _audioPlaying = false; // as the latest state said
    QProgressBar *_progress;
    QWidget *_picture;
    QAbstractButton *_button;
    QLabel *_label;
};

} // namespace kavelin::workspace_automation
