/*
 * Runs preference writes one after another for each identity key, in the order they were asked
 * for. A map shared by all repositories keeps the newest write of each key, and a new save waits
 * for the one it replaces there. Until the newest write ends, its options can be read back as the
 * pending ones.
 */
#include "offers/ombrevo_preference_writes.h"

#include "offers/ombrevo_repository.h"
#include "runtime/async/shared_completion.h"

#include <QHash>

namespace kavelin::ombrevo {

namespace ombrevo_preference_writes_detail {

struct Tail {
    quint64 serial = 0;
    Json options;
    SharedCompletion<void> done;
};

// No lock guards this map or the serial counter, so calls must stay on one thread.
QHash<QString, Tail> &tails() {
    static QHash<QString, Tail> chains;
    return chains;
}

quint64 nextSerial() {
    static quint64 serial = 0;
    return ++serial;
}

} // namespace ombrevo_preference_writes_detail

Task<void> OmbrevoPreferenceWrites::save(std::shared_ptr<OmbrevoRepository> repository, Json options, std::optional<QString> conversationId) {
    namespace d = ombrevo_preference_writes_detail;
    const QString key = repository->preferenceIdentity().key();
    std::optional<SharedCompletion<void>> previous;
    if (const auto found = d::tails().constFind(key); found != d::tails().constEnd()) previous = found->done;
    const quint64 serial = d::nextSerial();
    SharedCompletion<void> done;
    // Registered before the first wait, so the next save queues behind this one: with A running, B
    // waits for A and C for B.
    d::tails().insert(key, d::Tail{serial, options, done});
    std::exception_ptr failure;
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
            // The previous write's failure is its caller's.
        }
    }
    try {
        co_await repository->savePreferences(options, conversationId);
    } catch (...) {
        failure = std::current_exception();
    }
    // Looked up afresh, since other saves may have changed the map during the waits. If write 1
    // ends after write 2 has registered, the serials differ and the entry of write 2 stays.
    const auto entry = d::tails().constFind(key);
    if (entry != d::tails().constEnd() && entry->serial == serial) d::tails().remove(key);
    if (failure) {
        // The completion must be settled on failure as well, or the next write in the chain would
        // wait forever.
        done.fail(failure);
        std::rethrow_exception(failure);
    }
    done.complete();
}

std::optional<Json> OmbrevoPreferenceWrites::pending(const OmbrevoRepository &repository) {
    namespace d = ombrevo_preference_writes_detail;
    QString key;
    try {
        key = repository.preferenceIdentity().key();
    } catch (...) {
        // Without an identity there is no key to look up, so nothing counts as pending.
        return std::nullopt;
    }
    const auto found = d::tails().constFind(key);
    if (found == d::tails().constEnd()) return std::nullopt;
    return found->options;
}

} // namespace kavelin::ombrevo
