#include "../outbox_crash_child/loop_workload.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "runtime/json/json.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/rpc/chat_outbox_rpcs.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/outbox_send_rpcs.h"
#include "standin/rpc/send_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"

#include "outbox/messenger_outbox_sender.h"
#include "outbox/outbox_repository.h"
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
// before it answers, at a random line of its output, between the units of a Messenger message
// (a later unit never received, or stored but unanswered), or once WhatsApp took only the
// first unit of a batch; or not at all.
struct LoopKill {
    enum class Kind { none, write, requestOut, committedUnanswered, line, betweenUnits, partialBatch };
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
        case Kind::betweenUnits: return after ? QStringLiteral("unit stored, unanswered") : QStringLiteral("between units");
        case Kind::partialBatch: return QStringLiteral("part of a batch");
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
        case Kind::betweenUnits: return QStringLiteral("later unit %1 %2").arg(number).arg(after ? "stored" : "dropped");
        case Kind::partialBatch: return QStringLiteral("partial batch %1").arg(number);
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
    int files = 0;           // acknowledged messages that carry an image or a voice note
    int units = 0;           // units read back from the stand-in
    int heldPartial = 0;     // WhatsApp batches the provider took only part of: held, never shown as sent
    int landed = 0;          // kill points that were reached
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
    int laterUnits = 0; // Messenger sends of a unit after a message's first
    int batches = 0;    // WhatsApp sends of two units or more
    LoopKill kill;
    bool killNow = false;
    bool landedWithoutKill = false; // a partial batch answered to a child left running
    QHash<QString, int> dropped;    // provider sends never received, per client message id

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
        provider.script = [this](const QString &road, const Json &request) {
            standin::SendScript script;
            if (request.value("recovery_only", Json(false)) == Json(true)) return script;
            ++sendCalls;
            // A later unit's id is a version-5 UUID; a message's own (its first unit's) is not.
            const QString id = json::string(json::member(request, "client_message_id"));
            const bool laterUnit = road == QLatin1String("meta-messenger-send") && id.size() > 14 && id.at(14) == QLatin1Char('5');
            const Json media = request.value("media", Json::array());
            const bool batch = road == QLatin1String("wa-send") && media.is_array() && media.size() >= 2;
            laterUnits += laterUnit ? 1 : 0;
            batches += batch ? 1 : 0;
            if (kill.kind == LoopKill::Kind::betweenUnits) {
                if (laterUnit && kill.number == laterUnits) {
                    script.kind = kill.after ? standin::SendScript::Kind::loseAnswer : standin::SendScript::Kind::dropRequest;
                    if (!kill.after) ++dropped[id];
                    killNow = true;
                }
            } else if (kill.kind == LoopKill::Kind::partialBatch) {
                if (batch && kill.number == batches) {
                    script.kind = standin::SendScript::Kind::acceptPartial;
                    script.acceptedUnits = 1;
                    killNow = kill.after;
                    landedWithoutKill = !kill.after;
                }
            } else if (kill.number == sendCalls && kill.kind == LoopKill::Kind::committedUnanswered) {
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
        // The message view that reconciliation reads, as the stand-in serves it.
        standin::installChatRpcs(*server);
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
    bool landed = false; // its kill point was reached
    int exitCode = 0;
};

LoopChildRun runLoopChild(LoopStandin &standin, const QString &data, quint32 seed, int from, int count, LoopKill kill,
                          const QString &shape) {
    standin.kill = kill;
    standin.killNow = false;
    standin.landedWithoutKill = false;
    standin.sendCalls = 0;
    standin.laterUnits = 0;
    standin.batches = 0;
    QProcess child;
    const QStringList args{data,
                           standin.server->url(),
                           standin.server->publishableKey(),
                           QString::number(seed),
                           QString::number(from),
                           QString::number(count),
                           QString::number(kill.kind == LoopKill::Kind::write ? kill.number : 0),
                           kill.after ? QStringLiteral("1") : QStringLiteral("0"),
                           kLoopConversations.join(QLatin1Char(',')),
                           shape};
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
    run.landed = run.killed || standin.landedWithoutKill;
    run.exitCode = child.exitCode();
    return run;
}

// One unit of a message as the stand-in must hold it: its client id, its text, its media.
struct LoopUnit {
    QString id;
    QString text;
    int media = 0;
};

// Messenger sends each medium, then each 1,900 characters of text, as its own unit; the other
// roads send a message as one.
QList<LoopUnit> loopUnitsOf(const LoopWorkloadItem &item, const QString &localId) {
    if (item.channel != QLatin1String("messenger")) return {LoopUnit{localId, item.text, item.media()}};
    QList<Json> media;
    for (int i = 0; i < item.media(); ++i) media.append(Json::object());
    QList<LoopUnit> units;
    for (const MessengerMessageUnit &unit : messengerMessageUnits(media, localId, item.text))
        units.append(LoopUnit{unit.clientMessageId, unit.text, int(unit.media.size())});
    return units;
}

int loopMediaOf(const Json &row) {
    const Json listed = json::member(json::member(row, "metadata"), "media");
    if (listed.is_array() && !listed.empty()) return int(listed.size());
    const Json media = json::member(row, "media");
    if (media.is_array() && !media.empty()) return int(media.size());
    return json::string(json::member(row, "media_path")).isEmpty() ? 0 : 1;
}

// The workload index a row's text starts with ("w<seed>-<i>"), or -1.
int loopIndexOf(const QString &text) {
    if (!text.startsWith(QLatin1Char('w'))) return -1;
    bool ok = false;
    const int index = text.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('-'), 1).toInt(&ok);
    return ok ? index : -1;
}

// One seeded run: kill points drawn from the seed (or `forced` at every round), a restart on
// the same folder after each, then a last run to idle; every unit of every acknowledged message
// read back from the stand-in.
LoopCrashTally runSeed(quint32 seed, int kills, int count, const QString &shape = QStringLiteral("mixed"),
                       std::optional<LoopKill> forced = std::nullopt) {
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
        if (round < kills && forced) {
            kill = *forced;
        } else if (round < kills) {
            const int draw = int(random.bounded(6));
            kill.kind = draw == 0 ? LoopKill::Kind::write
                        : draw == 1 ? LoopKill::Kind::requestOut
                        : draw == 2 ? LoopKill::Kind::committedUnanswered
                        : draw == 3 ? LoopKill::Kind::line
                        : draw == 4 ? LoopKill::Kind::betweenUnits
                                    : LoopKill::Kind::partialBatch;
            kill.number = 1 + int(random.bounded(kill.kind == LoopKill::Kind::write ? 24
                                                 : kill.kind == LoopKill::Kind::partialBatch ? 2 : 8));
            kill.after = random.bounded(2) == 1;
        }
        if (round < kills) {
            killNames.append(kill.name());
            ++tally.killKinds[kill.kindName()];
        }
        const LoopChildRun run = runLoopChild(standin, dir.path(), seed, from, count, kill, shape);
        if (round < kills && run.landed) ++tally.landed;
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
    // The stand-in's rows: per client message id, per first text, and their order per conversation.
    QHash<QString, QList<Json>> rowsById;
    QHash<QString, int> byText;
    QHash<QString, QList<int>> orderByConversation;
    for (const Json &row : standin.server->tableRows(QStringLiteral("messages"), QStringLiteral("chat"))) {
        const QString text = json::string(json::member(row, "body"));
        const QString clientId = json::string(json::member(row, "client_message_id"));
        if (!clientId.isEmpty()) rowsById[clientId].append(row);
        ++byText[text];
        const int index = loopIndexOf(text);
        if (index >= 0) orderByConversation[json::string(json::member(row, "conversation_id"))].append(index);
    }
    for (auto it = rowsById.constBegin(); it != rowsById.constEnd(); ++it)
        if (it.value().size() > 1) {
            ++tally.doubled;
            tally.faults.append(QStringLiteral("seed %1: id %2 has %3 rows").arg(seed).arg(it.key()).arg(it.value().size()));
        }
    // The child's store after the last run: a message without all its units must be held as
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
    // A send the stand-in never received is no call of the provider.
    for (auto it = standin.dropped.constBegin(); it != standin.dropped.constEnd(); ++it) plainProviderCalls[it.key()] -= it.value();
    for (auto it = plainProviderCalls.constBegin(); it != plainProviderCalls.constEnd(); ++it)
        if (it.value() > 1) {
            tally.providerRepeats += it.value() - 1;
            const OutboxMessage &m = stored.findByLocalId(it.key()).message;
            tally.faults.append(QStringLiteral("seed %1: %2 called its provider %3 times (%4)")
                                    .arg(seed).arg(it.key()).arg(it.value()).arg(m.lastErrorLabel.value_or(QString())));
        }
    for (auto it = acked.constBegin(); it != acked.constEnd(); ++it) {
        const LoopWorkloadItem item = loopWorkloadItem(kLoopConversations, seed, it.key(), shape);
        const QString name = QStringLiteral("w%1-%2").arg(seed).arg(it.key());
        const OutboxMessage &m = stored.findByLocalId(it.value()).message;
        const QList<LoopUnit> units = loopUnitsOf(item, it.value());
        QStringList missing;
        bool partialBatch = false;
        for (qsizetype u = 0; u < units.size(); ++u) {
            const LoopUnit &unit = units.at(u);
            const QList<Json> rows = rowsById.value(unit.id);
            if (rows.isEmpty()) {
                missing.append(QStringLiteral("unit %1 of %2").arg(u).arg(units.size()));
                continue;
            }
            ++tally.units;
            const Json &row = rows.first();
            const QString body = json::string(json::member(row, "body"));
            if (body != unit.text.trimmed() && !(unit.text.isEmpty() && body.isEmpty()))
                tally.faults.append(QStringLiteral("seed %1: %2 unit %3 carries another text (%4)").arg(seed).arg(name).arg(u).arg(body.left(40)));
            if (loopMediaOf(row) != unit.media)
                tally.faults.append(QStringLiteral("seed %1: %2 unit %3 carries %4 media of %5: %6")
                                        .arg(seed).arg(name).arg(u).arg(loopMediaOf(row)).arg(unit.media)
                                        .arg(QString::fromUtf8(json::dump(row))));
            if (item.channel == QLatin1String("whatsapp") &&
                json::member(json::member(row, "metadata"), "wa_batch_complete") != Json(true))
                partialBatch = true;
        }
        if (item.media() > 0 && missing.isEmpty()) ++tally.files;
        const bool held = m.lastErrorLabel.value_or(QString()).contains(QLatin1String("Ne renvoyez pas")) &&
                          m.status != OutboxMessageStatus::sent;
        if (partialBatch) {
            // The provider took part of the batch and says not to send again: held, never "sent".
            if (m.status == OutboxMessageStatus::sent) {
                ++tally.lost;
                tally.faults.append(QStringLiteral("seed %1: %2 shown as sent with part of its batch").arg(seed).arg(name));
            } else {
                ++tally.heldPartial;
            }
            continue;
        }
        if (missing.size() == units.size() && held) {
            ++tally.unconfirmed;
            tally.unconfirmedAt.append(QStringLiteral("%1 (%2)").arg(name, killNames.join(QStringLiteral(", "))));
            continue;
        }
        if (!missing.isEmpty()) {
            ++tally.lost;
            tally.faults.append(QStringLiteral("seed %1: %2 (%3) lost %4, the outbox says %5 (kills: %6)")
                                    .arg(seed).arg(name, item.channel, missing.join(QStringLiteral(", ")),
                                         outboxStatusName(m.status), killNames.join(QStringLiteral(", "))));
        }
    }
    for (int index : begunUnacked) {
        ++tally.cutInside;
        const LoopWorkloadItem item = loopWorkloadItem(kLoopConversations, seed, index, shape);
        // Its first text unit: the whole text but on Messenger, where it is its first 1,900 characters.
        const QString text = item.channel == QLatin1String("messenger") ? item.text.left(1900) : item.text;
        if (byText.value(text) > 1) {
            ++tally.doubled;
            tally.faults.append(QStringLiteral("seed %1: cut enqueue %2 sent %3 times").arg(seed).arg(index).arg(byText.value(text)));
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
// answered, a random line, between the units of a Messenger message, a WhatsApp batch taken in
// part) and restarted on the same folder until idle. Every unit of every enqueue that returned
// is one row at the stand-in, in enqueue order in its conversation; a cut enqueue is no row or
// one. KAVELIN_OUTBOX_LOOP_SEEDS="first:count" runs a longer series.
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
            total.units += tally.units;
            total.heldPartial += tally.heldPartial;
            total.landed += tally.landed;
            total.faults += tally.faults;
            total.unconfirmedAt += tally.unconfirmedAt;
            for (auto it = tally.killKinds.constBegin(); it != tally.killKinds.constEnd(); ++it)
                total.killKinds[it.key()] += it.value();
            if (seeds > 3)
                qInfo("seed %u: kill points %d (reached %d), lost %d, doubled %d, reordered %d, cut enqueues %d, "
                      "unconfirmed %d, partial batches held %d, repeated provider calls %d, with media sent %d, units %d, "
                      "faults %d",
                      first + quint32(s), 4, tally.landed, tally.lost, tally.doubled, tally.reordered, tally.cutInside,
                      tally.unconfirmed, tally.heldPartial, tally.providerRepeats, tally.files, tally.units,
                      int(tally.faults.size()));
        }
        QStringList kinds;
        for (auto it = total.killKinds.constBegin(); it != total.killKinds.constEnd(); ++it)
            kinds.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
        kinds.sort();
        qInfo("outbox loop crash: kill points by kind: %s; reached %d; messages with media sent %d; units read back %d",
              qPrintable(kinds.join(QStringLiteral(", "))), total.landed, total.files, total.units);
        for (const QString &unconfirmed : total.unconfirmedAt) qInfo("unconfirmed: %s", qPrintable(unconfirmed));
        qInfo("outbox loop crash: %d seeds from %u, %d kill points: lost %d, doubled %d, reordered %d, cut enqueues %d, "
              "unconfirmed %d, partial batches held %d, repeated provider calls %d",
              seeds, first, seeds * 4, total.lost, total.doubled, total.reordered, total.cutInside, total.unconfirmed,
              total.heldPartial, total.providerRepeats);
        QVERIFY2(total.faults.isEmpty(), qPrintable(total.faults.join(QLatin1Char('\n'))));
    }

    // Kills that land between the units of one message, every round: each unit reaches the
    // stand-in once, and a message is sent only when all of its units are there.
    void killedBetweenUnitsEveryUnitArrivesOnce_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("after");
        QTest::addColumn<int>("held");
        const int between = int(LoopKill::Kind::betweenUnits);
        QTest::newRow("image then text, the text never received") << "messenger-image" << between << false << 0;
        QTest::newRow("image then text, the text stored unanswered") << "messenger-image" << between << true << 0;
        QTest::newRow("three text units, a later one never received") << "messenger-chunks" << between << false << 0;
        QTest::newRow("three text units, a later one stored unanswered") << "messenger-chunks" << between << true << 0;
        QTest::newRow("voice then text, the text never received") << "messenger-voice" << between << false << 0;
        QTest::newRow("two images, WhatsApp takes the first only") << "whatsapp-images" << int(LoopKill::Kind::partialBatch)
                                                                   << true << 2;
    }
    void killedBetweenUnitsEveryUnitArrivesOnce() {
        QFETCH(QString, shape);
        QFETCH(int, kind);
        QFETCH(bool, after);
        QFETCH(int, held);
        LoopKill kill;
        kill.kind = LoopKill::Kind(kind);
        kill.number = 1;
        kill.after = after;
        const LoopCrashTally tally = runSeed(20261217, 2, 4, shape, kill);
        QCOMPARE(tally.landed, 2);
        QVERIFY2(tally.faults.isEmpty(), qPrintable(tally.faults.join(QLatin1Char('\n'))));
        QCOMPARE(tally.lost, 0);
        QCOMPARE(tally.heldPartial, held);
        QVERIFY(tally.units > 0);
    }
};

KAVELIN_TEST(OutboxLoopCrashTest)
#include "outbox_loop_crash_test.moc"
