#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class QHBoxLayout;

namespace kavelin::message {

class ComposerIconButton;

// The tools and the scroll-to-latest action a host gives the composers below `root`, so that
// the composer never knows who supplies them.
class ChatComposerToolScope final : public QObject {
    Q_OBJECT
public:
    static ChatComposerToolScope *install(QWidget *root, QWidget *tools, std::function<void()> scrollToLatest);
    // The nearest scope above `widget`, or none.
    static ChatComposerToolScope *maybeOf(const QWidget *widget);

    QWidget *tools() const { return _tools; }
    const std::function<void()> &scrollToLatest() const { return _scrollToLatest; }
    void setTools(QWidget *tools, std::function<void()> scrollToLatest);

signals:
    void changed();

private:
    ChatComposerToolScope(QWidget *root, QWidget *tools, std::function<void()> scrollToLatest);
    QPointer<QWidget> _tools;
    std::function<void()> _scrollToLatest;
};

// The row above the input: the scroll-to-latest button and the host's tools, folded behind a
// toggle on compact layouts (narrower than 600).
class ChatComposerToolRow final : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposerToolRow(QWidget *parent = nullptr);

    void setContent(QWidget *tools, std::function<void()> scrollToLatest);
    bool toolsVisible() const { return _toolsVisible; }
    bool isCompact() const;
    bool isEmptyRow() const { return !_tools && !_scrollToLatest; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    QPointer<QWidget> _tools;
    std::function<void()> _scrollToLatest;
    bool _toolsVisible = false;
    ComposerIconButton *_scrollButton = nullptr;
    ComposerIconButton *_toggle = nullptr;
    QHBoxLayout *_layout = nullptr;
};

} // namespace kavelin::message
