#include "../outbox_crash_child/loop_workload.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/rpc/chat_outbox_rpcs.h"
#include "standin/rpc/outbox_send_rpcs.h"
#include "standin/rpc/send_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"

#include "message/chat/services/outbox/outbox_repository.h"
#include "plugins/sqlite_box_store.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

constexpr const char *kLoopWorkspace = "8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0101";
// Two member conversations, one WhatsApp, one Messenger: "<id>:<channel>".
const QStringList kLoopConversations{QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0101:members"),
                                     QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0102:members"),
                                     QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0103:whatsapp"),
                                     QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0104:messenger")};

// Where a run of the child is killed: at a store write (before or after the store took it),
// when its send reaches the stand-in (nothing stored), once the stand-in stored the row but
// before it answers, or at a random line of its output; or not at all.
struct LoopKill {
    enum class Kind { none, write, requestOut, committedUnanswered, line };
    Kind kind = Kind::none;
    int number = 0; // the write, the send call or the output line
    bool after = false;
    QString kindName() const {
        switch (kind) {
        case Kind::none: return QStringLiteral("none");
        case Kind::write: return after ? QStringLiteral("after a store write") : QStringLiteral("before a store write");
        case Kind::requestOut: return QStringLiteral("request out");
        case Kind::committedUnanswered: return QStringLiteral("stored, unanswered");
        case Kind::line: return QStringLiteral("random line");
        }
        return {};
    }
    QString name() const {
        switch (kind) {
        case Kind::none: return QStringLiteral("none");
        case Kind::write: return QStringLiteral("write %1 %2").arg(number).arg(after ? "after" : "before");
        case Kind::requestOut: return QStringLiteral("request out %1").arg(number);
        case Kind::committedUnanswered: return QStringLiteral("committed unanswered %1").arg(number);
        case Kind::line: return QStringLiteral("line %1").arg(number);
        }
        return {};
    }
};

// What the parent learns of all runs together, and what the stand-in holds at the end.
struct LoopCrashTally {
    int lost = 0;
    int doubled = 0;
    int reordered = 0;
    int cutInside = 0; // messages whose enqueue was cut: absent or whole, sent once
    int unconfirmed = 0; // provider messages cut before the stand-in heard of them: held, never sent
    int providerRepeats = 0; // plain provider calls (without recovery_only) beyond the first per message
    int files = 0;           // acknowledged messages that carry an image
    QStringList faults;
    QStringList unconfirmedAt; // each with the kill points of its seed
    QHash<QString, int> killKinds;
};

// The stand-in of the parent: a signed-in agent, three member conversations, the send roads;
// its native send is scripted per call so a case can cut one.
struct LoopStandin {
    FakeClock serverClock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    int sendCalls = 0;
    LoopKill kill;
    bool killNow = false;

    LoopStandin() {
        server = std::make_unique<standin::StandinServer>(serverClock);
        server->listen();
        hub = std::make_unique<standin::RealtimeHub>(*server);
        const QString userId = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        const QString chat = QStringLiteral("chat");
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "a-1"}, {"user_id", userId}, {"workspace_id", kLoopWorkspace},
                                           {"display_name", "Agent Local"}, {"active", true}}}),
                         chat);
        Json conversations = Json::array();
        for (const QString &entry : kLoopConversations) {
            const QString channel = entry.section(QLatin1Char(':'), 1);
            Json row{{"id", entry.section(QLatin1Char(':'), 0, 0)}, {"workspace_id", kLoopWorkspace}, {"channel", channel},
                     {"contact_name", "Client"}};
            if (channel == QLatin1String("members")) row["kind"] = "direct";
            conversations.push_back(row);
        }
        server->setTable(QStringLiteral("conversations"), conversations, chat);
        server->setTable(QStringLiteral("messages"), Json::array(), chat);
        standin::SendRpcsOptions provider;
        provider.script = [this](const QString &, const Json &request) {
            standin::SendScript script;
            if (request.value("recovery_only", Json(false)) == Json(true)) return script;
            ++sendCalls;
            if (kill.number == sendCalls && kill.kind == LoopKill::Kind::committedUnanswered) {
                script.kind = standin::SendScript::Kind::loseAnswer;
                killNow = true;
            } else if (kill.number == sendCalls && kill.kind == LoopKill::Kind::requestOut) {
                killNow = true; // answered, but the child is gone before it reads the answer
            }
            return script;
        };
        standin::installSendRpcs(*server, std::move(provider));
        standin::ChatOutboxRpcsOptions options;
        options.script = [this](const QString &, const Json &) {
            standin::OutboxSendScript script;
            ++sendCalls;
            if (kill.number == sendCalls && kill.kind == LoopKill::Kind::requestOut) {
                script.kind = standin::OutboxSendScript::Kind::dropRequest;
                killNow = true;
            } else if (kill.number == sendCalls && kill.kind == LoopKill::Kind::committedUnanswered) {
                script.kind = standin::OutboxSendScript::Kind::commitLoseAnswer;
                killNow = true;
            }
            return script;
        };
        standin::installChatOutboxRpcs(*server, std::move(options));
        standin::installSupportInboxRpcs(*server);
        standin::installAssignmentRpcs(*server);
        standin::installOutboxSendRpcs(*server);
    }
};

