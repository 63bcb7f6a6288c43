#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "bubbles/bubble_document_support.h"
#include "bubbles/bubble_media_support.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

// The inline preview of a PDF: a panel with the PDF icon and "Apercu PDF" (no page is drawn).
// Once created, and whenever its link changes, it reports loaded once after the next frame.
class PdfInlinePreview final : public QWidget {
    Q_OBJECT
public:
    PdfInlinePreview(const QString &url, int height, int radius, std::function<void(const QString &url)> onLoaded,
                     QWidget *parent = nullptr);
    void setUrl(const QString &url);
    QString url() const { return _url; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleLoaded();
    QString _url;
    int _radius;
    std::function<void(const QString &)> _onLoaded;
};

// Under the preview: the PDF icon, the file name with "PDF" below it, the download button and an
// open button that is disabled when the link cannot be opened.
class BubblePdfAttachmentFooter final : public QWidget {
    Q_OBJECT
public:
    BubblePdfAttachmentFooter(const Message &message, const ChatResolvedMedia &media, QColor color,
                              std::function<void()> onOpen, QWidget *parent = nullptr);
    BubbleDocumentOpenButton *openButton() const { return _open; }

private:
    BubbleDocumentOpenButton *_open;
};

// A PDF document: its height is always the preview (52 % of the window's height, 260 to 520)
// plus the footer, whatever it shows.
class BubblePdf final : public QWidget {
    Q_OBJECT
public:
    enum class State { resolving, preview, fallback };

    BubblePdf(Message message, ChatResolvedMedia media, bool outgoing, QWidget *parent = nullptr);
    void setInputs(Message message, ChatResolvedMedia media, bool outgoing);

    State state() const { return _state; }
    bool previewLoaded() const { return _previewLoaded; }
    QString previewUrl() const { return _previewUrl; }
    QWidget *content() const { return _content; }
    int previewHeight() const;
    int footerHeight() const;
    static int previewHeightFor(int windowHeight);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void previewReported(const QString &url);
    void updateProbe();

    Message _message;
    ChatResolvedMedia _media;
    bool _outgoing;
    BubbleDocumentResolution _resolution;
    State _state = State::resolving;
    QString _previewUrl;
    bool _previewLoaded = false;
    BubbleMediaRuntimeProbe _probe;
    QWidget *_content = nullptr;
};

} // namespace kavelin::message
