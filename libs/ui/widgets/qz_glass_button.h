#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <optional>

namespace kavelin::widgets {

enum class QzGlassButtonTone { primary, surface };

// The design system's translucent button: rounded 14, fill at 75 %, 1 px border, soft shadow.
// Disabled when no press handler is connected (setPressable(false)); it then keeps its shape
// and shows the lighter fill and border.
class QzGlassButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit QzGlassButton(const QString &text, QzGlassButtonTone tone = QzGlassButtonTone::surface,
                           QWidget *parent = nullptr);

    void setTone(QzGlassButtonTone tone);
    QzGlassButtonTone tone() const { return _tone; }
    void setBaseColor(std::optional<QColor> color);
    void setForegroundColor(std::optional<QColor> color);
    void setPadding(QMargins padding);
    void setMinimumButtonSize(QSize size);

    // The resolved colours, for tests and for callers that draw next to the button.
    struct Colors {
        QColor fill, border, foreground, shadow;
    };
    Colors resolvedColors() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int radius = 14;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QzGlassButtonTone _tone;
    std::optional<QColor> _color;
    std::optional<QColor> _foreground;
    QMargins _padding{18, 12, 18, 12};
    QSize _minimum;
};

} // namespace kavelin::widgets
