/*
 * Turns files picked on the user's machine into stored attachments for a quick reply, and turns a
 * failed import into one French sentence. An import runs in one direction: pick, check the whole
 * batch, load the workspace's channels, then take the files one by one through re-encoding
 * (images), upload with retries and hand-over as a Json entry. The caller's isCurrent is asked
 * again after the waits, so an import whose draft has gone stops at its next check with
 * MEDIA_SCOPE_CHANGED. The small functions before the repository hold the rules it relies on:
 * accepted extensions, entry fields, size texts, and which failures are worth another attempt.
 */
#include "management/kavelin_quick_reply_media_repository.h"
#include "server_numbers/server_number.h"

#include "management/kavelin_quick_reply_image.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "automation/kavelin_workspace_automation_repository.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace kavelin::management {

using namespace kavelin::workspace_automation;

namespace quick_reply_media {

// Takes what follows the last dot, lower-cased and without the dot: "photo.old.JPG" gives "jpg". A
// name without a dot, or one ending in a dot, gives an empty string, which quickReplyMediaType
// refuses.
QString extensionOf(const QString &fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// Being noreturn, it lets quickReplyMediaType end on a refusal without a return value. The code
// passed in is what kindAndCode later reads back from the exception, so it must fit the pattern in
// quickReplyImportErrorCode or it is reported as UNKNOWN.
[[noreturn]] void refuse(const char *code) { throw KavelinAutomationStateError(QString::fromLatin1(code)); }

// Calls isCurrent without testing it for null, so pickAndPrepareMany needs a real function there,
// unlike its onPrepared and onProgress, which may be empty.
void requireScope(const std::function<bool()> &isCurrent) {
    if (!isCurrent()) refuse("MEDIA_SCOPE_CHANGED");
}

} // namespace quick_reply_media

// Goes by the name alone and never opens the file. It throws for an unknown extension, so a caller
// may use it purely as a check and drop the result, as the batch check does.
KavelinAutomationStepType quickReplyMediaType(const QString &fileName) {
    const QString extension = quick_reply_media::extensionOf(fileName);
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") || extension == QLatin1String("png") ||
        extension == QLatin1String("webp"))
        return KavelinAutomationStepType::image;
    if (extension == QLatin1String("mp4")) return KavelinAutomationStepType::video;
    if (extension == QLatin1String("mp3") || extension == QLatin1String("ogg")) return KavelinAutomationStepType::audio;
    if (extension == QLatin1String("pdf")) return KavelinAutomationStepType::pdf;
    quick_reply_media::refuse("MEDIA_TYPE_UNSUPPORTED");
}

// Unlike quickReplyMediaType this does not throw: an unknown extension gets the generic type, so
// the picker can describe any file and leave the refusal to the batch check.
QString quickReplyMediaMime(const QString &fileName) {
    const QString mime = KavelinAutomationMediaInput::mimeForExtension(quick_reply_media::extensionOf(fileName));
    return mime.isEmpty() ? QStringLiteral("application/octet-stream") : mime;
}

Json quickReplyAttachmentEntry(const KavelinWorkspaceAutomationStep &step, qint64 sortOrder) {
    Json entry = Json::object();
    entry["bucket"] = step.bucket.toStdString();
    entry["path"] = step.storagePath.toStdString();
    // "url" holds the storage path, the same text as "path", not an address that can be opened.
    entry["url"] = step.storagePath.toStdString();
    entry["name"] = step.fileName.toStdString();
    entry["type"] = wireName(step.type).toStdString();
    entry["media_type"] = step.mime.toStdString();
    entry["mime"] = step.mime.toStdString();
    entry["sort_order"] = sortOrder;
    entry["media_id"] = step.mediaId.toStdString();
    entry["connection_id"] = step.connectionId.toStdString();
    entry["byte_size"] = step.byteSize;
    // The key is left out when no duration is known, rather than written as null or 0.
    if (step.durationMs) entry["duration_ms"] = *step.durationMs;
    return entry;
}

// Adding 1023 before the integer division rounds up: 1 byte gives "1 Ko", and 5000 bytes give 6023
// / 1024 = "5 Ko". From 1048576 bytes on it switches to Mo with one decimal, so 2516582 bytes give
// "2.4 Mo".
QString quickReplyMediaSize(qint64 bytes) {
    if (bytes < 1048576) return QString::number((bytes + 1023) / 1024) + QStringLiteral(" Ko");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" Mo");
}

