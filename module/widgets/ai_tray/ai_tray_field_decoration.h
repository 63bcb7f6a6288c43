#pragma once

#include "ai_tray/ai_tray_presentation.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace kavelin::message {

// The look of the tray's input fields: the caption above, then a dense filled box with a rounded
// outline holding the leading icon and the control, then the optional help under it. The outline
// takes the accent while the control has the focus. It only draws: the control is the caller's.
class AiTrayFieldDecoration final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 10;
    static constexpr double kFocusedWidth = 1.6;

    AiTrayFieldDecoration(QWidget *control, std::optional<QColor> accent, AiTrayIcon icon, const QString &label,
                          const QString &helperText = {}, QWidget *parent = nullptr);

    QWidget *control() const { return _control; }
    QLabel *caption() const { return _caption; }
    QLabel *helpLabel() const { return _help; }
    AiTrayIcon icon() const { return _icon; }
    // Shown under the field while not empty.
    void setHelperText(const QString &text);
    // The outline now: the accent while the control has the focus, the look's outline otherwise.
    QColor outlineColour() const;
    double outlineWidth() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class AiTrayFieldBox;
    QColor accent() const;

    QWidget *_control = nullptr;
    QWidget *_box = nullptr;
    QLabel *_caption = nullptr;
    QLabel *_help = nullptr;
    std::optional<QColor> _accent;
    AiTrayIcon _icon;
    bool _focused = false;
};

// The decoration around `control` (taken over), as the tray's fields are drawn.
AiTrayFieldDecoration *buildAiTrayFieldDecoration(QWidget *control, std::optional<QColor> accent, AiTrayIcon icon, const QString &label,
                                                  const QString &helperText = {}, QWidget *parent = nullptr);

} // namespace kavelin::message
