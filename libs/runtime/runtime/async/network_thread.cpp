#include "runtime/async/network_thread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace {

struct NetworkThread {
    QThread *thread = nullptr;
    QObject *context = nullptr;
};

NetworkThread &networkThread() {
    // Never destroyed: a call may still be queued while the program leaves.
    static NetworkThread *made = [] {
        auto *created = new NetworkThread;
        created->thread = new QThread;
        created->thread->setObjectName(QStringLiteral("network"));
        created->context = new QObject;
        created->context->moveToThread(created->thread);
        created->thread->start();
        // Ended before the application's own objects go: its sockets must not outlive them.
        qAddPostRoutine([] {
            NetworkThread &running = networkThread();
            running.thread->quit();
            running.thread->wait();
        });
        return created;
    }();
    return *made;
}

} // namespace

QObject &networkThreadContext() { return *networkThread().context; }
