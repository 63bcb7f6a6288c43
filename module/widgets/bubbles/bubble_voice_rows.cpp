/*
 * Builds, paints and hit-tests the voice players of a message list without giving any of them a
 * widget. rowFor is the hub: it joins a probe's answer, the message's own media data and the
 * shared playback state into one Row, and painting, tooltips, presses and seeks of sent notes
 * start from it, so what is clicked matches what is drawn. It also records which message each
 * track belongs to, and playback and speed changes are turned into redraw signals through that
 * record. Notes still uploading take a separate path that touches neither probes nor controller.
 */
#include "bubbles/bubble_voice_rows.h"

#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_playback_speed.h"
#include "bubbles/bubble_voice.h"
#include "bubbles/bubble_voice_speed_menu.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "audio_checks/voice_waveform.h"

#include <QAbstractItemView>
#include <cmath>
#include <QScrollBar>
#include <QTimer>
#include <QPointer>

namespace kavelin::message {

namespace bubble_voice_rows {
namespace {

// The resolved URL wins and the signed one is the fallback. Both are trimmed, so a value of blanks
// counts as missing, and the result is empty when neither is usable; callers test for that.
QString bestReference(const ChatResolvedMedia &media) {
    if (const QString resolved = media.resolvedUrl().trimmed(); !resolved.isEmpty()) return resolved;
    return media.signedUrl().value_or(QString()).trimmed();
}

} // namespace
} // namespace bubble_voice_rows

ChatBubbleVoiceRows::ChatBubbleVoiceRows(Clock &clock, BubbleVoiceProbes::Seams seams,
                                         VoicePlaybackController *controller, QObject *parent)
    : QObject(parent), _clock(&clock), _probes(clock, std::move(seams)), _controller(controller) {
    // The controller may be null here. Watching it then waits until controller() first needs one,
    // so building a list creates no player.
    connect(&_probes, &BubbleVoiceProbes::changed, this, &ChatBubbleVoiceRows::probeAnswered);
    connect(&VoicePlaybackSpeed::current(), &VoicePlaybackSpeed::changed, this, [this]() {
        // The speed is part of what a player draws, so a change makes the recorded rows stale
        // whether or not their note is playing.
        for (const QString &messageId : std::as_const(_messageOfTrack)) bothChanged(messageId);
    });
    if (_controller) watchController();
}

void ChatBubbleVoiceRows::bothChanged(const QString &messageId) {
    // The picture goes stale first, so that a directly connected listener has dropped its cached
    // row by the time `changed` asks for a redraw.
    emit pictureChanged(messageId);
    emit changed(messageId);
}

void ChatBubbleVoiceRows::probeAnswered(const QString &messageId) {
    // A note drawn with the seed and duration its answer gives keeps its painted row: most
    // answers only turn "loading" into "ready" or "fallback", which no pixel shows.
    const auto painted = _painted.constFind(messageId);
    if (painted != _painted.constEnd()) {
        // Without a stored paint or an answer there is nothing to compare, and control falls
        // through to the full redraw below.
        const std::optional<BubbleVoiceProbes::Answer> answer = _probes.answerOf(painted->identity);
        if (answer) {
            // These two fallbacks mirror the ones in rowFor and must stay in step with them. A
            // note painted from its own URL at 4000 ms whose answer brings neither URL nor
            // duration compares equal here, so only `changed` is raised.
            const QString url = answer->reference.isEmpty() ? painted->fallbackUrl : answer->reference;
            const std::optional<qint64> duration = answer->durationMs ? answer->durationMs : painted->fallbackDurationMs;
            if (url == painted->url && duration == painted->durationMs) {
                emit changed(messageId);
                return;
            }
        }
    }
    bothChanged(messageId);
}

VoicePlaybackController &ChatBubbleVoiceRows::controller() {
    // A controller given to the constructor is kept; the shared instance is taken only when there
    // was none. Calling this repeatedly is fine because watchController connects once.
    if (!_controller) _controller = &VoicePlaybackController::instance();
    watchController();
    return *_controller;
}

void ChatBubbleVoiceRows::watchController() {
    // The flag keeps a second call from adding a second connection, which would signal each
    // playback change twice.
    if (_watching || !_controller) return;
    _watching = true;
    connect(_controller, &VoicePlaybackController::stateChanged, this, [this](const VoicePlaybackState &state) {
        // The note that was shown and the one shown now are drawn again.
        const std::optional<QString> before = _shownTrack;
        // Stored before the signals go out, so a slot that causes another state change compares
        // against the new track. Going from A to B signals A's message, then B's; a later position
        // step of B signals B alone; a stop, with no track, signals the note that was shown.
        _shownTrack = state.trackId;
        if (before && before != state.trackId && _messageOfTrack.contains(*before))
            bothChanged(_messageOfTrack.value(*before));
        // Position, playing and loading of the current note: its row only.
        if (state.trackId && _messageOfTrack.contains(*state.trackId)) bothChanged(_messageOfTrack.value(*state.trackId));
    });
}

VoicePlaybackState ChatBubbleVoiceRows::sharedState() {
    // No controller yet: nothing plays, and none is made only to be read.
    return _controller ? _controller->state() : VoicePlaybackState{};
}

ChatBubbleVoiceRows::Row ChatBubbleVoiceRows::rowFor(const Message &message, const BubbleMediaPlanItem &media,
                                                     bool startLater) {
    Row row;
    const ChatResolvedMedia &medium = media.media;
    // The identity keys the probe, the playback track and _messageOfTrack alike. It includes the
    // media index, so several notes in one message stay apart.
    row.identity = BubbleVoiceProbes::identityOf(message, medium, media.index);
    row.kind = bubbleVoiceKind(message);
    // This is more than a read: the first ask starts the probe. Callers that run during a paint or
    // a hover pass startLater to keep that work out of the current event.
    const BubbleVoiceProbes::Answer answer = _probes.answerFor(message, medium, media.index, startLater);
    row.state = bubbleVoiceShownState(message, answer.state);
    // Recorded on every ask, since the controller reports only a track id and this is the way back
    // to the message to redraw.
    _messageOfTrack.insert(row.identity, message.id());
    VoiceTrack &track = row.track;
    track.id = row.identity;
    // The probe's reference comes before the media's own. If both are empty the track's URL stays
    // unset rather than becoming an empty string.
    const QString reference = answer.reference.isEmpty() ? bubble_voice_rows::bestReference(medium) : answer.reference;
    if (!reference.isEmpty()) track.url = reference;
    track.conversationId = message.convId();
    track.storagePath = medium.storagePath();
    track.storageBucket = medium.storageBucket();
    track.channel = message.channel();
    // The duration is taken from the answer, then the medium, then the message. With nothing in
    // the first two and 4200 in the message, the track gets 4200.
    track.durationMs = answer.durationMs ? answer.durationMs : medium.durationMs();
    if (!track.durationMs) track.durationMs = message.durationMs();
    track.title = voiceNoteTitle(std::nullopt);
    // The controller asks for a fresh URL every time it loads the note.
    track.resolveUrl = [message, medium]() -> Task<std::optional<QString>> {
        // The message and medium are captured by copy because this can run long after the row is
        // gone. A lambda coroutine reads its captures from the closure, not from its own frame, so
        // the closure has to stay alive until the call finishes.
        auto resolving = ChatMediaResolver::resolveMediaUrl(message, medium, true);
        const ChatResolvedMedia fresh = co_await std::move(resolving);
        const QString best = bubble_voice_rows::bestReference(fresh);
        // An empty reference is reported as no URL at all, the same convention as track.url above.
        if (best.isEmpty()) co_return std::nullopt;
        co_return best;
    };
    // Read last because it needs the final duration and identity; the identity is what tells
    // whether the shared state is about this note.
    row.reading = readVoicePlayer(sharedState(), row.identity, track.durationMs);
    row.accessibleLabel = bubbleVoiceAccessibleLabel(row.kind, row.state);
    row.probeIdentifier = bubbleVoiceProbeIdentifier(row.kind, answer.probe, row.state);
    return row;
}

void ChatBubbleVoiceRows::paint(QPainter &painter, const Message &message, const BubbleMediaPlanItem &media,
                                const QRectF &rect, QColor accent, QColor controlBackground) {
    // The probe of a note first drawn here starts once the paint is over.
    const Row row = rowFor(message, media, true);
    const QString url = row.track.url.value_or(QString());
    // A long history paints many notes: what rows drew is forgotten now and then (a row drawn
    // again works it out anew).
    if (_painted.size() > kRememberedPlayers && !_painted.contains(message.id())) {
        // Both tables are cleared together, as they share their keys. With 513 messages held, the
        // next new one empties them, while repainting a known message never does. This has to come
        // before the references into the tables are taken below, since clearing would leave them
        // dangling.
        _bars.clear();
        _painted.clear();
    }
    // Kept for probeAnswered, which compares the next answer with these values to decide whether
    // the painted row is still good.
    Painted &painted = _painted[message.id()];
    painted.identity = row.identity;
    painted.url = url;
    painted.durationMs = row.track.durationMs;
    // Stored apart from the URL drawn, because a later answer without a reference falls back to
    // this one and not to what an earlier answer gave.
    painted.fallbackUrl = bubble_voice_rows::bestReference(media.media);
    painted.fallbackDurationMs = media.media.durationMs() ? media.media.durationMs() : message.durationMs();
    Bars &bars = _bars[message.id()];
    // The emptiness test covers a fresh entry: its blank URL and missing duration would otherwise
    // match a note that has neither, and no bars would be worked out. A probe that changes the URL
    // or duration gives new bars on the next paint.
    if (bars.bars.isEmpty() || bars.url != url || bars.durationMs != row.track.durationMs) {
        bars.url = url;
        bars.durationMs = row.track.durationMs;
        bars.bars = utils::resolveVoicePlayerBars(row.track.durationMs, url);
    }
    BubbleVoicePaint voice;
    voice.reading = row.reading;
    voice.bars = bars.bars;
    voice.accent = accent;
    voice.controlBackground = controlBackground;
    voice.speed = VoicePlaybackSpeed::current().value();
    paintBubbleVoice(painter, rect, voice);
}

QString ChatBubbleVoiceRows::pendingTrackId(const Message &message) {
    const Json &workspace = json::member(message.metadata(), "workspace_id");
    const QString workspaceText = workspace.is_string() ? json::string(workspace) : QStringLiteral("null");
    const QString client = message.clientMessageId().value_or(QString());
    // A workspace id that is not a string is written as the word null. With conversation c1 and
    // client id k7 that gives "pending:null:c1:k7".
    return QStringLiteral("pending:") + workspaceText + QLatin1Char(':') + message.convId() + QLatin1Char(':') +
           (client.isEmpty() ? message.id() : client);
}

std::optional<qint64> ChatBubbleVoiceRows::pendingDurationMs(const Message &message) {
    const Json &duration = json::member(message.metadata(), "kavelin_voice_duration_ms");
    if (duration.is_number()) {
        const double value = duration.get<double>();
        // The fraction is cut off, so 4200.9 becomes 4200. Infinity and NaN have no integer value
        // and use the message's duration instead.
        if (std::isfinite(value)) return qint64(value);
    }
    return message.durationMs();
}

VoicePlayerReading ChatBubbleVoiceRows::pendingReading(const Message &message) {
    // Never the shared player's note: nothing of it plays, loads or seeks.
    VoicePlayerReading reading = readVoicePlayer(VoicePlaybackState{}, pendingTrackId(message), pendingDurationMs(message));
    reading.seekable = false;
    reading.speedPillEnabled = false;
    return reading;
}

void ChatBubbleVoiceRows::paintPending(QPainter &painter, const Message &message, const QRectF &rect, QColor accent,
                                       QColor controlBackground) const {
    BubbleVoicePaint voice;
    voice.reading = pendingReading(message);
    // The reading holds a plain number in which 0 stands for an unknown duration, so 0 is turned
    // back into no value here.
    voice.bars = utils::resolveVoicePlayerBars(voice.reading.durationMs ? std::optional<qint64>(voice.reading.durationMs)
                                                                        : std::nullopt,
                                               QString());
    voice.accent = accent;
    voice.controlBackground = controlBackground;
    voice.speed = VoicePlaybackSpeed::current().value();
    paintBubbleVoice(painter, rect, voice);
}

void ChatBubbleVoiceRows::watchView(QAbstractItemView *view) {
    if (!view || _views.contains(view)) return;
    _views.insert(view);
    QPointer<QAbstractItemView> target(view);
    // The raw pointer serves only as a key: the view is already being torn down when this runs and
    // must not be used. Removing it also lets a later view at the same address be watched.
    connect(view, &QObject::destroyed, this, [this, view]() { _views.remove(view); });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, target]() {
        // One sweep per burst of scroll steps, once the event loop is free.
        if (_sweepPosted) return;
        _sweepPosted = true;
        QTimer::singleShot(0, this, [this, target]() {
            // Cleared before the sweep, so a scroll that happens during it can post another one.
            _sweepPosted = false;
            // The view may have been destroyed while the timer was waiting.
            if (target) sweep(target);
        });
    });
}

