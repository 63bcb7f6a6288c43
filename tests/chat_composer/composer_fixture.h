/*
 * Gives the composer tests two ready-made surroundings. One builds a ComposerController over a
 * fake clock and a text controller, hands it a config whose callbacks count, record or hold their
 * calls, and drives it with text and key events. The other runs a local server holding two agents
 * and two workspaces of quick replies, with a client pointed at it. For the first, take a config,
 * adjust it, then pass it to start(); for the second, start() has to return true before signIn()
 * is called.
 */
#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "chat_services/quick_reply_cache.h"
#include "composer/composer_controller.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/quick_reply_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <deque>
#include <stdexcept>
#include <memory>

using namespace kavelin::message;

// One composer without a window, its callbacks recorded and, when asked, held open so that a
// test decides when a guard or a send answers.
struct ComposerHarness {
    struct SendCall {
        QString text;
        QString type;
        QList<Json> media;
    };

    // The config points at clock and text, and its callbacks capture this, so a harness must stay
    // at one address while a controller uses it. Both are declared before composer so that they
    // are destroyed after it.
    FakeClock clock;
    ComposerTextController text;
    std::unique_ptr<ComposerController> composer;
    QStringList notices;
    QList<SendCall> sends;
    bool sendResult = true;
    bool holdSends = false;
    std::deque<SharedCompletion<bool>> heldSends;
    bool holdTextGuard = false;
    // Read only when holdTextGuard is false; a held guard answers with the value given to its own
    // gate.
    bool textGuardAnswer = true;
    std::deque<SharedCompletion<bool>> heldTextGuards;
    QList<QPair<QString, QString>> textGuardCalls;
    std::optional<QuickReplyRows> hostRows; // the host's quick-reply search when set
    int hostSearches = 0;
    QStringList hostQueries;
    bool holdHostSearch = false;
    std::deque<SharedCompletion<bool>> heldSearches; // false: the search fails
    QString actorKey = QStringLiteral("uid:agent-1|role:member");
    std::shared_ptr<QuickRepliesMemoryStore> store = std::make_shared<QuickRepliesMemoryStore>();
    int rebuilds = 0;
    int galleryPicks = 0;
    int filePicks = 0;

    ChatInputBarConfig config(const QString &channel = QStringLiteral("whatsapp")) {
        ChatInputBarConfig c;
        c.conversationId = QStringLiteral("conv-1");
        c.channel = channel;
        c.controller = &text;
        c.workspaceId = QStringLiteral("ws-1");
        c.clock = &clock;
        c.kavelinAccessGranted = true;
        // Reads actorKey at each call, so a test can change the actor while the composer is
        // running.
        c.stableActorKey = [this]() { return actorKey; };
        c.signedInUserId = []() { return std::optional<QString>(QStringLiteral("agent-1")); };
        c.quickReplyCacheStore = store;
        c.onNotice = [this](ComposerNotice notice) { notices << notice.message; };
        c.beforeTextChange = [this](ComposerTextValue previous, ComposerTextValue next) -> Task<bool> {
            textGuardCalls.append({previous.text, next.text});
            if (!holdTextGuard) co_return textGuardAnswer;
            // Gates queue in call order, the oldest at the front. The coroutine waits on its own
            // local handle, not on a reference into the deque, so a test may take the entry out
            // before the answer comes.
            heldTextGuards.emplace_back();
            SharedCompletion<bool> gate = heldTextGuards.back();
            co_return co_await gate;
        };
        c.onSend = [this](QString sentText, QString type, QList<Json> media) -> Task<bool> {
            sends.append({sentText, type, media});
            if (!holdSends) co_return sendResult;
            heldSends.emplace_back();
            SharedCompletion<bool> gate = heldSends.back();
            co_return co_await gate;
        };
        c.searchQuickReplies = nullptr;
        // The host's pickers, so that "+" has its entries.
        c.onPickGallery = [this]() { ++galleryPicks; };
        c.onAttachFile = [this]() { ++filePicks; };
        return c;
    }

