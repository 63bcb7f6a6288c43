#pragma once

#include "../chat_outbox/failing_box_store.h"
#include "../chat_outbox/send_fixture.h"

#include "outbox/chat_outbox_service.h"
#include "outbox/outbox_repository.h"
#include "outbox/outbox_unread_hold_service.h"
#include "outbox_worker/chat_outbox_send_attempts.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/ids/uuid.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/rpc/chat_outbox_rpcs.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/outbox_send_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"

#include <QTemporaryDir>

// One send attempt at a time over a real outbox file, against the stand-in's send roads and
// assignment functions. The queue loop finds nothing to send: entries are stored straight into
// the repository, and each case hands one to the attempt itself.
struct SendAttemptFixture : SendFixture {
    // Declared before the services, so it is destroyed after them and the folder is still there
    // while they shut down.
    QTemporaryDir dir;
    // Kept across build(), so a hold written before a rebuild can be read back after it.
    MemoryPreferencesStore preferences;
    // These three are destroyed from the last up: the attempts, then the service they refer to,
    // then the holds that service points at.
    std::unique_ptr<OutboxUnreadHoldService> holds;
    std::unique_ptr<ChatOutboxService> service;
    std::unique_ptr<ChatOutboxSendAttempts> attempts;
    // Read through a callback at the time of the call, so a case may change it after the build.
    QString role = QStringLiteral("assistant");
    QStringList notices;
    struct Dialog {
        std::optional<QString> blocker;
        std::optional<QString> label;
        QString conversation;
    };
    QList<Dialog> dialogs;
    QStringList markedUnread;
    // Empty stands for no converter: the attempts are then handed a null runner.
    WAVoiceTranscoder::RunnerFactory voiceRunner;
    // Not owning, and set anew at each open. After a rebuild it names a new wrapper, without the
    // scripts a case put on the old one.
    FailingBoxStore *store = nullptr; // the outbox's file, through a wrapper a case may script

    // The three options script different roads: the provider sends, the native member send, and
    // the assignment and handling calls.
    explicit SendAttemptFixture(standin::SendRpcsOptions sendOptions = {}, standin::ChatOutboxRpcsOptions outboxOptions = {},
                                standin::OutboxSendRpcsOptions assignmentOptions = {})
        : SendFixture(std::move(sendOptions)) {
        installChatOutboxRpcs(*server, std::move(outboxOptions));
        standin::installSupportInboxRpcs(*server);
        standin::installAssignmentRpcs(*server);
        standin::installOutboxSendRpcs(*server, std::move(assignmentOptions));
        build();
    }

