/*
 * Lays out, paints and operates a one-row voice recorder whose recording state lives in a session
 * object. controls() derives the hit rectangles and enabled flags afresh from the session and the
 * widget's size, and painting, hover, tooltips and presses all read that list, so what is drawn
 * and what reacts agree. A press is remembered by part, confirmed on release and passed to
 * activate(), which calls the session. The session's changed signal then comes back as a height
 * check and a repaint.
 */
#include "voice_recorder/voice_recorder_inline_row.h"

#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_playback_speed.h"
#include "composer/composer_icons.h"
#include "voice_recorder/recorder_review_unavailable.h"
#include "voice_recorder/voice_recorder_session.h"
#include "theme/kavelin_theme_scope.h"
#include "audio_checks/voice_waveform.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace kavelin::message {

using namespace kavelin::theme;

namespace voice_recorder_inline {
namespace {

constexpr double kRowHeight = 42;
constexpr double kPadDown = 6;
constexpr double kButton = 36;
constexpr double kSend = 42;
constexpr double kDownload = 44;
constexpr double kWideFrom = 1024;

// Multiplies the alpha the colour already has instead of replacing it: an alpha of 0.5 faded by
// 0.28 ends at 0.14.
QColor faded(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QColor foreground(const KavelinTheme &theme) { return theme.isDark() ? QColor(Qt::white) : QColor(0x17, 0x21, 0x2B); }

QList<double> shownSamples(const RecorderPhaseState &state) {
    QList<double> samples = state.snapshotSamples();
    // Before the first sample arrives, 96 equal low values stand in, so the waveform shows as a
    // flat line instead of an empty list reaching the painter.
    if (samples.isEmpty()) samples = QList<double>(96, 0.035);
    return samples;
}

void paintSpinner(QPainter &p, const QPointF &c, double size, const QColor &color) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree. The arc starts at the top and runs 270
    // degrees clockwise, which leaves the upper left quarter open.
    p.drawArc(QRectF(c - QPointF(size / 2, size / 2), QSizeF(size, size)), 90 * 16, -270 * 16);
}

void paintTrash(QPainter &p, const QPointF &c, const QColor &color) {
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(c + QPointF(-7, -5), c + QPointF(7, -5));
    p.drawLine(c + QPointF(-2.5, -7.5), c + QPointF(2.5, -7.5));
    p.drawPolyline(QPolygonF{c + QPointF(-5.5, -5), c + QPointF(-4.5, 8), c + QPointF(4.5, 8), c + QPointF(5.5, -5)});
    p.drawLine(c + QPointF(-1.6, -2), c + QPointF(-1.6, 5));
    p.drawLine(c + QPointF(1.6, -2), c + QPointF(1.6, 5));
}

void paintPlay(QPainter &p, const QPointF &c, double size, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // For a size of 20, h is 7.2: the triangle reaches from 5.04 left of the centre to 7.2 right
    // of it, which sets its visual weight near the middle.
    const double h = size * 0.36;
    p.drawPolygon(QPolygonF{c + QPointF(-h * 0.7, -h), c + QPointF(-h * 0.7, h), c + QPointF(h, 0)});
}

void paintPause(QPainter &p, const QPointF &c, double size, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // For a size of 20, h is 6.8: the bars cover -5.44 to -1.7 and 1.7 to 5.44 around the centre,
    // so the pair stays symmetric. Changing 0.8, 0.55 or 0.25 alone would shift it.
    const double h = size * 0.34;
    p.drawRoundedRect(QRectF(c.x() - h * 0.8, c.y() - h, h * 0.55, 2 * h), 1, 1);
    p.drawRoundedRect(QRectF(c.x() + h * 0.25, c.y() - h, h * 0.55, 2 * h), 1, 1);
}

void paintVolumeOff(QPainter &p, const QPointF &c, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF{c + QPointF(-8, -3), c + QPointF(-4, -3), c + QPointF(1, -7.5), c + QPointF(1, 7.5),
                            c + QPointF(-4, 3), c + QPointF(-8, 3)});
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(4, -3), c + QPointF(9, 3));
    p.drawLine(c + QPointF(9, -3), c + QPointF(4, 3));
}

