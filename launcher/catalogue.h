// The colour themes and photo skins the player knows by name.
#pragma once

// THEME_COUNT, THEME_LIST and SKIN_LIST, made by the build from tables/.
#include "catalogue_lists.h"

// True when " value " occurs in " list "; case matters, nothing is trimmed.
bool valid_theme(const char* value);
bool valid_skin(const char* value);
