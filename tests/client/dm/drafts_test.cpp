// Composer drafts and their file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/dm/drafts.h"
#include "tests/support/test_support.h"

using quarn::client::Drafts;

TEST(Drafts, SaveAndLoadKeepTextWithLineBreaksBackslashesAndEquals) {
    const std::string dir = jevtest::make_temp_dir("drafts");
    Drafts d;
    d.path = dir + "/jev_drafts.ini";
    d.set_channel(4, "line one\nline two\r\\ a=b");
    d.set_dm(1ull << 40, "dm text");
    d.set_channel(5, "gone");
    d.set_channel(5, "");
    d.save();
    Drafts loaded;
    loaded.path = d.path;
    loaded.load();
    EXPECT_EQ(loaded.channels, d.channels);
    EXPECT_EQ(loaded.dms, d.dms);
}

TEST(Drafts, LoadSkipsMalformedLinesAndIdZero) {
    const std::string dir = jevtest::make_temp_dir("drafts_bad");
    {
        std::ofstream f(dir + "/jev_drafts.ini", std::ios::binary);
        f << "no equals\r\n=x\r\nch:0=zero\r\nch:7=ok\r\nxx:1=other\r\ndm:9=\r\ndm:12abc=tail\\q\\\r\nc:=short\n";
    }
    Drafts d;
    d.path = dir + "/jev_drafts.ini";
    d.channels[99] = "dropped on load";
    d.load();
    EXPECT_EQ(d.channels.size(), 1u);
    EXPECT_EQ(d.get_channel(7), "ok");
    EXPECT_EQ(d.dms.size(), 1u);
    EXPECT_EQ(d.get_dm(12), "tail\\q\\");
    Drafts missing;
    missing.path = dir + "/none.ini";
    missing.load();
    EXPECT_TRUE(missing.channels.empty());
}
