#pragma once

#include <QString>

namespace uuid {

// A random (version 4) id in lower-case canonical form.
QString v4();
// A name-based (version 5, SHA-1) id; `namespaceId` must be a UUID text.
QString v5(const QString &namespaceId, const QString &name);
// True for the canonical 8-4-4-4-12 hexadecimal form, any case, without braces.
bool isUuid(const QString &value);

} // namespace uuid
