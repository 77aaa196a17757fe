// The dialogs through stand-in zenity and kdialog programs on a PATH of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

class Dialogs : public testing::Test {
protected:
    void SetUp() override {
        dir_ = jevtest::make_temp_dir("dialogs");
        bin_ = dir_ + "/bin";
        fs::create_directory(bin_);
        const char* path = std::getenv("PATH");
        const char* home = std::getenv("HOME");
        // Copied into strings before the setenv calls below, which may invalidate the pointers
        // getenv returned.
        saved_path_ = path ? path : "";
        saved_home_ = home ? home : "";
        setenv("PATH", bin_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        // A failed ASSERT returns from a test before its own reset, and a hook left that way would
        // answer here in place of the fakes.
        quarn::set_file_dialog_override(nullptr);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        setenv("HOME", saved_home_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // A stand-in that records its arguments, prints `output` and exits with `rc`; asked a
    // question, it answers with `question_rc`.
    void fake(const std::string& name, const std::string& output, int rc, int question_rc = 1) {
        // The arguments are recorded before the question check, so a question counts as a call
        // too. A line of --- ends each call, and its printf needs the -- because the format itself
        // begins with a dash. Only the first argument is checked for a question. `output` stands
        // between single quotes in the script, so it must not contain one.
        std::string script = "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + dir_ + "/" + name + ".args'; done\n"
                             "printf -- '---\\n' >> '" + dir_ + "/" + name + ".args'\n"
                             "case \"$1\" in --question|--warningyesno) exit " + std::to_string(question_rc) + ";; esac\n"
                             "printf '%s\\n' '" + output + "'\n"
                             "exit " + std::to_string(rc) + "\n";
        std::string file = bin_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is run. Faking the same name again replaces the
        // script but leaves its .args file, so calls() keeps counting across both.
        std::ofstream(file) << script;
        ::chmod(file.c_str(), 0700);
    }

    // Arguments of each call, in order.
    std::vector<std::vector<std::string>> calls(const std::string& name) {
        std::ifstream in(dir_ + "/" + name + ".args");
        // Starts with one empty group, and each --- opens another, so the last group is always an
        // empty extra. Two calls recorded as a, ---, b, --- give {a}, {b}, {} and the pop leaves
        // two. A program that never ran has no file, and the pop then leaves no calls at all.
        std::vector<std::vector<std::string>> out(1);
        for (std::string l; std::getline(in, l);) {
            if (l == "---")
                out.emplace_back();
            else
                out.back().push_back(l);
        }
        out.pop_back();
        return out;
    }

    std::string dir_, bin_, saved_path_, saved_home_;
};

}  // namespace

TEST_F(Dialogs, WithoutZenityOrKdialogTheResultIsEmpty) {
    EXPECT_EQ(quarn::open_file_dialog("Theme files", "*.json"), "");
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json", "theme.json"), "");
}

TEST_F(Dialogs, OpenRunsZenityWithTheFiltersAndReturnsItsChoice) {
    fake("zenity", "/home/u/My Themes/dark theme.json", 0);
    // Present with a different answer, so the result also shows that zenity is preferred when both
    // exist.
    fake("kdialog", "/wrong", 0);
    EXPECT_EQ(quarn::open_file_dialog("Font files", "*.ttf;*.otf"), "/home/u/My Themes/dark theme.json");
    auto z = calls("zenity");
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0], (std::vector<std::string>{"--file-selection", "--title=Open", "--file-filter=Font files | *.ttf *.otf",
                                              "--file-filter=All files | *"}));
    EXPECT_TRUE(calls("kdialog").empty());
}

TEST_F(Dialogs, CancelGivesAnEmptyResult) {
    fake("zenity", "", 1);
    EXPECT_EQ(quarn::open_file_dialog("Theme files", "*.json"), "");
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json"), "");
}

TEST_F(Dialogs, SaveAddsTheDefaultExtensionAndPassesTheNameUnchanged) {
    // A command substitution, quotes and spaces in one name: it matches below only if it reaches
    // zenity as a single argument with nothing expanded.
    const std::string hostile = "$(touch " + dir_ + "/pwned) 'x'.json";
    fake("zenity", dir_ + "/theme", 0);
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json", hostile), dir_ + "/theme.json");
    auto z = calls("zenity");
    ASSERT_EQ(z.size(), 1u);
    // The suggested name is placed under HOME, which is dir_ here.
    EXPECT_EQ(z[0], (std::vector<std::string>{"--file-selection", "--title=Save As", "--file-filter=Theme files | *.json",
                                              "--file-filter=All files | *", "--save", "--confirm-overwrite",
                                              "--filename=" + dir_ + "/" + hostile}));
    EXPECT_FALSE(fs::exists(dir_ + "/pwned"));

    fake("zenity", dir_ + "/theme.backup", 0);  // has an extension of its own
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json"), dir_ + "/theme.backup");
    fake("zenity", dir_ + "/anything", 0);
    // The pattern *.* names no extension, so the choice comes back as it is.
    EXPECT_EQ(quarn::save_file_dialog("All files", "*.*"), dir_ + "/anything");
}

