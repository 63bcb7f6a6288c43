#pragma once

#include "chat_outbox/send_fixture.h"

#include "inbox_screen/kavelin_mature_composer_submission.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "chat_models/pending_attachment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;

// The screen's outbox over the stand-in of SendFixture: one signed-in agent with a known role,
// the real transport, and the notices the submission shows.
struct SendPipelineFixture {
    SendFixture fx;
    std::shared_ptr<const KavelinWorkspaceComposerTransport> transport;
    std::unique_ptr<KavelinMatureOutboxController> outbox;
    QStringList notices;
    int accepted = 0;
    std::optional<QString> role = QStringLiteral("agent");
    QTemporaryDir dir;

    explicit SendPipelineFixture(standin::SendRpcsOptions options = {}) : fx(std::move(options)) {
        transport = std::make_shared<const KavelinWorkspaceComposerTransport>(fx.client, fx.clock);
        KavelinMatureOutboxController::Inputs inputs;
        inputs.clock = &fx.clock;
        inputs.actorSnapshot = [this]() {
            KavelinOutboxActorSnapshot actor = KavelinOutboxActorSnapshot::authenticated(fx.client);
            actor.role = role;
            return actor;
        };
        inputs.onAccepted = [this](QString, QString) -> Task<void> {
            ++accepted;
            co_return;
        };
        inputs.voiceOutboxFolder = voiceFolder();
        QDir().mkpath(inputs.voiceOutboxFolder);
        outbox = std::make_unique<KavelinMatureOutboxController>(inputs);
    }

    // Where the recorder writes its notes for this outbox.
    QString voiceFolder() const { return dir.filePath(QStringLiteral("voice_outbox")); }

    KavelinMatureOutboxDraft draft(const char *conversation, const char *channel, const QString &text) const {
        KavelinMatureOutboxDraft d;
        d.transport = transport;
        d.workspaceId = QString::fromLatin1(SendFixture::workspace);
        d.conversationId = QString::fromLatin1(conversation);
        d.channel = QString::fromLatin1(channel);
        d.text = text;
        return d;
    }

    PendingAttachment picture(const QString &name) {
        const QString file = dir.filePath(name);
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(file);
        return PendingAttachment(name, PendingAttachmentFile{PendingAttachmentFile::Kind::disk, file, {}, {}}, name,
                                 QStringLiteral("image/png"), QFileInfo(file).size(), std::nullopt, false);
    }

    // A Messenger voice note from a recorded file `path` (2 KiB written there): empty draft when
    // the file cannot be written.
    std::optional<KavelinMatureOutboxDraft> voiceNote(const QString &path, const QString &mime) const {
        QFile voice(path);
        if (!voice.open(QIODevice::WriteOnly) || voice.write(QByteArray(2048, '\x1a')) != 2048) return std::nullopt;
        voice.close();
        KavelinMatureOutboxDraft d = draft(SendFixture::messenger, "messenger", QString());
        d.type = QStringLiteral("audio");
        d.voiceFile = PendingAttachmentFile{PendingAttachmentFile::Kind::disk, path, {}, {}};
        d.voiceDurationMs = 2400;
        d.voiceMimeType = mime;
        return d;
    }

    // Submits as the composer does; yes when enqueued.
    bool submit(KavelinMatureOutboxDraft d) {
        KavelinMatureComposerSubmission submission;
        submission.authorize = []() -> Task<bool> { co_return true; };
        submission.draft = std::move(d);
        submission.isCurrent = []() { return true; };
        submission.mediaSupported = KavelinWorkspaceComposerTransport::supportsMedia(submission.draft.channel);
        submission.notice = [this](QString text) { notices.append(text); };
        submission.outbox = outbox.get();
        return await(submitKavelinMatureComposerMessage(std::move(submission)));
    }

    // Loopback I/O only: until `count` notices arrived. Time does not move here.
    bool waitForNotices(int count) {
        return spinUntilOutbox([&]() { return notices.size() >= count; });
    }

    // The stand-in's rows of one conversation as the chat panel reads them.
    QList<KavelinWorkspaceMessage> serverRows(const char *conversation) const {
        QList<KavelinWorkspaceMessage> rows;
        for (const Json &row : fx.messages()) {
            if (json::string(row["conversation_id"]) != QLatin1String(conversation)) continue;
            KavelinWorkspaceMessage message;
            message.id = json::string(row["id"]);
            message.workspaceId = json::string(row["workspace_id"]).toLower();
            message.conversationId = json::string(row["conversation_id"]);
            message.direction = json::string(row["direction"]);
            message.channel = json::string(row["channel"]);
            message.type = json::string(row["type"]);
            if (row["body"].is_string()) message.setText(json::string(row["body"]));
            message.status = json::string(row["status"]);
            message.authoredByCurrentActor = message.direction == QLatin1String("outbound");
            if (row["client_message_id"].is_string()) message.setClientMessageId(json::string(row["client_message_id"]));
            if (row["external_message_id"].is_string()) message.setExternalMessageId(json::string(row["external_message_id"]));
            message.createdAt = Instant::parseIso8601(json::string(row["created_at"]));
            if (row["delivered_at"].is_string()) message.deliveredAt = Instant::parseIso8601(json::string(row["delivered_at"]));
            if (row["read_at"].is_string()) message.readAt = Instant::parseIso8601(json::string(row["read_at"]));
            message.confidentialProjection.workspaceId = message.workspaceId;
            rows.append(message);
        }
        return rows;
    }
};
