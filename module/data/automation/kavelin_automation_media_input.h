#pragma once

#include "runtime/async/task.h"
#include "automation/kavelin_workspace_automation_records.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kavelin::workspace_automation {

// A picked or dropped file: its path, its name (the last component of the path), the length it
// had when it was picked and, when the file source reports one, its declared MIME type.
struct KavelinAutomationLocalFile {
    QString path;
    QString name;
    qint64 length = 0;
    std::optional<QString> declaredMime;

    // The file as it is now on disk (length 0 when it cannot be read).
    static KavelinAutomationLocalFile fromPath(const QString &path, std::optional<QString> declaredMime = {});
};

// What a local file proved to hold before it is reserved.
struct KavelinAutomationMediaInput {
    QByteArray bytes;
    QString mime;   // implied by the file's extension
    QString sha256; // 64 lower-case hexadecimal digits

    // Checks and reads `file` for a step of `type`: size, extension, declared type, one read of
    // the bytes, signature, digest. Throws KavelinAutomationStateError with "MEDIA_SIZE_INVALID",
    // "MEDIA_TYPE_MISMATCH", "MEDIA_SOURCE_CHANGED" or "MEDIA_SIGNATURE_INVALID".
    static KavelinAutomationMediaInput inspect(const KavelinAutomationLocalFile &file, KavelinAutomationStepType type,
                                               KavelinAutomationAudioMode audioMode);
    // The same on a pool thread (a 25 MiB digest would hold the screen), the result or the
    // refusal handed back on the calling thread's event loop.
    static Task<KavelinAutomationMediaInput> inspectOffThread(KavelinAutomationLocalFile file,
                                                              KavelinAutomationStepType type,
                                                              KavelinAutomationAudioMode audioMode);
    // The MIME type of a file name's extension; empty when the table has none.
    static QString mimeForFileName(const QString &fileName);
    // The same for a lower-case extension without its dot.
    static QString mimeForExtension(const QString &extension);
    // Whether `bytes` carry the signature of `mime`.
    static bool hasSignature(const QByteArray &bytes, const QString &mime);
};

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
QString sha256Hash(const QByteArray &bytes);

} // namespace kavelin::workspace_automation