struct LoopChildRun {
    int lastBegun = -1;
    QHash<int, QString> acked; // workload index → local id
    bool idle = false;
    bool killed = false;
    QStringList left; // entries a run that never rested left queued or sending
    int exitCode = 0;
};

LoopChildRun runLoopChild(LoopStandin &standin, const QString &data, quint32 seed, int from, int count, LoopKill kill) {
    standin.kill = kill;
    standin.killNow = false;
    standin.sendCalls = 0;
    QProcess child;
    const QStringList args{data,
                           standin.server->url(),
                           standin.server->publishableKey(),
                           QString::number(seed),
                           QString::number(from),
                           QString::number(count),
                           QString::number(kill.kind == LoopKill::Kind::write ? kill.number : 0),
                           kill.after ? QStringLiteral("1") : QStringLiteral("0"),
                           kLoopConversations.join(QLatin1Char(','))};
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(KAVELIN_OUTBOX_LOOP_CHILD), args);
    LoopChildRun run;
    QByteArray pending;
    int lines = 0;
    const auto readLines = [&] {
        pending += child.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> parts = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            ++lines;
            if (parts.first() == "BEGIN") run.lastBegun = parts.at(1).toInt();
            if (parts.first() == "ACK" && parts.size() >= 3) run.acked.insert(parts.at(1).toInt(), QString::fromUtf8(parts.at(2)));
            if (parts.first() == "IDLE") run.idle = true;
            if (parts.first() == "LEFT") run.left.append(QString::fromUtf8(parts.mid(1).join(' ')));
            if (kill.kind == LoopKill::Kind::line && lines >= kill.number) standin.killNow = true;
        }
    };
    spinUntil(
        [&] {
            readLines();
            return standin.killNow || child.state() == QProcess::NotRunning;
        },
        900000); // a safety net only: a loaded machine is slow, never wrong
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        run.killed = true;
    }
    child.waitForFinished(-1);
    readLines();
    run.killed = run.killed || child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    return run;
}

