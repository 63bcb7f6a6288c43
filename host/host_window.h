#pragma once

#include <QMainWindow>

// The program's one window: its central widget is the view the module draws in.
class HostWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(QWidget *parent = nullptr);
    QWidget *view() const { return _view; }
    // Shown instead of the module when it could not start.
    void showStartFailure();

private:
    QWidget *_view = nullptr;
};