void ChatBubbleVoiceRows::sweep(QAbstractItemView *view) {
    // A null view and a model of another type both give null here and end the sweep.
    const auto *model = qobject_cast<const ChatMessageListModel *>(view ? view->model() : nullptr);
    if (!model || model->rowCount() == 0) return;
    // Only notes still probing can be cancelled: once every answer is in, a scroll costs nothing
    // here, and only the rows of probing notes are planned.
    const QSet<QString> probing = _probes.loadingMessages();
    if (probing.isEmpty()) return;
    const int rows = model->rowCount();
    const QModelIndex top = view->indexAt(QPoint(1, 1));
    const QModelIndex bottom = view->indexAt(QPoint(1, std::max(1, view->viewport()->height() - 2)));
    // A missing top index counts as row 0 and a missing bottom one as the last row, which happens
    // when the list is shorter than its viewport. With rows 40 to 52 of 200 on screen, rows 30 to
    // 62 are kept; with row 4 on top, the range starts at 0.
    const int first = std::max(0, (top.isValid() ? top.row() : 0) - keptRowsAround);
    const int last = std::min(rows - 1, (bottom.isValid() ? bottom.row() : rows - 1) + keptRowsAround);
    QSet<QString> shown;
    for (int row = first; row <= last; ++row) {
        const Message *message = model->messageAt(row);
        if (!message || !probing.contains(message->id())) continue;
        for (const auto &item : planBubbleMedia(*message, *ChatMessageMediaAdapter::resolve(*message)))
            if (item.kind == BubbleMediaPlanItem::Kind::voice)
                shown.insert(BubbleVoiceProbes::identityOf(*message, item.media, item.index));
    }
    // Probes whose identity was not collected are dropped. The identities must be built from the
    // same message, media and index as in rowFor, or a visible note would lose its probe.
    _probes.keepOnly(shown);
}

