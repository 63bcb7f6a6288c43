#pragma once

#include <QString>
#include <functional>

namespace kavelin::ombrevo {

// Puts a text on the clipboard and says whether it is there: a host without a clipboard, or one
// that did not keep the text, fails. A composer reports a copy only once this said yes.
using OmbrevoClipboardWrite = std::function<bool(const QString &text)>;

// The host's clipboard plug-in, read back after the write.
bool writeOmbrevoClipboard(const QString &text);

} // namespace kavelin::ombrevo
