/*
 * Turns the audio attachments of a WhatsApp message into OGG/Opus files small enough to upload.
 * The public entry walks the attachment list and hands each one that needs work to a
 * per-attachment step, which accepts the recording as it is or runs the injected converter under a
 * time limit. Both routes rest on the same byte check, and a converted file must pass it again,
 * with the size limit, before it is moved into the entry's folder. Repository writes come last,
 * after the whole list has succeeded, so an exception midway leaves the stored attachments as they
 * were.
 */
#include "outbox/outbox_voice_prep.h"

#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_repository.h"
#include "runtime/async/timeout.h"
#include "audio_checks/ogg_opus_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kavelin::message {

namespace {

// Format checks look at this leading slice only, so a whole recording need not be handed to them.
constexpr qint64 kVoiceHeaderBytes = 256;
// A file above 64 MiB is not loaded here; it counts as unread and is still passed to the converter
// by path.
constexpr qint64 kVoiceReadLimit = 64 * 1024 * 1024;

// Either the kind or the MIME type is enough: kind "file" with "Audio/MPEG" is a candidate, since
// both are compared in lower case.
bool voiceCandidate(const OutboxAttachment &attachment) {
    const QString kind = attachment.kind.toLower();
    return kind == QLatin1String("voice") || kind == QLatin1String("audio") ||
           attachment.mimeType.toLower().startsWith(QLatin1String("audio/"));
}

// Gives nullopt for an empty path, a URL, a data URI, or a file that cannot be opened or is too
// large. An empty file gives an empty array instead, which callers see as read with length 0.
std::optional<QByteArray> readVoiceFile(const QString &path) {
    if (path.isEmpty() || path.contains(QLatin1String("://")) || path.startsWith(QLatin1String("data:"))) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kVoiceReadLimit) return std::nullopt;
    return file.readAll();
}

// Drops only the last suffix: "note.v2.m4a" becomes "note.v2.ogg", while "" and ".m4a" have no
// base name and become "voice.ogg".
QString outNameOf(const QString &fileName) {
    const QString base = QFileInfo(fileName).completeBaseName();
    return (base.isEmpty() ? QStringLiteral("voice") : base) + QStringLiteral(".ogg");
}

// Besides the new file facts, the copy returns to "pending" and loses its remote location, URLs
// and last error, because those described an upload of the earlier file.
OutboxAttachment preparedCopy(const OutboxAttachment &attachment, const QString &path, const QString &name, qint64 length,
                              std::optional<qint64> durationMs) {
    return attachment.copyWith([&](OutboxAttachment &a) {
        a.localPath = path;
        a.fileName = name;
        a.bytesLength = length;
        a.durationMs = durationMs;
        a.mimeType = QString::fromLatin1(OutboxVoicePrep::preparedMime);
        a.uploadStatus = QStringLiteral("pending");
        a.remoteBucket.reset();
        a.remotePath.reset();
        a.remoteUrl.reset();
        a.signedUrl.reset();
        a.lastError.reset();
    });
}

// Takes both arguments by value so that they live in this coroutine's frame, independent of the
// lambda that started it.
Task<TranscodedAudio> voicePrepCall(OutboxVoicePrep::Transcode transcode, VoiceTranscodeRequest request) {
    co_return co_await transcode(std::move(request));
}

} // namespace

const QList<int> &OutboxVoicePrep::ladderKbps() {
    static const QList<int> ladder{64, 32, 24, 16, 12};
    return ladder;
}

OutboxVoicePrep::OutboxVoicePrep(OutboxRepository &repository, const OutboxAttachmentReader &reader, Clock &clock,
                                 Transcode transcode)
    : _repository(&repository), _reader(&reader), _clock(&clock), _transcode(std::move(transcode)) {}

QString OutboxVoicePrep::normalizeLocalPath(const QString &path, const QString &fallbackName) {
    return path.isEmpty() ? fallbackName : path;
}

