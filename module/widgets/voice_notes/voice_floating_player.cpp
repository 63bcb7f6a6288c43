/*
 * Shows a small card for the shared voice note and turns clicks on it into playback commands.
 * Controller state changes, speed changes and a new conversation id all lead to refresh, which
 * rebuilds an optional view; without a view the card is hidden, takes no space and ignores
 * presses. Painting and mouse handling both take their rectangles from parts(), so what is drawn
 * is also what is hit. The mouse handlers never edit the view: they call the controller, the
 * shared speed or the open callback, and the card changes at the next refresh.
 */
#include "voice_notes/voice_floating_player.h"

#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_playback_speed.h"
#include "theme/kavelin_theme_scope.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;

namespace voice_floating_player {
namespace {

// Used by both sizeHint and parts: the card starts at y 6 in a 76 high widget (64 + 12), which
// leaves 6 above and below for the shadow.
constexpr double kCardHeight = 64;

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 faded by
// 0.38 ends at 0.19.
QColor faded(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

} // namespace
} // namespace voice_floating_player

std::optional<VoiceFloatingView> voiceFloatingView(const VoicePlaybackState &state, const QString &currentConversationId,
                                                   double speed) {
    if (!state.trackId) return std::nullopt;
    const QString noteConversation = state.conversationId.value_or(QString()).trimmed();
    const QString shown = currentConversationId.trimmed();
    // The empty test matters: a note without a conversation gives an empty id too, and two empty
    // ids would otherwise match and hide the card.
    if (!shown.isEmpty() && shown == noteConversation) return std::nullopt;
    VoiceFloatingView v;
    v.canOpen = !noteConversation.isEmpty();
    v.totalMs = state.duration;
    // The position is clamped only when a length is known. A position of 65000 in a 60000 note
    // becomes 60000, but with a length of 0 it passes unchanged, so the elapsed time can still be
    // shown.
    v.elapsedMs = v.totalMs >= 1 ? std::clamp<qint64>(state.position, 0, v.totalMs) : state.position;
    // 15000 of 60000 gives 0.25; an unknown length gives 0 instead of a division by zero.
    v.fraction = v.totalMs > 0 ? double(v.elapsedMs) / double(v.totalMs) : 0.0;
    if (!std::isfinite(v.fraction)) v.fraction = 0;
    // An error hides the note's own title. The last branch may dereference the title because it is
    // reached only when value_or returned non-empty text.
    v.title = state.error ? QStringLiteral("Lecture audio impossible")
                          : state.title.value_or(QString()).isEmpty() ? QStringLiteral("Note vocale") : *state.title;
    v.sliderEnabled = v.totalMs >= 1 && !state.error;
    v.playEnabled = !state.loading && !state.error;
    // Unlike play and the slider, speed stays usable after an error; only loading blocks it.
    v.speedEnabled = !state.loading;
    v.elapsedLabel = formatVoicePlaybackDuration(v.elapsedMs);
    v.totalLabel = formatVoicePlaybackDuration(v.totalMs);
    v.speedLabel = formatVoiceFloatingSpeed(speed);
    v.playTooltip = state.playing ? QStringLiteral("Mettre en pause") : QStringLiteral("Reprendre la lecture audio");
    return v;
}

// The controller is not owned: it is never deleted here and must outlive the widget, which reads
// its state in refresh, in painting and on clicks.
VoiceFloatingPlayer::VoiceFloatingPlayer(OpenConversation open, VoicePlaybackController *controller, QWidget *parent)
    : QWidget(parent), _open(std::move(open)), _controller(controller ? controller : &VoicePlaybackController::instance()) {
    setObjectName(QStringLiteral("kavelin.voice.floating_player"));
    // Without tracking, Qt sends moves only while a button is held, and the tooltips set in
    // mouseMoveEvent would not follow a plain hover.
    setMouseTracking(true);
    connect(_controller, &VoicePlaybackController::stateChanged, this, &VoiceFloatingPlayer::refresh);
    connect(&VoicePlaybackSpeed::current(), &VoicePlaybackSpeed::changed, this, &VoiceFloatingPlayer::refresh);
    // Sets the first visibility from the current state, since a note may already be loaded before
    // any signal arrives.
    refresh();
}

// A negative margin counts as 0. The margin enters both the size hint and the rectangles of parts,
// hence a new layout request as well as a repaint.
void VoiceFloatingPlayer::setHorizontalMargin(double margin) {
    _margin = std::max(0.0, margin);
    updateGeometry();
    update();
}

void VoiceFloatingPlayer::setCurrentConversationId(const QString &conversationId) {
    _currentConversationId = conversationId;
    refresh();
}

void VoiceFloatingPlayer::refresh() {
    const bool had = _view.has_value();
    _view = voiceFloatingView(_controller->state(), _currentConversationId, VoicePlaybackSpeed::current().value());
    setVisible(_view.has_value());
    // The size hint depends on whether a view exists, not on its content, so progress updates
    // repaint without making the parent lay out again.
    if (had != _view.has_value()) updateGeometry();
    update();
}

QSize VoiceFloatingPlayer::sizeHint() const {
    if (!_view) return {0, 0};
    // The default margin of 12 gives 304 by 76.
    return {int(std::ceil(2 * _margin + 280)), int(voice_floating_player::kCardHeight + 12)};
}

// Lays the row out from both ends and gives the middle column what is left. At width 304 and
// margin 12 the card spans x 12 to 292, play 24 to 56, speed 208 to 248 and close 252 to 280, so
// title and slider get 64 to 202.
VoiceFloatingPlayer::Parts VoiceFloatingPlayer::parts() const {
    Parts p;
    p.card = QRectF(_margin, 6, std::max(0.0, width() - 2 * _margin), voice_floating_player::kCardHeight);
    const QRectF inner = p.card.adjusted(12, 10, -12, -10);
    p.play = QRectF(inner.left(), inner.center().y() - 16, 32, 32);
    p.close = QRectF(inner.right() - 28, inner.center().y() - 14, 28, 28);
    p.speed = QRectF(p.close.left() - 4 - 40, inner.center().y() - 14, 40, 28);
    const double columnLeft = p.play.right() + 8;
    const double columnRight = p.speed.left() - 6;
    // On a narrow widget the right edge of the column can fall left of its start; the width then
    // stays at 0 instead of going negative.
    p.title = QRectF(columnLeft, inner.top(), std::max(0.0, columnRight - columnLeft), 18);
    p.slider = QRectF(columnLeft, inner.top() + 20, std::max(0.0, columnRight - columnLeft), 12);
    return p;
}

void VoiceFloatingPlayer::paintEvent(QPaintEvent *) {
    if (!_view) return;
    using voice_floating_player::faded;
    const KavelinTheme theme = kavelinThemeOf(this);
    const auto &s = theme.scheme;
    const Parts parts = this->parts();
    const VoiceFloatingView &v = *_view;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card, with its primary-tinted shadow below.
    for (int i = 6; i >= 1; --i) {
        // Six stacked layers, largest first, imitate a blur: the outermost reaches 2 past the
        // sides and bottom, and its top is moved 4 down so the glow sits low. Each has an opacity
        // of about 0.047; where all overlap, an opaque primary builds up to about 0.25.
        QPainterPath glow;
        glow.addRoundedRect(parts.card.adjusted(-i / 3.0, 4 - i / 3.0 + 2, i / 3.0, i / 3.0), 14 + i / 3.0, 14 + i / 3.0);
        p.fillPath(glow, faded(s.primary, 0.28 / 6));
    }
    QPainterPath card;
    card.addRoundedRect(parts.card, 14, 14);
    p.fillPath(card, faded(s.surface, 0.75));
    // Play button.
    const QPointF c = parts.play.center();
    const QColor icon = v.playEnabled ? s.onSurface : faded(s.onSurface, 0.38);
    p.setPen(QPen(icon, 2));
    p.setBrush(Qt::NoBrush);
    const VoicePlaybackState &state = _controller->state();
    if (state.loading) {
        p.setPen(QPen(s.primary, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree. The arc starts at the top and runs 270
        // degrees clockwise, leaving the upper left quarter open.
        p.drawArc(QRectF(c - QPointF(9, 9), QSizeF(18, 18)), 90 * 16, -270 * 16);
    } else if (state.error) {
        p.drawEllipse(c, 12, 12);
        p.drawLine(c + QPointF(0, -6), c + QPointF(0, 2));
        p.drawPoint(c + QPointF(0, 6));
    } else {
        p.drawEllipse(c, 13, 13);
        p.setPen(Qt::NoPen);
        p.setBrush(icon);
        if (state.playing) {
            p.drawRect(QRectF(c.x() - 5, c.y() - 6, 3.5, 12));
            p.drawRect(QRectF(c.x() + 1.5, c.y() - 6, 3.5, 12));
        } else {
            // The corners average to about -0.3 in x, so the triangle looks centred although it
            // reaches from -4 to 7.
            p.drawPolygon(QPolygonF{c + QPointF(-4, -6.5), c + QPointF(-4, 6.5), c + QPointF(7, 0)});
        }
    }
    // Title, underlined with the open mark when the note can be opened.
    QFont title = theme.font(KavelinTextRole::bodyMedium);
    title.setWeight(QFont::Bold);
    title.setUnderline(v.canOpen);
    p.setFont(title);
    p.setPen(s.onSurface);
    const QFontMetricsF tm(title);
    // Room for the 6 gap and the 12 wide mark, plus 4 spare. In a 138 wide column the text is cut
    // to 116, so the mark ends before the speed button.
    const double markRoom = v.canOpen ? 22 : 0;
    const QString shown = tm.elidedText(v.title, Qt::ElideRight, std::max(0.0, parts.title.width() - markRoom));
    p.drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (v.canOpen) {
        const double x = parts.title.left() + tm.horizontalAdvance(shown) + 6;
        const QRectF mark(x, parts.title.center().y() - 6, 12, 12);
        p.setPen(QPen(s.primary, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // The box is left open at its top right corner, where the arrow drawn next leaves it.
        p.drawPolyline(QPolygonF{mark.topLeft() + QPointF(5, 0), mark.topLeft(), mark.bottomLeft(), mark.bottomRight(),
                                 mark.bottomRight() - QPointF(0, 5)});
        p.drawLine(mark.center(), mark.topRight());
        p.drawPolyline(QPolygonF{mark.topRight() - QPointF(5, 0), mark.topRight(), mark.topRight() + QPointF(0, 5)});
    }
    // Slider: track 3 high, round thumb of radius 6.
    const QRectF track(parts.slider.left() + 6, parts.slider.center().y() - 1.5, std::max(0.0, parts.slider.width() - 12), 3);
    const QColor active = v.sliderEnabled ? s.primary : faded(s.onSurface, 0.38);
    p.setPen(Qt::NoPen);
    p.setBrush(faded(active, 0.24));
    p.drawRoundedRect(track, 1.5, 1.5);
    p.setBrush(active);
    p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * v.fraction, 3), 1.5, 1.5);
    p.drawEllipse(QPointF(track.left() + track.width() * v.fraction, track.center().y()), 6, 6);
    // Times.
    QFont small = theme.font(KavelinTextRole::labelSmall);
    p.setFont(small);
    p.setPen(s.onSurfaceVariant);
    // Both labels share this rectangle and are told apart by alignment alone.
    const QRectF times(parts.slider.left(), parts.slider.bottom() + 1, parts.slider.width(), 14);
    p.drawText(times, Qt::AlignLeft | Qt::AlignVCenter, v.elapsedLabel);
    p.drawText(times, Qt::AlignRight | Qt::AlignVCenter, v.totalLabel);
    // Speed and close.
    QFont speed = theme.font(KavelinTextRole::labelLarge);
    speed.setWeight(QFont::Bold);
    p.setFont(speed);
    p.setPen(v.speedEnabled ? s.primary : faded(s.onSurface, 0.38));
    p.drawText(parts.speed, Qt::AlignCenter, v.speedLabel);
    p.setPen(QPen(s.onSurfaceVariant, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF x = parts.close.center();
    p.drawLine(x + QPointF(-5, -5), x + QPointF(5, 5));
    p.drawLine(x + QPointF(5, -5), x + QPointF(-5, 5));
}

// Maps a widget x to a position on the painted track. With the track from 70 to 196, x 133 is a
// fraction of 0.5, so a 60000 ms note seeks to 30000; an x beyond either end is clamped to that
// end.
void VoiceFloatingPlayer::seekTo(double x) {
    if (!_view || !_view->sliderEnabled) return;
    const QRectF slider = parts().slider.adjusted(6, 0, -6, 0);
    const double fraction = slider.width() > 0 ? std::clamp((x - slider.left()) / slider.width(), 0.0, 1.0) : 0.0;
    auto seeking = _controller->seek(qint64(std::llround(double(_view->totalMs) * fraction)));
}

// Only the slider reacts to the press; the other parts act on release. The hit area is 4 taller
// above and below than the slider's 12.
void VoiceFloatingPlayer::mousePressEvent(QMouseEvent *event) {
    if (!_view || event->button() != Qt::LeftButton) return;
    const Parts p = parts();
    const QPointF at = event->position();
    if (p.slider.adjusted(0, -4, 0, 4).contains(at) && _view->sliderEnabled) {
        // Marks the gesture as a seek so that its release is not also taken as a click.
        _dragging = true;
        seekTo(at.x());
    }
}

void VoiceFloatingPlayer::mouseMoveEvent(QMouseEvent *event) {
    // Qt keeps sending moves to the pressed widget, so a drag goes on seeking outside the slider,
    // and the clamp in seekTo holds it to the track.
    if (_dragging) seekTo(event->position().x());
    if (_view) {
        const Parts p = parts();
        if (p.play.contains(event->position())) setToolTip(_view->playTooltip);
        else if (p.close.contains(event->position())) setToolTip(QStringLiteral("Fermer"));
        else setToolTip({});
    }
}

void VoiceFloatingPlayer::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !_view) return;
    // Returning here keeps a drag that ends over close or play from triggering that button.
    if (_dragging) {
        _dragging = false;
        return;
    }
    const Parts p = parts();
    const QPointF at = event->position();
    // The buttons lie inside the card, so the card test has to come last; tested first, it would
    // turn button clicks into opening the conversation.
    if (p.close.contains(at)) {
        auto stopping = _controller->stop();
    } else if (p.play.contains(at)) {
        if (_view->playEnabled) {
            auto toggling = _controller->toggleCurrent();
        }
    } else if (p.speed.contains(at)) {
        if (_view->speedEnabled) VoicePlaybackSpeed::current().cycleNext();
    } else if (p.card.contains(at) && _view->canOpen && _open) {
        _open(_controller->state().conversationId.value_or(QString()));
    }
}

} // namespace kavelin::message