void paintCheck(QPainter &p, const QPointF &c, const QColor &color) {
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{c + QPointF(-6, 0.5), c + QPointF(-2, 4.5), c + QPointF(6.5, -4.5)});
}

void paintDownload(QPainter &p, const QPointF &c, const QColor &color) {
    p.setPen(QPen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(c + QPointF(0, -7), c + QPointF(0, 3));
    p.drawPolyline(QPolygonF{c + QPointF(-4, -1), c + QPointF(0, 3), c + QPointF(4, -1)});
    p.drawLine(c + QPointF(-6.5, 7), c + QPointF(6.5, 7));
}

} // namespace
} // namespace voice_recorder_inline

using namespace voice_recorder_inline;

VoiceRecorderInlineRow::VoiceRecorderInlineRow(VoiceRecorderSession *session, QWidget *parent)
    : QWidget(parent), _session(session) {
    setObjectName(QStringLiteral("voice-recorder-inline-shell"));
    setAccessibleName(QStringLiteral("Enregistreur de note vocale"));
    // Without tracking, move events come only while a button is held, and the hand cursor would
    // not follow a plain hover.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // As a QObject child the session is deleted along with the row, so the raw pointer needs no
    // delete here.
    _session->setParent(this);
    connect(_session, &VoiceRecorderSession::changed, this, &VoiceRecorderInlineRow::onStateChanged);
    // Loading, position and error of the playback come from the player and not through the
    // session's signal. They do not enter sizeHint(), so a repaint is enough.
    connect(&_session->player(), &VoicePlaybackController::stateChanged, this, qOverload<>(&QWidget::update));
}

VoiceRecorderInlineRow *VoiceRecorderInlineRow::open(VoiceRecorderSessionInputs inputs, QWidget *parent) {
    auto *row = new VoiceRecorderInlineRow(new VoiceRecorderSession(std::move(inputs)), parent);
    // The returned task is not awaited: the caller gets the row without waiting for the opening to
    // finish.
    row->session().initialize();
    return row;
}

void VoiceRecorderInlineRow::onStateChanged() {
    const int height = sizeHint().height();
    // The session signals a change for each sampling update too, so the parent layout is only
    // bothered when the height really differs. _lastHeight starts at 0, below any real height, so
    // the first change passes this test.
    if (height != _lastHeight) {
        _lastHeight = height;
        updateGeometry();
    }
    update();
}

QString VoiceRecorderInlineRow::messageText() const {
    const RecorderPhaseState &s = _session->state();
    // An error hides a notice, and text made only of blanks counts as no message. The text itself
    // is returned untrimmed.
    if (s.error && !s.error->trimmed().isEmpty()) return *s.error;
    if (s.notice && !s.notice->trimmed().isEmpty()) return *s.notice;
    return {};
}

QSize VoiceRecorderInlineRow::sizeHint() const {
    // The bare row is 6 + 42 + 6 = 54 high. The download button adds 46, giving 100; a message
    // whose wrapped text is 16 high adds 18 more. paintEvent() stacks the same parts at the same
    // distances, so change both together.
    double height = kPadDown + kRowHeight + kPadDown;
    if (_session->state().showRecoveryActions()) height += kDownload + 2;
    if (!messageText().isEmpty()) {
        const KavelinTheme theme = kavelinThemeOf(this);
        const QFontMetricsF metrics(theme.font(KavelinTextRole::labelMedium));
        // The floor of 40 keeps the wrapping sensible while the row has no real width yet. The
        // 1000 below is only a generous height for the wrapped text to be measured in.
        const double textWidth = std::max(40.0, shell().width() - 2 * (width() >= kWideFrom ? 10 : 8));
        height += 2 + metrics.boundingRect(QRectF(0, 0, textWidth, 1000), Qt::TextWordWrap, messageText()).height();
    }
    return QSize(320, int(std::ceil(height)));
}

