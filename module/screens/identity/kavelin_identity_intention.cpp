/*
 * Hands out a random UUID per distinct JSON text of a write's parts, repeating it until
 * confirmed() empties the map.
 */
#include "identity/kavelin_identity_intention.h"

#include "runtime/ids/uuid.h"

namespace kavelin::identity {

QString IdentityIntention::key(const Json &parts) {
    const QByteArray text = json::dump(parts);
    const auto found = _keys.constFind(text);
    if (found != _keys.constEnd()) return *found;
    const QString made = uuid::v4();
    _keys.insert(text, made);
    return made;
}

} // namespace kavelin::identity