void ChatBubbleVoiceRows::pressStarted(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                                       const QPointF &point, QAbstractItemView *view, const QPointF &blockInView) {
    // Both are reset on every new press, so a long press whose release never arrived can't swallow
    // the release of this one.
    _longPress.reset();
    _longPressed = false;
    const Row row = rowFor(message, media);
    const BubbleVoiceGeometry g = bubbleVoiceGeometry(rect, 0, row.reading.speedPillShown, VoicePlaybackSpeed::current().value());
    // Outside an enabled pill no timer starts, and the release is handled as a plain press.
    if (g.pill.isEmpty() || !g.pill.contains(point) || !row.reading.speedPillEnabled) return;
    // The geometry is in the coordinates of `rect`, while the menu needs those of the viewport.
    // With rect at (10, 20), the block at (50, 400) and the pill at (210, 30), the shift is (40,
    // 380) and the pill lands at (250, 410).
    const QRectF pillInView = g.pill.translated(blockInView - rect.topLeft());
    QPointer<ChatBubbleVoiceRows> self(this);
    QPointer<QAbstractItemView> target(view);
    _longPress = std::make_shared<Timer>(_clock->singleShot(longPressMicros, [self, target, pillInView]() {
        // The list or its view can go away during the hold, so both are held weakly and checked
        // when the timer fires.
        if (!self) return;
        self->_longPressed = true;
        // One gesture object serves the pills of all rows, so the enabled state has to be set for
        // the row at hand before each gesture.
        self->_pill.setEnabled(true);
        self->_pill.longPress();
        if (self->_pill.menuShown() && target) VoiceSpeedMenu::open(target, pillInView, self->_pill);
    }));
}

