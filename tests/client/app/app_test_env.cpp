// Every test of this binary protects secrets under its own key folder, never the user's own,
// and leaves no file dialog answer behind for the tests after it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.h"
#include "tests/support/test_support.h"

namespace {

class PrivateKeyFolder : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string dir = jevtest::make_temp_dir("app-xdg");
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PrivateKeyFolder);

// A test that stopped at a failed assertion never reached its own reset, and its answer would
// call into the test's ended frame when a later test opens a dialog.
class FileDialogReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { quarn::set_file_dialog_override(nullptr); }
};

const bool kFileDialogReset = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FileDialogReset);
    return true;
}();

}  // namespace
