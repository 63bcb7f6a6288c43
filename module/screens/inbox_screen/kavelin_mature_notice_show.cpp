/*
 * Turns a notice text into either an inline notice or a floating snack bar. A routine success text
 * is dropped first; then a controller found above the context takes the untrimmed message with its
 * options, and the work ends there. Without one, the text is trimmed, the messenger hides its
 * present bar, and a new bar is built from the theme, the palette and the options. The bar's side
 * margins come from the window's width.
 */
#include "inbox_screen/kavelin_mature_notice_show.h"

#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_icon.h"
#include "inbox_screen/kavelin_mature_notice_palette.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"
#include "feedback/conversation_feedback.h"
#include "feedback/feedback_messenger.h"
#include "feedback/snack_bar.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace mature_show {

// Hands out the privacy wrapper rather than the bare row, so icon and text are covered together.
QWidget *snackContent(const QString &message, const KavelinMatureNoticePalette &palette, const KavelinTheme &theme) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new KavelinMatureNoticeIcon(palette.foreground), 0, Qt::AlignVCenter);
    auto *label = new QLabel(message);
    label->setWordWrap(true);
    label->setFont(theme.font(KavelinTextRole::bodyMedium, 500));
    QPalette text = label->palette();
    text.setColor(QPalette::WindowText, palette.foreground);
    label->setPalette(text);
    layout->addWidget(label, 1);
    accessibility::announce(row, message);
    return new KavelinTutorialSensitive(row, QStringLiteral("Notification masquée"));
}

} // namespace mature_show

std::optional<int> kavelinMatureSnackBarWidth(int screenWidth) {
    // At 1000 this gives 720, at 400 it gives 368; at 32 or less the clamp ends at 0 and the
    // caller gets no width.
    const int width = std::clamp(screenWidth - 32, 0, 720);
    if (width <= 0) return std::nullopt;
    return width;
}

void showKavelinMatureNotice(const QWidget *context, const QString &message, KavelinMatureNoticeOptions options) {
    if (!context) return;
    if (isSilentConversationSuccess(message)) return;
    if (KavelinMatureNoticeController *controller = KavelinMatureNoticeScope::maybeOf(context)) {
        controller->show(message, std::move(options));
        return;
    }
    const QString text = message.trimmed();
    if (text.isEmpty()) return;
    FeedbackMessenger *messenger = feedback::messengerOf(context);
    if (!messenger) return;
    // The root hides its present target's bar together with its own.
    messenger->hideCurrentSnackBar();

    const KavelinTheme theme = kavelinThemeOf(context);
    const KavelinMatureNoticePalette palette = resolveKavelinMatureNoticePalette(kavelinTokens(context));
    SnackBar bar;
    bar.key = QStringLiteral("kavelin-mature-notice");
    bar.text = text;
    // Copies are captured, so the builder still works when the context is gone by the time it
    // runs.
    bar.content = [text, palette, theme]() { return mature_show::snackContent(text, palette, theme); };
    bar.backgroundColor = palette.snackSurface;
    bar.radius = 22;
    bar.showCloseIcon = true;
    bar.closeIconColor = palette.foreground;
    // A button needs both a non-blank label and a callback; with one of them missing the bar is
    // shown without it.
    const bool withAction = options.actionLabel && !options.actionLabel->trimmed().isEmpty() && options.onAction;
    if (withAction) {
        bar.actionLabel = options.actionLabel->trimmed();
        bar.onAction = options.onAction;
        bar.persist = true;
    }
    bar.durationMicros = options.durationMicros.value_or(KavelinMatureNoticeController::kDefaultDurationMicros);
    const int screenWidth = context->window() ? context->window()->width() : 0;
    if (const std::optional<int> width = kavelinMatureSnackBarWidth(screenWidth)) {
        // Centres the bar: a window 1000 wide leaves (1000 - 720) / 2 = 140 on each side, one 400
        // wide leaves 16.
        const int side = std::max(0, (screenWidth - *width) / 2);
        bar.margin = QMargins(side, 0, side, 12);
    } else {
        bar.margin = QMargins(0, 0, 0, 12);
    }
    messenger->showSnackBar(bar);
}

} // namespace kavelin::mature_workspace
