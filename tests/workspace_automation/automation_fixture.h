#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "runtime/clock/fake_clock.h"
#include "standin/memory_tables.h"
#include "standin/rpc/whatsapp_rpcs.h"
#include "standin/rpc/workspace_automation_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_repository.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace automationtest {

inline constexpr const char *kPassword = "kavelin-local";
// The seeded workspaces: the local agent is an agent in Douala and the owner in Yaoundé.
inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
inline constexpr const char *kBafoussam = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0003";
inline constexpr const char *kDoualaChannel = "3c1f7a20-5b6e-4d7a-9e21-0a0000000001";
inline constexpr const char *kDoualaSecondChannel = "3c1f7a20-5b6e-4d7a-9e21-0a0000000002";
inline constexpr const char *kYaoundeChannel = "3c1f7a20-5b6e-4d7a-9e21-0a0000000003";
inline constexpr const char *kReservePath = "/rest/v1/rpc/kavelin_workspace_media_reserve_v2";
inline constexpr const char *kFunctionPath = "/functions/v1/kavelin-workspace-media";
inline constexpr const char *kBucketPath = "/storage/v1/object/kavelin-workspace-media/";
inline constexpr const char *kSnapshotPath = "/rest/v1/rpc/kavelin_workspace_automation_snapshot_v2";
// A QString cannot be constexpr here, so these two are built at program start; inline keeps them
// one object across the files that include this header.
inline const QString kWs = QString::fromLatin1(kDouala);
inline const QString kSequence = QStringLiteral("44444444-4444-4444-8444-444444444444");

