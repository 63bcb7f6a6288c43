#include "runtime/async/work_pool.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>

QThreadPool &workPool() {
    // Never destroyed, as the global pool: a job may still run while the program leaves.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setObjectName(QStringLiteral("work"));
        created->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}
