#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

enum class RecorderPhase { recording, paused, review };

// What the status badge and the inline time say.
enum class RecorderIndicatorPhase { starting, recording, stopped, sending };

inline const QString kRecorderDefaultMime = QStringLiteral("audio/ogg; codecs=opus");
inline const QString kRecorderNoteMime = QStringLiteral("audio/m4a");

// The one record every part of a recorder reads and writes: the flags of the visible state, the
// note (path, bytes, duration, type) and its live levels.
struct RecorderPhaseState {
    bool starting = true;
    bool recording = false;
    bool sending = false;
    bool paused = false;
    bool preparing = false;
    bool sendRequested = false;
    bool accepted = false;
    std::optional<QString> error;
    std::optional<QString> notice;
    std::optional<QString> draftId;
    int autoplayRequest = 0;
    std::optional<QString> path;
    qint64 durationMs = 0;
    std::optional<QByteArray> bytes;
    QString mimeType = kRecorderDefaultMime;
    RecorderPhase phase = RecorderPhase::recording;
    QList<double> samples; // 0.025 to 1, at most 160

    void resetForStart();
    void markStartReady();
    void markStartFailed(const QString &message);
    void markCancelled();
    void enterPaused();
    void enterRecording();
    void enterReview();
    void markAccepted();
    void clearPrepared() { preparing = false; }
    void requestReviewAutoplay() { ++autoplayRequest; }
    QList<double> snapshotSamples() const;

    bool hasUsableSource() const;
    bool canSend() const;
    bool showRecoveryActions() const;
    RecorderIndicatorPhase indicatorPhase() const;
    // Rules of the controls: B while starting, preparing, sending or a send is asked; C while
    // preparing, sending or asked; T while starting, preparing or sending.
    bool blockedB() const { return starting || preparing || sending || sendRequested; }
    bool blockedC() const { return preparing || sending || sendRequested; }
    bool blockedT() const { return starting || preparing || sending; }
    // The draft id, made (a random lower-case v4 UUID) the first time it is needed.
    QString ensureDraftId();
};

QString recorderStatusLabel(RecorderIndicatorPhase phase);
QColor recorderStatusColor(RecorderIndicatorPhase phase);

// Discards stale starts: every begin and cancel raises the generation.
struct RecorderStartGate {
    quint64 generation = 0;
    bool cancelled = false;
    quint64 begin() {
        cancelled = false;
        return ++generation;
    }
    void cancel() {
        cancelled = true;
        ++generation;
    }
    bool isCurrent(quint64 token) const { return !cancelled && generation == token; }
};

} // namespace kavelin::message
