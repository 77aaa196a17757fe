// Shared fixtures of the Direct-mode tests: the reference samples, and identities built from
// the reference's fixed keys.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/direct/contact_book.h"
#include "client/direct/direct_identity.h"
#include "tests/support/test_support.h"

namespace directtest {

using Bytes = std::vector<uint8_t>;

// The samples are loaded on the first call and kept until the process ends, so references into the
// map stay valid across tests.
inline const std::map<std::string, Bytes>& ref() {
    static const auto samples = jevtest::reference_samples("direct_ref.py");
    return samples;
}
// An unknown name yields an empty vector, so a misspelt sample shows up as a failed comparison or
// parse in the calling test.
inline const Bytes& sample(const std::string& name) {
    static const Bytes none;
    auto it = ref().find(name);
    return it == ref().end() ? none : it->second;
}
inline std::string text(const std::string& name) {
    const Bytes& b = sample(name);
    return std::string(b.begin(), b.end());
}
// With tag "x" the keys come from "x_sign_priv", "x_sign_pub" and so on; a tag without samples
// leaves them empty.
inline quarn::client::DirectIdentity identity(const std::string& tag) {
    quarn::client::DirectIdentity id;
    id.sign_priv = sample(tag + "_sign_priv");
    id.sign_pub = sample(tag + "_sign_pub");
    id.dh_priv = sample(tag + "_dh_priv");
    id.dh_pub = sample(tag + "_dh_pub");
    return id;
}
// Copies the public halves alone; the private keys stay with the identity.
inline quarn::client::DirectContact contact_of(const quarn::client::DirectIdentity& id, const std::string& name = "") {
    quarn::client::DirectContact c;
    c.sign_pub = id.sign_pub;
    c.dh_pub = id.dh_pub;
    c.name = name;
    return c;
}

}  // namespace directtest
