#include "chat_header/chat_conversation_header.h"

#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "text_rules/masking_rules.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <functional>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace conversation_header {

// The "Bloqué" pill: painted, rounded, in the look's error colours.
class BlockedPill final : public QLabel {
public:
    BlockedPill(QColor fill, QColor ink, QWidget *parent)
        : QLabel(QString::fromUtf8(ChatConversationHeader::blockedPillText), parent), _fill(std::move(fill)) {
        setAlignment(Qt::AlignCenter);
        setContentsMargins(10, 3, 10, 3);
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        setFont(f);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, ink);
        setPalette(palette);
    }

    std::function<void()> onResized;

protected:
    // The header's font reaches the pill once it is placed: it measures its text again, whole.
    void changeEvent(QEvent *event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) adjustSize();
    }
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        if (onResized) onResized();
    }
    void paintEvent(QPaintEvent *event) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(_fill);
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor _fill;
};

} // namespace conversation_header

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
    _header = new ChatHeader(masked ? maskedInputs(std::move(inputs.header)) : std::move(inputs.header), this);
    column->addWidget(_header);
    if (inputs.bottomBar) {
        _bottomBar = inputs.bottomBar;
        column->addWidget(_bottomBar);
    }
    if (inputs.blocked) {
        const KavelinTheme theme = kavelinThemeOf(this);
        auto *pill = new conversation_header::BlockedPill(theme.scheme.error, theme.scheme.onError, this);
        pill->setObjectName(QStringLiteral("chat_header_blocked_pill"));
        pill->setAttribute(Qt::WA_TransparentForMouseEvents);
        accessibility::setControl(pill, QStringLiteral("kavelin.chat_header.blocked"), QString::fromUtf8(blockedPillText));
        pill->adjustSize();
        pill->onResized = [this]() { placePill(); };
        _pill = pill;
        _pill->raise();
        // The row lays its buttons out after this widget's own resize: the pill follows them.
        for (QWidget *part : {static_cast<QWidget *>(_header), _header->optionsButton(),
                              static_cast<QWidget *>(_header->actionsBlock()), _header->controls()})
            if (part) part->installEventFilter(this);
        placePill();
    }
}

bool ChatConversationHeader::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide: placePill(); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatConversationHeader::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placePill();
}

void ChatConversationHeader::placePill() {
    if (!_pill) return;
    // On the header row, just left of its buttons (the options button, or the actions and the
    // page's controls), never over one: in the room between the controls and the actions when
    // it fits there, else before the controls.
    const auto boxOf = [this](const QWidget *part) {
        return part && part->isVisibleTo(this) ? QRect(part->mapTo(this, QPoint(0, 0)), part->size()) : QRect();
    };
    const QRect options = boxOf(_header->optionsButton());
    const QRect actions = boxOf(_header->actionsBlock());
    const QRect controls = boxOf(_header->controls());
    const int w = _pill->width();
    int right = width() - 12;
    if (!options.isEmpty()) right = options.left() - 8;
    if (!actions.isEmpty()) {
        right = actions.left() - 8;
        if (!controls.isEmpty() && right - w < controls.right() + 8) right = controls.left() - 8;
    }
    const int row = _header->height();
    _pill->move(std::max(0, right - w), std::max(0, (row - _pill->height()) / 2));
    _pill->raise();
}

} // namespace kavelin::message
