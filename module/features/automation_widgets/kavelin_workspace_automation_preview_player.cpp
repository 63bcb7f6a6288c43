/*
 * Plays one remote video or audio address inside a widget with a single play/pause button. The
 * first show event starts load(), a coroutine that builds a player through the injected factories
 * and waits for it to open the address. It then sets _ready or _failed, and showState() turns
 * these two flags into what is visible; while both are false the panel is loading. State signals
 * and button presses also end in showState(), so visibility and text are decided in one place. The
 * coroutines can outlast the widget, so they hold guarded pointers and test them after a wait
 * before touching members.
 */
#include "automation_widgets/kavelin_workspace_automation_preview_player.h"

#include "voice_playback/voice_playback_player.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kavelin::workspace_automation {

using namespace kavelin::message;
using namespace kavelin::theme;

namespace automation_preview_player {

// The play/pause button: a round ground with a triangle or two bars.
class PlayPauseButton final : public QAbstractButton {
public:
    PlayPauseButton() {
        setObjectName(QStringLiteral("automation-preview-play"));
        setToolTip(QStringLiteral("Lire / pause"));
        setAccessibleName(QStringLiteral("Lire / pause"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
    }
    // Only stores the icon to draw and repaints. A click does not flip it; showState() sets it
    // from the player's state, so the icon cannot run ahead of playback.
    void setPause(bool pause) {
        _pause = pause;
        update();
    }
    bool pause() const { return _pause; }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(theme.scheme.primary, underMouse() ? 0.22 : 0.14));
        p.drawEllipse(rect().adjusted(2, 2, -2, -2));
        p.setBrush(theme.scheme.primary);
        // The fixed 40 by 40 button leaves a box 14 wide and 16 high for the icon. Each pause bar
        // takes 36% of that width, about 5, which leaves a gap of about 4 between them.
        const QRectF box = QRectF(rect()).adjusted(13, 12, -13, -12);
        if (_pause) {
            p.drawRoundedRect(QRectF(box.left(), box.top(), box.width() * 0.36, box.height()), 1.5, 1.5);
            p.drawRoundedRect(QRectF(box.right() - box.width() * 0.36, box.top(), box.width() * 0.36, box.height()), 1.5, 1.5);
        } else {
            shell::shell_icons::paint(p, shell::KavelinShellIcon::play, box.adjusted(-3, -3, 3, 3), theme.scheme.primary);
        }
    }
    // paintEvent() reads underMouse() for the ground's opacity, so entering and leaving must each
    // ask for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    bool _pause = false;
};

// The video's latest frame in a square box, whatever the video's own proportions.
class SquarePicture final : public QWidget {
public:
    // Takes a function rather than an image: each paint fetches the frame current at that moment,
    // and an update() is enough to show a new one. The height-for-width policy lets a layout keep
    // the widget square as its width changes.
    explicit SquarePicture(std::function<QImage()> frame) : _frame(std::move(frame)) {
        setObjectName(QStringLiteral("automation-preview-video"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumSize(160, 160);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {240, 240}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // When the layout gives a box that is not square, the square is centred in it: 300 by 240
        // gives a side of 240 starting at x = 30.
        const int side = qMin(width(), height());
        const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
        p.fillRect(square, Qt::black);
        const QImage frame = _frame();
        if (frame.isNull()) return;
        // Fits the whole frame inside the square without cropping. A 1920 by 1080 frame in a 240
        // square becomes 240 by 135, with the black ground showing above and below.
        const QSize fitted = frame.size().scaled(square.size(), Qt::KeepAspectRatio);
        p.drawImage(QRect(square.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted), frame);
    }

private:
    std::function<QImage()> _frame;
};

} // namespace automation_preview_player

KavelinAutomationPreviewPlayer::Players KavelinAutomationPreviewPlayer::Players::platform() {
    return {QtBubbleVideoPlayer::factory(), []() -> std::unique_ptr<VoicePlaybackPlayer> {
                return std::make_unique<AudioEngineVoicePlaybackPlayer>();
            }};
}

KavelinAutomationPreviewPlayer::KavelinAutomationPreviewPlayer(QUrl address, bool video, Players players, QWidget *parent)
    : QWidget(parent), _address(std::move(address)), _video(video), _players(std::move(players)) {
    setObjectName(QStringLiteral("automation-preview-player"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _progress = new QProgressBar;
    // An empty range from 0 to 0 makes QProgressBar show a busy indicator instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    // Before _ready the function gives a null image, for which SquarePicture paints only its black
    // ground, so a player still opening its source is not asked for a frame.
    _picture = new automation_preview_player::SquarePicture(
        [this]() { return _videoPlayer && _ready ? _videoPlayer->currentFrame() : QImage(); });
    column->addWidget(_picture);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *button = new automation_preview_player::PlayPauseButton;
    _button = button;
    row->addWidget(_button, 0, Qt::AlignLeft);
    _label = new QLabel;
    _label->setWordWrap(true);
    row->addWidget(_label, 1);
    column->addLayout(row);
    connect(_button, &QAbstractButton::clicked, this, &KavelinAutomationPreviewPlayer::toggle);
    // Must come last, since showState() uses the progress bar, picture, button and label. It puts
    // the new panel in its loading state.
    showState();
}

KavelinAutomationPreviewPlayer::~KavelinAutomationPreviewPlayer() {
    // Removal ends both players, also while the source is still loading.
    if (_videoPlayer) _videoPlayer->disconnect(this);
    // Disconnecting before the resets keeps a signal sent during a player's teardown from reaching
    // this half-destroyed panel.
    if (_audioPlayer) _audioPlayer->disconnect(this);
    _videoPlayer.reset();
    _audioPlayer.reset();
}

void KavelinAutomationPreviewPlayer::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again; the flag keeps later ones from
    // building a second player.
    if (_started) return;
    _started = true;
    load();
}

// Every failure, whether a missing factory, a factory returning null or an error while opening, is
// thrown and ends in the one catch block as _failed.
Task<void> KavelinAutomationPreviewPlayer::load() {
    const QPointer<KavelinAutomationPreviewPlayer> self(this);
    try {
        if (_video) {
            if (!_players.video) throw std::runtime_error("no video player");
            _videoPlayer = _players.video(_address);
            if (!_videoPlayer) throw std::runtime_error("no video player");
            // The panel owns the player, so both can be destroyed during the wait below. The
            // guards turn null then, and the coroutine leaves without touching members.
            QPointer<BubbleVideoPlayer> player(_videoPlayer.get());
            co_await _videoPlayer->initialize();
            if (!self || !player) co_return;
            connect(player, &BubbleVideoPlayer::valueChanged, this, &KavelinAutomationPreviewPlayer::showState);
            connect(player, &BubbleVideoPlayer::frameChanged, _picture, qOverload<>(&QWidget::update));
        } else {
            if (!_players.audio) throw std::runtime_error("no audio player");
            _audioPlayer = _players.audio();
            if (!_audioPlayer) throw std::runtime_error("no audio player");
            QPointer<VoicePlaybackPlayer> player(_audioPlayer.get());
            // Connected before the address is set, so state changes during opening are recorded
            // too. They leave the button alone, because showState() sets its icon only once the
            // panel is playable.
            connect(player, &VoicePlaybackPlayer::playerStateChanged, this, [this]() {
                _audioPlaying = _audioPlayer && _audioPlayer->playing();
                showState();
            });
            co_await _audioPlayer->setUrl(_address.toString());
            if (!self || !player) co_return;
        }
        _ready = true;
    } catch (...) {
        // An error can also arrive after the panel is gone, so the guard is tested before _failed
        // is written.
        if (!self) co_return;
        _failed = true;
    }
    showState();
}

bool KavelinAutomationPreviewPlayer::showsPause() const {
    return static_cast<const automation_preview_player::PlayPauseButton *>(_button)->pause();
}

QString KavelinAutomationPreviewPlayer::text() const { return _label->text(); }

void KavelinAutomationPreviewPlayer::showState() {
    auto *button = static_cast<automation_preview_player::PlayPauseButton *>(_button);
    const bool playable = _ready && !_failed;
    _progress->setVisible(!_ready && !_failed);
    _picture->setVisible(playable && _video);
    _button->setVisible(playable);
    if (_failed) {
        _label->setText(QStringLiteral("Aperçu indisponible pour ce format."));
    } else if (playable && !_video) {
        _label->setText(QStringLiteral("Lecture de l’aperçu uniquement"));
    } else {
        _label->clear();
    }
    _label->setVisible(!_label->text().isEmpty());
    // The player pointer is used only when playable: _ready is set after load() has built the
    // player. Video is asked directly, while audio uses the flag kept from its latest state.
    if (playable) button->setPause(_video ? _videoPlayer->isPlaying() : _audioPlaying);
    _picture->update();
}

void KavelinAutomationPreviewPlayer::toggle() {
    if (!_ready || _failed) return;
    if (_video) {
        if (_videoPlayer->isPlaying()) _videoPlayer->pause();
        else _videoPlayer->play();
        showState();
        return;
    }
    // The lambda captures nothing and takes its values as parameters, because parameters are kept
    // in the coroutine's own frame while captures would live in the lambda object, which ends when
    // toggle() returns.
    const auto run = [](QPointer<KavelinAutomationPreviewPlayer> self, VoicePlaybackPlayer *player) -> Task<void> {
        QPointer<VoicePlaybackPlayer> guard(player);
        try {
            if (player->playing()) {
                co_await player->pause();
            } else {
                // A preview that played to its end starts again from the beginning.
                if (player->processingState() == VoicePlaybackProcessingState::completed) co_await player->seek(0);
                // The player may have been destroyed during the seek, and the raw pointer below
                // would then dangle.
                if (!guard) co_return;
                co_await player->play();
            }
        } catch (...) {
        }
        // Also reached after a swallowed error, so the button then shows what the player reports
        // rather than what the press asked for.
        if (!self || !guard) co_return;
        self->_audioPlaying = guard->playing();
        self->showState();
    };
    run(QPointer<KavelinAutomationPreviewPlayer>(this), _audioPlayer.get());
}

} // namespace kavelin::workspace_automation
