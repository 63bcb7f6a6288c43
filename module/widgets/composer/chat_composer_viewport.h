#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kavelin::message {

class ComposerIconButton;

// The height a host makes available to the composers below `root` (the inbox's conversation
// area gives its own), from which the text field takes its number of lines. The composers
// redraw when it changes; a height that is not a number always counts as a change.
class ChatComposerViewport final : public QObject {
    Q_OBJECT
public:
    static ChatComposerViewport *install(QWidget *root, double height);
    // A viewport whose height follows the height of `root`; with `areaTop` (a widget inside
    // `root`), only the part of `root` from the top edge of `areaTop` down (what a header above
    // the conversation leaves to it).
    static ChatComposerViewport *installTracking(QWidget *root, QWidget *areaTop = nullptr);
    // The nearest viewport above `widget`, or none.
    static ChatComposerViewport *maybeOf(const QWidget *widget);

    double height() const { return _height; }
    void setHeight(double height);

    // The text lines for `reserved` points of suggestions and attachments: the nearest
    // viewport's height (else the window's less 160) less 180 and `reserved`, over one line
    // of 14 x 1.2 at the app's text scale, within 1 .. 30.
    static int maxLines(const QWidget *context, double reserved);
    static int maxLinesFor(double height, double reserved, double textScale);
    // The height `maxLines` counts from at `context`.
    static double availableHeight(const QWidget *context);

    // The 44 x 44 icon button without padding that the composer's tool buttons share.
    static void applyButtonStyle(ComposerIconButton *button);

signals:
    void heightChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ChatComposerViewport(QWidget *root, double height);
    double trackedHeight() const;
    QPointer<QWidget> _root;
    QPointer<QWidget> _areaTop;
    double _height;
    bool _tracking = false;
};

} // namespace kavelin::message
