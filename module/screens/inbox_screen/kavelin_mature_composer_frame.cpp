/*
 * Wraps the composer's content and turns desktop drops and unhandled paste keys into calls of the
 * two handlers. A drag is accepted on the mere presence of URLs; which of them are usable files is
 * decided only at the drop.
 */
#include "inbox_screen/kavelin_mature_composer_frame.h"

#include "composer/chat_paste_listener.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

KavelinMatureComposerFrame::KavelinMatureComposerFrame(QWidget *child, DropHandler onDrop, PasteHandler onPaste,
                                                       QWidget *parent)
    : QWidget(parent), _child(child), _onDrop(std::move(onDrop)), _onPaste(std::move(onPaste)) {
    setObjectName(QStringLiteral("kavelin-mature-composer-frame"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The chat's paste wrapper around the content, as around every chat area.
    layout->addWidget(new ChatPasteListener(_child, this));
}

QStringList KavelinMatureComposerFrame::droppedFiles(const QList<QUrl> &urls) {
    QStringList files;
    for (const QUrl &url : urls) {
        // A dragged /tmp/a.png, a web link and a folder give just /tmp/a.png. A path that does not
        // exist is kept, because isDir() is false for it.
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty() || QFileInfo(path).isDir()) continue;
        files.append(path);
    }
    return files;
}

void KavelinMatureComposerFrame::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void KavelinMatureComposerFrame::dragMoveEvent(QDragMoveEvent *event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void KavelinMatureComposerFrame::dropEvent(QDropEvent *event) {
    const QStringList files = droppedFiles(event->mimeData()->urls());
    // Accepted even when no file is left after filtering; the handler is then not called, so it
    // never receives an empty list.
    event->acceptProposedAction();
    if (!files.isEmpty() && _onDrop) _onDrop(files);
}

void KavelinMatureComposerFrame::keyPressEvent(QKeyEvent *event) {
    // Qt passes a key event up to the parent when the focused child ignores it. Without a paste
    // handler the event goes on to the base class.
    if (event->matches(QKeySequence::Paste) && _onPaste) {
        _onPaste();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kavelin::mature_workspace
