#pragma once

#include "composer/chat_input_bar_config.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QHBoxLayout;
class QVBoxLayout;

namespace kavelin::theme {
class KavelinThemeScope;
}

namespace kavelin::message {

class ChatComposerInputSurface;
class ChatComposerToolRow;
class ChatComposerToolScope;
class ChatComposerViewport;
class ComposerLongPress;
class ComposerController;
class ComposerIconButton;
class ComposerTextField;
class PendingAttachmentsTray;
class PendingMediaChip;
class QuickReplySuggestionList;

// The composer of a conversation: quick-reply suggestions, the tool row, the input row (the
// "+" and emoji buttons, the text field, the send or voice button) and the media chip. It holds
// no business logic: it draws the state of its composer controller and forwards intent to it.
class ChatInputBar final : public QWidget {
    Q_OBJECT
public:
    explicit ChatInputBar(ChatInputBarConfig config, QWidget *parent = nullptr);
    ~ChatInputBar() override;

    // A new configuration from the host (the update of the bar).
    void setConfig(ChatInputBarConfig config);

    ComposerController *composer() const { return _composer.get(); }
    ComposerTextField *textField() const { return _field; }
    QuickReplySuggestionList *suggestionList() const { return _suggestions; }
    ComposerIconButton *sendButton() const { return _send; }
    ComposerIconButton *addButton() const { return _plus; }
    ComposerIconButton *emojiButton() const { return _emoji; }
    PendingMediaChip *mediaChip() const { return _mediaChip; }
    // The pending attachments' tray above the input row (shown with `showAttachmentsTray`).
    PendingAttachmentsTray *attachmentsTray() const { return _tray; }
    ChatComposerToolRow *toolRow() const { return _toolRow; }
    // True while the send button is in send mode (else the voice button).
    bool sendMode() const;
    // The press-and-hold detectors of the "+" button and of the text field.
    ComposerLongPress *addButtonLongPress() const { return _plusLongPress; }
    ComposerLongPress *fieldLongPress() const { return _fieldLongPress; }
    // True while the row's buttons sit on the field's single line (else at its bottom).
    bool rowSingleLine() const { return _singleLine; }

    // The text lines the field may take: the height (available to the composer, else the
    // window's less 160) less 180 and the reserved room, over 14 x 1.2 scaled, within 1..30.
    // The reserved room: 96 with attachments, 160 more with suggestions shown.
    static int maxComposerLines(double height, bool hasAttachments, bool suggestionsVisible, double textScale = 1.0);
    // True for an empty text; false with a line feed or no width; else whether it fits one line.
    static bool composerUsesSingleLine(const QString &text, double width, const QFont &font);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void rebuild();
    void buildInputRow();
    // Follows the nearest tool scope and viewport: a change in either redraws the bar.
    void watchScopes();

    std::unique_ptr<ComposerController> _composer;
    QVBoxLayout *_column = nullptr;
    QWidget *_loadingBar = nullptr;
    QuickReplySuggestionList *_suggestions = nullptr;
    ChatComposerToolRow *_toolRow = nullptr;
    ChatComposerInputSurface *_surface = nullptr;
    QHBoxLayout *_row = nullptr;
    ComposerIconButton *_plus = nullptr;
    ComposerIconButton *_emoji = nullptr;
    ComposerTextField *_field = nullptr;
    ComposerIconButton *_send = nullptr;
    PendingMediaChip *_mediaChip = nullptr;
    PendingAttachmentsTray *_tray = nullptr;
    QWidget *_mediaChipRow = nullptr;
    QPointer<QWidget> _inlineRecorder;
    ComposerLongPress *_plusLongPress = nullptr;
    ComposerLongPress *_fieldLongPress = nullptr;
    QPointer<ChatComposerToolScope> _watchedScope;
    QPointer<ChatComposerViewport> _watchedViewport;
    QPointer<theme::KavelinThemeScope> _watchedTheme; // a switch of look draws the bar again
    bool _singleLine = true;
    bool _rebuilding = false;
};

} // namespace kavelin::message
