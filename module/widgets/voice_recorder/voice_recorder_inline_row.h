#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <optional>

namespace kavelin::message {

class VoiceRecorderSession;
struct VoiceRecorderSessionInputs;

// The recorder inside the composer row: a glass shell (30 % of the width at the right from 1024
// wide, else the whole width) holding the recording row (delete, dot, time, live waveform,
// listen, pause or resume, send) or the review row (delete, compact review player, duration,
// send), the download button whenever an error shows in review, and the error or notice text.
// Painted with hit areas; every control calls the session and follows its flags.
class VoiceRecorderInlineRow final : public QWidget {
    Q_OBJECT
public:
    // `session` is taken over (its parent becomes this row).
    explicit VoiceRecorderInlineRow(VoiceRecorderSession *session, QWidget *parent = nullptr);

    // A new row over a new session, already opening (guard, draft, microphone).
    static VoiceRecorderInlineRow *open(VoiceRecorderSessionInputs inputs, QWidget *parent = nullptr);

    VoiceRecorderSession &session() const { return *_session; }

    enum class Part { remove, listen, pauseResume, send, reviewPlay, waveform, download };
    struct Control {
        Part part;
        QRectF rect;
        bool enabled = false;
        QString tooltip;
    };
    // The shell and the controls shown now, in widget coordinates (presses and tests).
    QRectF shell() const;
    QList<Control> controls() const;
    std::optional<Control> controlAt(const QPointF &point) const;
    // Runs the control's action as a press would (ignored when disabled).
    void activate(Part part, double fraction = 0);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    double rowTop() const;
    QString messageText() const;
    void onStateChanged();

    VoiceRecorderSession *_session;
    std::optional<Part> _pressed;
    int _lastHeight = 0;
};

} // namespace kavelin::message
