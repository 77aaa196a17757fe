// Every test of this binary protects secrets under its own key folder, never the user's own.
#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