QString ChatBubbleVoiceRows::toolTipAt(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                                       const QPointF &point) {
    const Row row = rowFor(message, media, true);
    const BubbleVoiceGeometry g = bubbleVoiceGeometry(rect, 0, row.reading.speedPillShown, VoicePlaybackSpeed::current().value());
    // A note that is loading gets no tooltip, in line with press, which ignores its play button.
    if (!g.play.contains(point) || row.reading.loading) return {};
    return row.reading.playing ? QStringLiteral("Mettre en pause") : QStringLiteral("Lire la note vocale");
}

bool ChatBubbleVoiceRows::press(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                                const QPointF &point) {
    // Letting go before the hold time ends drops the timer, and the press counts as an ordinary
    // one.
    _longPress.reset();
    if (_longPressed) {
        // The release that ends a long press is consumed once, so it neither taps the pill nor
        // reaches a control under it.
        _longPressed = false;
        return true;
    }
    const Row row = rowFor(message, media);
    const BubbleVoiceGeometry g = bubbleVoiceGeometry(rect, 0, row.reading.speedPillShown, VoicePlaybackSpeed::current().value());
    if (g.play.contains(point)) {
        if (row.reading.loading) return true; // the spinner ignores presses
        // Raised before the toggle so that a seek still waiting for its note to load gives up.
        // Pill taps leave the counter alone and so don't cancel such a seek.
        ++_interaction;
        auto toggling = controller().togglePlay(row.track);
        return true;
    }
    if (!g.pill.isEmpty() && g.pill.contains(point)) {
        _pill.setEnabled(row.reading.speedPillEnabled);
        _pill.tap();
        return true;
    }
    // The target reaches 6 pixels above and below the bars: a waveform from y 20 to 44 accepts 14
    // to 50. A waveform that can't be sought reports no hit.
    if (g.waveform.adjusted(0, -6, 0, 6).contains(point) && row.reading.seekable) {
        seek(message, media, row.reading, point.x() - g.waveform.left(), g.waveform.width());
        return true;
    }
    return false;
}

