// Settings written once read back as they were written: per-user entries whose key or nickname
// holds control characters (which the writer drops) neither vanish nor double on the next save.
#include <gtest/gtest.h>

#include "client/app/client_config.h"

using namespace quarn::client;

TEST(SettingsRoundTrip, KeysAndNicknamesWithControlCharactersReadBackTheSame) {
    ClientConfig c;
    // Once its control character is dropped, the second nickname key equals the first, and the
    // \x7f volume key equals the plain one after it. Other entries shrink to an empty key, value
    // or list item.
    c.load_from_string("nickname_ann=Ann\nnickname_ann\x01=Annie\nnickname_bob=\x02\nnickname_\x03=x\n"
                       "uservol_cat\x7f=0.5\nuservol_cat=0.25\ndirect_rendezvous=wss://a \x01\x02 -\x03 \x06-x -wss://b\n"
                       "recent_emojis=:a:,\x04,:b:,\x05\n"
                       "server_history_count=1\nserver_history_0=h:1\nserver_history_user_0=\x07\n");
    const std::string once = c.to_string();
    EXPECT_NE(once.find("nickname_ann=Annie\n"), std::string::npos) << "of equal keys the later is kept";
    EXPECT_EQ(once.find("nickname_bob"), std::string::npos) << "a nickname of control characters alone";
    EXPECT_EQ(once.find("nickname_="), std::string::npos);
    EXPECT_EQ(once.find("uservol_cat="), once.rfind("uservol_cat=")) << "written once";
    // Of the five words given, two are left: the one that is control characters alone, the bare
    // minus and the one starting with \x06 are gone, with no doubled spaces in their place.
    EXPECT_NE(once.find("direct_rendezvous=wss://a -wss://b\n"), std::string::npos) << once;
    EXPECT_NE(once.find("recent_emojis=:a:,:b:\n"), std::string::npos) << once;
    EXPECT_EQ(once.find("server_history_user_0"), std::string::npos) << once;
    EXPECT_EQ(once.find("custom_font_path"), std::string::npos) << once;
    ClientConfig again;
    again.load_from_string(once);
    // Comparing the whole text also catches an entry that a second load would drop, reorder or
    // add.
    EXPECT_EQ(again.to_string(), once);

    ClientConfig only_controls;
    only_controls.load_from_string("recent_emojis=\x01,\x02\n");
    // When no item of the list survives, its key is left out too.
    EXPECT_EQ(only_controls.to_string().find("recent_emojis"), std::string::npos);
}
