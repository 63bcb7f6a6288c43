#pragma once

#include <QColor>

struct KavelinTheme;

// The background of controls drawn over media (video previews, voice players).
QColor chatMediaControlBackgroundColor(const KavelinTheme &theme);