QRectF VoiceRecorderInlineRow::shell() const {
    const double w = width();
    const bool wide = w >= kWideFrom;
    const double shellWidth = wide ? w * 0.3 : w;
    // At 1200 wide the shell takes 360 and spans 840.5 to 1199.5; at 1000 it spans 0.5 to 999.5.
    // The half-pixel inset puts the 1-wide border on pixel centres and keeps it inside the widget.
    return QRectF(w - shellWidth, 0, shellWidth, height()).adjusted(0.5, 0.5, -0.5, -0.5);
}

double VoiceRecorderInlineRow::rowTop() const { return shell().top() + kPadDown; }

QList<VoiceRecorderInlineRow::Control> VoiceRecorderInlineRow::controls() const {
    const RecorderPhaseState &s = _session->state();
    const QRectF box = shell();
    const double pad = width() >= kWideFrom ? 10 : 8;
    const double top = rowTop();
    const double mid = top + kRowHeight / 2;
    const double left = box.left() + pad;
    const double right = box.right() - pad;
    QList<Control> out;
    // Delete and send are in the list in each phase; only their enabled flags change. At 400 wide,
    // left is 8.5 and right is 391.5, so delete covers 8.5 to 44.5 and send 349.5 to 391.5.
    out.append({Part::remove, QRectF(left, mid - kButton / 2, kButton, kButton), !s.blockedC(), QStringLiteral("Supprimer")});
    const QRectF send(right - kSend, mid - kSend / 2, kSend, kSend);
    out.append({Part::send, send, s.canSend(), QStringLiteral("Envoyer la note vocale")});
    // A note with no file to play shows the unavailable row in the player's place (painted only).
    if (s.phase == RecorderPhase::review && _session->reviewTrackId()) {
        out.append({Part::reviewPlay, QRectF(left + kButton + 4, mid - 17, 34, 34), true, QString()});
        const KavelinTheme theme = kavelinThemeOf(this);
        QFont font = theme.font(KavelinTextRole::titleSmall);
        font.setBold(true);
        // The time slot is measured on a fixed text, so the waveform's right edge does not move
        // with the note's length.
        const double timeWidth = QFontMetricsF(font).horizontalAdvance(QStringLiteral("00:00")) + 2;
        const double waveLeft = left + kButton + 4 + 34 + 6;
        // At 400 wide with a time slot of 40, the waveform runs from 88.5 to 293.5, 205 wide. In a
        // very narrow row the difference turns negative and the clamp below makes the width 0.
        const double waveRight = send.left() - 8 - timeWidth - 8;
        out.append({Part::waveform, QRectF(waveLeft, mid - 14, std::max(0.0, waveRight - waveLeft), 28), true, QString()});
    } else {
        // These buttons are placed from the send button leftwards: at 400 wide, pause starts at
        // 309.5 and listen, present only while paused, at 273.5. A review without a track id comes
        // through here too.
        double x = send.left() - 4 - kButton;
        out.append({Part::pauseResume, QRectF(x, mid - kButton / 2, kButton, kButton), s.recording && !s.blockedT(),
                    s.paused ? QStringLiteral("Reprendre") : QStringLiteral("Pause")});
        if (s.paused) {
            x -= kButton;
            out.append({Part::listen, QRectF(x, mid - kButton / 2, kButton, kButton), !s.blockedT(), QStringLiteral("Ecouter")});
        }
    }
    if (s.showRecoveryActions())
        out.append({Part::download, QRectF(right - kDownload, top + kRowHeight + 2, kDownload, kDownload), true,
                    QStringLiteral("Télécharger la note vocale")});
    // The review button's own tooltip follows the player.
    for (Control &c : out) {
        // The flag and tooltip given to the play button above are placeholders that this loop
        // replaces. The player may be busy with another track; its loading or error then leaves
        // this button alone. While this note itself loads, the button is disabled.
        if (c.part != Part::reviewPlay) continue;
        const VoicePlaybackState &player = _session->player().state();
        const bool current = player.trackId && player.trackId == _session->reviewTrackId();
        c.enabled = !(current && player.loading) && s.hasUsableSource();
        c.tooltip = current && player.error ? QStringLiteral("Lecture indisponible") : QStringLiteral("Ecouter");
    }
    return out;
}

