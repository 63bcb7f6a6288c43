#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace kavelin::message {

class BubbleSpinner;

// An icon button that saves one medium; a spinner while it runs, a notice when it fails. Off
// while the privacy mode masks.
class BubbleAttachmentDownloadButton final : public QAbstractButton {
    Q_OBJECT
public:
    BubbleAttachmentDownloadButton(Message message, ChatResolvedMedia media, std::optional<QColor> color = std::nullopt,
                                   QWidget *parent = nullptr);
    bool isDownloading() const { return _downloading; }
    QSize sizeHint() const override { return {36, 36}; }

    static QString failureNotice() { return QStringLiteral("Téléchargement indisponible. Réessayez dans un instant."); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void start();
    void finish(bool success);
    Message _message;
    ChatResolvedMedia _media;
    std::optional<QColor> _color;
    bool _downloading = false;
    bool _masked = false;
    BubbleSpinner *_spinner;
};

} // namespace kavelin::message