// Builds kind, size and state, so a "pdf" entry of 5000 bytes reads "Document PDF · 5 Ko · Prêt".
// An unknown or absent type falls back to "Fichier".
QString quickReplyMediaDetails(const Json &entry) {
    const QString type = json::string(json::member(entry, "type"));
    QString kind = QStringLiteral("Fichier");
    if (type == QLatin1String("image")) kind = QStringLiteral("Image");
    else if (type == QLatin1String("video")) kind = QStringLiteral("Vidéo");
    else if (type == QLatin1String("audio")) kind = QStringLiteral("Audio");
    else if (type == QLatin1String("pdf")) kind = QStringLiteral("Document PDF");
    const Json &size = json::member(entry, "byte_size");
    qint64 bytes = 0;
    // The size may come as a number or as text. A number that checkedInteger rejects, or text that
    // is not a whole number, counts as 0.
    if (size.is_number()) bytes = utils::checkedInteger(size, 0, std::numeric_limits<qint64>::max()).value_or(0);
    else if (size.is_string()) bytes = json::string(size).trimmed().toLongLong();
    QString details = kind;
    // A size of 0 stands for unknown here, so the size part is dropped instead of showing "0 Ko".
    if (bytes >= 1) details += QStringLiteral(" · ") + quickReplyMediaSize(bytes);
    return details + QStringLiteral(" · Prêt");
}

// Rethrows the stored exception to sort it by its type. retryQuickReplyImport asks this after a
// failed attempt; any type not caught by name, including the refusals thrown in this code, ends
// the import at once, since repeating it would meet the same refusal.
bool quickReplyImportRetryable(std::exception_ptr error) {
    const auto status = [](int code) { return code == 429 || (code >= 500 && code <= 599); };
    try {
        std::rethrow_exception(error);
    } catch (const supabase::TransportException &) {
        return true;
    } catch (const TimeoutError &) {
        return true;
    } catch (const supabase::FunctionException &e) {
        return status(e.status);
    } catch (const supabase::StorageException &e) {
        // The error text can itself hold a status: "503" parses to 503 and is retried. Text that
        // is not a number parses to 0, which is no retryable status, and e.status then decides.
        return status(e.error.trimmed().toInt()) || status(e.status);
    } catch (...) {
        return false;
    }
}

namespace quick_reply_media {

// Gives the exception's kind for the log and a raw code. The named types must stay above
// std::exception, since the first matching handler wins and the general one would hide their
// codes. An empty code ends up as UNKNOWN.
std::pair<QString, QString> kindAndCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const supabase::TransportException &) {
        return {QStringLiteral("TransportException"), QStringLiteral("MEDIA_NETWORK_INTERRUPTED")};
    } catch (const TimeoutError &) {
        return {QStringLiteral("TimeoutError"), QStringLiteral("MEDIA_NETWORK_INTERRUPTED")};
    } catch (const KavelinAutomationStateError &e) {
        return {QStringLiteral("KavelinAutomationStateError"), e.code()};
    } catch (const KavelinAutomationFormatError &e) {
        return {QStringLiteral("KavelinAutomationFormatError"), e.code()};
    } catch (const supabase::PostgrestException &e) {
        return {QStringLiteral("PostgrestException"), QStringLiteral("SQL_") + e.code};
    } catch (const supabase::FunctionException &e) {
        return {QStringLiteral("FunctionException"), QStringLiteral("HTTP_") + QString::number(e.status)};
    } catch (const std::exception &) {
        return {QStringLiteral("std::exception"), QString()};
    } catch (...) {
        return {QStringLiteral("unknown"), QString()};
    }
}

} // namespace quick_reply_media

QString quickReplyImportErrorCode(std::exception_ptr error) {
    // An anchored list of the code shapes that may reach the log and the label choice. "SQL_23505"
    // and "HTTP_503" pass; an empty code or free text from a server does not. A new family of
    // codes has to be added here, or it is reported as UNKNOWN.
    static const QRegularExpression known(QStringLiteral(
        "^(MEDIA_[A-Z_]{1,60}|AUTOMATION_[A-Z_]{1,60}|QUICK_REPLY_[A-Z_]{1,60}|WORKSPACE_MANAGER_REQUIRED|HTTP_[0-9]{3}|SQL_(PGRST[0-9]{3}|[0-9A-Z]{5}))$"));
    const QString code = quick_reply_media::kindAndCode(error).second;
    return known.match(code).hasMatch() ? code : QStringLiteral("UNKNOWN");
}

