#pragma once

#include <QColor>
#include <QSize>
#include <QString>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace kavelin::relance {

// The head both product dialogs open with: the inventory mark, the title in bold and the close
// button (returned), then the search field with the stand-in shown while personal data is masked.
class QueueDelayProductDialogHead final {
public:
    QueueDelayProductDialogHead(QVBoxLayout *column, const QString &title, const QColor &ink, const QString &closeName,
                                const QString &fieldName, const QString &placeholder);

    QToolButton *close() const { return _close; }
    QLineEdit *field() const { return _field; }
    // The field hidden behind its stand-in while the privacy mode is on.
    void applyMasking();

private:
    QToolButton *_close = nullptr;
    QLineEdit *_field = nullptr;
    QLabel *_masked = nullptr;
};

// A product dialog's size: `width` wide, about two thirds of the screen `dialog` is on high.
QSize queueDelayProductDialogSize(const QWidget *dialog, int width);

} // namespace kavelin::relance
