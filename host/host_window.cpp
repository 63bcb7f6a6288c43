/*
 * Builds the window around a single empty widget, which later holds either the module's drawing or
 * the start failure text.
 */
#include "host_window.h"

#include <QLabel>
#include <QVBoxLayout>

HostWindow::HostWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kavelin"));
    resize(1280, 720);
    _view = new QWidget(this);
    _view->setObjectName(QStringLiteral("kavelin.host.view"));
    setCentralWidget(_view);
}

void HostWindow::showStartFailure() {
    // A widget takes only one layout, so an existing one is reused.
    auto *layout = _view->layout() ? _view->layout() : new QVBoxLayout(_view);
    auto *label = new QLabel(QStringLiteral("Kavelin n'a pas pu démarrer. Réinstallez l'application."), _view);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
