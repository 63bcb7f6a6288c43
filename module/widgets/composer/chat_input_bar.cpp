/*
 * Assembles the composer's widgets once, then brings them in line with the configuration and the
 * composer controller's state in a single pass, rebuild(). User input goes to the controller,
 * whose rebuildRequested signal leads back to that pass; a new configuration, a resize, a change
 * of text scale, theme, tool scope or viewport, and a change of the field's focus lead there as
 * well. Since showing and sizing children can itself cause such events, a flag keeps the pass from
 * nesting. Only the panel behind the widgets is drawn here by hand, in paintEvent.
 */
#include "composer/chat_input_bar.h"

#include "composer/chat_composer_input_surface.h"
#include "composer/chat_composer_tool_row.h"
#include "composer/chat_composer_viewport.h"
#include "composer/composer_controller.h"
#include "composer/composer_icon_button.h"
#include "composer/composer_long_press.h"
#include "composer/composer_options_menu.h"
#include "composer/composer_text_field.h"
#include "composer/pending_attachments_tray.h"
#include "composer/quick_reply_suggestion_list.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/text_scale.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace chat_input_bar {

// The thin bar under the token while a search runs.
class LoadingBar final : public QWidget {
public:
    explicit LoadingBar(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_composer_quick_replies_loading"));
        setFixedHeight(2);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        // The faint track covers the full width and the solid part its first third, so a bar 300
        // pixels wide has 100 solid ones. Nothing here moves it.
        p.fillRect(rect(), colors::withOpacity(theme.scheme.primary, 0.2));
        p.fillRect(QRect(0, 0, width() / 3, height()), theme.scheme.primary);
    }
};

} // namespace chat_input_bar

