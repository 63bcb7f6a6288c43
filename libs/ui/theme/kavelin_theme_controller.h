#pragma once

#include "theme/kavelin_theme_tokens.h"

#include <QObject>

namespace kavelin::theme {

// The app's one look selector; owned by the root application, starts dark, not stored.
class KavelinThemeController final : public QObject {
    Q_OBJECT
public:
    explicit KavelinThemeController(QObject *parent = nullptr) : QObject(parent) {}

    KavelinThemeMode mode() const { return _mode; }
    // dark → grey → light → dark.
    void next();
    // Notifies only when the mode really changes.
    void setMode(KavelinThemeMode mode);

signals:
    void modeChanged(KavelinThemeMode mode);

private:
    KavelinThemeMode _mode = KavelinThemeMode::dark;
};

} // namespace kavelin::theme