    // The host's own search (the workspace inbox composer gives one).
    void useHostSearch(QuickReplyRows rows, ChatInputBarConfig &c) {
        // The rows stay in the harness but the callback is written into c, so c has to be the
        // config that start() later receives.
        hostRows = std::move(rows);
        c.searchQuickReplies = [this](QString query, std::optional<QString>) -> Task<QList<Json>> {
            ++hostSearches;
            hostQueries << query;
            if (holdHostSearch) {
                heldSearches.emplace_back();
                SharedCompletion<bool> gate = heldSearches.back();
                const bool ok = co_await gate;
                // A failed search throws instead of giving an empty list, which keeps it distinct
                // from a search without matches.
                if (!ok) throw std::runtime_error("recherche indisponible");
            }
            // Read after the gate opens: rows replaced during a held search are the ones returned,
            // and hostRows must still be set by then. The query is recorded but does not filter
            // anything.
            QList<Json> rowsNow = *hostRows;
            co_return rowsNow;
        };
    }

    void start(ChatInputBarConfig c) {
        composer = std::make_unique<ComposerController>(std::move(c));
        // Connected before start() so that rebuilds requested while starting are counted too.
        QObject::connect(composer.get(), &ComposerController::rebuildRequested, [this]() { ++rebuilds; });
        composer->start();
    }

    void type(const QString &value) { text.setValue(ComposerTextValue::atEnd(value)); }
    void typeWithCaret(const QString &value, int caret) { text.setValue(ComposerTextValue::collapsed(value, caret)); }
    ComposerStateData &state() { return composer->state(); }

    ComposerKeyResult key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                          ComposerKeyEvent::Phase phase = ComposerKeyEvent::Phase::down) {
        return composer->handleKeyEvent(ComposerKeyEvent{code, modifiers, phase});
    }
};

// A stand-in on loopback with the quick-reply functions, one agent signed in to it.
struct QuickReplyStandin {
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    static constexpr const char *kPassword = "motdepasse-local";
    static constexpr const char *kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
    static constexpr const char *kOtherWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";

    bool start() {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        // On this early return the client has not been built, and signIn() dereferences it, so
        // callers must check the result.
        if (!server->listen(0)) return false;
        const QString agent = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        const QString other = server->addUser(QStringLiteral("autre@kavelin.test"), QString::fromLatin1(kPassword));
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kWorkspace}, {"active", true}},
                                      Json{{"id", "ag2"}, {"user_id", other}, {"workspace_id", kOtherWorkspace}, {"active", true}}}),
                         QStringLiteral("chat"));
        Json rows = standin::seededQuickReplies(QString::fromLatin1(kWorkspace), QStringLiteral("2026-01-05T10:00:00Z"));
        // Both workspaces share one table, so the workspace id is what tells their rows apart.
        for (const Json &r : standin::seededQuickReplies(QString::fromLatin1(kOtherWorkspace), QStringLiteral("2026-01-05T10:00:00Z")))
            rows.push_back(r);
        server->setTable(QStringLiteral("quick_replies"), rows, QStringLiteral("chat"));
        standin::installQuickReplyRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        return true;
    }

    void signIn(const char *email = "agent@kavelin.test") {
        // Both agents were added with the same password, so passing the other agent's email is
        // enough to sign in as them.
        await(client->auth().signInWithPassword(QString::fromLatin1(email), QString::fromLatin1(kPassword)));
    }

    void stop() {
        // Torn down in the reverse of the order in start(): the client was made from the server
        // and the clock, and the server holds on to the clock.
        client.reset();
        server.reset();
        clock.reset();
    }

    // Loopback I/O only: waits for the condition, bounded.
    static bool waitFor(const std::function<bool()> &condition) { return ::spinUntil(condition); }
};
