#pragma once

#include "runtime/clock/fake_clock.h"
#include "standin/realtime_hub.h"
#include "standin/standin_server.h"
#include "supabase/realtime_channel.h"
#include "supabase/realtime_client.h"

#include <QList>
#include <QStringList>
#include <memory>

// A stand-in with its realtime hub on loopback, driven by a fake clock, and the clients of one test.
class RealtimeLoopback {
public:
    RealtimeLoopback();
    bool listening() const { return _listening; }

    FakeClock clock;
    standin::StandinServer server{clock};
    standin::RealtimeHub hub{server};

    // A client of the stand-in; it lives as long as the loopback.
    supabase::RealtimeClient &newClient(const QString &apiKey = {});
    // A session's access token for a new user of the stand-in.
    QString signIn(const QString &email);

private:
    bool _listening = false;
    std::vector<std::unique_ptr<supabase::RealtimeClient>> _clients;
};

// Records what a channel's status callback heard.
struct StatusLog {
    QList<supabase::ChannelStatus> statuses;
    QStringList errors;
    supabase::RealtimeChannel::StatusCallback callback();
    int count(supabase::ChannelStatus status) const { return int(statuses.count(status)); }
};