std::optional<VoiceRecorderInlineRow::Control> VoiceRecorderInlineRow::controlAt(const QPointF &point) const {
    // The list is rebuilt for each query, so the answer fits the state at this moment; with
    // overlapping rectangles the first entry would win.
    for (const Control &c : controls())
        if (c.rect.contains(point)) return c;
    return std::nullopt;
}

void VoiceRecorderInlineRow::activate(Part part, double fraction) {
    // Presence and enabled flag are looked up again, since the state may have changed between the
    // press and this call. A part that is gone or disabled does nothing. The session calls below
    // start tasks that are not awaited; their results show through the changed signal.
    const auto all = controls();
    const auto found = std::find_if(all.cbegin(), all.cend(), [part](const Control &c) { return c.part == part; });
    if (found == all.cend() || !found->enabled) return;
    const RecorderPhaseState &s = _session->state();
    switch (part) {
    case Part::remove: _session->cancel(); break;
    case Part::listen: _session->preview(); break;
    case Part::pauseResume:
        if (s.paused) _session->resume();
        else _session->pause();
        break;
    case Part::send: _session->send(); break;
    case Part::reviewPlay: _session->toggleReview(); break;
    case Part::waveform: _session->seekReview(fraction); break;
    case Part::download: _session->download(); break;
    }
}

void VoiceRecorderInlineRow::mousePressEvent(QMouseEvent *event) {
    const std::optional<Control> hit = controlAt(event->position());
    // A press on a disabled control is stored as no press, so it stays without effect even if the
    // control becomes enabled before the release.
    _pressed = hit && hit->enabled ? std::optional<Part>(hit->part) : std::nullopt;
    event->accept();
}

