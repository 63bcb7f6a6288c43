#pragma once

#include <QByteArray>

namespace inboxsamples {

// A window row as the backend serves it for a WhatsApp customer of a Douala workspace.
QByteArray windowRow();
QByteArray memberNameInMetadataTextRow();
QByteArray deltaRowWithTextPayload();
QByteArray oddValuesRow();

} // namespace inboxsamples