// The controller is made first because the text field is given a pointer to it. The signals are
// connected before start(), so a request raised while starting is not lost, and the closing
// rebuild() gives the widgets their first real state.
ChatInputBar::ChatInputBar(ChatInputBarConfig config, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_input_bar"));
    _composer = std::make_unique<ComposerController>(std::move(config));
    // The "+" button does not exist yet, so the anchor is null for now; buildInputRow() sets it
    // again with the button.
    _composer->support().setOptionsAnchor(nullptr, this);

    _column = new QVBoxLayout(this);
    _column->setSpacing(0);
    _loadingBar = new chat_input_bar::LoadingBar(this);
    _suggestions = new QuickReplySuggestionList(this);
    _toolRow = new ChatComposerToolRow(this);
    _tray = new PendingAttachmentsTray(this);
    _tray->hide();
    _surface = new ChatComposerInputSurface(this);
    _mediaChipRow = new QWidget(this);
    _mediaChip = new PendingMediaChip(_mediaChipRow);
    auto *chipLayout = new QHBoxLayout(_mediaChipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->addWidget(_mediaChip);
    chipLayout->addStretch(1);
    // These 8 pixels match the strip that paintEvent leaves unpainted at the bottom; change both
    // together or the panel's edge no longer meets the end of the content.
    auto *gap = new QWidget(this);
    gap->setObjectName(QStringLiteral("chat_composer_bottom_gap"));
    gap->setFixedHeight(8);

    _column->addWidget(_loadingBar);
    _column->addWidget(_suggestions);
    _column->addWidget(_toolRow);
    _column->addWidget(_tray);
    _column->addWidget(_surface);
    _column->addWidget(_mediaChipRow);
    _column->addWidget(gap);
    // Needs _surface, which becomes the parent and holder of the row. It must also come before the
    // first rebuild(), which uses the field and the buttons without testing them.
    buildInputRow();

    connect(_suggestions, &QuickReplySuggestionList::replyChosen, this,
            [this](const QuickReplySuggestion &reply) { _composer->selectQuickReply(reply); });
    _mediaChip->setDeleteAction([this]() { _composer->clearPendingMedia(); });
    connect(_composer.get(), &ComposerController::rebuildRequested, this, &ChatInputBar::rebuild);
    connect(_composer.get(), &ComposerController::focusRequested, this, [this]() {
        if (_field && _field->isEnabled()) _field->setFocus(Qt::OtherFocusReason);
    });
    connect(_composer.get(), &ComposerController::optionsRequested, this, [this](const QList<ComposerOptionItem> &items) {
        showComposerOptionsBottomSheet(this, _plus, items);
    });
    connect(&TextScale::instance(), &TextScale::changed, this, &ChatInputBar::rebuild);
    _composer->start();
    rebuild();
}

ChatInputBar::~ChatInputBar() {
    // The dispose of the bar: timers stop and the text listener goes; the controller and the
    // focus stay with the host.
    _composer->dispose();
}

// Fills the input surface and wires its controls. The buttons and the field are created once and
// stay; rebuild() later only changes their visibility, icon, alignment and enabled state.
void ChatInputBar::buildInputRow() {
    auto *content = new QWidget(_surface);
    _row = new QHBoxLayout(content);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _plus = new ComposerIconButton(ComposerIcon::plus, QStringLiteral("Options"), ComposerIconButton::Shape::roundedRect, content);
    _plus->setObjectName(QStringLiteral("chat_composer_add_button"));
    _emoji = new ComposerIconButton(ComposerIcon::emoji, QStringLiteral("Emojis"), ComposerIconButton::Shape::roundedRect, content);
    _emoji->setObjectName(QStringLiteral("chat_composer_emoji_button"));
    _field = new ComposerTextField(_composer.get(), content);
    _send = new ComposerIconButton(ComposerIcon::send, QStringLiteral("Envoyer"), ComposerIconButton::Shape::circle, content);
    _send->setObjectName(QStringLiteral("chat_composer_send_button"));
    // Send double-clicked: the first click sends and the button becomes the microphone; the
    // second would open the recorder.
    _send->setDoubleClickIgnored(true);
    _row->addWidget(_plus);
    _row->addWidget(_emoji);
    _row->addSpacing(2);
    _row->addWidget(_field, 1);
    _row->addSpacing(2);
    _row->addWidget(_send);
    _surface->setContent(content);
    _surface->setFocusWatched(_field);
    _surface->setTapAction([this]() {
        // A tap on the surface itself is reported as a mouse press outside the field, with no real
        // position, so it goes through the same handler as the presses seen by eventFilter before
        // the focus is asked for.
        _composer->handleComposerPointerDown(ComposerPointerDown{QPointF(), true, false});
        _composer->focusComposerInput();
    });
    // Two filters are needed for one field: mouse presses arrive at its viewport, while focus
    // changes arrive at the field itself.
    _field->viewport()->installEventFilter(this);
    _field->installEventFilter(this);
    for (QWidget *button : {static_cast<QWidget *>(_plus), static_cast<QWidget *>(_emoji), static_cast<QWidget *>(_send)})
        button->installEventFilter(this);
    _composer->support().setOptionsAnchor(_plus, this);
    _composer->support().setInputBox(_field);

    // Holding "+" or the field opens the payment countries, except where only mouse clicks
    // count as gestures (the inbox's composer).
    const auto clock = [this]() -> Clock & { return _composer->support().clock(); };
    // These lambdas ask the controller when they are called instead of keeping a copy, so a
    // configuration set later applies to the existing long-press detectors.
    const auto holdAllowed = [this]() { return !_composer->bar().mouseOnlyGestures; };
    const auto openPayment = [this](QPointF) { _composer->openPaymentCountrySuggestionsManually(); };
    _plusLongPress = new ComposerLongPress(_plus, clock, holdAllowed, openPayment);
    _fieldLongPress = new ComposerLongPress(_field->viewport(), clock, holdAllowed, openPayment);

    connect(_plus, &QAbstractButton::clicked, this, [this]() { _composer->handleAddButtonPress(); });
    connect(_emoji, &QAbstractButton::clicked, this, [this]() {
        if (_composer->bar().onEmoji) _composer->bar().onEmoji();
    });
    // The mode is worked out again at the click, not taken from the icon last drawn. When there is
    // nothing to send and no voice recording is possible, the click does nothing.
    connect(_send, &QAbstractButton::clicked, this, [this]() {
        if (sendMode()) _composer->send();
        else if (_composer->canRecordVoice()) _composer->handleVoiceTap();
    });
}

// An open inline recorder rules out send mode whatever else is waiting. Otherwise a draft,
// quick-reply media, pending attachments or a busy voice note is enough by itself. The draft is
// trimmed, so one made only of spaces counts as empty.
bool ChatInputBar::sendMode() const {
    const ComposerStateData &s = _composer->state();
    if (s.inlineVoiceOpen) return false;
    const QString draft = _composer->bar().controller ? _composer->bar().controller->text().trimmed() : QString();
    return !draft.isEmpty() || !s.pendingQuickReplyMedia.isEmpty() || _composer->support().hasPendingAttachments() ||
           s.voiceBusy;
}

void ChatInputBar::setConfig(ChatInputBarConfig config) {
    _composer->update(std::move(config));
    rebuild();
}

// Both flags together reserve 96 + 160 = 256 pixels. rebuild() does not call this function but
// adds up the same two amounts itself, so a change to either number has to be made in both places.
int ChatInputBar::maxComposerLines(double height, bool hasAttachments, bool suggestionsVisible, double textScale) {
    double reserved = 0;
    if (hasAttachments) reserved += 96;
    if (suggestionsVisible) reserved += 160;
    return ChatComposerViewport::maxLinesFor(height, reserved, textScale);
}

// Runs at the start of each rebuild, so it reconnects only when the object found differs from the
// one watched; connecting every time would pile up duplicate connections and repeat the rebuild
// for one change. The old object is disconnected first, and the guarded pointers read as null once
// their object is destroyed.
void ChatInputBar::watchScopes() {
    ChatComposerToolScope *scope = ChatComposerToolScope::maybeOf(parentWidget());
    if (scope != _watchedScope) {
        if (_watchedScope) disconnect(_watchedScope, nullptr, this, nullptr);
        _watchedScope = scope;
        if (scope) connect(scope, &ChatComposerToolScope::changed, this, &ChatInputBar::rebuild);
    }
    ChatComposerViewport *viewport = ChatComposerViewport::maybeOf(parentWidget());
    if (viewport != _watchedViewport) {
        if (_watchedViewport) disconnect(_watchedViewport, nullptr, this, nullptr);
        _watchedViewport = viewport;
        if (viewport) connect(viewport, &ChatComposerViewport::heightChanged, this, &ChatInputBar::rebuild);
    }
    // Unlike the two lookups above, this one starts at the bar itself and not at its parent.
    theme::KavelinThemeScope *look = theme::KavelinThemeScope::scopeOf(this);
    if (look != _watchedTheme) {
        if (_watchedTheme) disconnect(_watchedTheme, nullptr, this, nullptr);
        _watchedTheme = look;
        if (look) connect(look, &theme::KavelinThemeScope::themeChanged, this, &ChatInputBar::rebuild);
    }
}

bool ChatInputBar::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    // A new place in the tree may come with another tool scope or viewport.
    if (_composer && _send && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) rebuild();
    return handled;
}

