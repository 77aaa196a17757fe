// A client at its login screen, with the key for the TLS servers a test starts against it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"

namespace jevtest {

class TlsLoginTest : public testing::Test {
protected:
    explicit TlsLoginTest(std::string tag) : tag_(std::move(tag)) {}

    void SetUp() override {
        h = std::make_unique<AppHarness>(tag_);
        if (!make_server_key(h->dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        cert = h->dir + "/server.crt";
        key = h->dir + "/server.key";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.allow_plaintext = false;
    }
    int state() const { return h->app->state.connection_state; }
    // The frame_server.py options that serve this key.
    std::string tls() const { return "--cert " + cert + " --key " + key; }

    std::unique_ptr<AppHarness> h;
    std::string cert, key;

private:
    std::string tag_;
};

}  // namespace jevtest
