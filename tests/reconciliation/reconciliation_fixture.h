#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "features/reconciliation/invoice_check_backend.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/reconciliation_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QList>
#include <QMetaType>
#include <memory>

Q_DECLARE_METATYPE(Json)

namespace reconciliationtest {

inline constexpr const char *kPassword = "kavelin-local";
inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";

// The seeded stand-in and an agent of Douala signed in on a client of the test's clock.
struct Backend {
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;

    bool start() {
        server = std::make_unique<standin::StandinServer>(clock);
        if (!server->listen(0)) return false;
        server->loadSeed(QString::fromLatin1(kPassword));
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        server->clearRequests();
        return true;
    }

    kavelin::reconciliation::InvoiceCheckBackend backend() { return {client.get(), &clock}; }

    // The seeded issue rows, in feed order.
    Json issues() const { return server->tableRows(QStringLiteral("invoice_phone_issues"), QStringLiteral("chat")); }
    QString issueConversation(int index) const { return json::string(json::member(issues()[size_t(index)], "conversation_id")); }
    // Changes one seeded issue row in place.
    void patchIssue(const QString &conversationId, const Json &patch) {
        server->updateRows(
            QStringLiteral("invoice_phone_issues"),
            [conversationId](const Json &row) { return json::string(json::member(row, "conversation_id")) == conversationId; },
            patch, QStringLiteral("chat"));
    }
    void removeIssue(const QString &conversationId) {
        server->deleteRows(
            QStringLiteral("invoice_phone_issues"),
            [conversationId](const Json &row) { return json::string(json::member(row, "conversation_id")) == conversationId; },
            QStringLiteral("chat"));
    }
    int callsTo(const char *function) const {
        return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)).size());
    }
    QList<Json> bodiesTo(const char *function) const {
        QList<Json> bodies;
        for (const standin::Request &request : server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)))
            bodies.append(request.json().value_or(Json()));
        return bodies;
    }
    // Conversation ids of the Douala workspace, in table order.
    QStringList conversations(int count) const {
        QStringList ids;
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(json::member(row, "workspace_id")) == QLatin1String(kDouala) && ids.size() < count)
                ids.append(json::string(json::member(row, "id")));
        return ids;
    }
};

} // namespace reconciliationtest

#include "plugin_api/clipboard_text.h"
#include "theme/kavelin_theme_tokens.h"

#include <QCoreApplication>
#include <QEvent>
#include <QDir>

namespace reconciliationtest {

// The clipboard the copy buttons write to.
class RecordingClipboard final : public ClipboardText {
public:
    QString text() const override { return _text; }
    void setText(const QString &text) override {
        _text = text;
        ++writes;
    }
    int writes = 0;

private:
    QString _text;
};

inline QString renderPath(const QString &name, kavelin::theme::KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../reconciliation-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelin::theme::kavelinThemeModeName(look) + QStringLiteral(".png");
}

inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace reconciliationtest
