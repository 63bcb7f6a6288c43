#pragma once

#include "runtime/clock/clock.h"

#include <QObject>
#include <random>

namespace standin {

class StandinServer;

// Keeps a seeded workspace alive for a person watching it: now and then a customer writes in
// one of the recent conversations, and the messages agents send move from sent to delivered to
// read as the provider's status callbacks would move them. Every change is a table write, so it
// reaches realtime subscribers. Runs on the server's clock; deterministic for a given seed.
class Simulator final : public QObject {
public:
    explicit Simulator(StandinServer &server, quint32 seed = 20260115u, QObject *parent = nullptr);

    // One step every `tickMicros`; a customer writes about once in `meanGapMicros`.
    void start(qint64 tickMicros = seconds(5), qint64 meanGapMicros = seconds(45));
    void stop();
    // One step at the clock's present time.
    void tick();

private:
    void customerWrites();
    void advanceStatuses();

    StandinServer &_server;
    std::mt19937 _rng;
    double _writeChance = 0;
    Timer _timer;
    int _written = 0;
};

} // namespace standin
