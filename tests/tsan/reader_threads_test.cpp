// Readers and writers share nothing: many threads encode and decode at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/records_text.h"

// Eight threads each make 2000 round trips through a writer, a reader and records that live inside
// the loop body, so the sanitizer would only report state hidden in the codecs themselves.
TEST(Threads, IndependentCodecsRunInParallel) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                quarn::PostRef p{static_cast<uint64_t>(i), static_cast<uint32_t>(t), "name", "excerpt"};
                quarn::BinaryWriter w;
                serialize(w, p);
                quarn::BinaryReader r(w.buffer);
                quarn::PostRef back;
                // A failed ASSERT returns from this lambda only: its thread stops early and the
                // others go on.
                ASSERT_TRUE(deserialize(r, back));
                ASSERT_EQ(back.message_id, p.message_id);
            }
        });
    for (auto& t : ts) t.join();
}
