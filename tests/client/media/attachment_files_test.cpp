// Attachment names, the danger test, and opening through a private copy with a stand-in
// xdg-open on PATH that logs its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "client/media/attachment_files.h"
#include "tests/support/test_support.h"

using namespace quarn::client;
namespace fs = std::filesystem;

// A name is reduced to its last path component, with `/` and `\` both counting as separators, then
// loses control, invisible and reserved characters and the dots and spaces at its ends. If nothing
// is left, as with ".." or three control bytes, the result is "attachment".
TEST(AttachmentNames, SanitisingTable) {
    // Overlong names are cut to 180 bytes. 300 s plus ".png" keeps 176 s and the four-byte ending;
    // 270 x with a 20-letter ending loses that ending and keeps 180 x.
    const std::string stem300(300, 's');
    // Some literals are split, as in "\x8E" "b", because a hex escape takes in every hex digit
    // that follows it. Device names get an underscore only when the part before the first dot
    // matches whole, so "lpt10" and "console.txt" stay.
    const std::pair<std::string, std::string> table[] = {
        {"", "attachment"},
        {"..", "attachment"},
        {". . .", "attachment"},
        {"\x01\x02\x1f", "attachment"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.txt", "evil.txt"},
        {"a/b\\c.txt", "c.txt"},
        {"report?.pdf", "report.pdf"},
        {"1<2>3:4*5|6", "123456"},
        {"say \"hi\".txt", "say hi.txt"},
        {"\xE2\x80\xAEgpj.exe", "gpj.exe"},
        // Characters that draw nothing go; other spaces become plain ones.
        {"a\xE2\x80\x8E" "b", "ab"},
        {"run.desktop\xE2\x80\x8B", "run.desktop"},
        {"run.sh\xC2\xA0", "run.sh"},
        {"page.hta\xE2\x81\xA0", "page.hta"},
        {"run.desktop\xEF\xBB\xBF", "run.desktop"},
        {"x.j\xC2\xAD" "ar", "x.jar"},
        {"my\xE2\x80\x83" "file.txt", "my file.txt"},
        {"run.sh\xE3\x80\x80.\xE2\x80\xAF", "run.sh"},
        {"tag\xF3\xA0\x80\x81.exe", "tag.exe"},
        // Line breaks other than the ASCII ones: NEL, line separator, paragraph separator.
        {"two\xC2\x85lines.txt", "twolines.txt"},
        {"two\xE2\x80\xA8lines.txt", "twolines.txt"},
        {"two\xE2\x80\xA9lines.txt", "twolines.txt"},
        {"run.sh\xE2\x80\xA8\xC2\x85\xE2\x80\xA9", "run.sh"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80.txt", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80.txt"},
        // Malformed UTF-8 stays byte for byte.
        {"bad\xE2\x80.txt", "bad\xE2\x80.txt"},
        {"bad\xC0\x80.txt", "bad\xC0\x80.txt"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Com1.tar.gz", "_Com1.tar.gz"},
        {"LPT9.log", "_LPT9.log"},
        {"com0", "com0"},
        {"lpt10", "lpt10"},
        {"console.txt", "console.txt"},
        {" .hidden. ", "hidden"},
        {"name.", "name"},
        {stem300 + ".png", std::string(176, 's') + ".png"},
        {stem300 + ".PNG", std::string(176, 's') + ".PNG"},
        {std::string(270, 'x') + "." + std::string(20, 'e'), std::string(180, 'x')},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(sanitize_attachment_filename(in), out) << in;
    // A cut inside a two-byte character moves to its first byte.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
    const std::string cut = sanitize_attachment_filename("x" + wide + ".txt");
    // ".txt" leaves 176 bytes for the stem: the x and 175 more. That would end inside the 88th
    // two-byte character, so 87 of them stay, 174 bytes, and the whole name is 179 bytes long.
    EXPECT_EQ(cut, "x" + wide.substr(0, 174) + ".txt");
}

TEST(AttachmentNames, DangerousTypes) {
    // The test takes raw names, so it has to see through capitals, trailing dots and invisible
    // characters, even one inside the ending as in "run.s", joiner, "h". The last ending decides:
    // "x.txt.exe" is dangerous, "x.exe.txt" below is not.
    for (const char* yes : {"setup.EXE", "run.exe.", "x.txt.exe", "a.PS1", "b.settingcontent-ms", "tool.desktop", "i.AppImage",
                            "run.desktop\xE2\x80\x8B", "run.sh\xC2\xA0", "x.jar\xE2\x80\x8B", "page.hta\xE2\x81\xA0",
                            "run.desktop\xEF\xBB\xBF", "run.s\xE2\x80\x8Dh", "a.exe\xE2\x80\xAF.", "page.html",
                            "page.HTM", "pic.svg", "doc.xhtml", "saved.mht", "letter.DOC", "sheet.xls", "setup.fish",
                            "letter.doc\xE2\x80\x8B"})
        EXPECT_TRUE(is_dangerous_attachment(yes)) << yes;
    // Endings match whole, so "docx" is not caught by "doc", and a bare "exe" or ".exe" has no
    // name in front of an ending.
    for (const char* no : {"x.exe.txt", ".exe", "exe", "readme", "photo.jpeg", "letter.docx", "sheet.xlsx", "fish.txt"})
        EXPECT_FALSE(is_dangerous_attachment(no)) << no;
}

namespace {

// The folders of opened copies under `tmp`: jev_attachments-XXXXXX made by mkdtemp.
std::vector<fs::path> copy_roots(const std::string& tmp) {
    std::vector<fs::path> out;
    // rfind with position 0 is a starts-with test. The hyphen matters: a plain "jev_attachments"
    // entry is not counted.
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("jev_attachments-", 0) == 0) out.push_back(e.path());
    return out;
}

// A folder only this user may enter.
void expect_own_private_folder(const fs::path& folder) {
    struct stat st {};
    // lstat does not follow links, so a link to a private folder fails the directory check below.
    // A failed ASSERT leaves just this helper; the calling test runs on.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, ::getuid()) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
}

}  // namespace

// PATH and TMPDIR belong to the whole process, so they are changed for one test at a time and put
// back in TearDown. What the tests write goes under `dir`, which is removed at the end.
class OpenAttachment : public testing::Test {
protected:
    void SetUp() override {
        dir = jevtest::make_temp_dir("open");
        fs::create_directories(dir + "/bin");
        fs::create_directories(dir + "/tmp");
        // Copied into a string because a later setenv may invalidate the pointer getenv returned.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        const char* t = std::getenv("TMPDIR");
        old_tmp = t ? t : "";
        // Tells an unset TMPDIR from an empty one, so that TearDown can restore either state.
        had_tmp = t != nullptr;
        setenv("PATH", (dir + "/bin:" + old_path).c_str(), 1);
        setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        if (had_tmp) setenv("TMPDIR", old_tmp.c_str(), 1);
        else unsetenv("TMPDIR");
        fs::remove_all(dir);
    }
    void opener(int exit_code) {
        const std::string p = dir + "/bin/xdg-open";
        // Each argument goes on a line of its own, appended, so repeated opens add up in the log.
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable. A second call to opener() replaces it.
        std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << dir << "/opened.txt\nexit " << exit_code << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    std::string dir, old_path, old_tmp;
    bool had_tmp = false;
};

TEST_F(OpenAttachment, PrivateCopiesAreOpenedFromAnArgumentVector) {
    opener(0);
    std::string error;
    const std::vector<uint8_t> bytes = {'h', 'i'};
    // A shell would split this name at the spaces and the semicolon; as one argument it reaches
    // the log as a single line.
    ASSERT_TRUE(open_attachment("a b; rm -rf ~.txt", bytes, error)) << error;
    ASSERT_TRUE(open_attachment("a b; rm -rf ~.txt", bytes, error)) << error;
    // Reading the log at once relies on open_attachment returning after the opener has finished,
    // which it also needs in order to report the exit status tested below.
    std::ifstream log(dir + "/opened.txt");
    std::string first, second;
    std::getline(log, first);
    std::getline(log, second);
    EXPECT_NE(first, second) << "each open gets its own folder";
    EXPECT_EQ(fs::path(first).filename().string(), "a b; rm -rf ~.txt") << "one argument, unchanged";
    EXPECT_EQ(jevtest::read_file(first), "hi");
    struct stat st {};
    ::stat(first.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(fs::path(first).parent_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Both copies lie in the one folder this process made for them, $TMPDIR/jev_attachments-XXXXXX.
    const fs::path root = fs::path(first).parent_path().parent_path();
    EXPECT_EQ(fs::path(second).parent_path().parent_path(), root);
    // Comparing the whole list also shows that the second open made no second root.
    EXPECT_EQ(copy_roots(dir + "/tmp"), std::vector<fs::path>{root});
    expect_own_private_folder(root);

    EXPECT_FALSE(open_attachment("run.sh", bytes, error));
    EXPECT_EQ(error, "This file type can run code, so it can't be opened directly. Use Save As.");
    // "doc.odt" passes the type checks, so this failure comes from the opener's exit status.
    opener(3);
    EXPECT_FALSE(open_attachment("doc.odt", bytes, error));
    EXPECT_EQ(error, "No application is registered to open this file.");
}

TEST_F(OpenAttachment, AScriptUnderAHarmlessNameIsRefusedByItsDetectedType) {
    if (access("/usr/bin/xdg-mime", X_OK) != 0 && access("/usr/bin/gio", X_OK) != 0)
        GTEST_SKIP() << "neither xdg-mime nor gio is installed";
    opener(0);
    std::string error;
    const std::string script = "#!/bin/sh\necho owned > /tmp/owned\n";
    const std::string html = "<!DOCTYPE html>\n<html><body><script>alert(1)</script></body></html>\n";
    // None of these names is dangerous by its ending, so a refusal has to come from the contents.
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"notes.txt", script}, {"readme", script},
                                     {"photo.png", html}}) {
        EXPECT_FALSE(open_attachment(name, std::vector<uint8_t>(text.begin(), text.end()), error)) << name;
        EXPECT_EQ(error, "This file type can run code, so it can't be opened directly. Use Save As.");
    }
    EXPECT_FALSE(fs::exists(dir + "/opened.txt")) << "the opener was never started";
    for (const fs::path& root : copy_roots(dir + "/tmp"))
        EXPECT_TRUE(fs::is_empty(root)) << "the refused copies are gone";
    // Plain text under the same name opens.
    ASSERT_TRUE(open_attachment("notes.txt", {'h', 'i', '\n'}, error)) << error;
    EXPECT_TRUE(fs::exists(dir + "/opened.txt"));
}

// Another local user may make $TMPDIR/jev_attachments (the old fixed name) first, as a link, a
// file or a folder anyone may write to: opening goes on in a folder of the user's own.
TEST_F(OpenAttachment, AnythingMadeFirstAtTheOldFolderNameDoesNotStopOpening) {
    opener(0);
    const std::string old_name = dir + "/tmp/jev_attachments";
    // The link case points here; the check at the end of each round shows that nothing was written
    // through the link.
    fs::create_directories(dir + "/elsewhere");
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link to another folder", [&] { fs::create_directory_symlink(dir + "/elsewhere", old_name); }},
        {"a file", [&] { std::ofstream(old_name) << "x"; }},
        {"a folder anyone may write to, another user's where the test may give it away", [&] {
             fs::create_directory(old_name);
             fs::permissions(old_name, fs::perms::all);
             // Only root can give a folder away. For an ordinary user the case still covers a
             // folder that is open to everyone.
             if (::getuid() == 0) {
                 ASSERT_EQ(::chown(old_name.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // On a link this removes the link and not its target. The error code is ignored, since the
        // first round has nothing to remove.
        fs::remove_all(old_name, ec);
        fs::remove(dir + "/opened.txt", ec);
        c.make();
        std::string error;
        ASSERT_TRUE(open_attachment("doc.txt", {'h', 'i'}, error)) << error;
        std::ifstream log(dir + "/opened.txt");
        std::string opened;
        std::getline(log, opened);
        EXPECT_EQ(jevtest::read_file(opened), "hi");
        const fs::path folder = fs::path(opened).parent_path();
        expect_own_private_folder(folder);
        expect_own_private_folder(folder.parent_path());
        EXPECT_EQ(folder.parent_path().parent_path(), fs::path(dir + "/tmp"));
        EXPECT_EQ(folder.parent_path().filename().string().rfind("jev_attachments-", 0), 0u) << opened;
        EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
    }
}

TEST(DownloadsFolder, FromTheEnvironment) {
    const char* old = std::getenv("XDG_DOWNLOAD_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_DOWNLOAD_DIR", "/srv/dl", 1);
    // The variable's value comes back as it stands; the test never creates the folder. EXPECT
    // rather than ASSERT lets the restore below run after a failure too.
    EXPECT_EQ(default_download_dir(), "/srv/dl");
    if (old) setenv("XDG_DOWNLOAD_DIR", saved.c_str(), 1);
    else unsetenv("XDG_DOWNLOAD_DIR");
}
