#pragma once
// The frames that Qt's painter draws: the Border action's rounded frames
// with their shadow, and the Inner Frame action's band and line.
#include "app/actions/processbase.h"

ApplyResult drawBorderFrame(BitmapRecord* image, const ActionParams& params);
ApplyResult drawInnerFrame(BitmapRecord* image, const ActionParams& params);
