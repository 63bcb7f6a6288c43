#include "runtime/async/network_read_pool.h"

#include <QThreadPool>

namespace {
constexpr int kNetworkReadThreads = 4;
} // namespace

QThreadPool &networkReadPool() {
    // Never destroyed: destroying it at exit would wait on a read still stalled on its server.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setObjectName(QStringLiteral("network reads"));
        created->setMaxThreadCount(kNetworkReadThreads);
        return created;
    }();
    return *pool;
}