bool ChatInputBar::composerUsesSingleLine(const QString &text, double width, const QFont &font) {
    if (text.contains(QLatin1Char('\n')) || width <= 0) return false;
    if (text.isEmpty()) return true;
    // One line holds no more code units than pixels (but for marks that draw nothing): a longer
    // text is first laid out only as far as its first line could reach.
    const qsizetype reach = qsizetype(std::ceil(width)) + 1;
    // The shortened text is exactly `reach` units long, so the inner call does not recurse again.
    // At a width of 300, a text of 5000 units is first tried with 301: if those already wrap, the
    // answer is false without laying out the rest. If they fit, the whole text is still measured
    // below.
    if (text.size() > reach && !composerUsesSingleLine(text.left(reach), width, font)) return false;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        // createLine() gives an invalid line once the text is used up, which ends the loop; a
        // second valid line ends it early, since the count beyond that does not matter.
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ++lines;
        if (lines > 1) break;
    }
    layout.endLayout();
    return lines <= 1;
}

// Setting fonts, margins and visibility below can trigger resize, show or focus events that call
// this method again; the flag drops those nested calls. It is cleared only on the last line, so an
// early return added in between would block every later rebuild.
void ChatInputBar::rebuild() {
    if (_rebuilding) return;
    _rebuilding = true;
    // Must come before the tool row is filled, which reads the scope found here.
    watchScopes();
    const ChatInputBarConfig &bar = _composer->bar();
    const ComposerStateData &s = _composer->state();
    const KavelinTheme theme = kavelinThemeOf(this);
    const QMargins padding = bar.padding.value_or(QMargins(2, 0, 2, 0));
    _column->setContentsMargins(padding);
    // Kept within 0..42, so a host asking for 60 gets 42.
    setMinimumHeight(int(qBound(0.0, bar.minHeight, 42.0)));

    // Suggestions.
    const bool voice = s.inlineVoiceOpen;
    const int screenHeight = window() ? window()->height() : 800;
    // In a window 800 high the list may take 600 by default, and a host's 700 is cut to 640. The
    // inner qMax keeps the upper bound from falling under 120 in a low window, because qBound
    // needs its minimum to be no greater than its maximum.
    const int maxList = qBound(120, bar.suggestionsMaxHeight.value_or(int(screenHeight * 0.75)), qMax(120, int(screenHeight * 0.8)));
    const bool listShown = !voice && s.showQuickReplies && !s.quickReplies.isEmpty();
    // Shown only while there are no results yet; a search that runs with earlier replies still
    // present does not bring the bar up.
    _loadingBar->setVisible(!voice && s.quickRepliesLoading && s.quickReplies.isEmpty());
    if (listShown) _suggestions->setSuggestions(s.quickReplies, s.quickReplyIndex, maxList);
    _suggestions->setVisible(listShown);
    _column->setSpacing(0);
    _suggestions->setContentsMargins(0, 0, 0, int(bar.spacing / 2));

    // Tool row: the scope's tools, else the bar's own scroll-to-latest action.
    if (ChatComposerToolScope *scope = _watchedScope) {
        // An action supplied by the scope is used whatever useScrollToLatest says; that flag
        // governs only the bar's own action.
        _toolRow->setContent(scope->tools(), scope->scrollToLatest() ? scope->scrollToLatest()
                                                                    : (bar.useScrollToLatest ? bar.onScrollToLatest : nullptr));
    } else {
        _toolRow->setContent(nullptr, bar.useScrollToLatest ? bar.onScrollToLatest : nullptr);
    }
    // Comes after setContent so that the open recorder has the last word on whether the row shows.
    if (voice) _toolRow->hide();

    // Input row or inline recorder.
    if (voice) {
        // The factory runs only when no recorder exists, so further rebuilds during a recording
        // keep the same widget. If it returned null, the next rebuild asks again.
        if (!_inlineRecorder && bar.onSendInlineVoice) {
            // The recorder may report its closing after the controller is gone, so the callback
            // holds a guarded pointer and then does nothing.
            QPointer<ComposerController> composer = _composer.get();
            _inlineRecorder = bar.onSendInlineVoice([composer](bool sent) {
                if (composer) composer->handleInlineVoiceClose(sent);
            });
            // Inserted at the surface's index, the recorder takes the place of the input row,
            // which is hidden just below.
            if (_inlineRecorder) _column->insertWidget(_column->indexOf(_surface), _inlineRecorder);
        }
        _surface->hide();
    } else {
        // This pass may be running inside the recorder's own close callback, so the widget is
        // deleted later, from the event loop. The pointer is cleared at once so that the next
        // opening builds a new recorder.
        if (_inlineRecorder) _inlineRecorder->deleteLater();
        _inlineRecorder = nullptr;
        _surface->show();
    }
    _surface->setRadius(bar.inputRadius);
    _surface->setColors(kavelinTokens(this).fieldFill,
                        _field->hasFocus() ? colors::withOpacity(theme.scheme.primary, 0.7) : theme.scheme.outlineVariant);
    // A control is shown only with its action: no emoji panel, no emoji button; no option, no "+".
    _emoji->setVisible(bool(bar.onEmoji));
    _plus->setVisible(!_composer->composerOptionItems().isEmpty());
    // No recorder, no microphone: the button stays the send button, idle until there is a draft.
    const bool sending = sendMode();
    const bool microphone = !sending && _composer->canRecordVoice();
    _send->setIcon(microphone ? ComposerIcon::mic : ComposerIcon::send);
    _send->setFilled(sending);
    _send->setToolTip(microphone ? QStringLiteral("Note vocale") : QStringLiteral("Envoyer"));
    _send->setAccessibleName(_send->toolTip());
    // The microphone is enabled whenever it is shown. In send mode the button is blocked while
    // attachments are being sent or the send is locked, though it keeps its filled look.
    _send->setEnabled(microphone || (sending && !bar.attachmentsSending && !s.sendLocked));

    // The room follows the flags and not what is visible, so 160 pixels stay reserved while quick
    // replies are on but their list is still empty.
    const bool suggestionsVisible = s.showQuickReplies || s.showCountrySuggestions;
    double reserved = 0;
    if (_composer->support().hasPendingAttachments()) reserved += 96;
    if (suggestionsVisible) reserved += 160;
    // setPixelSize needs a value above zero, hence the floor of 1. The font is set only when its
    // size differs, and before the measurement below, which uses the field's font.
    const int fontPixels = qMax(1, qRound(TextScale::instance().scaled(14)));
    if (_field->font().pixelSize() != fontPixels) {
        QFont font = _field->font();
        font.setPixelSize(fontPixels);
        _field->setFont(font);
    }
    _field->setMaxLines(ChatComposerViewport::maxLines(this, reserved));
    _field->sync();
    // Measured against the surface's width less a fixed 202, not the field's own width. With a
    // surface of 202 pixels or less the width left is not positive, and even an empty draft is
    // then treated as several lines.
    const bool single = composerUsesSingleLine(bar.controller ? bar.controller->text() : QString(),
                                               _surface->width() - 202, _field->font());
    _singleLine = single;
    _field->setSingleLine(single);
    const Qt::Alignment align = single ? Qt::AlignVCenter : Qt::AlignBottom;
    for (QWidget *w : {static_cast<QWidget *>(_plus), static_cast<QWidget *>(_emoji), static_cast<QWidget *>(_send)})
        _row->setAlignment(w, align);

    // Files waiting: the tray, while the recorder is closed and there are files or a send of them.
    const bool tray = bar.showAttachmentsTray && !voice && (!bar.pendingAttachments.isEmpty() || bar.attachmentsSending);
    // The tray gets a fresh configuration on each pass while shown. Selecting and stepping go
    // through the controller, which holds the selected id, whereas removal goes straight to the
    // host and is turned off during a send.
    if (tray) {
        PendingAttachmentsTrayConfig trayConfig;
        trayConfig.attachments = bar.pendingAttachments;
        trayConfig.selectedId = s.selectedAttachmentId;
        QPointer<ComposerController> composer = _composer.get();
        trayConfig.onSelect = [composer](QString id) {
            if (composer) composer->selectAttachmentById(id);
        };
        trayConfig.onStep = [composer](int step) {
            if (composer) composer->selectAttachmentDelta(step);
        };
        trayConfig.onRemove = bar.onRemovePendingAttachment;
        trayConfig.removeEnabled = !bar.attachmentsSending;
        trayConfig.sending = bar.attachmentsSending;
        trayConfig.statusText = bar.attachmentsStatusText;
        trayConfig.spacing = bar.spacing;
        _tray->setConfig(std::move(trayConfig));
    }
    _tray->setVisible(tray);

    // Media waiting with the draft.
    const bool chip = !voice && !s.pendingQuickReplyMedia.isEmpty();
    // The type comes from the first item alone, even when the media are mixed; `chip` makes sure
    // the list is not empty before first() is called.
    if (chip) _mediaChip->setMedia(int(s.pendingQuickReplyMedia.size()), s.pendingQuickReplyMedia.first().type());
    // Fractions are cut off: the default spacing of 3 gives int(1.5) = 1 at the sides and
    // int(1.05) = 1 on top.
    _mediaChipRow->setContentsMargins(int(bar.spacing * 0.5), int(bar.spacing * 0.35), int(bar.spacing * 0.5), 0);
    _mediaChipRow->setVisible(chip);
    // The panel's colour and corner radius are read in paintEvent, so a new theme or spacing shows
    // only after a repaint.
    update();
    _rebuilding = false;
}

void ChatInputBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The width decides whether the draft fits one line, and the window's height limits the
    // suggestion list, so both are worked out again.
    rebuild();
}

// Only observes: the base class returns false, so the watched widget still receives its press or
// focus change.
bool ChatInputBar::eventFilter(QObject *watched, QEvent *event) {
    // Every press on the input row counts (the buttons' too); only those in the field count
    // towards the double tap.
    // The surface's border follows the field's focus.
    if (watched == _field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) rebuild();
    const bool inField = watched == _field->viewport();
    const bool onRow = inField || watched == _plus || watched == _emoji || watched == _send;
    if (onRow && event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // An event without a device counts as a mouse press, and so does a touchpad; a touch
        // screen or a pen does not.
        const bool fromMouse = mouse->pointingDevice() == nullptr ||
                               mouse->pointingDevice()->type() == QInputDevice::DeviceType::Mouse ||
                               mouse->pointingDevice()->type() == QInputDevice::DeviceType::TouchPad;
        // The burst opens from the last tap inside the field.
        if (inField) _composer->captureCountryBurstOriginFromGlobalTap(mouse->globalPosition());
        _composer->handleComposerPointerDown(ComposerPointerDown{
            static_cast<QWidget *>(watched)->mapTo(this, mouse->position().toPoint()), fromMouse, inField});
    }
    return QWidget::eventFilter(watched, event);
}

// Fills a panel with only its upper corners rounded. The radius is three times the spacing, 9
// pixels by default, and each curve uses the rectangle's corner as its control point. The bottom 8
// pixels, where the gap widget sits, are left out.
void ChatInputBar::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = 3 * _composer->bar().spacing;
    const QRectF r = QRectF(rect()).adjusted(0, 0, 0, -8);
    QPainterPath path;
    path.moveTo(r.bottomLeft());
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    p.fillPath(path, colors::withOpacity(kavelinTokens(this).panel, 0.92));
}

} // namespace kavelin::message
