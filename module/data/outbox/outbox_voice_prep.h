#pragma once

#include "outbox_records/outbox_attachment.h"
#include "outbox_records/outbox_message.h"
#include "voice_playback/whatsapp_voice_transcoder.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kavelin::message {

class OutboxAttachmentReader;
class OutboxRepository;

// The conversion failed or took too long: the voice note goes on as recorded.
// "VOICE_TRANSCODE_TIMEOUT", "VOICE_TRANSCODE_FAILED".
class VoiceTranscodeException final : public std::runtime_error {
public:
    explicit VoiceTranscodeException(const QString &code) : std::runtime_error(code.toStdString()), _code(code) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

// The audio cannot be made acceptable: the message fails. "VOICE_FORMAT_INVALID", "VOICE_TOO_LARGE",
// "VOICE_UNREADABLE" (the converter could not read the recording at all).
class VoiceFormatInvalidException final : public std::runtime_error {
public:
    explicit VoiceFormatInvalidException(const QString &code) : std::runtime_error(code.toStdString()), _code(code) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

// Before a WhatsApp voice note is uploaded: real OGG/Opus within 512 KiB goes as it is,
// anything else is converted under that target. An accepted conversion is moved beside the
// entry's own copies before it is recorded, so neither a temp clean-up nor a restart loses it.
class OutboxVoicePrep final {
public:
    using Transcode = std::function<Task<TranscodedAudio>(VoiceTranscodeRequest)>;
    static constexpr qint64 targetMaxBytes = 524'288;
    static constexpr qint64 conversionWait = 20'000'000;
    static constexpr const char *preparedMime = "audio/ogg; codecs=opus";
    static const QList<int> &ladderKbps(); // 64, 32, 24, 16, 12

    OutboxVoicePrep(OutboxRepository &repository, const OutboxAttachmentReader &reader, Clock &clock, Transcode transcode);

    // The attachments to go on with, prepared copies saved in the places of those they replace.
    // Nothing is saved when one of them fails.
    Task<QList<OutboxAttachment>> prepareWhatsappVoice(QList<OutboxAttachment> attachments, OutboxMessage message);

    static bool validateOggOpusHeader(const std::optional<QByteArray> &header, const QString &path);
    static QString normalizeLocalPath(const QString &path, const QString &fallbackName);

private:
    Task<OutboxAttachment> prepareOne(OutboxAttachment attachment, OutboxMessage message);
    Task<bool> validateOggOpus(std::optional<QByteArray> header, QString path);
    QString keepBesideEntry(const QString &converted, const OutboxAttachment &attachment, const OutboxMessage &message) const;

    OutboxRepository *_repository;
    const OutboxAttachmentReader *_reader;
    Clock *_clock;
    Transcode _transcode;
};

} // namespace kavelin::message