TEST_F(Dialogs, AddedExtensionNamingAnExistingFileIsConfirmedFirst) {
    // zenity is about to return "theme", which doesn't exist, so its own overwrite check can't
    // cover "theme.json", the name that results once the extension is added.
    std::ofstream(dir_ + "/theme.json") << "{}";
    fake("zenity", dir_ + "/theme", 0, /*question_rc=*/1);
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json"), "");
    auto z = calls("zenity");
    // The file selection, then the question. Its exit code 1 refuses and empties the result; 0
    // below accepts.
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[1][0], "--question");
    fake("zenity", dir_ + "/theme", 0, /*question_rc=*/0);
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json"), dir_ + "/theme.json");
}

TEST_F(Dialogs, KdialogServesWhenZenityIsMissing) {
    fake("kdialog", "/picked/file.ttf", 0);
    EXPECT_EQ(quarn::open_file_dialog("Font files", "*.ttf;*.otf"), "/picked/file.ttf");
    fake("kdialog", dir_ + "/out", 0);
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json", "theme.json"), dir_ + "/out.json");
    auto k = calls("kdialog");
    ASSERT_EQ(k.size(), 2u);
    // Each line of the filter arrives as its own recorded line.
    EXPECT_EQ(k[0], (std::vector<std::string>{"--title", "Open", "--getopenfilename", dir_, "*.ttf *.otf|Font files",
                                              "*|All files"}));
    EXPECT_EQ(k[1], (std::vector<std::string>{"--title", "Save As", "--getsavefilename", dir_ + "/theme.json",
                                              "*.json|Theme files", "*|All files"}));
}

TEST_F(Dialogs, OverrideHookWinsOverInstalledPrograms) {
    fake("zenity", "/from/zenity", 0);
    quarn::set_file_dialog_override([](const quarn::FileDialogCall&) { return std::string("/from/hook"); });
    EXPECT_EQ(quarn::open_file_dialog("Theme files", "*.json"), "/from/hook");
    quarn::set_file_dialog_override(nullptr);
    EXPECT_EQ(quarn::open_file_dialog("Theme files", "*.json"), "/from/zenity");
    // Two dialogs were opened but zenity ran once: the hook replaced the first run entirely.
    EXPECT_EQ(calls("zenity").size(), 1u);
}

namespace {

// Polls the task as a frame loop would, until it reports or `ms` pass.
bool finish(quarn::FileDialogTask& task, std::string& path, int ms = 10000) {
    // Counts only the sleeps, so the default allows 2000 polls 5 ms apart and somewhat more than
    // ten seconds of real time.
    for (int waited = 0; waited < ms; waited += 5) {
        if (task.poll(path)) return true;
        usleep(5000);
    }
    return false;
}

}  // namespace

TEST_F(Dialogs, ATaskBesideTheLoopGivesTheSameChoicesAsTheModalForm) {
    quarn::FileDialogTask task;
    std::string path = "unchanged";
    EXPECT_FALSE(task.poll(path));  // nothing started, nothing to report
    EXPECT_EQ(path, "unchanged");

    fake("zenity", "/home/u/picked.jev", 0);
    ASSERT_TRUE(task.start_open("Jev Connection Files (*.jev)", "*.jev"));
    // Refused even if the fake has already exited, since the task stays taken until a poll has
    // reported its result.
    EXPECT_FALSE(task.start_open("again", "*.jev"));  // one at a time
    ASSERT_TRUE(finish(task, path));
    EXPECT_EQ(path, "/home/u/picked.jev");
    EXPECT_FALSE(task.running());

    // Save: the extension is added and an existing file is asked about, beside the loop too.
    std::ofstream(dir_ + "/theme.json") << "{}";
    // The existing theme.json makes each round ask. Answer 1 refuses, and the poll still reports,
    // with an empty path; answer 0 gives theme.json.
    for (int answer : {1, 0}) {
        fake("zenity", dir_ + "/theme", 0, answer);
        ASSERT_TRUE(task.start_save("Theme files", "*.json"));
        ASSERT_TRUE(finish(task, path));
        EXPECT_EQ(path, answer == 0 ? dir_ + "/theme.json" : "") << answer;
    }

    // path still holds theme.json from the last round, so the empty value below shows that a
    // cancelled dialog overwrites it.
    fake("zenity", "", 1);
    ASSERT_TRUE(task.start_open("Theme files", "*.json"));
    ASSERT_TRUE(finish(task, path));
    EXPECT_EQ(path, "");
}