    // Makes the services, or remakes them as a restart would: what was in memory goes, while the
    // folder, the preferences and the server's rows stay. The old attempts go before the old
    // service because they refer to it, and the service goes before its holds are replaced because
    // it has a raw pointer to them. It ends with init() run to its end, so a case can use the
    // repository at once.
    void build() {
        attempts.reset();
        service.reset();
        OutboxUnreadHoldService::Dependencies h;
        h.preferences = [this] { return &preferences; };
        h.markUnreadDirect = [this](QString id) -> Task<void> {
            markedUnread.append(id);
            co_return;
        };
        holds = std::make_unique<OutboxUnreadHoldService>(std::move(h));
        ChatOutboxService::Dependencies d;
        d.clock = &clock;
        d.supportFolder = dir.path();
        d.openStore = [this](const QString &folder) -> std::shared_ptr<BoxStore> {
            std::shared_ptr<BoxStore> disk = SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder);
            if (!disk) return nullptr;
            auto wrapped = std::make_shared<FailingBoxStore>(std::move(disk));
            store = wrapped.get();
            return wrapped;
        };
        d.isReady = [] { return true; };
        d.holds = holds.get();
        service = std::make_unique<ChatOutboxService>(std::move(d));
        ChatOutboxSendAttempts::Dependencies a;
        a.clock = &clock;
        a.client = client;
        a.chatRole = [this]() -> std::optional<QString> { return role; };
        a.showNotice = [this](const QString &text) { notices.append(text); };
        a.showOlderPendingDialog = [this](std::optional<QString> blocker, std::optional<QString> label,
                                          QString conversation) -> Task<void> {
            dialogs.append({blocker, label, conversation});
            co_return;
        };
        a.voiceRunner = [this]() -> std::unique_ptr<VoiceConverterRunner> { return voiceRunner ? voiceRunner() : nullptr; };
        a.voiceTempFolder = dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(a.voiceTempFolder);
        attempts = std::make_unique<ChatOutboxSendAttempts>(*service, std::move(a));
        run(service->init());
    }

    OutboxRepository &repository() { return service->repository(); }

    // A void task run to its end as `finish` runs one with a value.
    static Task<int> voidTaskAsValue(Task<void> task) {
        // The task is held by value in this coroutine's frame, so it lives until it has ended.
        co_await std::move(task);
        co_return 0;
    }
    // Loopback I/O only: the cases here never wait on the clock.
    void run(Task<void> task) {
        auto running = start(voidTaskAsValue(std::move(task)));
        spinUntilOutbox([&]() { return running->done; });
        // The spin can give up with the task unfinished, so `done` is looked at before the error.
        // Both reach the case as exceptions.
        if (!running->done) throw std::runtime_error("the task did not end");
        if (running->error) std::rethrow_exception(running->error);
    }

    // A stored entry, as an enqueue leaves it.
    OutboxEntry add(const QString &conversation, const QString &chatContext, const std::function<void(OutboxEntry &)> &edit = {}) {
        OutboxEntry entry;
        OutboxMessage &m = entry.message;
        m.localId = uuid::v4();
        m.conversationId = conversation;
        m.chatContext = chatContext;
        m.senderContext = QStringLiteral("member");
        m.enqueueOrder = repository().nextEnqueueOrder();
        m.createdAtMs = clock.now().millis();
        m.updatedAtMs = m.createdAtMs;
        // The order number in the text keeps entries of one conversation from looking like the
        // same draft; a case that wants equivalent sends sets the text itself.
        m.bodyText = QStringLiteral("Bonjour %1").arg(m.enqueueOrder);
        // Runs once the ids are set, so an edit can build its attachments from the message's local
        // id.
        if (edit) edit(entry);
        repository().saveNewEntry(entry);
        repository().replaceInCache(entry.message, entry.attachments);
        return repository().findByLocalId(m.localId);
    }
    // The status a write of the messages box stores; empty for any other write.
    static QString writtenStatus(const BoxWrite &write) {
        if (write.box != QLatin1String(OutboxRepository::messagesBox) || !write.value || !write.value->is_object()) return {};
        const Json status = write.value->value("status", Json(""));
        return status.is_string() ? QString::fromStdString(status.get<std::string>()) : QString();
    }
    // A voice note's one attachment, as the recorder leaves it.
    static OutboxAttachment voiceAttachment(const OutboxMessage &message, const QString &path, const QString &mime) {
        OutboxAttachment a;
        a.id = message.localId + QStringLiteral("-0");
        a.messageLocalId = message.localId;
        a.kind = QStringLiteral("audio");
        a.localPath = path;
        a.mimeType = mime;
        a.fileName = QFileInfo(path).fileName();
        // Read from the disk, so the file must be written and closed before this is called.
        a.bytesLength = QFileInfo(path).size();
        a.durationMs = 4200;
        return a;
    }
    const OutboxMessage &stored(const QString &localId) { return repository().findByLocalId(localId).message; }
    // Fits attempts that end with the clock standing still, since run() does not advance it; one
    // that sleeps on it would end in run()'s exception.
    void send(const OutboxEntry &entry) { run(attempts->sendEntry(entry)); }

    void setConversation(const char *id, const Json &patch) {
        const QString key = QString::fromLatin1(id);
        server->updateRows(QStringLiteral("conversations"), [key](const Json &row) { return row.value("id", Json("")) == Json(key); },
                           patch, QStringLiteral("chat"));
    }
    // Counts the rows stored under one local id: 1 after a send, and still 1 after a retry if
    // nothing was sent twice.
    int rowsWithClientId(const QString &id) const {
        int n = 0;
        for (const Json &row : messages())
            if (row.value("client_message_id", Json("")) == Json(id)) ++n;
        return n;
    }
};
