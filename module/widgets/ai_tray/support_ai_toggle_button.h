#pragma once

#include <QWidget>

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::message {

// The composer's toggle of the AI tray: the tray's mark and a small arrow (up while the tray is
// hidden, down while it shows) on a primary glass button of at least 42 × 42, always enabled.
class SupportAiToggleButton final : public QWidget {
    Q_OBJECT
public:
    explicit SupportAiToggleButton(QWidget *parent = nullptr);

    void setTrayShown(bool shown);
    bool trayShown() const { return _shown; }
    widgets::QzGlassButton *button() const { return _button; }
    // "Suggestions", or "Fermer suggestions" while the tray shows.
    static QString labelFor(bool trayShown);

signals:
    void pressed();

private:
    widgets::QzGlassButton *_button = nullptr;
    QWidget *_glyph = nullptr;
    bool _shown = false;
};

} // namespace kavelin::message