// One seeded run: kill points drawn from the seed, a restart on the same folder after each,
// then a last run to idle; the stand-in's rows judged against every acknowledged enqueue.
LoopCrashTally runSeed(quint32 seed, int kills, int count) {
    LoopStandin standin;
    QTemporaryDir dir;
    QRandomGenerator random(seed);
    QHash<int, QString> acked;
    QSet<int> begunUnacked;
    int from = 0;
    LoopCrashTally tally;
    QStringList killNames;
    for (int round = 0; round <= kills; ++round) {
        LoopKill kill;
        if (round < kills) {
            const int draw = int(random.bounded(4));
            kill.kind = draw == 0 ? LoopKill::Kind::write
                        : draw == 1 ? LoopKill::Kind::requestOut
                        : draw == 2 ? LoopKill::Kind::committedUnanswered
                                    : LoopKill::Kind::line;
            kill.number = 1 + int(random.bounded(kill.kind == LoopKill::Kind::write ? 24 : 8));
            kill.after = random.bounded(2) == 1;
            killNames.append(kill.name());
            ++tally.killKinds[kill.kindName()];
        }
        const LoopChildRun run = runLoopChild(standin, dir.path(), seed, from, count, kill);
        for (auto it = run.acked.constBegin(); it != run.acked.constEnd(); ++it)
            acked.insert(it.key(), it.value());
        if (run.lastBegun >= from) {
            if (!run.acked.contains(run.lastBegun)) begunUnacked.insert(run.lastBegun);
            from = run.lastBegun + 1;
        }
        if (round == kills && !run.idle)
            tally.faults.append(QStringLiteral("seed %1: the last run did not reach idle (exit %2, killed %3; left: %4)")
                                    .arg(seed).arg(run.exitCode).arg(run.killed).arg(run.left.join(QStringLiteral("; "))));
    }
    // The stand-in's rows: per client message id, per text, and their order per conversation.
    QHash<QString, int> byId;
    QHash<QString, int> byText;
    QHash<QString, Json> rowByText;
    QHash<QString, Json> rowById;
    QHash<QString, QList<int>> orderByConversation;
    for (const Json &row : standin.server->tableRows(QStringLiteral("messages"), QStringLiteral("chat"))) {
        const QString text = json::string(json::member(row, "body"));
        const QString clientId = json::string(json::member(row, "client_message_id"));
        if (!clientId.isEmpty()) ++byId[clientId];
        if (!clientId.isEmpty()) rowById.insert(clientId, row);
        ++byText[text];
        rowByText.insert(text, row);
        const int index = text.section(QLatin1Char('-'), 1).toInt();
        if (!text.startsWith(QLatin1Char('w'))) continue;
        orderByConversation[json::string(json::member(row, "conversation_id"))].append(index);
    }
    for (auto it = byId.constBegin(); it != byId.constEnd(); ++it)
        if (it.value() > 1) tally.faults.append(QStringLiteral("seed %1: id %2 has %3 rows").arg(seed).arg(it.key()).arg(it.value()));
    // The child's store after the last run: a message without its row must be held as
    // unconfirmed ("Ne renvoyez pas"), never shown as sent.
    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    OutboxRepository stored;
    stored.init(plugin.openDurableIn(dir.filePath(QStringLiteral("outbox"))));
    stored.rehydrateCache();
    QHash<QString, int> plainProviderCalls;
    for (const QString &road : {QStringLiteral("wa-send"), QStringLiteral("meta-messenger-send")})
        for (const standin::Request &request : standin.server->requestsTo(QStringLiteral("/functions/v1/") + road)) {
            const Json body = request.json().value_or(Json::object());
            if (body.value("recovery_only", Json(false)) == Json(true)) continue;
            ++plainProviderCalls[json::string(json::member(body, "client_message_id"))];
        }
    for (auto it = plainProviderCalls.constBegin(); it != plainProviderCalls.constEnd(); ++it)
        if (it.value() > 1) {
            tally.providerRepeats += it.value() - 1;
            const OutboxMessage &m = stored.findByLocalId(it.key()).message;
            tally.faults.append(QStringLiteral("seed %1: %2 called its provider %3 times (%4)")
                                    .arg(seed).arg(it.key()).arg(it.value()).arg(m.lastErrorLabel.value_or(QString())));
        }
    for (auto it = acked.constBegin(); it != acked.constEnd(); ++it) {
        const QString text = QStringLiteral("w%1-%2").arg(seed).arg(it.key());
        const OutboxMessage &m = stored.findByLocalId(it.value()).message;
        if (byText.value(text) == 0 && m.lastErrorLabel.value_or(QString()).contains(QLatin1String("Ne renvoyez pas")) &&
            m.status != OutboxMessageStatus::sent) {
            ++tally.unconfirmed;
            tally.unconfirmedAt.append(QStringLiteral("%1 (%2)").arg(text, killNames.join(QStringLiteral(", "))));
            continue;
        }
        if (byText.value(text) == 0) {
            ++tally.lost;
            tally.faults.append(QStringLiteral("seed %1: %2 lost").arg(seed).arg(text));
        }
        if (byText.value(text) > 1) {
            ++tally.doubled;
            tally.faults.append(QStringLiteral("seed %1: %2 sent %3 times").arg(seed).arg(text).arg(byText.value(text)));
        }
        // A message sent with its image carries it: a bucket and a path in storage. Messenger
        // sends the image as its own unit, under the message's id; the text follows as another.
        if (loopWorkloadItem(kLoopConversations, seed, it.key()).withFile && byText.value(text) == 1) {
            ++tally.files;
            const Json row = rowById.contains(it.value()) ? rowById.value(it.value()) : rowByText.value(text);
            const Json media = row.value("media", Json::array());
            const bool carried = (media.is_array() && !media.empty()) || json::string(json::member(row, "media_path")).size() > 0;
            if (!carried) {
                ++tally.lost;
                tally.faults.append(QStringLiteral("seed %1: %2 sent without its image: %3").arg(seed).arg(text, QString::fromUtf8(json::dump(row))));
            }
        }
    }
    for (int index : begunUnacked) {
        ++tally.cutInside;
        const QString text = QStringLiteral("w%1-%2").arg(seed).arg(index);
        if (byText.value(text) > 1) {
            ++tally.doubled;
            tally.faults.append(QStringLiteral("seed %1: cut enqueue %2 sent %3 times").arg(seed).arg(text).arg(byText.value(text)));
        }
    }
    for (auto it = orderByConversation.constBegin(); it != orderByConversation.constEnd(); ++it) {
        const QList<int> &order = it.value();
        for (qsizetype i = 1; i < order.size(); ++i)
            if (order.at(i) < order.at(i - 1)) {
                ++tally.reordered;
                tally.faults.append(QStringLiteral("seed %1: %2 before %3 in %4").arg(seed).arg(order.at(i - 1)).arg(order.at(i)).arg(it.key()));
            }
    }
    return tally;
}

} // namespace

