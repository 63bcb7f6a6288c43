#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace kavelin::message {

// The rounded surface of the input row: filled, bordered (thicker while the watched widget has
// the focus), at least 56 high with 6 of inner padding; a tap outside its children runs the
// tap action.
class ChatComposerInputSurface final : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposerInputSurface(QWidget *parent = nullptr);

    void setContent(QWidget *content);
    void setFocusWatched(QWidget *widget) { _focusWatched = widget; }
    void setColors(QColor fill, QColor border);
    QColor fill() const { return _fill; }
    void setRadius(double radius);
    void setTapAction(std::function<void()> action) { _tap = std::move(action); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> _focusWatched;
    QColor _fill, _border;
    double _radius = 28;
    std::function<void()> _tap;
};

// The chip of the media a chosen quick reply left waiting with the draft.
class PendingMediaChip final : public QWidget {
    Q_OBJECT
public:
    explicit PendingMediaChip(QWidget *parent = nullptr);
    void setMedia(int count, const QString &firstType);
    QString label() const { return _label; }
    void setDeleteAction(std::function<void()> action) { _delete = std::move(action); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRectF deleteBox() const;
    QString _label;
    bool _image = true;
    std::function<void()> _delete;
};

} // namespace kavelin::message
