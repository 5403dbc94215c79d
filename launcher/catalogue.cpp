// The membership tests of the built-in theme and skin names.
#include "catalogue.h"

#include <cstring>

// " value " must occur in " list ": this accepts a name, and equally a run of
// neighbouring names joined by single blanks, exactly as the lists are written.
static bool in_padded_list(const char* list, std::size_t list_len, const char* value)
{
    std::size_t value_len = std::strlen(value);
    if (value_len + 2 > list_len + 2) return false;
    for (std::size_t at = 0; at + value_len + 2 <= list_len + 2; at++) {
        bool opens = at == 0 || list[at - 1] == ' ';
        bool closes = at + value_len == list_len || list[at + value_len] == ' ';
        if (opens && closes && std::memcmp(list + at, value, value_len) == 0) return true;
    }
    return false;
}

bool valid_theme(const char* value) { return in_padded_list(THEME_LIST, sizeof THEME_LIST - 1, value); }

bool valid_skin(const char* value) { return in_padded_list(SKIN_LIST, sizeof SKIN_LIST - 1, value); }
