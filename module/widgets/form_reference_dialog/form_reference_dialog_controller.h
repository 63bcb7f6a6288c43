#pragma once

#include "form_reference/form_reference_lookup.h"
#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "runtime/json/json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class Clock;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The person-detection window's state and its flows: read the reference on the chosen image,
// look it up, confirm a close match, copy the declared phone, prepare a draft invoice. Every
// flow drops its answer once the window is gone; a detection's also once a newer detection
// or a cancel has started (the request generation).
class FormReferenceDialogController final : public QObject {
    Q_OBJECT
public:
    using Launcher = std::function<bool(const QUrl &)>;
    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // none: the process-wide client
        Clock *clock = nullptr;                     // none: the shared clock
        Launcher launchQuendo;                      // none: `launchFormReferenceQuendo`
    };

    static constexpr qint64 readerTimeoutMicros = 75'000'000;

    FormReferenceDialogController(Message message, QList<ChatResolvedMedia> images, Dependencies dependencies,
                                  QObject *parent = nullptr);
    ~FormReferenceDialogController() override;

    const Message &message() const { return _message; }
    int imageCount() const { return int(_images.size()); }
    int selectedImage() const { return _selectedImage; }
    bool reading() const { return _reading; }
    bool searching() const { return _searching; }
    bool busy() const { return _reading || _searching; }
    bool preparingQuendo() const { return _preparingQuendo; }
    const QString &status() const { return _status; }
    // None while it resolves; the empty text when it could not be resolved.
    const std::optional<QString> &imageUrl() const { return _imageUrl; }
    const std::optional<QString> &pendingReference() const { return _pendingReference; }
    const std::optional<supabase::Answer> &result() const { return _result; }
    // What the reference field holds.
    const QString &reference() const { return _reference; }
    int requestGeneration() const { return _generation; }

    // The panel's callbacks.
    void detect();
    void search();
    void selectImage(int index);
    void referenceEdited(const QString &text);
    void cancelReading();
    void confirmReference();
    void copyPhone();
    void prepareQuendo();

signals:
    void changed();

private:
    Task<void> runDetect();
    Task<void> runSearch(std::optional<QString> reference);
    Task<void> runPrepare();
    void apply(const supabase::Answer &reply);
    QString resultReference() const;

    Message _message;
    QList<ChatResolvedMedia> _images;
    FormReferenceLookup _lookup;
    Clock *_clock;
    Launcher _launchQuendo;

    int _selectedImage = 0;
    int _generation = 0;
    bool _reading = false;
    bool _searching = false;
    bool _preparingQuendo = false;
    QString _status;
    QString _reference;
    std::optional<QString> _imageUrl;
    std::optional<QString> _pendingReference;
    std::optional<supabase::Answer> _result;
};

} // namespace kavelin::message
