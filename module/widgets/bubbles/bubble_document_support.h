#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

using namespace kavelin::theme;

// What the file and PDF bubbles share: their colours by side, their one running resolution,
// the open action and the kind label.

struct BubbleDocumentColors {
    QColor foreground;
    QColor cardFill;
    QColor cardBorder;
    QColor loadingFill;
};
BubbleDocumentColors bubbleDocumentColors(const KavelinTheme &theme, bool outgoing);

// "DOCX" from a name ending in .docx; else the MIME type's subtype in capitals; else "FICHIER".
QString bubbleFileKindLabel(const QString &fileName, const QString &mimeType);

// The resolution a document bubble owns: started for a message and medium, restarted when the
// message id, the medium's path or its source label change; the answer is kept here and `onDone`
// told while the owner (which holds this resolution) still lives.
class BubbleDocumentResolution final {
public:
    using Done = std::function<void(std::optional<ChatResolvedMedia>)>;
    // True when a new resolution started: the last answer is dropped, then `beforeStart` runs
    // (the answer may come at once).
    bool startIfChanged(QWidget *owner, const Message &message, const ChatResolvedMedia &media,
                        const std::function<void()> &beforeStart, std::function<void()> onDone);
    bool isRunning() const { return _running; }
    // Whether the current resolution answered, and its answer (none after an error).
    bool isDone() const { return _done; }
    const std::optional<ChatResolvedMedia> &result() const { return _result; }

private:
    static Task<void> run(QPointer<QWidget> owner, Message message, ChatResolvedMedia media, quint64 generation,
                          std::shared_ptr<quint64> current, std::shared_ptr<bool> running, Done onDone);
    QString _messageId;
    QString _path;
    QString _sourceLabel;
    bool _started = false;
    bool _running = false;
    bool _done = false;
    std::optional<ChatResolvedMedia> _result;
    std::shared_ptr<quint64> _generation = std::make_shared<quint64>(0);
    std::shared_ptr<bool> _runningFlag = std::make_shared<bool>(false);
};

// Resolves again at the agent's request and opens the link when it is ready and safe; when it
// cannot, says so in a notice over `context` (when given).
Task<void> openBubbleDocument(Message message, ChatResolvedMedia media, QPointer<QWidget> context = {});
// The notice of a medium that could not be opened.
inline const QString kBubbleOpenFailedNotice = QStringLiteral("Impossible d’ouvrir ce fichier pour le moment.");

// A rounded card of the document bubbles (fill, border, radius 16).
class BubbleDocumentCard : public QWidget {
    Q_OBJECT
public:
    BubbleDocumentCard(QColor fill, QColor border, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _fill;
    QColor _border;
};

// A round icon button of the document cards (open-in-new).
class BubbleDocumentOpenButton final : public QWidget {
    Q_OBJECT
public:
    BubbleDocumentOpenButton(const QString &tooltip, QColor color, std::function<void()> action, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }
    bool isActionable() const { return bool(_action); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor _color;
    std::function<void()> _action;
};

} // namespace kavelin::message
