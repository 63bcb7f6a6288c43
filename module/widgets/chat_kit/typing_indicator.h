#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QVariantAnimation;

namespace kavelin::message {

// The line under a chat's timeline that names who is typing, followed by three pulsing dots.
class TypingIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit TypingIndicator(const QStringList &names = {}, QWidget *parent = nullptr);
    ~TypingIndicator() override;

    void setNames(const QStringList &names);
    QStringList names() const { return _names; }
    // "Awa écrit...", "Awa, Ben écrivent...", "Awa, Ben … écrivent...", or empty.
    static QString labelFor(const QStringList &names);
    // The opacity of dot `index` (0..2) at animation progress `t` (0..1).
    static double dotOpacity(int index, double t);

    QString label() const { return labelFor(_names); }
    bool isAnimating() const;
    void setProgress(double t); // for checks: where the period stands
    double progress() const { return _progress; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int periodMs = 1200;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void syncAnimation();
    QStringList _names;
    QPointer<QVariantAnimation> _animation;
    double _progress = 0;
};

} // namespace kavelin::message
