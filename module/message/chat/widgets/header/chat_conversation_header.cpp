/*
 * Stacks the chat header row and an optional bottom bar in a column, and floats a pill over them
 * when the conversation is blocked. Masking is applied to the inputs before the inner ChatHeader
 * is built. The pill stays outside the layout, so placePill() positions it by hand at construction
 * and again on each resize.
 */
#include "message/chat/widgets/header/chat_conversation_header.h"

#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "utils/masking_rules.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

// Works on its own copy. Texts are masked, while the avatar, the invoice reference and the copy
// action are removed outright, so the header has no callback through which to copy the phone
// number.
ChatHeaderInputs ChatConversationHeader::maskedInputs(ChatHeaderInputs in) {
    in.title = utils::tutorialMaskWords(in.title);
    if (in.fullName) in.fullName = utils::tutorialMaskWords(*in.fullName);
    if (in.phone) in.phone = utils::tutorialMaskPhone(*in.phone);
    in.avatarUrl.reset();
    in.invoiceReference.reset();
    in.onCopyPhone = nullptr;
    return in;
}

ChatConversationHeader::ChatConversationHeader(ChatConversationHeaderInputs inputs, bool masked, QWidget *parent)
    : QWidget(parent), _masked(masked) {
    setObjectName(QStringLiteral("chat_conversation_header"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Never wider than the host gives: the generic row lays its parts out in the width it gets.
    setMinimumWidth(0);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Only inputs.header is moved from; bottomBar and blocked are still read below.
    _header = new ChatHeader(masked ? maskedInputs(std::move(inputs.header)) : std::move(inputs.header), this);
    column->addWidget(_header);
    if (inputs.bottomBar) {
        _bottomBar = inputs.bottomBar;
        column->addWidget(_bottomBar);
    }
    if (inputs.blocked) {
        const KavelinTheme theme = kavelinThemeOf(this);
        auto *pill = new QLabel(QString::fromUtf8(blockedPillText), this);
        pill->setObjectName(QStringLiteral("chat_header_blocked_pill"));
        pill->setAlignment(Qt::AlignCenter);
        pill->setContentsMargins(10, 3, 10, 3);
        pill->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:10px;font-weight:600;}")
                                .arg(theme.scheme.error.name(), theme.scheme.onError.name()));
        // The pill covers part of the header row, so mouse events must pass through it to what
        // lies beneath.
        pill->setAttribute(Qt::WA_TransparentForMouseEvents);
        accessibility::setControl(pill, QStringLiteral("kavelin.chat_header.blocked"), QString::fromUtf8(blockedPillText));
        // No layout sizes the pill, and placePill() needs its final width.
        pill->adjustSize();
        _pill = pill;
        _pill->raise();
        placePill();
    }
}

void ChatConversationHeader::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placePill();
}

void ChatConversationHeader::placePill() {
    if (!_pill) return;
    // 8 from the top and 12 from the right, over the header row.
    _pill->move(std::max(0, width() - 12 - _pill->width()), 8);
    _pill->raise();
}

} // namespace kavelin::message