TEST_F(Dialogs, ATaskCancelledOrWithoutAnyDialogProgramEndsAtOnce) {
    quarn::FileDialogTask task;
    std::string path;
    // Starting succeeds even so; the missing programs show up as an empty choice on the very first
    // poll.
    ASSERT_TRUE(task.start_open("Theme files", "*.json"));  // neither program on the PATH
    ASSERT_TRUE(task.poll(path));
    EXPECT_EQ(path, "");

    // exec turns the script's shell into the sleep itself, so no separate child remains behind the
    // process that was started.
    std::ofstream(bin_ + "/zenity") << "#!/bin/sh\nexec sleep 30\n";
    ::chmod((bin_ + "/zenity").c_str(), 0700);
    // sleep is not built into the shell and needs the system folders; bin_ stays first so that the
    // fake is found before any real zenity.
    setenv("PATH", (bin_ + ":/bin:/usr/bin").c_str(), 1);
    ASSERT_TRUE(task.start_open("Theme files", "*.json"));
    usleep(100000);
    EXPECT_FALSE(task.poll(path));
    EXPECT_TRUE(task.running());
    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    // Far below the 30 seconds of the sleep, so cancel can't have waited for the dialog to end by
    // itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(task.running());
    // A cancelled dialog reports nothing later, unlike one the user closes, which reports an empty
    // path.
    EXPECT_FALSE(task.poll(path));

    quarn::set_file_dialog_override([](const quarn::FileDialogCall& call) { return call.save ? "/hook/saved" : "/hook/opened"; });
    ASSERT_TRUE(task.start_save("Theme files", "*.json", "name"));
    ASSERT_TRUE(task.poll(path));
    EXPECT_EQ(path, "/hook/saved");
    quarn::set_file_dialog_override(nullptr);
}

namespace {

// A list replaces the single filter of the other tests, where an "All files" entry is appended.
// The pattern *.* reaches both programs as a plain *, and the given title stands in place of
// "Open".
TEST_F(Dialogs, AFilterListIsShownInItsOrderWithNothingAdded) {
    const std::vector<std::pair<std::string, std::string>> filters = {{"All Files", "*.*"},
                                                                      {"Media Files", "*.png;*.mp4"}};
    std::string path;
    fake("zenity", "/picked/a.png", 0);
    quarn::FileDialogTask task;
    ASSERT_TRUE(task.start_open(filters, "Attach File"));
    ASSERT_TRUE(finish(task, path));
    EXPECT_EQ(path, "/picked/a.png");
    auto z = calls("zenity");
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0], (std::vector<std::string>{"--file-selection", "--title=Attach File", "--file-filter=All Files | *",
                                              "--file-filter=Media Files | *.png *.mp4"}));

    // With zenity gone from the PATH, the same request falls to kdialog.
    fs::remove(bin_ + "/zenity");
    fake("kdialog", "/picked/b.mp4", 0);
    ASSERT_TRUE(task.start_open(filters, "Attach File"));
    ASSERT_TRUE(finish(task, path));
    EXPECT_EQ(path, "/picked/b.mp4");
    auto k = calls("kdialog");
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0], (std::vector<std::string>{"--title", "Attach File", "--getopenfilename", dir_, "*|All Files",
                                              "*.png *.mp4|Media Files"}));

    // A test's hook sees the list as given.
    std::vector<std::pair<std::string, std::string>> seen;
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& c) {
        seen = c.filters;
        return std::string("/from/hook");
    });
    ASSERT_TRUE(task.start_open(filters, "Attach File"));
    ASSERT_TRUE(finish(task, path));
    // The hook holds a reference to the local `seen`, so it must be removed before the test
    // returns.
    quarn::set_file_dialog_override(nullptr);
    EXPECT_EQ(path, "/from/hook");
    // Equal to the input, so the hook still gets *.* where zenity and kdialog were given *.
    EXPECT_EQ(seen, filters);
}

}  // namespace
