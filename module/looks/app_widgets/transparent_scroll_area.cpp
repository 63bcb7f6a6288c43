#include "app_widgets/transparent_scroll_area.h"

#include <QScrollArea>

namespace kavelin::widgets {

void makeScrollAreaTransparent(QScrollArea *area) {
    if (!area) return;
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // The area made its widget fill its background when it was set.
    if (QWidget *content = area->widget()) content->setAutoFillBackground(false);
}

QScrollArea *transparentVerticalScroll(QWidget *body) {
    auto *scroll = new QScrollArea;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeScrollAreaTransparent(scroll);
    return scroll;
}

} // namespace kavelin::widgets