// What a task ended with: "ok", the failure's code or message, "http <status>", "timeout".
template<typename T>
QString outcome(Task<T> task) {
    const std::exception_ptr error = awaitError(std::move(task));
    if (!error) return QStringLiteral("ok");
    // The specific types are tried before std::exception, which would otherwise take whatever
    // derives from it and reduce it to its what() text.
    try {
        std::rethrow_exception(error);
    } catch (const kavelin::workspace_automation::KavelinAutomationStateError &e) {
        return e.code();
    } catch (const kavelin::workspace_automation::KavelinAutomationFormatError &e) {
        return e.code();
    } catch (const kavelin::workspace_automation::KavelinAutomationArgumentError &e) {
        // Names the argument as well as the reason: an unknown sequence action reads "action:
        // AUTOMATION_ACTION_INVALID".
        return e.name() + QStringLiteral(": ") + e.message();
    } catch (const supabase::PostgrestException &e) {
        return QStringLiteral("postgrest ") + e.code;
    } catch (const supabase::FunctionException &e) {
        return QStringLiteral("http %1").arg(e.status);
    } catch (const supabase::StorageException &e) {
        // The blank after the status stays even when the error text is empty, and an expected
        // string has to include it.
        return QStringLiteral("storage %1 ").arg(e.status) + e.error;
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// The seeded stand-in, the local agent signed in (made an admin of Douala unless told
// otherwise), the script of the automation handlers and the repository the page builds.
struct AutomationFixture {
    // Members are destroyed in reverse order, so the clock, the server and the client outlive what
    // is built on them. Keep this order when adding a member.
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    // Holds plain pointers to the client and the clock. It is shared with the repository, but a
    // copy kept beyond the fixture would point at destroyed objects.
    std::shared_ptr<kavelin::workspace_actions::KavelinWorkspaceActionTransport> transport;
    std::shared_ptr<standin::WorkspaceAutomationScript> script;
    std::unique_ptr<kavelin::workspace_automation::KavelinWorkspaceAutomationRepository> repository;
    // The directory and its files are removed with the fixture, so a path from write is good only
    // while the fixture lives.
    QTemporaryDir files;

    // `fullSeed`: the whole local seed; else only what the automation handlers read (the local
    // agent's two memberships and the WhatsApp numbers), which starts in a fraction of the time.
    bool start(const char *doualaRole = "admin", bool fullSeed = false) {
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 lets the system pick a free port, so tests do not compete for one. A false return
        // here leaves the client, the script and the repository null, so callers must check the
        // result before going on.
        if (!server->listen(0)) return false;
        if (fullSeed) {
            server->loadSeed(QString::fromLatin1(kPassword));
        } else {
            // The id given back ties both membership rows to this user; the sign-in below uses the
            // same address and password.
            const QString user = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
            server->setTable(QStringLiteral("agents"),
                             Json::array({Json{{"id", "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000001"}, {"user_id", user},
                                               {"workspace_id", kDouala}, {"role", "agent"}, {"active", true}},
                                          Json{{"id", "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000002"}, {"user_id", user},
                                               {"workspace_id", kYaounde}, {"role", "owner"}, {"active", true}}}),
                             QStringLiteral("chat"));
            server->setTable(QStringLiteral("connections"), standin::seededWhatsappConnections(), QStringLiteral("chat"));
        }
        script = standin::installWorkspaceAutomationRpcs(*server);
        // Changes a row that must already be there, so it has to come after the tables are filled.
        setDoualaRole(doualaRole);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        transport = std::make_shared<kavelin::workspace_actions::KavelinWorkspaceActionTransport>(client.get(), &clock);
        repository = std::make_unique<kavelin::workspace_automation::KavelinWorkspaceAutomationRepository>(transport);
        // Drops what the setup itself sent, so the first snapshot a test asks for counts as
        // request 1.
        server->clearRequests();
        return files.isValid();
    }
    void setDoualaRole(const char *role) {
        server->updateRows(
            QStringLiteral("agents"),
            [](const Json &row) { return json::string(json::member(row, "id")) == QLatin1String("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000001"); },
            Json{{"role", role}}, QStringLiteral("chat"));
    }
    // A file the test writes, named `name`.
    QString write(const QString &name, const QByteArray &bytes) const {
        const QString path = QDir(files.path()).filePath(name);
        QFile file(path);
        // An earlier file of the same name is replaced. An empty path tells the caller that the
        // file could not be opened.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        file.write(bytes);
        // The file is closed, and so flushed, when it goes out of scope; the caller can read the
        // whole content through the path.
        return path;
    }
    int requestsTo(const char *path) const { return int(server->requestsTo(QString::fromLatin1(path)).size()); }
    QList<Json> rows(const char *table) const {
        QList<Json> out;
        // Looks in the chat schema, where start puts its tables; a table of another schema is not
        // found under its name here.
        for (const Json &row : server->tableRows(QString::fromLatin1(table), QStringLiteral("chat"))) out.append(row);
        return out;
    }
};

// Small files whose first bytes carry their format's signature.
inline QByteArray pngBytes(int size = 64) {
    // The signature takes 8 bytes and filler makes up the rest, so the default gives 8 + 56 = 64.
    // A size below 8 yields the bare signature, longer than was asked; the helpers below behave
    // alike with their own header lengths.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(QByteArray(size - 8, '\x01'));
    return bytes;
}
inline QByteArray jpegBytes(int size = 64) { return QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(size - 4, '\x02'); }
// The length of 12 is needed because the header begins with zero bytes, where a plain C string
// would end. The literal is split because the f of ftyp is a hex digit and would otherwise be read
// as part of the \x18 escape.
inline QByteArray mp4Bytes(int size = 64) { return QByteArray("\0\0\0\x18" "ftypisom", 12) + QByteArray(size - 12, '\x03'); }
inline QByteArray oggBytes(int size = 64) { return QByteArray("OggS") + QByteArray(size - 4, '\x04'); }
inline QByteArray mp3Bytes(int size = 64) { return QByteArray("ID3\x04", 4) + QByteArray(size - 4, '\x05'); }
// The header is 9 bytes with its line break, which is the number taken off the size.
inline QByteArray pdfBytes(int size = 64) { return QByteArray("%PDF-1.7\n") + QByteArray(size - 9, '\x06'); }

} // namespace automationtest
