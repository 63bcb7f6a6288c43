#pragma once

#include <QLabel>
#include <QPointer>

class QPlainTextEdit;

namespace kavelin::message {

// The counter under the quick-reply editor: the code points of the text against the WhatsApp
// and Messenger limits, in the error colour past 4096. It only informs; the text is never cut.
class QuickReplyLengthCounter final : public QLabel {
    Q_OBJECT
public:
    explicit QuickReplyLengthCounter(QPlainTextEdit *editor, QWidget *parent = nullptr);

    bool overWhatsappLimit() const { return _over; }
    static QString textFor(int count);

private:
    void refresh();
    QPointer<QPlainTextEdit> _editor;
    bool _over = false;
};

} // namespace kavelin::message
