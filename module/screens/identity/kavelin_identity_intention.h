#pragma once

#include "runtime/json/json.h"

#include <QHash>
#include <QString>

namespace kavelin::identity {

// The idempotency keys of one screen's writes: the same parts get the same key until a success
// is confirmed, so a write retried after a failure or a time-out is recognised by the backend.
class IdentityIntention {
public:
    QString key(const Json &parts);
    void confirmed() { _keys.clear(); }

private:
    QHash<QByteArray, QString> _keys; // the parts' JSON text → key
};

} // namespace kavelin::identity
