// The server list's order, ages, second lines and favourite reordering.
#include <gtest/gtest.h>

#include "client/settings/server_browser_panel.h"

namespace {

using quarn::client::ServerHistoryEntry;

// Sets only the fields these rules are tested on. A last of 0 means never connected.
ServerHistoryEntry entry(const char* host, bool fav, int order, long long last) {
    ServerHistoryEntry e;
    e.host = host;
    e.fav = fav;
    e.favorder = order;
    e.last = last;
    return e;
}

TEST(ServerBrowserRules, FavouritesFirstInOrderThenMostRecent) {
    const long long now = 1800000000;
    // Recency would put fav2 (10) before fav1 (5) and both behind "recent"; the favourite flag and
    // then favorder must win over it.
    const std::vector<ServerHistoryEntry> list = {entry("recent", false, 0, now - 60), entry("fav2", true, 2, 10),
                                                  entry("never", false, 0, 0), entry("fav1", true, 1, 5),
                                                  entry("older", false, 0, now - 7200)};
    std::vector<std::string> hosts;
    // The result holds positions in list, not copies of the entries.
    for (int i : quarn::client::build_sorted_indices(list)) hosts.push_back(list[static_cast<size_t>(i)].host);
    EXPECT_EQ(hosts, (std::vector<std::string>{"fav1", "fav2", "recent", "older", "never"}));
}

TEST(ServerBrowserRules, AgesAndTheSecondLine) {
    const long long now = 1800000000;
    // Units are cut, not rounded: 90 s is 1m. Zero and negative times are no visit, and a time
    // ahead of now is not shown as a negative age.
    const std::pair<long long, const char*> ages[] = {{0, "Never"},          {-5, "Never"},        {now + 10, "Just now"},
                                                      {now - 59, "59s ago"}, {now - 90, "1m ago"}, {now - 3 * 3600, "3h ago"},
                                                      {now - 86400 * 2, "2d ago"}};
    for (const auto& [t, text] : ages) EXPECT_EQ(quarn::client::time_ago(t, now), text) << t;
    ServerHistoryEntry e = entry("h", false, 0, now - 90);
    EXPECT_EQ(quarn::client::server_row_detail(e, now), "Last: 1m ago");
    e.detail = std::string(70, 'd');
    const std::string line = quarn::client::server_row_detail(e, now);
    // The limit of 60 includes the dots, which leaves 57 characters before them.
    EXPECT_EQ(line.size(), 60u);
    EXPECT_EQ(line.substr(57), "...");
}

TEST(ServerBrowserRules, DraggingAFavouriteShiftsTheOthers) {
    std::vector<ServerHistoryEntry> list = {entry("a", true, 1, 0), entry("b", true, 2, 0), entry("c", true, 3, 0), entry("d", false, 0, 0)};
    // The arguments are positions in the list. c takes order 1, a moves from 1 to 2 and b from 2
    // to 3, while the entries stay where they are.
    ASSERT_TRUE(quarn::client::reorder_favourites(list, 2, 0));  // order 3 onto order 1
    EXPECT_EQ((std::vector<int>{list[0].favorder, list[1].favorder, list[2].favorder}), (std::vector<int>{2, 3, 1}));
    // The way back: c goes from 1 to b's 3, and a and b each move down one.
    ASSERT_TRUE(quarn::client::reorder_favourites(list, 2, 1));  // 1 onto 3
    EXPECT_EQ((std::vector<int>{list[0].favorder, list[1].favorder, list[2].favorder}), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(quarn::client::reorder_favourites(list, 3, 0)) << "not a favourite";
    // Position 7 is past the four entries, and the next call drops a favourite on itself; neither
    // counts as a move.
    EXPECT_FALSE(quarn::client::reorder_favourites(list, 7, 0));
    EXPECT_FALSE(quarn::client::reorder_favourites(list, 1, 1));
}

}  // namespace
