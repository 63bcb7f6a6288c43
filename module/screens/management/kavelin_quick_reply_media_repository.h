#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "automation/kavelin_automation_media_input.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_records.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace kavelin::workspace_automation {
class KavelinWorkspaceAutomationRepository;
}

namespace kavelin::management {

// What a quick reply may carry, by the extension of its file name (lower-cased): jpg, jpeg,
// png, webp (image), mp4 (video), mp3, ogg (audio), pdf. Any other fails with
// "MEDIA_TYPE_UNSUPPORTED".
workspace_automation::KavelinAutomationStepType quickReplyMediaType(const QString &fileName);
// The MIME type of the same table; "application/octet-stream" for any other extension.
QString quickReplyMediaMime(const QString &fileName);

// The attachment entry of a stored file, in the order the backend keeps.
Json quickReplyAttachmentEntry(const workspace_automation::KavelinWorkspaceAutomationStep &step, qint64 sortOrder);
// "Image · 5 Ko · Prêt", "Vidéo · 2.4 Mo · Prêt", "Fichier · Prêt".
QString quickReplyMediaDetails(const Json &entry);
// A size below 1 MiB in Ko rounded up, else in Mo with one decimal.
QString quickReplyMediaSize(qint64 bytes);

// Whether an import's failure is tried again: a network failure, a time-out, a 429 or a 5xx.
bool quickReplyImportRetryable(std::exception_ptr error);
// The failure's code ("MEDIA_…", "AUTOMATION_…", "HTTP_404", "SQL_PGRST301", else "UNKNOWN").
QString quickReplyImportErrorCode(std::exception_ptr error);
// The one French sentence shown for any failure of an import (logged with its code).
QString quickReplyImportErrorLabel(std::exception_ptr error);

// Logs "quick_reply_import_retry attempt=" and the attempt.
void quickReplyImportLogRetry(int attempt);

// Up to three attempts, pausing attempt² × 400 ms on `clock` after a failure that may be tried
// again; "MEDIA_SCOPE_CHANGED" when the caller no longer wants the result.
template<typename T>
Task<T> retryQuickReplyImport(Clock &clock, std::function<Task<T>()> operation, std::function<bool()> isCurrent);

// Picks several files, checks them all, re-encodes the images and imports each file into the
// workspace media store for the workspace's first WhatsApp connection, handing each stored
// file over as soon as it is there. The scope is checked between every two steps.
class KavelinQuickReplyMediaRepository final {
public:
    using Picker = std::function<Task<QList<workspace_automation::KavelinAutomationLocalFile>>()>;
    using Compressor = std::function<Task<workspace_automation::KavelinAutomationLocalFile>(
        workspace_automation::KavelinAutomationLocalFile)>;
    struct Dependencies {
        std::shared_ptr<const workspace_automation::KavelinWorkspaceAutomationRepository> automation; // none: its own
        Picker picker;         // none: the system's file dialog
        Compressor compressor; // none: compressQuickReplyImage into a folder of its own
        Clock *clock = nullptr;
    };
    static constexpr qint64 kMaxBytes = 26214400;

    KavelinQuickReplyMediaRepository();
    explicit KavelinQuickReplyMediaRepository(Dependencies dependencies, QWidget *dialogParent = nullptr);
    ~KavelinQuickReplyMediaRepository();

    Task<void> pickAndPrepareMany(std::function<void(Json)> onPrepared, std::function<void(int, int)> onProgress,
                                  std::function<bool()> isCurrent, QString workspaceId);

private:
    struct State;
    std::shared_ptr<State> _state;
};

// The system's file dialog for jpg, jpeg, png, webp, mp4, mp3, ogg and pdf files; the sizes come
// from the file system, no byte is read.
Task<QList<workspace_automation::KavelinAutomationLocalFile>> pickSupportedQuickReplyFiles(QWidget *parent);

// ---- template

template<typename T>
Task<T> retryQuickReplyImport(Clock &clock, std::function<Task<T>()> operation, std::function<bool()> isCurrent) {
    for (int attempt = 1;; ++attempt) {
        if (isCurrent && !isCurrent()) throw workspace_automation::KavelinAutomationStateError(QStringLiteral("MEDIA_SCOPE_CHANGED"));
        std::exception_ptr failure;
        try {
            co_return co_await operation();
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt == 3 || !quickReplyImportRetryable(failure)) std::rethrow_exception(failure);
        quickReplyImportLogRetry(attempt);
        co_await clock.sleep(qint64(attempt) * attempt * 400 * 1000);
    }
}

} // namespace kavelin::management