// Tries the given bytes first, then the payload of a data URI. It opens no file, so an ordinary
// path with no header gives false.
bool OutboxVoicePrep::validateOggOpusHeader(const std::optional<QByteArray> &header, const QString &path) {
    if (header && !header->isEmpty() && utils::isRealOggOpusBytes(header->left(kVoiceHeaderBytes))) return true;
    if (path.startsWith(QLatin1String("data:"))) {
        const qsizetype comma = path.indexOf(QLatin1Char(','));
        // A comma in the last position means an empty payload, so there is nothing to decode.
        if (comma >= 0 && comma < path.size() - 1) {
            const auto decoded = QByteArray::fromBase64Encoding(path.mid(comma + 1).toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded && utils::isRealOggOpusBytes(decoded.decoded.left(kVoiceHeaderBytes))) return true;
        }
    }
    return false;
}

// Goes from cheap to costly: bytes in hand, then the file check, then a full read of its own. An
// exception from the file check counts as "not proven" and still leaves the last attempt.
Task<bool> OutboxVoicePrep::validateOggOpus(std::optional<QByteArray> header, QString path) {
    if (validateOggOpusHeader(header, path)) co_return true;
    bool real = false;
    try {
        if (!path.startsWith(QLatin1String("data:"))) real = co_await utils::isRealOggOpusFile(path);
    } catch (...) {
        real = false;
    }
    if (real) co_return true;
    const std::optional<QByteArray> whole = readVoiceFile(path);
    co_return whole && utils::isRealOggOpusBytes(whole->left(kVoiceHeaderBytes));
}

QString OutboxVoicePrep::keepBesideEntry(const QString &converted, const OutboxAttachment &attachment,
                                         const OutboxMessage &message) const {
    // The entry's own folder under the outbox copies; the conversion is renamed into it.
    const QString conversation = message.conversationId.isEmpty() ? QStringLiteral("pending") : message.conversationId;
    const QDir folder(QDir(_reader->outboxFolder()).filePath(conversation + QLatin1Char('/') + message.localId));
    if (!QDir().mkpath(folder.path())) return converted;
    // The last dash-separated part of the id names the file: "abc-2" gives voice_2.ogg, and an id
    // ending in a dash gives voice_0.ogg.
    const QString index = attachment.id.section(QLatin1Char('-'), -1);
    const QString target = folder.filePath(QStringLiteral("voice_%1.ogg").arg(index.isEmpty() ? QStringLiteral("0") : index));
    // Must come before the removal below, which would otherwise delete the conversion itself when
    // it already sits at the target.
    if (QFileInfo(converted).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) return target;
    // QFile::rename does not overwrite, so a file left by an earlier preparation has to go first.
    QFile::remove(target);
    if (QFile::rename(converted, target)) return target;
    // The source is removed only once the copy exists; if neither move works, the caller gets the
    // converter's own path and the audio is still reachable.
    if (QFile::copy(converted, target)) {
        QFile::remove(converted);
        return target;
    }
    return converted;
}