void VoiceRecorderInlineRow::mouseMoveEvent(QMouseEvent *event) {
    const std::optional<Control> hit = controlAt(event->position());
    setCursor(hit && hit->enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void VoiceRecorderInlineRow::mouseReleaseEvent(QMouseEvent *event) {
    // The remembered press is cleared before any early return, so a release outside the control
    // cannot leave it behind for the next one.
    const std::optional<Part> pressed = std::exchange(_pressed, std::nullopt);
    const std::optional<Control> hit = controlAt(event->position());
    if (!pressed || !hit || hit->part != *pressed) return;
    // Only the waveform uses the fraction. With a rectangle from 88.5 and 205 wide, a release at x
    // = 191 gives 102.5 / 205 = 0.5, the middle of the note.
    const double fraction = hit->rect.width() > 0 ? (event->position().x() - hit->rect.left()) / hit->rect.width() : 0;
    activate(*pressed, fraction);
}

bool VoiceRecorderInlineRow::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const std::optional<Control> hit = controlAt(help->pos());
        // Passing the control's rectangle lets Qt hide the tip once the cursor leaves that
        // control, though it is still inside the same widget.
        if (hit && !hit->tooltip.isEmpty()) QToolTip::showText(help->globalPos(), hit->tooltip, this, hit->rect.toRect());
        else QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void VoiceRecorderInlineRow::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    const RecorderPhaseState &s = _session->state();
    const QColor fg = foreground(theme);
    const RecorderIndicatorPhase indicator = s.indicatorPhase();
    // Dot, time and live waveform take the status colour only while the recorder starts;
    // afterwards they use the normal foreground.
    const QColor visible = s.starting ? recorderStatusColor(indicator) : fg;
    const bool dark = theme.isDark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // Glass shell.
    const QRectF box = shell();
    QPainterPath path;
    path.addRoundedRect(box, 28, 28);
    p.fillPath(path, faded(dark ? QColor(0x10, 0x18, 0x20) : QColor(Qt::white), 0.75));
    p.setPen(QPen(faded(fg, 0.28), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);

    const double pad = width() >= kWideFrom ? 10 : 8;
    const double mid = rowTop() + kRowHeight / 2;
    const bool busy = s.starting || s.preparing || s.sending || s.sendRequested;
    const VoicePlaybackState &player = _session->player().state();
    const bool reviewCurrent = player.trackId && player.trackId == _session->reviewTrackId();
    // Starts at the shell's edge, and each button at the right pulls it to 6 before its own left
    // side. Taking the minimum makes the order of the list irrelevant: at 400 wide and paused,
    // send gives 343.5, pause 303.5 and listen 267.5, which remains.
    double waveRight = box.right();
    for (const Control &c : controls()) {
        const QColor color = c.enabled ? fg : faded(fg, 0.38);
        const QPointF center = c.rect.center();
        switch (c.part) {
        case Part::remove: paintTrash(p, center, color); break;
        case Part::listen:
            paintPlay(p, center, 20, color);
            waveRight = std::min(waveRight, c.rect.left() - 6);
            break;
        case Part::pauseResume:
            if (s.paused) composer_icons::paint(p, QRectF(center - QPointF(10, 10), QSizeF(20, 20)), ComposerIcon::mic, color);
            else paintPause(p, center, 20, color);
            waveRight = std::min(waveRight, c.rect.left() - 6);
            break;
        case Part::send: {
            // A send that cannot go (no microphone, nothing recorded) reads as off, not as the filled button.
            const bool off = !c.enabled && !busy && !s.accepted;
            p.setPen(Qt::NoPen);
            // A busy or accepted send keeps the full fill although its control may be disabled, so
            // the spinner or check stands on a solid disc.
            p.setBrush(off ? faded(fg, 0.12) : fg);
            p.drawEllipse(c.rect);
            const QColor content = off ? faded(fg, 0.38) : dark ? QColor(0x10, 0x18, 0x20) : QColor(Qt::white);
            if (busy) paintSpinner(p, center, 18, fg == QColor(Qt::white) ? QColor(0x10, 0x18, 0x20) : QColor(Qt::white));
            else if (s.accepted) paintCheck(p, center, content);
            else composer_icons::paint(p, QRectF(center - QPointF(9.5, 9.5), QSizeF(19, 19)), ComposerIcon::send, content);
            waveRight = std::min(waveRight, c.rect.left() - 6);
            break;
        }
        case Part::reviewPlay: {
            p.setPen(Qt::NoPen);
            p.setBrush(faded(fg, 0.12));
            p.drawEllipse(c.rect);
            // The order decides when several flags hold: loading hides an error, and an error
            // hides playing. If the player holds another track, all three are passed over and the
            // plain play sign shows.
            if (reviewCurrent && player.loading) paintSpinner(p, center, 16, fg);
            else if (reviewCurrent && player.error) paintVolumeOff(p, center, fg);
            else if (reviewCurrent && player.playing) paintPause(p, center, 19, fg);
            else paintPlay(p, center, 19, color);
            break;
        }
        case Part::waveform: {
            // The player's own duration is preferred once it knows one, otherwise the recorded
            // length serves. A position of 3000 in 12000 gives a progress of 0.25; the clamp holds
            // a position beyond the end at 1, and without any duration there is no progress.
            const qint64 duration = reviewCurrent && player.duration >= 1 ? player.duration : s.durationMs;
            const qint64 position = reviewCurrent ? player.position : 0;
            const std::optional<double> progress =
                duration > 0 ? std::optional<double>(std::clamp(double(position) / double(duration), 0.0, 1.0)) : std::nullopt;
            utils::VoiceWaveformStyle style{1.1, 1.1, fg, faded(fg, 0.65)};
            p.save();
            p.setClipRect(c.rect); // a narrow row still draws its fewest bars
            utils::paintVoiceWaveform(p, c.rect, shownSamples(s), progress, style);
            p.restore();
            // The note's length after the waveform.
            QFont font = theme.font(KavelinTextRole::titleSmall);
            font.setBold(true);
            p.setFont(font);
            p.setPen(fg);
            p.drawText(QRectF(c.rect.right() + 8, mid - 12, 80, 24), Qt::AlignLeft | Qt::AlignVCenter,
                       formatVoicePlaybackDuration(s.durationMs));
            break;
        }
        case Part::download: {
            p.setPen(Qt::NoPen);
            p.setBrush(faded(theme.scheme.onSurface, 0.08));
            p.drawEllipse(c.rect);
            paintDownload(p, center, theme.scheme.onSurface);
            break;
        }
        }
    }

    if (s.phase == RecorderPhase::review && !_session->reviewTrackId()) {
        // The player's place, then the note's length, before the send button.
        const double left = box.left() + pad + kButton + 4;
        QFont font = theme.font(KavelinTextRole::titleSmall);
        font.setBold(true);
        const QString length = formatVoicePlaybackDuration(s.durationMs);
        const double lengthWidth = QFontMetricsF(font).horizontalAdvance(length) + 2;
        // At 400 wide with the pause button at 309.5, waveRight is 303.5 and left is 48.5. A
        // length text of 40 leaves 303.5 - 8 - 40 - 8 - 48.5 = 199 for the icon and text, which
        // take less if their measured width is smaller, so the length follows them closely.
        const double room = std::max(0.0, waveRight - 8 - lengthWidth - 8 - left);
        const double shown = std::min(room, recorderReviewUnavailableWidth(theme, true));
        paintRecorderReviewUnavailable(p, QRectF(left, mid - 14, shown, 28), fg, theme, true);
        p.setFont(font);
        p.setPen(fg);
        p.drawText(QRectF(left + shown + 8, mid - 12, lengthWidth, 24), Qt::AlignLeft | Qt::AlignVCenter, length);
    } else if (s.phase != RecorderPhase::review) {
        // Dot, time and the live waveform.
        const double x = box.left() + pad + kButton + 4;
        p.setPen(Qt::NoPen);
        p.setBrush(visible);
        p.drawEllipse(QRectF(x, mid - 4, 8, 8));
        QFont font = theme.font(KavelinTextRole::titleSmall);
        font.setBold(true);
        p.setFont(font);
        p.setPen(visible);
        // The elapsed time leaves out pauses, so it stands still while paused. The slot is
        // measured on the actual text, so the waveform's left edge moves with it.
        const QString time = s.starting ? QStringLiteral("Démarrage…") : formatVoicePlaybackDuration(_session->elapsedMs());
        const double timeWidth = QFontMetricsF(font).horizontalAdvance(time);
        p.drawText(QRectF(x + 14, mid - 12, timeWidth + 2, 24), Qt::AlignLeft | Qt::AlignVCenter, time);
        const double waveLeft = x + 14 + timeWidth + 8;
        const double waveHeight = width() >= kWideFrom ? 26 : 30;
        const QRectF wave(waveLeft, mid - waveHeight / 2, std::max(0.0, waveRight - waveLeft), waveHeight);
        utils::VoiceWaveformStyle style{1.12, 1.15, visible, faded(visible, 0.65)};
        // In a narrow row the buttons may leave no room; a strip of 4 or less is skipped. The
        // fixed progress of 1.0 treats the live waveform as played to its end.
        if (wave.width() > 4) {
            p.save();
            p.setClipRect(wave);
            utils::paintVoiceWaveform(p, wave, shownSamples(s), 1.0, style);
            p.restore();
        }
    }

    const QString message = messageText();
    if (!message.isEmpty()) {
        const bool error = s.error && !s.error->trimmed().isEmpty();
        p.setFont(theme.font(KavelinTextRole::labelMedium));
        p.setPen(error ? theme.scheme.error : theme.muted());
        // Mirrors the stacking in sizeHint(): the message starts at 50.5, or at 96.5 when the
        // download button sits between it and the row.
        double top = rowTop() + kRowHeight + 2;
        if (s.showRecoveryActions()) top += kDownload + 2;
        p.drawText(QRectF(box.left() + pad, top, box.width() - 2 * pad, box.bottom() - top), Qt::TextWordWrap | Qt::AlignLeft,
                   message);
    }
}

} // namespace kavelin::message
