#pragma once

#include "inbox_screen/kavelin_mature_notice_data.h"

#include <QString>
#include <optional>

class QWidget;

namespace kavelin::mature_workspace {

// Shows a notice of the inbox screen from `context`: inline above the open conversation's
// composer when an enabled notice scope is above it, else as a floating snack bar of the
// window's feedback layer. Routine success texts are never shown; a gone context shows nothing.
void showKavelinMatureNotice(const QWidget *context, const QString &message, KavelinMatureNoticeOptions options = {});

// The floating bar's width on a screen that wide: 32 less, at most 720; none (the full width)
// when that leaves nothing.
std::optional<int> kavelinMatureSnackBarWidth(int screenWidth);

} // namespace kavelin::mature_workspace
