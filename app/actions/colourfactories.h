#pragma once
// Factories of the tone, colour, colour-mode and film actions by class name.
#include "app/actions/catalogue.h"

// Null for a class name that is not one of them.
ActionFactory colourActionFactory(const char* className);