// Returns a prepared copy or throws: VoiceTranscodeException for a time-out or an unclassified
// failure, VoiceFormatInvalidException for audio that cannot be accepted.
Task<OutboxAttachment> OutboxVoicePrep::prepareOne(OutboxAttachment attachment, OutboxMessage message) {
    const QString outName = outNameOf(attachment.fileName);
    const std::optional<QByteArray> full = readVoiceFile(attachment.localPath);
    const std::optional<QByteArray> header = full ? std::optional(full->left(kVoiceHeaderBytes)) : std::nullopt;
    const bool valid = co_await validateOggOpus(header, attachment.localPath);
    const QString path = normalizeLocalPath(attachment.localPath, outName);
    // Label and bytes must agree. Real Opus labelled "audio/mp4" is converted, and so is a file
    // labelled OGG whose bytes fail the check.
    if (attachment.mimeType.toLower().contains(QLatin1String("audio/ogg")) && valid) {
        const qint64 length = full ? qint64(full->size()) : OutboxAttachmentReader::computeLength(path, attachment.bytesLength);
        // The limit is inclusive: 524288 bytes pass unchanged, 524289 go to the converter.
        if (length <= targetMaxBytes) co_return preparedCopy(attachment, path, outName, length, attachment.durationMs);
    }
    VoiceTranscodeRequest request;
    request.inputPath = path;
    request.inputMime = attachment.mimeType;
    request.durationMs = attachment.durationMs;
    request.targetMaxBytes = targetMaxBytes;
    request.bitrateLadderKbps = ladderKbps();
    std::optional<TranscodedAudio> result;
    QString failure;
    bool timedOut = false;
    try {
        Transcode transcode = _transcode;
        auto work = [transcode, request](AbortSignal) { return voicePrepCall(transcode, request); };
        TranscodedAudio answer = co_await withTimeout<TranscodedAudio>(*_clock, conversionWait, work,
                                                                       QStringLiteral("voice_transcode"));
        // Set only on success, so an empty result below stands for a failed conversion.
        result = std::move(answer);
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (const std::exception &error) {
        // Upper case lets the searches below find a code wherever it stands in the text and
        // however it was written.
        failure = QString::fromUtf8(error.what()).toUpper();
    } catch (...) {
        failure = QStringLiteral("UNKNOWN");
    }
    if (timedOut) throw VoiceTranscodeException(QStringLiteral("VOICE_TRANSCODE_TIMEOUT"));
    if (!result) {
        if (failure.contains(QLatin1String("VOICE_FORMAT_INVALID")))
            throw VoiceFormatInvalidException(QStringLiteral("VOICE_FORMAT_INVALID"));
        if (failure.contains(QLatin1String("VOICE_TOO_LARGE")))
            throw VoiceFormatInvalidException(QStringLiteral("VOICE_TOO_LARGE"));
        if (failure.contains(QLatin1String("VOICE_UNREADABLE")))
            throw VoiceFormatInvalidException(QStringLiteral("VOICE_UNREADABLE"));
        throw VoiceTranscodeException(QStringLiteral("VOICE_TRANSCODE_FAILED"));
    }
    const QString out = normalizeLocalPath(result->path.isEmpty() ? outName : result->path, outName);
    // No header is passed, so the verdict comes from the converter's output and not from bytes of
    // the input.
    const bool outValid = co_await validateOggOpus(std::nullopt, out);
    if (!outValid) throw VoiceFormatInvalidException(QStringLiteral("VOICE_FORMAT_INVALID"));
    const qint64 length = OutboxAttachmentReader::computeLength(out, attachment.bytesLength);
    if (length > targetMaxBytes) throw VoiceFormatInvalidException(QStringLiteral("VOICE_TOO_LARGE"));
    // The input itself came back (an OGG within the target) stays where it is.
    const QString kept = out == path ? out : keepBesideEntry(out, attachment, message);
    // The converter's duration wins; without one the recorded duration is kept.
    co_return preparedCopy(attachment, kept, outName, length, result->durationMs ? result->durationMs : attachment.durationMs);
}

// Messages of other chat contexts get their list back untouched. Otherwise the result has the same
// length and order as the input.
Task<QList<OutboxAttachment>> OutboxVoicePrep::prepareWhatsappVoice(QList<OutboxAttachment> attachments,
                                                                    OutboxMessage message) {
    if (message.chatContext.toLower() != QLatin1String("whatsapp")) co_return attachments;
    const bool voiceIntent = message.hasExplicitVoiceIntent();
    QList<OutboxAttachment> out;
    QList<int> preparedAt;
    for (int i = 0; i < attachments.size(); ++i) {
        const OutboxAttachment &attachment = attachments.at(i);
        // The status alone is not enough: "uploaded" with a missing or blank remote path is
        // prepared again.
        const bool alreadyUploaded = attachment.uploadStatus == QLatin1String("uploaded") &&
                                     !attachment.remotePath.value_or(QString()).trimmed().isEmpty();
        if (!voiceIntent || !voiceCandidate(attachment) || alreadyUploaded) {
            out.append(attachment);
            continue;
        }
        OutboxAttachment prepared = co_await prepareOne(attachment, message);
        out.append(std::move(prepared));
        // Each pass appends exactly one element to the output, so index i names the same
        // attachment in both lists.
        preparedAt.append(i);
    }
    // Runs after the loop because an exception from any preparation leaves the function before
    // this point.
    for (int i : preparedAt) _repository->saveAttachment(out.at(i));
    co_return out;
}

} // namespace kavelin::message