// Durability and order shown, not assumed: the whole outbox in a child process, killed at
// points drawn from a seed (store writes, a send cut on its way, a row stored but never
// answered, a random line) and restarted on the same folder until idle. Every enqueue that
// returned is one row at the stand-in, in enqueue order in its conversation; a cut enqueue is
// no row or one. KAVELIN_OUTBOX_LOOP_SEEDS="first:count" runs a longer series.
class OutboxLoopCrashTest final : public QObject {
    Q_OBJECT
private slots:
    void killedAnywhereNothingIsLostDoubledOrReordered() {
        quint32 first = 20261216;
        int seeds = 3;
        const QByteArray wide = qgetenv("KAVELIN_OUTBOX_LOOP_SEEDS");
        if (!wide.isEmpty()) {
            first = wide.split(':').value(0).toUInt();
            seeds = wide.split(':').value(1).toInt();
        }
        LoopCrashTally total;
        for (int s = 0; s < seeds; ++s) {
            const LoopCrashTally tally = runSeed(first + quint32(s), 4, 12);
            total.lost += tally.lost;
            total.doubled += tally.doubled;
            total.reordered += tally.reordered;
            total.cutInside += tally.cutInside;
            total.unconfirmed += tally.unconfirmed;
            total.providerRepeats += tally.providerRepeats;
            total.files += tally.files;
            total.faults += tally.faults;
            total.unconfirmedAt += tally.unconfirmedAt;
            for (auto it = tally.killKinds.constBegin(); it != tally.killKinds.constEnd(); ++it)
                total.killKinds[it.key()] += it.value();
            if (seeds > 3)
                qInfo("seed %u: kill points %d, lost %d, doubled %d, reordered %d, cut enqueues %d, unconfirmed %d, "
                      "repeated provider calls %d, images sent %d, faults %d",
                      first + quint32(s), 4, tally.lost, tally.doubled, tally.reordered, tally.cutInside, tally.unconfirmed,
                      tally.providerRepeats, tally.files, int(tally.faults.size()));
        }
        QStringList kinds;
        for (auto it = total.killKinds.constBegin(); it != total.killKinds.constEnd(); ++it)
            kinds.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
        kinds.sort();
        qInfo("outbox loop crash: kill points by kind: %s; messages with an image sent %d",
              qPrintable(kinds.join(QStringLiteral(", "))), total.files);
        for (const QString &unconfirmed : total.unconfirmedAt) qInfo("unconfirmed: %s", qPrintable(unconfirmed));
        qInfo("outbox loop crash: %d seeds from %u, %d kill points: lost %d, doubled %d, reordered %d, cut enqueues %d, "
              "unconfirmed %d, repeated provider calls %d",
              seeds, first, seeds * 4, total.lost, total.doubled, total.reordered, total.cutInside, total.unconfirmed,
              total.providerRepeats);
        QVERIFY2(total.faults.isEmpty(), qPrintable(total.faults.join(QLatin1Char('\n'))));
    }
};

KAVELIN_TEST(OutboxLoopCrashTest)
#include "outbox_loop_crash_test.moc"
