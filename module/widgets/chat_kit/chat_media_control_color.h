#pragma once

#include <QColor>

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

using namespace kavelin::theme;

// The background of controls drawn over media (video previews, voice players).
QColor chatMediaControlBackgroundColor(const KavelinTheme &theme);

} // namespace kavelin::message
