#pragma once

#include <QFontMetrics>
#include <QMargins>
#include <QPlainTextEdit>
#include <QPointer>

class QLabel;

namespace kavelin::message {

class ComposerController;
class ComposerIconButton;

// The composer's text field: mirrors the host's text controller both ways, hands every key to
// the composer's key handler first, tells an input-method composition apart, grows with its
// lines up to a maximum and shows the code-point counter over long drafts.
class ComposerTextField final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextField(ComposerController *composer, QWidget *parent = nullptr);

    // Re-reads the controller, the hint, the limit and the line count.
    void sync();
    void setMaxLines(int lines);
    // Single-line or several-line padding (the row decides which, from the draft's width).
    void setSingleLine(bool singleLine);
    bool singleLine() const { return _singleLine; }
    // The text's padding: 8 at the sides; on one line 12 (19 with the counter) less 3 above and
    // plus 3 below; on several lines 12 above and 12 below (26 with the counter).
    static QMargins composerTextPadding(bool counterVisible, bool singleLine);
    // The padding in force around the text (the paste button's room excluded).
    QMargins textPadding() const { return viewportMargins() - QMargins(0, 0, 28, 0); }
    int maxLines() const { return _maxLines; }
    // The lines `text` takes wrapped at `width`, counted up to `cap`: no paragraph past the cap is
    // measured, and a long one only as far as it could still add lines (a prefix never takes more
    // lines than its whole), so that a long paste costs what the shown lines cost.
    static int wrappedLineCount(const QFontMetrics &metrics, QStringView text, int width, int cap);
    bool counterVisible() const;
    QString counterText() const;
    ComposerIconButton *pasteButton() const { return _paste; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void pullFromController();
    void pushToController();
    void updateHeight();
    void layoutOverlays();

    QPointer<ComposerController> _composer;
    ComposerIconButton *_paste = nullptr;
    QLabel *_counter = nullptr;
    bool _syncing = false;
    bool _composing = false;
    int _maxLines = 6;
    bool _singleLine = true;
};

} // namespace kavelin::message
