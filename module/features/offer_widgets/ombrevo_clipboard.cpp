/*
 * Writes a text through the host's clipboard plug-in and succeeds only if reading it back gives
 * the same text.
 */
#include "offer_widgets/ombrevo_clipboard.h"

#include "plugin_api/clipboard_text.h"
#include "app_services/host_plugins.h"

namespace kavelin::ombrevo {

bool writeOmbrevoClipboard(const QString &text) {
    const std::shared_ptr<ClipboardText> clipboard = services::host_plugins::get<ClipboardText>();
    if (!clipboard) return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}

} // namespace kavelin::ombrevo
