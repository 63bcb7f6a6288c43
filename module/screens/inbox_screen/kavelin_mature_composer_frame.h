#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

namespace kavelin::mature_workspace {

// Makes the whole composer a drop target for files dragged from the desktop (folders are left
// out, the order is kept) and a paste area: a paste the text field does not take reaches
// the composer's paste action. The content sits in the chat's paste wrapper.
class KavelinMatureComposerFrame final : public QWidget {
    Q_OBJECT
public:
    using DropHandler = std::function<void(QStringList paths)>;
    using PasteHandler = std::function<void()>;

    KavelinMatureComposerFrame(QWidget *child, DropHandler onDrop, PasteHandler onPaste, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    // The local files of a drop, in order, without folders.
    static QStringList droppedFiles(const QList<QUrl> &urls);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *_child;
    DropHandler _onDrop;
    PasteHandler _onPaste;
};

} // namespace kavelin::mature_workspace
