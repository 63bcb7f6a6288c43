#pragma once

#include <QWidget>

class QLabel;

namespace kavelin::privacy {

class KavelinPrivacyMaskingController;

// Wraps any element that may show personal data (search fields, chips, diagnostics, notices):
// while the mode is on it shows the replacement, or the label in its place. A masking edit
// field is the exception: it stays, editable, and shows its text masked.
class KavelinTutorialSensitive final : public QWidget {
    Q_OBJECT
public:
    KavelinTutorialSensitive(QWidget *child, const QString &label, QWidget *replacement = nullptr,
                             QWidget *parent = nullptr, KavelinPrivacyMaskingController *controller = nullptr);
    bool isMasking() const { return _masking; }

private:
    QWidget *_child;
    QWidget *_stand;
    bool _masking = false;
};

} // namespace kavelin::privacy
