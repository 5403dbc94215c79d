// The 20 colour themes and 100 photo skins the player knows by name.
#pragma once

// Names separated by single blanks.
extern const char THEME_LIST[];
// Keys each followed by one blank.
extern const char SKIN_LIST[];

// True when " value " occurs in " list "; case matters, nothing is trimmed.
bool valid_theme(const char* value);
bool valid_skin(const char* value);
