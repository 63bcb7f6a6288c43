/*
 * Turns a picked file into verified bytes, a MIME type and a digest, or refuses it with a code.
 * The checks run from cheap to costly: recorded size, extension, declared type, then a single read
 * whose length, signature and digest are taken from the same bytes. The extension decides the
 * type; the declared type and the signature can only contradict it. The off-thread variant runs
 * the same inspection on its own copy of the file record.
 */
#include "automation/kavelin_automation_media_input.h"

#include "runtime/async/off_thread.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_limits.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace kavelin::workspace_automation {

namespace automation_media_input {

[[noreturn]] void refuse(const char *code) { throw KavelinAutomationStateError(QString::fromLatin1(code)); }

// The count is passed explicitly, so signatures are compared by length and not up to a terminating
// zero. Data that ends too early is a mismatch.
bool bytesAt(const QByteArray &bytes, qsizetype offset, const char *expected, qsizetype count) {
    return bytes.size() >= offset + count && bytes.mid(offset, count) == QByteArray(expected, count);
}

bool fitsStepType(const QString &mime, KavelinAutomationStepType type) {
    switch (type) {
    case KavelinAutomationStepType::pdf: return mime == QLatin1String("application/pdf");
    case KavelinAutomationStepType::text: return false;
    // The slash makes the whole family name match: a type whose wire name is "audio" accepts
    // "audio/ogg" but not "audiobook/x".
    default: return mime.startsWith(wireName(type) + QLatin1Char('/'));
    }
}

} // namespace automation_media_input

Task<KavelinAutomationMediaInput> KavelinAutomationMediaInput::inspectOffThread(KavelinAutomationLocalFile file,
                                                                                 KavelinAutomationStepType type,
                                                                                 KavelinAutomationAudioMode audioMode) {
    // The lambda owns the file record, so the pool thread does not depend on the caller's
    // variables.
    OffThread<KavelinAutomationMediaInput> inspection(
        [file = std::move(file), type, audioMode]() { return inspect(file, type, audioMode); });
    co_return co_await std::move(inspection);
}

KavelinAutomationLocalFile KavelinAutomationLocalFile::fromPath(const QString &path, std::optional<QString> declaredMime) {
    const QFileInfo info(path);
    // The length is a snapshot that inspect() later compares with what it reads. A missing file
    // gets 0 and is refused there as MEDIA_SIZE_INVALID.
    return {path, info.fileName(), info.exists() ? info.size() : 0, std::move(declaredMime)};
}

QString sha256Hash(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString KavelinAutomationMediaInput::mimeForFileName(const QString &fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "photo.v2.JPG" gives "jpg". A name without a dot is looked up whole, and one ending in a dot
    // gives an empty extension, which has no type.
    return mimeForExtension((dot < 0 ? fileName : fileName.mid(dot + 1)).toLower());
}

// A type added here also needs a branch in hasSignature(), or inspect() refuses its files with
// MEDIA_SIGNATURE_INVALID.
QString KavelinAutomationMediaInput::mimeForExtension(const QString &extension) {
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png")) return QStringLiteral("image/png");
    if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
    if (extension == QLatin1String("mp4")) return QStringLiteral("video/mp4");
    if (extension == QLatin1String("mp3")) return QStringLiteral("audio/mpeg");
    if (extension == QLatin1String("ogg")) return QStringLiteral("audio/ogg");
    if (extension == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    return {};
}

bool KavelinAutomationMediaInput::hasSignature(const QByteArray &bytes, const QString &mime) {
    using automation_media_input::bytesAt;
    const qsizetype length = bytes.size();
    if (mime == QLatin1String("image/png")) return length >= 24 && bytesAt(bytes, 0, "\x89PNG\r\n\x1a\n", 8);
    if (mime == QLatin1String("image/jpeg")) return length >= 5 && bytesAt(bytes, 0, "\xFF\xD8\xFF", 3);
    // Bytes 4 to 7 hold the RIFF chunk size, which varies from file to file, so they are skipped.
    if (mime == QLatin1String("image/webp")) return bytesAt(bytes, 0, "RIFF", 4) && bytesAt(bytes, 8, "WEBP", 4);
    if (mime == QLatin1String("video/mp4")) return length >= 24 && bytesAt(bytes, 4, "ftyp", 4);
    if (mime == QLatin1String("audio/ogg")) return length >= 32 && bytesAt(bytes, 0, "OggS", 4);
    // Accepts an ID3 tag or a bare MPEG frame, which starts with eleven set bits: in FF FB, FB &
    // E0 is E0. The length test comes first because it keeps both index reads in range, and the
    // casts avoid comparing a negative char with 0xFF.
    if (mime == QLatin1String("audio/mpeg"))
        return length >= 11 && (bytesAt(bytes, 0, "ID3", 3) ||
                                (quint8(bytes[0]) == 0xFF && (quint8(bytes[1]) & 0xE0) == 0xE0));
    if (mime == QLatin1String("application/pdf")) return length >= 11 && bytesAt(bytes, 0, "%PDF-", 5);
    return false;
}

KavelinAutomationMediaInput KavelinAutomationMediaInput::inspect(const KavelinAutomationLocalFile &file,
                                                                 KavelinAutomationStepType type,
                                                                 KavelinAutomationAudioMode audioMode) {
    using automation_media_input::refuse;
    using Limits = KavelinWorkspaceAutomationLimits;
    const qint64 length = file.length;
    const bool voiceNote = type == KavelinAutomationStepType::audio && audioMode == KavelinAutomationAudioMode::voice;
    // A voice note must satisfy both upper limits. The lower limit also ensures that a failed
    // open, which reads 0 bytes, cannot match the length below.
    if (length < 1 || length > Limits::kMediumMaxBytes || (voiceNote && length > Limits::kVoiceNoteMaxBytes))
        refuse("MEDIA_SIZE_INVALID");
    const QString mime = mimeForFileName(file.name);
    if (mime.isEmpty() || !automation_media_input::fitsStepType(mime, type)) refuse("MEDIA_TYPE_MISMATCH");
    if (file.declaredMime) {
        // Drops parameters, so "audio/ogg; codecs=opus" is compared as "audio/ogg".
        const QString declared = file.declaredMime->section(QLatin1Char(';'), 0, 0).trimmed();
        // An empty or generic declared type says nothing about the content, so the extension
        // stands alone.
        if (!declared.isEmpty() && declared != QLatin1String("application/octet-stream") && declared != mime)
            refuse("MEDIA_TYPE_MISMATCH");
    }
    // One read, one byte past the length, so a file that grew is seen without reading it all.
    QFile source(file.path);
    QByteArray bytes;
    if (source.open(QIODevice::ReadOnly)) bytes = source.read(length + 1);
    // With a recorded length of 100, a file grown to 500 yields 101 bytes and one cut to 80 yields
    // 80; both are refused. A file that cannot be opened ends here too.
    if (bytes.size() != length) refuse("MEDIA_SOURCE_CHANGED");
    if (!hasSignature(bytes, mime)) refuse("MEDIA_SIGNATURE_INVALID");
    KavelinAutomationMediaInput input;
    // The digest must be taken before the next line moves the bytes away.
    input.sha256 = sha256Hash(bytes);
    input.bytes = std::move(bytes);
    input.mime = mime;
    return input;
}

} // namespace kavelin::workspace_automation
