/*
 * Checks the theme and skin lists together with the two functions that accept names from them.
 * valid_theme and valid_skin take a run of neighbouring names as well as a single one, so the
 * order and the blanks of the lists decide what passes, and both are checked here along with the
 * counts.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "catalogue.h"

static std::istringstream words(const char* list) { return std::istringstream(list); }

TEST(Catalogue, EveryListedNameIsAccepted)
{
    int themes = 0, skins = 0;
    std::string name;
    // The count goes up only after a word was read and checked, so it ends as the number of names
    // in the list.
    for (auto in = words(THEME_LIST); in >> name; themes++) EXPECT_TRUE(valid_theme(name.c_str())) << name;
    for (auto in = words(SKIN_LIST); in >> name; skins++) EXPECT_TRUE(valid_skin(name.c_str())) << name;
    EXPECT_EQ(themes, 20);
    EXPECT_EQ(skins, 100);
}

TEST(Catalogue, ListsAreWrittenWithSingleBlanks)
{
    std::string themes = THEME_LIST, skins = SKIN_LIST;
    EXPECT_EQ(themes.size(), 212u);
    EXPECT_EQ(skins.size(), 1582u);
    EXPECT_EQ(themes.rfind("github-dark ", 0), 0u);
    EXPECT_EQ(skins.substr(skins.size() - 19), "clay_roof_tiles_02 ");
    // Reading words with >> skips extra blanks, so the counts in the test before would not show a
    // doubled one.
    EXPECT_EQ(themes.find("  "), std::string::npos);
    EXPECT_EQ(skins.find("  "), std::string::npos);
}

struct membership_case {
    bool theme;  // which catalogue
    const char* value;
    bool accepted;
};

TEST(Catalogue, MembershipIsARunOfWholeNames)
{
    // A row of the table keeps only a pointer into this string, so it must live as long as the
    // table.
    const std::string long_run = std::string("nord solarized-dark gruvbox-dark") + std::string(5000, 'x');
    const membership_case cases[] = {
        {true, "Github-dark", false},           // case matters
        {true, "dark", false},                  // part of a name
        {true, "", false},
        {true, " nord", false},
        {true, "nord ", false},
        {true, "nord solarized-dark", true},    // neighbours in list order
        {true, "github-dark one-dark", true},
        {true, "solarized-dark nord", false},   // wrong order
        {true, "nord  solarized-dark", false},  // two blanks
        {true, "vintage-radio", true},
        {true, long_run.c_str(), false},
        {false, "", true},                      // the skin list ends in a blank
        {false, "brick", false},
        {false, "clay_roof_tiles_02 ", true},   // the only key that passes with a blank
        {false, "gravel ", false},
        {false, " gravel", false},
        {false, "asphalt_floor beige_wall_001", true},
        {false, "beige_wall_001 asphalt_floor", false},
        {false, "anti_slip_concrete", true},
        {false, "Gravel", false},
    };
    for (const membership_case& c : cases) {
        bool got = c.theme ? valid_theme(c.value) : valid_skin(c.value);
        EXPECT_EQ(got, c.accepted) << (c.theme ? "theme '" : "skin '") << c.value << "'";
    }
}
