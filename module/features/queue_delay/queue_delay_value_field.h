#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace kavelin::relance {

// A read-only framed field: its label above, the value as selectable text ("--" when blank) and
// an optional trailing control (the phone's "Copier").
class QueueDelayValueField final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kBlank = QStringLiteral("--");

    QueueDelayValueField(QString label, QString value, QWidget *trailing = nullptr, QWidget *parent = nullptr);

    // The text shown for the value.
    QString shownValue() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_value = nullptr;
};

} // namespace kavelin::relance
