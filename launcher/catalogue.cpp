// The built-in theme and skin names and their membership tests.
#include "catalogue.h"

#include <cstring>

const char THEME_LIST[] =
    "github-dark one-dark dracula monokai tokyo-night catppuccin-mocha nord solarized-dark "
    "gruvbox-dark github-light catppuccin-latte solarized-light flower toy hot-pink boy-blue "
    "muscle-car candy rainbow vintage-radio";

// Every key is followed by one blank, the last one included.
const char SKIN_LIST[] =
    "anti_slip_concrete asphalt_floor beige_wall_001 beige_wall_002 blue_plaster_wall "
    "brick_wall_04 brushed_concrete brushed_concrete_03 pebble_cemented_floor scuffed_cement "
    "green_metal_rust metal_grate_rusty rust_coarse_01 rusted_shutter rustic_stone_wall "
    "rustic_stone_wall_02 rusty_corrugated_iron rusty_metal aerial_wood_snips "
    "american_walnut_veneer angli_veneer ash_veneer bamboo_veneer bamboo_wall bamboo_wall_02 "
    "bamboo_wall_03 leaf_scattered_gravel leafy_grass blue_metal_plate box_profile_metal_sheet "
    "container_side corrugated_iron corrugated_iron_02 corrugated_iron_03 factory_wall "
    "aerial_beach_01 aerial_beach_02 aerial_beach_03 aerial_sand baseball_playground "
    "coast_land_rocks_01 coast_sand_01 coast_sand_02 blue_floor_tiles_01 brick_4 "
    "brick_crosswalk brick_floor brick_floor_003 brick_floor_02 brick_floor_04 brick_gravel "
    "brick_pavement cobblestone_01 cobblestone_02 cobblestone_03 cobblestone_04 cobblestone_05 "
    "cobblestone_color cobblestone_embedded_asphalt marble_01 marble_cliff_01 marble_cliff_02 "
    "marble_cliff_03 marble_cliff_04 marble_cliff_05 marble_cliff_06 marble_mosaic_tiles "
    "brown_leather fabric_leather_01 fabric_leather_02 leather_red_02 leather_red_03 "
    "leather_white bi_stretch book_pattern caban cotton_jersey crepe_georgette crepe_satin "
    "curly_teddy_checkered aerial_asphalt_01 asphalt_01 asphalt_02 asphalt_03 asphalt_04 "
    "asphalt_05 asphalt_06 asphalt_07 bicolour_gravel coral_gravel flower_scattered_gravel "
    "gravel gravel_concrete gravel_concrete_02 gravel_concrete_03 anti_skid_tiles "
    "brown_floor_tiles checkered_pavement_tiles clay_roof_tiles clay_roof_tiles_02 ";

static_assert(sizeof THEME_LIST - 1 == 212, "20 theme names");
static_assert(sizeof SKIN_LIST - 1 == 1582, "100 skin keys");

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