bool ChatBubbleVoiceRows::doublePress(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                                      const QPointF &point) {
    const Row row = rowFor(message, media);
    const BubbleVoiceGeometry g = bubbleVoiceGeometry(rect, 0, row.reading.speedPillShown, VoicePlaybackSpeed::current().value());
    // Only the pill knows a double press; elsewhere false tells the caller it was not handled.
    if (g.pill.isEmpty() || !g.pill.contains(point)) return false;
    _pill.setEnabled(row.reading.speedPillEnabled);
    _pill.doubleTap();
    return true;
}

void ChatBubbleVoiceRows::seek(const Message &message, const BubbleMediaPlanItem &media,
                               const VoicePlayerReading &reading, double dx, double width) {
    const auto target = voiceSeekTarget(reading.durationMs, dx, width);
    // Leaves before the counter grows, so a seek without a target doesn't cancel one already
    // waiting.
    if (!target) return;
    // The number identifies this seek. If it is 5 and a play press raises the counter to 6 during
    // the load, the check after the wait sees 5 against 6 and stops.
    const quint64 interaction = ++_interaction;
    const VoiceTrack track = rowFor(message, media).track;
    QPointer<ChatBubbleVoiceRows> self(this);
    VoicePlaybackController *controller = &this->controller();
    const bool current = reading.current;
    // The values go in as parameters because a coroutine copies those into its frame. Captures
    // would sit in the closure, which is gone when seek returns, while the load may still be
    // running.
    auto work = [](QPointer<ChatBubbleVoiceRows> self, VoicePlaybackController *controller, VoiceTrack track,
                   qint64 target, quint64 interaction, bool current) -> Task<void> {
        // A note that is not current has to be loaded before it has a position to move; the
        // current one is sought at once.
        if (!current) {
            auto playing = controller->play(track);
            co_await std::move(playing);
            // A newer press or seek happened during the load: only the newest one counts.
            if (!self || self->_interaction != interaction) co_return;
        }
        auto seeking = controller->seekTrack(track, target);
        co_await std::move(seeking);
    }(self, controller, track, *target, interaction, current);
}

} // namespace kavelin::message