// Each call also writes a log line, so it should be called once per failure. Codes without a
// sentence of their own, UNKNOWN among them, get the general one at the end.
QString quickReplyImportErrorLabel(std::exception_ptr error) {
    const QString code = quickReplyImportErrorCode(error);
    debuglog::writeLine(QStringLiteral("quick_reply_import_failure kind=") + quick_reply_media::kindAndCode(error).first +
                        QStringLiteral(" code=") + code);
    if (code == QLatin1String("MEDIA_NETWORK_INTERRUPTED"))
        return QStringLiteral("Connexion interrompue après plusieurs tentatives. Les médias déjà prêts sont conservés. Réimportez les "
                              "fichiers restants.");
    if (code == QLatin1String("MEDIA_TYPE_UNSUPPORTED") || code == QLatin1String("MEDIA_TYPE_MISMATCH"))
        return QStringLiteral("Format non pris en charge. Choisissez des images JPG, PNG ou WebP, des vidéos MP4, des fichiers audio MP3 "
                              "ou OGG, ou des documents PDF.");
    if (code == QLatin1String("MEDIA_FILE_TOO_LARGE") || code == QLatin1String("MEDIA_SIZE_INVALID"))
        return QStringLiteral("Un fichier dépasse la taille autorisée. Maximum : 25 Mo par fichier.");
    if (code == QLatin1String("MEDIA_IMAGE_INVALID") || code == QLatin1String("MEDIA_IMAGE_DIMENSIONS_TOO_LARGE"))
        return QStringLiteral("Une image ne peut pas être préparée. Vérifiez son format et ses dimensions.");
    if (code == QLatin1String("MEDIA_WHATSAPP_CONNECTION_REQUIRED"))
        return QStringLiteral("Aucun numéro WhatsApp disponible. Vérifiez la connexion du workspace.");
    return QStringLiteral("Import interrompu. Les médias déjà prêts sont conservés. Vérifiez le format, la taille et la connexion "
                          "WhatsApp.");
}

void quickReplyImportLogRetry(int attempt) {
    debuglog::writeLine(QStringLiteral("quick_reply_import_retry attempt=") + QString::number(attempt));
}

// ---- the repository

struct KavelinQuickReplyMediaRepository::State {
    // An import in progress holds its own shared pointer to this State, so everything it needs
    // after a wait belongs here and not in the repository object.
    std::shared_ptr<const KavelinWorkspaceAutomationRepository> automation;
    Picker picker;
    Compressor compressor;
    Clock *clock = nullptr;
    // Clears itself if the widget is deleted, in which case the file dialog opens without a
    // parent.
    QPointer<QWidget> dialogParent;
    // QTemporaryDir deletes its folder when destroyed, so the re-encoded files last as long as the
    // State, which a running import keeps alive.
    std::unique_ptr<QTemporaryDir> prepared; // the re-encoded images until they are stored
    // Numbers the subfolders of prepared. It is not reset between batches, so two images with the
    // same name never share a folder.
    int serial = 0;
};

KavelinQuickReplyMediaRepository::KavelinQuickReplyMediaRepository() : KavelinQuickReplyMediaRepository(Dependencies{}) {}

KavelinQuickReplyMediaRepository::KavelinQuickReplyMediaRepository(Dependencies dependencies, QWidget *dialogParent)
    : _state(std::make_shared<State>()) {
    _state->automation = dependencies.automation
                             ? dependencies.automation
                             : std::make_shared<const KavelinWorkspaceAutomationRepository>(
                                   std::make_shared<const workspace_actions::KavelinWorkspaceActionTransport>());
    // The picker and the compressor may stay empty; pickAndPrepareMany tests them at the point of
    // use and falls back to the file dialog and to compressQuickReplyImage.
    _state->picker = std::move(dependencies.picker);
    _state->compressor = std::move(dependencies.compressor);
    _state->clock = dependencies.clock ? dependencies.clock : &Clock::shared();
    _state->dialogParent = dialogParent;
}

// Gives up this object's share of the State. An import still running has its own share and goes on
// until it finishes or a scope check fails.
KavelinQuickReplyMediaRepository::~KavelinQuickReplyMediaRepository() = default;

// A cancelled dialog returns no paths, so the list is empty and pickAndPrepareMany ends quietly.
// The filter does not replace the type check, which is made again on the names of the whole batch.
Task<QList<KavelinAutomationLocalFile>> pickSupportedQuickReplyFiles(QWidget *parent) {
    QPointer<QWidget> guard(parent);
    const QStringList paths = QFileDialog::getOpenFileNames(
        guard, QStringLiteral("Importer des médias"), QString(),
        QStringLiteral("Médias (*.jpg *.jpeg *.png *.webp *.mp4 *.mp3 *.ogg *.pdf)"));
    QList<KavelinAutomationLocalFile> files;
    for (const QString &path : paths)
        if (!QFileInfo(path).isDir()) files.append(KavelinAutomationLocalFile::fromPath(path, quickReplyMediaMime(path)));
    co_return files;
}

// Files are handled in order, one at a time, and each is handed over before the next begins. A
// failure on the third file therefore leaves the first two with the caller, which is what the
// error sentences promise.
Task<void> KavelinQuickReplyMediaRepository::pickAndPrepareMany(std::function<void(Json)> onPrepared,
                                                                std::function<void(int, int)> onProgress,
                                                                std::function<bool()> isCurrent, QString workspaceId) {
    namespace q = quick_reply_media;
    // Keeps the State alive across the waits even if the repository is destroyed meanwhile. Past
    // this line the coroutine must use state, not _state.
    const std::shared_ptr<State> state = _state;
    q::requireScope(isCurrent);
    QList<KavelinAutomationLocalFile> files;
    if (state->picker) files = co_await state->picker();
    else files = co_await pickSupportedQuickReplyFiles(state->dialogParent);
    q::requireScope(isCurrent);
    if (files.isEmpty()) co_return;
    // The whole batch is checked before any work: types from the names, sizes from the file
    // system (no byte is read here).
    for (const KavelinAutomationLocalFile &file : files) {
        // Called for its refusal alone: one unsupported file rejects the batch before anything is
        // uploaded.
        quickReplyMediaType(file.name);
        const QFileInfo info(file.path);
        // A length given by the picker wins; otherwise the size on disk is read. A file of exactly
        // 26214400 bytes, 25 × 1048576, still passes.
        const qint64 length = file.length > 0 ? file.length : (info.exists() ? info.size() : 0);
        if (length > kMaxBytes) q::refuse("MEDIA_FILE_TOO_LARGE");
    }
    q::requireScope(isCurrent);
    debuglog::writeLine(QStringLiteral("quick_reply_import_stage=validated count=") + QString::number(files.size()));
    const KavelinWorkspaceAutomationSnapshot snapshot = co_await state->automation->load(workspaceId);
    debuglog::writeLine(QStringLiteral("quick_reply_import_stage=channels count=") + QString::number(snapshot.channels.size()));
    q::requireScope(isCurrent);
    if (snapshot.channels.isEmpty()) q::refuse("MEDIA_WHATSAPP_CONNECTION_REQUIRED");
    // The whole batch is stored under this one connection, the first in the order the snapshot
    // lists them.
    const QString connectionId = snapshot.channels.first().id;
    const int count = int(files.size());
    for (int i = 0; i < count; ++i) {
        q::requireScope(isCurrent);
        // Counts from 1 for display, while the entry's sort order below counts from 0.
        if (onProgress) onProgress(i + 1, count);
        co_await Clock::system().sleep(0); // one turn of the event loop: the new label is drawn first
        q::requireScope(isCurrent);
        KavelinAutomationLocalFile file = files[i];
        const KavelinAutomationStepType type = quickReplyMediaType(file.name);
        if (type == KavelinAutomationStepType::image) {
            if (state->compressor) {
                file = co_await state->compressor(file);
            } else {
                if (!state->prepared) state->prepared = std::make_unique<QTemporaryDir>();
                const QString folder = QDir(state->prepared->path()).filePath(QString::number(++state->serial));
                file = co_await compressQuickReplyImage(file, folder);
            }
        }
        q::requireScope(isCurrent);
        const std::shared_ptr<const KavelinWorkspaceAutomationRepository> automation = state->automation;
        // Audio files are imported in audio mode; the other kinds pass voice along with their own
        // type.
        const KavelinAutomationAudioMode mode =
            type == KavelinAutomationStepType::audio ? KavelinAutomationAudioMode::audio : KavelinAutomationAudioMode::voice;
        // Captures copies, because the operation may run up to three times with pauses between.
        // The file is already re-encoded, so a retry repeats the upload and not the compression.
        std::function<Task<KavelinWorkspaceAutomationStep>()> operation = [automation, mode, connectionId, file, i, isCurrent, type,
                                                                           workspaceId]() {
            return automation->importMedia(mode, connectionId, file, i, isCurrent, type, workspaceId);
        };
        const KavelinWorkspaceAutomationStep step = co_await retryQuickReplyImport<KavelinWorkspaceAutomationStep>(*state->clock, operation, isCurrent);
        // A file stored after the scope changed is not handed over, so it cannot land in another
        // draft.
        q::requireScope(isCurrent);
        if (onPrepared) onPrepared(quickReplyAttachmentEntry(step, i));
    }
}

} // namespace kavelin::management
