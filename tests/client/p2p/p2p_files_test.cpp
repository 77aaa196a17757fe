#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "client/p2p/p2p_files.h"
#include "client/p2p/p2p_part_record.h"
#include "core/crypto.h"
#include "p2p_test_util.h"

using namespace p2ptest;
using quarn::client::p2p_offer_message;
using quarn::client::p2p_result_message;
using quarn::client::P2pFiles;
namespace fs = std::filesystem;
using Ev = P2pLinks::Event;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/p2p_files_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Two clients on one loopback link, each with its own transfer manager, pumped like frames.
// `raw` leaves side A without a manager so a test can speak the protocol by hand.
struct Peers {
    Side a, b{2};
    Carrier carrier{a, b};
    std::unique_ptr<P2pFiles> fa, fb;
    std::vector<P2pFiles::Note> notes_a, notes_b;

    // Side A is user `a_id` to side B.
    explicit Peers(bool raw = false, uint32_t a_id = 1) : a(a_id) {
        if (!raw) fa = std::make_unique<P2pFiles>(*a.links);
        fb = std::make_unique<P2pFiles>(*b.links);
    }
    ~Peers() {
        // Managers go before their links, as their owners do it.
        fa.reset();
        fb.reset();
    }
    void side(Side& s, P2pFiles* f, std::vector<P2pFiles::Note>& notes) {
        for (auto& sig : s.links->take_signals()) {
            Side& other = &s == &a ? b : a;
            if (other.links) other.links->on_signal(s.id, sig.conversation, sig.link_id, sig.payload, {});
        }
        for (auto& e : s.links->take_events()) {
            if (!f || !f->on_event(e)) s.events.push_back(e);
        }
        if (f) {
            f->pump();
            for (auto& n : f->take_notes()) notes.push_back(n);
        }
    }
    void frame() {
        side(a, fa.get(), notes_a);
        side(b, fb.get(), notes_b);
    }
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return wait_until(
            [&] {
                frame();
                return done();
            },
            limit);
    }
    bool link() {
        a.links->connect(2, 99, 7, {});
        return until([&] { return a.links->channel_open(2, "ctl") && b.links->channel_open(a.id, "ctl"); });
    }
    uint32_t phase_b(uint32_t id) { return fb->find(a.id, id) ? uint32_t(fb->find(a.id, id)->phase) : 99u; }
    uint32_t phase_a(uint32_t id) { return fa->find(2, id) ? uint32_t(fa->find(2, id)->phase) : 99u; }
    // Sends `src`, accepts it into `folder`, and runs to an end on both sides.
    uint32_t transfer(const std::string& src, const std::string& folder, std::string* accept_error = nullptr) {
        std::string err;
        uint32_t id = fa->send(2, 99, src, &err);
        EXPECT_NE(id, 0u) << err;
        if (!until([&] { return phase_b(id) == P2pFiles::Offered; })) return id;
        if (!fb->accept(id, folder, accept_error)) return id;
        until([&] { return phase_a(id) >= P2pFiles::Done && phase_b(id) >= P2pFiles::Done; });
        return id;
    }
    void send_raw(const std::vector<uint8_t>& msg) { ASSERT_TRUE(a.links->send(2, "ctl", msg.data(), msg.size())); }
};

std::string sha_hex(const std::vector<uint8_t>& data) {
    quarn::crypto::Sha256Stream s;
    s.update(data.data(), data.size());
    auto d = s.final();
    return quarn::crypto::bytes_to_hex(d.data(), d.size());
}

}  // namespace

TEST(P2pFiles, NamesPhasesAndSafeNames) {
    EXPECT_STREQ(quarn::client::p2p_phase_text(P2pFiles::Waiting), "Waiting for them to accept");
    EXPECT_STREQ(quarn::client::p2p_phase_text(P2pFiles::Offered), "Wants to send you a file");
    EXPECT_STREQ(quarn::client::p2p_phase_text(11), "");
    const std::pair<const char*, const char*> names[] = {
        {"../../etc/passwd", "passwd"},
        {"a/b\\c:d*e?.txt", "cde.txt"},
        {"  ..hidden. ", "hidden"},
        {"CON.txt", "_CON.txt"},
        {"lpt3", "_lpt3"},
        {"...", "attachment"},
        {"ok \x01name.pdf", "ok name.pdf"},
        {"COM10", "COM10"},
    };
    for (auto [in, out] : names) EXPECT_EQ(P2pFiles::safe_name(in), out) << in;
}

TEST(P2pFiles, SendBeforeTheLinkWaitsAndAsksForItOnce) {
    TempDir dir;
    write_file(dir / "a.bin", {1, 2, 3});
    Side a(1);
    P2pFiles files(*a.links);
    std::string err;
    EXPECT_EQ(files.send(2, 5, dir / "missing", &err), 0u);
    EXPECT_EQ(err, "Can't read that file");
    EXPECT_EQ(files.send(2, 5, dir.path.string(), nullptr), 0u);  // a folder
    uint32_t id = files.send(2, 5, dir / "a.bin", &err);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(files.transfers().at(0).phase, P2pFiles::Connecting);
    auto req = files.take_link_requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0], std::make_pair(2u, uint64_t{5}));
    EXPECT_TRUE(files.take_link_requests().empty());
    // Failed leaves a Connecting transfer to the owner; Closed or link_failed end it.
    Ev failed;
    failed.kind = Ev::Failed;
    failed.user = 2;
    EXPECT_FALSE(files.on_event(failed));
    EXPECT_EQ(files.transfers().at(0).phase, P2pFiles::Connecting);
    files.link_failed(2);
    EXPECT_EQ(files.transfers().at(0).phase, P2pFiles::Failed);
    EXPECT_EQ(files.transfers().at(0).error, "Could not connect directly");
    auto notes = files.take_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "a.bin: Could not connect directly");
    files.dismiss(id);
    EXPECT_TRUE(files.transfers().empty());
}

// Whole transfers of a few sizes, including the empty file and sizes around a chunk.
TEST(P2pFiles, TransfersArriveWholeAndNamed) {
    TempDir src, dst;
    Peers p;
    ASSERT_TRUE(p.link());
    for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(3 * 65536 + 7)}) {
        auto data = random_bytes(size, static_cast<unsigned>(size));
        const std::string name = "f" + std::to_string(size) + ".bin";
        write_file(src / name, data);
        uint32_t id = p.transfer(src / name, dst.path.string());
        ASSERT_EQ(p.phase_a(id), P2pFiles::Done) << size;
        ASSERT_EQ(p.phase_b(id), P2pFiles::Done) << size;
        const auto* rx = p.fb->find(1, id);
        EXPECT_EQ(rx->path, dst / name);
        EXPECT_EQ(read_file(dst / name), data);
        EXPECT_FALSE(fs::exists(dst / (name + ".jevpart")));
        EXPECT_FALSE(rx->resumed);
    }
    ASSERT_FALSE(p.notes_b.empty());
    EXPECT_EQ(p.notes_b.front().kind, P2pFiles::Note::OfferReceived);
    EXPECT_EQ(p.notes_b.front().text, "f0.bin");
    EXPECT_EQ(p.notes_b.back().text, "Received f196615.bin");
    EXPECT_EQ(p.notes_a.back().text, "Sent f196615.bin");
    // Views are sorted by id and carry the sizes.
    auto views = p.fb->transfers();
    ASSERT_EQ(views.size(), 4u);
    for (size_t i = 1; i < views.size(); ++i) EXPECT_LT(views[i - 1].id, views[i].id);
}

TEST(P2pFiles, NameClashesGetNumberedNamesAndNothingIsReplaced) {
    TempDir src, dst;
    Peers p;
    ASSERT_TRUE(p.link());
    struct Case {
        std::string name;
        std::vector<std::string> existing;
        std::string lands_as;
    };
    const Case cases[] = {
        {"photo.jpg", {"photo.jpg"}, "photo (1).jpg"},
        {"pic.png", {"pic.png", "pic (1).png"}, "pic (2).png"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {"README", {"README"}, "README (1)"},
    };
    for (const auto& c : cases) {
        for (const auto& e : c.existing) write_file(dst / e, {'o', 'l', 'd'});
        auto data = random_bytes(1000, 3);
        write_file(src / c.name, data);
        uint32_t id = p.transfer(src / c.name, dst.path.string());
        ASSERT_EQ(p.phase_b(id), P2pFiles::Done) << c.name;
        EXPECT_EQ(read_file(dst / c.lands_as), data) << c.name;
        for (const auto& e : c.existing) EXPECT_EQ(read_file(dst / e), (std::vector<uint8_t>{'o', 'l', 'd'})) << e;
    }
}

// A partial file left in the folder: its bytes are hashed, only the rest crosses the link.
TEST(P2pFiles, ResumesFromAPartialFileAndChecksTheWhole) {
    TempDir src, dst;
    Peers p;
    ASSERT_TRUE(p.link());
    auto data = random_bytes(300000, 9);
    write_file(src / "big.bin", data);
    struct Case {
        size_t have;
        bool corrupt;
        uint32_t end;
    };
    for (const Case& c : {Case{120000, false, P2pFiles::Done}, Case{300000, false, P2pFiles::Done},
                          Case{400000, false, P2pFiles::Done}, Case{120000, true, P2pFiles::Failed}}) {
        fs::remove(dst / "big.bin");
        std::vector<uint8_t> part(c.have);
        for (size_t i = 0; i < c.have; ++i) part[i] = i < data.size() ? data[i] : 0;
        if (c.corrupt) part[5] ^= 1;
        write_file(dst / "big.bin.jevpart", part);
        write_file(quarn::client::p2p_part_record_path(dst / "big.bin.jevpart"),
                   as_bytes(quarn::client::p2p_part_record(1, "big.bin", data.size())));
        uint32_t id = p.transfer(src / "big.bin", dst.path.string());
        ASSERT_EQ(p.phase_b(id), c.end) << c.have;
        const auto* tx = p.fa->find(2, id);
        const bool resumable = c.have <= data.size();
        EXPECT_EQ(tx->resumed, resumable);
        EXPECT_EQ(tx->offset, resumable ? c.have : 0u);
        EXPECT_EQ(tx->sender->sent.load(), data.size() - tx->offset) << "only the rest crosses";
        if (c.end == P2pFiles::Done) {
            EXPECT_EQ(read_file(dst / "big.bin"), data);
        } else {
            EXPECT_EQ(p.fb->find(1, id)->error, "The file arrived damaged (checksum)");
            EXPECT_EQ(tx->error, "The file arrived damaged (checksum)");
            EXPECT_FALSE(fs::exists(dst / "big.bin.jevpart"));
        }
    }
}

// A link lost mid-transfer keeps the partial file; the next offer of the file resumes it.
TEST(P2pFiles, LostLinkKeepsThePartAndTheNextOfferResumes) {
    TempDir src, dst;
    auto data = random_bytes(6 << 20, 4);
    write_file(src / "movie.mkv", data);
    uint32_t first = 0;
    {
        Peers p;
        ASSERT_TRUE(p.link());
        first = p.fa->send(2, 99, src / "movie.mkv", nullptr);
        ASSERT_TRUE(p.until([&] { return p.phase_b(first) == P2pFiles::Offered; }));
        ASSERT_TRUE(p.fb->accept(first, dst.path.string(), nullptr));
        ASSERT_TRUE(p.until([&] { return p.fb->find(1, first)->received > (1 << 20); }));
        p.a.links->close(2);  // the sender's side drops the link, and tells its manager as the app does
        p.fa->link_closed(2);
        ASSERT_TRUE(
            p.until([&] { return p.phase_a(first) == P2pFiles::Failed && p.phase_b(first) == P2pFiles::Failed; }))
            << "phases " << p.phase_a(first) << " / " << p.phase_b(first) << ", received " << p.fb->find(1, first)->received;
        const auto* rx = p.fb->find(1, first);
        EXPECT_EQ(rx->error, "The direct connection was lost");
        EXPECT_TRUE(rx->part_kept);
        EXPECT_EQ(p.fa->find(2, first)->error, "The direct connection was lost");
    }
    const auto kept = fs::file_size(dst / "movie.mkv.jevpart");
    EXPECT_GT(kept, 0u);
    Peers p;
    ASSERT_TRUE(p.link());
    uint32_t id = p.transfer(src / "movie.mkv", dst.path.string());
    ASSERT_EQ(p.phase_b(id), P2pFiles::Done);
    EXPECT_EQ(p.fb->find(1, id)->offset, kept);
    EXPECT_EQ(p.fa->find(2, id)->sender->sent.load(), data.size() - kept);
    EXPECT_EQ(sha_hex(read_file(dst / "movie.mkv")), sha_hex(data));
}

// An accept tells the sender how much of a partial file is there, and a wrong digest at the end
// removes the partial: so only a partial this side started for that peer and that offer is
// resumed, and any other is left alone beside a new one.
TEST(P2pFiles, OnlyThePeerAndTheOfferAPartialWasStartedForResumeIt) {
    TempDir src, dst;
    auto data = random_bytes(6 << 20, 4);
    write_file(src / "movie.mkv", data);
    {
        // Alice (1) starts, and the link breaks: her partial stays.
        Peers p;
        ASSERT_TRUE(p.link());
        const uint32_t first = p.fa->send(2, 99, src / "movie.mkv", nullptr);
        ASSERT_TRUE(p.until([&] { return p.phase_b(first) == P2pFiles::Offered; }));
        ASSERT_TRUE(p.fb->accept(first, dst.path.string(), nullptr));
        ASSERT_TRUE(p.until([&] { return p.fb->find(1, first)->received > (1 << 20); }));
        p.a.links->close(2);
        p.fa->link_closed(2);
        ASSERT_TRUE(p.until([&] { return p.phase_b(first) == P2pFiles::Failed; }));
    }
    const std::string part = dst / "movie.mkv.jevpart";
    const std::vector<uint8_t> kept = read_file(part);
    ASSERT_GT(kept.size(), 0u);
    // A file under a partial's name that this side never started.
    const std::vector<uint8_t> planted = random_bytes(1000, 5);
    write_file(dst / "planted.bin.jevpart", planted);

    {
        // Mallory (3) offers those names: each accept says offset 0, and her wrong digest
        // removes only the new partial she was given.
        Peers m(/*raw=*/true, 3);
        ASSERT_TRUE(m.link());
        struct Offer {
            uint32_t id;
            std::string name;
            uint64_t size;
            std::string fresh;
        };
        for (const Offer& o : {Offer{50, "movie.mkv", data.size(), "movie.mkv (2).jevpart"},
                               Offer{51, "planted.bin", 5000, "planted.bin (2).jevpart"}}) {
            SCOPED_TRACE(o.name);
            m.send_raw(p2p_offer_message(o.id, o.name, o.size));
            ASSERT_TRUE(m.until([&] { return m.phase_b(o.id) == P2pFiles::Offered; }));
            std::string err;
            ASSERT_TRUE(m.fb->accept(o.id, dst.path.string(), &err)) << err;
            uint64_t offset = ~uint64_t(0);
            ASSERT_TRUE(m.until([&] {
                for (const auto& e : m.a.events)
                    if (e.kind == Ev::Message && e.label == "ctl" && e.data.size() == 13 && e.data[0] == 18 &&
                        e.data[1] == o.id) {
                        offset = 0;
                        for (int i = 0; i < 8; ++i) offset |= uint64_t(e.data[5 + i]) << (8 * i);
                        return true;
                    }
                return false;
            }));
            EXPECT_EQ(offset, 0u);
            EXPECT_TRUE(fs::exists(dst / o.fresh));
            const std::string label = P2pFiles::channel_label(o.id);
            ASSERT_TRUE(m.a.links->open_channel(2, label, true));
            ASSERT_TRUE(m.until([&] { return m.a.links->channel_open(2, label); }));
            ASSERT_TRUE(m.a.links->send_text(2, label, "eof:00"));
            ASSERT_TRUE(m.until([&] { return m.phase_b(o.id) == P2pFiles::Failed; }));
            EXPECT_FALSE(fs::exists(dst / o.fresh));
            EXPECT_FALSE(fs::exists(quarn::client::p2p_part_record_path(dst / o.fresh)));
        }
    }
    EXPECT_EQ(read_file(part), kept) << "alice's partial is untouched";
    EXPECT_EQ(read_file(dst / "planted.bin.jevpart"), planted);

    // Alice's own offer of the file resumes her partial.
    Peers p;
    ASSERT_TRUE(p.link());
    const uint32_t id = p.transfer(src / "movie.mkv", dst.path.string());
    ASSERT_EQ(p.phase_b(id), P2pFiles::Done);
    EXPECT_EQ(p.fb->find(1, id)->offset, kept.size());
    EXPECT_EQ(sha_hex(read_file(dst / "movie.mkv")), sha_hex(data));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(quarn::client::p2p_part_record_path(part)));
}

// A sender whose whole file has left waits for the receiver's verdict; when this side closes the
// link in that wait (no event comes back for its own close), the transfer ends as lost instead
// of checking for ever.
TEST(P2pFiles, ClosingTheLinkHereEndsATransferWaitingForItsVerdict) {
    TempDir src, dst;
    Peers p;
    ASSERT_TRUE(p.link());
    write_file(src / "notes.txt", random_bytes(200000, 5));
    const uint32_t id = p.fa->send(2, 99, src / "notes.txt", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    ASSERT_TRUE(p.fb->accept(id, dst.path.string(), nullptr));
    // Only A runs from here, so B never answers.
    ASSERT_TRUE(wait_until(
        [&] {
            p.side(p.a, p.fa.get(), p.notes_a);
            return p.phase_a(id) == P2pFiles::Checking;
        },
        60s))
        << "phase " << p.phase_a(id);
    p.a.links->close(2);
    p.fa->link_closed(2);
    EXPECT_EQ(p.phase_a(id), P2pFiles::Failed);
    EXPECT_EQ(p.fa->find(2, id)->error, "The direct connection was lost");
}

// Side A plays a peer that breaks the rules; B must hold its ground.
TEST(P2pFiles, HostileOffersAndDataAreRefused) {
    TempDir dst;
    Peers p(/*raw=*/true);
    ASSERT_TRUE(p.link());
    const uint64_t limit = P2pFiles::kMaxOfferSize;
    p.send_raw(p2p_offer_message(0, "zero.bin", 1));            // id 0
    p.send_raw(p2p_offer_message(1000, "too.big", limit + 1));  // past the limit
    p.send_raw(p2p_offer_message(1001, "limit.bin", limit));    // exactly the limit
    p.send_raw(p2p_offer_message(1001, "again.bin", 5));        // a repeat
    p.send_raw({17, 1, 2});                                     // short
    p.send_raw({22, 1, 2, 3, 4});                               // not ours
    for (uint32_t i = 0; i < 25; ++i) p.send_raw(p2p_offer_message(2000 + i, "n.bin", 10));
    ASSERT_TRUE(p.until([&] { return p.fb->find(1, 2024) || p.fb->transfers().size() >= 20; }));
    p.until([&] { return false; }, 300ms);
    EXPECT_EQ(p.fb->transfers().size(), 20u);  // 1001 and 19 of the 25: the 21st waiting is ignored
    EXPECT_TRUE(p.fb->find(1, 1001));
    EXPECT_EQ(p.fb->find(1, 1001)->name, "limit.bin");
    EXPECT_FALSE(p.fb->find(1, 0));
    EXPECT_FALSE(p.fb->find(1, 1000));
    EXPECT_FALSE(p.fb->find(1, 2019));
    // Answering one makes room for one more.
    p.fb->decline(2000);
    p.send_raw(p2p_offer_message(3000, "late.bin", 10));
    ASSERT_TRUE(p.until([&] { return p.fb->find(1, 3000) != nullptr; }));
    // Not enough space for 2^50 bytes anywhere here.
    std::string err;
    EXPECT_FALSE(p.fb->accept(1001, dst.path.string(), &err));
    EXPECT_EQ(err, "Not enough free space in that folder");
    EXPECT_EQ(p.phase_b(1001), P2pFiles::Offered);

    // Data breaking the rules, each on its own accepted transfer.
    struct Case {
        uint32_t id;
        std::vector<std::vector<uint8_t>> chunks;
        std::string marker;  // empty: none
        std::string error;
        bool part_left;
    };
    const std::vector<uint8_t> ten(10, 7);
    const std::string good = "eof:" + sha_hex(ten);
    std::string upper = good;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.replace(0, 4, "eof:");
    const Case cases[] = {
        {2001, {ten, {1}}, "", "They sent more than the file's size", false},
        {2002, {ten}, upper, "The file arrived damaged (checksum)", false},
        {2003, {std::vector<uint8_t>(4, 7)}, good, "The file arrived incomplete", false},
        {2004, {ten}, "eof:", "The file arrived damaged (checksum)", false},
    };
    for (const auto& c : cases) {
        const std::string folder = dst / std::to_string(c.id);
        ASSERT_TRUE(p.fb->accept(c.id, folder, &err)) << err;
        const std::string label = P2pFiles::channel_label(c.id);
        ASSERT_TRUE(p.a.links->open_channel(2, label, true));
        ASSERT_TRUE(p.until([&] { return p.a.links->channel_open(2, label); }));
        ASSERT_TRUE(p.a.links->send_text(2, label, "not a marker"));
        for (const auto& chunk : c.chunks) ASSERT_TRUE(p.a.links->send(2, label, chunk.data(), chunk.size()));
        if (!c.marker.empty()) {
            ASSERT_TRUE(p.a.links->send_text(2, label, c.marker));
        }
        ASSERT_TRUE(p.until([&] { return p.phase_b(c.id) == P2pFiles::Failed; })) << c.id;
        EXPECT_EQ(p.fb->find(1, c.id)->error, c.error);
        EXPECT_EQ(fs::exists(folder + "/n.bin.jevpart"), c.part_left);
        EXPECT_FALSE(fs::exists(folder + "/n.bin"));
        // The peer was told why.
        ASSERT_TRUE(p.until([&] {
            for (const auto& e : p.a.events)
                if (e.kind == Ev::Message && e.label == "ctl" && e.data.size() > 6 && e.data[0] == 21 &&
                    e.data[1] == (c.id & 0xff) && e.data[2] == ((c.id >> 8) & 0xff))
                    return true;
            return false;
        }));
    }
    // A chunk after the end is dropped without an answer or a change.
    const std::string label = P2pFiles::channel_label(2001);
    if (p.a.links->channel_open(2, label)) p.a.links->send(2, label, ten.data(), ten.size());
    p.until([&] { return false; }, 200ms);
    EXPECT_EQ(p.fb->find(1, 2001)->phase, P2pFiles::Failed);
    // A failure result of 300 bytes is shown cut to 200.
    p.send_raw(p2p_result_message(2005, false, std::string(300, 'x')));
    ASSERT_TRUE(p.until([&] { return p.phase_b(2005) == P2pFiles::Failed; }));
    EXPECT_EQ(p.fb->find(1, 2005)->error, std::string(200, 'x'));
}

TEST(P2pFiles, SecondLiveDownloadOfOneNameIntoOneFolderIsRefused) {
    TempDir dst;
    Peers p(/*raw=*/true);
    ASSERT_TRUE(p.link());
    p.send_raw(p2p_offer_message(10, "same.txt", 100));
    p.send_raw(p2p_offer_message(11, "same.txt", 100));
    ASSERT_TRUE(p.until([&] { return p.fb->find(1, 10) && p.fb->find(1, 11); }));
    std::string err;
    ASSERT_TRUE(p.fb->accept(10, dst.path.string(), &err));
    EXPECT_FALSE(p.fb->accept(11, dst.path.string() + "/./", &err));
    EXPECT_EQ(err, "That file is already being received into that folder");
    EXPECT_EQ(p.phase_b(11), P2pFiles::Offered);
    // Another folder is fine, and so is the same one once the first has ended.
    EXPECT_TRUE(p.fb->accept(11, dst / "other", &err));
    p.fb->cancel(10);
    EXPECT_FALSE(fs::exists(dst / "same.txt.jevpart"));
}

TEST(P2pFiles, SenderFailuresReachBothSides) {
    TempDir src, dst;
    Peers p;
    ASSERT_TRUE(p.link());
    // Shrinks after the offer.
    write_file(src / "shrink.bin", random_bytes(500000, 1));
    uint32_t id = p.fa->send(2, 99, src / "shrink.bin", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    fs::resize_file(src / "shrink.bin", 1000);
    ASSERT_TRUE(p.fb->accept(id, dst.path.string(), nullptr));
    ASSERT_TRUE(p.until([&] { return p.phase_a(id) == P2pFiles::Failed && p.phase_b(id) == P2pFiles::Failed; }));
    EXPECT_EQ(p.fa->find(2, id)->error, "The file changed while sending");
    EXPECT_EQ(p.fb->find(1, id)->error, "The file changed while sending");
    EXPECT_TRUE(p.fb->find(1, id)->part_kept);
    // Gone after the offer.
    write_file(src / "gone.bin", {1, 2, 3});
    id = p.fa->send(2, 99, src / "gone.bin", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    fs::remove(src / "gone.bin");
    ASSERT_TRUE(p.fb->accept(id, dst.path.string(), nullptr));
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Failed; }));
    EXPECT_EQ(p.fb->find(1, id)->error, "Can't read the file any more");
    // Declined, and cancelled by the sender while waiting.
    write_file(src / "x.bin", {1});
    id = p.fa->send(2, 99, src / "x.bin", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    p.fb->decline(id);
    ASSERT_TRUE(p.until([&] { return p.phase_a(id) == P2pFiles::Declined; }));
    id = p.fa->send(2, 99, src / "x.bin", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    p.fa->cancel(id);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Cancelled; }));
    EXPECT_EQ(p.fb->find(1, id)->error, "They cancelled");
    p.fa->cancel(id);  // finished: nothing more
    EXPECT_EQ(p.phase_a(id), P2pFiles::Cancelled);
}

// A small tmpfs: the space check at accept, and a disk that fills up while receiving.
TEST(P2pFiles, FullDiskIsReportedAndThePartKept) {
    TempDir src, mnt;
    if (mount("tmpfs", mnt.path.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string p;
        ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt.path.string()};
    Peers p;
    ASSERT_TRUE(p.link());
    write_file(src / "huge.bin", random_bytes(2 << 20, 1));
    uint32_t id = p.fa->send(2, 99, src / "huge.bin", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    std::string err;
    EXPECT_FALSE(p.fb->accept(id, mnt.path.string(), &err));
    EXPECT_EQ(err, "Not enough free space in that folder");
    p.fb->decline(id);

    write_file(src / "fits.bin", random_bytes(700 << 10, 2));
    id = p.fa->send(2, 99, src / "fits.bin", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    ASSERT_TRUE(p.fb->accept(id, mnt.path.string(), &err)) << err;
    write_file(mnt / "filler", std::vector<uint8_t>(600 << 10, 1));  // someone else fills the disk
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Failed; }));
    EXPECT_EQ(p.fb->find(1, id)->error, "Could not write the file (disk full?)");
    EXPECT_TRUE(p.fb->find(1, id)->part_kept);
    EXPECT_FALSE(fs::exists(mnt / "fits.bin"));
    ASSERT_TRUE(p.until([&] { return p.phase_a(id) == P2pFiles::Failed; }));
    EXPECT_EQ(p.fa->find(2, id)->error, "Could not write the file (disk full?)");
}

// Tearing the manager down while a large partial file is being hashed does not wait for
// the whole hash.
TEST(P2pFiles, TeardownDuringTheResumeHashStopsWithinABlock) {
    TempDir dst;
    Peers p(/*raw=*/true);
    ASSERT_TRUE(p.link());
    const uint64_t have = uint64_t(8) << 30;  // sparse: costs no disk, seconds to hash
    { std::ofstream f(dst / "disk.img.jevpart", std::ios::binary); }
    fs::resize_file(dst / "disk.img.jevpart", have);
    write_file(quarn::client::p2p_part_record_path(dst / "disk.img.jevpart"),
               as_bytes(quarn::client::p2p_part_record(1, "disk.img", have + 10)));
    p.send_raw(p2p_offer_message(42, "disk.img", have + 10));
    ASSERT_TRUE(p.until([&] { return p.fb->find(1, 42) != nullptr; }));
    ASSERT_TRUE(p.fb->accept(42, dst.path.string(), nullptr));
    EXPECT_EQ(p.phase_b(42), P2pFiles::Preparing);
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    p.fb.reset();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(fs::file_size(dst / "disk.img.jevpart"), have);  // left for a later resume
}

namespace {

// A file of the user's outside the download folder, as another user who may write in that
// folder would aim at it.
struct Victim {
    std::string path;
    std::vector<uint8_t> text;
    explicit Victim(const std::string& p) : path(p), text(as_bytes(std::string(40000, 'v') + "\nthe user's own file\n")) {
        write_file(path, text);
        ::chmod(path.c_str(), 0644);
    }
    void expect_untouched(const std::string& what) const {
        EXPECT_EQ(read_file(path), text) << what << ": the file the link names was written";
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << what;
    }
};

}  // namespace

// A partial's name planted as a symbolic link (or a hard link, or another user's file), with a
// forged record beside it: accepting the offer neither tells the peer what the link names holds
// nor appends the peer's bytes to it. The offered resume offset is 0 and a new partial of a free
// name receives the file.
TEST(P2pFiles, APlantedLinkUnderAPartialsNameIsNeitherFollowedNorResumed) {
    TempDir src, dst, away;
    Peers p;
    ASSERT_TRUE(p.link());
    const auto data = random_bytes(200000, 21);
    write_file(src / "doc.bin", data);
    const Victim victim(away / "victim.txt");
    ASSERT_LT(victim.text.size(), data.size()) << "small enough to pass for a partial of the offer";
    const std::vector<uint8_t> forged = as_bytes(quarn::client::p2p_part_record(1, "doc.bin", data.size()));
    write_file(away / "forged.from", forged);
    const std::string part = dst / "doc.bin.jevpart", rec = quarn::client::p2p_part_record_path(part);

    struct Case {
        std::string what;
        std::function<void()> plant;
        std::string logged;  // what the refusal's log line says, "" when it needs none
    };
    const std::vector<uint8_t> prefix(data.begin(), data.begin() + 1000);
    std::vector<Case> cases = {
        {"symbolic link, forged record",
         [&] {
             fs::create_symlink(victim.path, part);
             write_file(rec, forged);
         },
         "it is a symbolic link, and links are not followed"},
        {"symbolic link, record a symbolic link too",
         [&] {
             fs::create_symlink(victim.path, part);
             fs::create_symlink(away / "forged.from", rec);
         },
         "it is a symbolic link, and links are not followed"},
        {"dangling symbolic link, forged record",
         [&] {
             fs::create_symlink(away / "not-yet.txt", part);
             write_file(rec, forged);
         },
         "it is a symbolic link, and links are not followed"},
        {"true partial, record a symbolic link",
         [&] {
             write_file(part, prefix);
             fs::create_symlink(away / "forged.from", rec);
         },
         "its record " + rec + ": it is a symbolic link"},
        {"hard link, forged record",
         [&] {
             fs::create_hard_link(victim.path, part);
             write_file(rec, forged);
         },
         "it has other names (hard links)"},
    };
    if (::geteuid() == 0)  // only root can give a file to another user
        cases.push_back({"another user's file, forged record",
                         [&] {
                             write_file(part, prefix);
                             ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
                             write_file(rec, forged);
                         },
                         "another user owns it"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        struct stat planted {};
        ASSERT_EQ(::lstat(part.c_str(), &planted), 0);
        testing::internal::CaptureStderr();
        const uint32_t id = p.transfer(src / "doc.bin", dst.path.string());
        const std::string err = testing::internal::GetCapturedStderr();
        const auto* tx = p.fa->find(2, id);
        const auto* rx = p.fb->find(1, id);
        ASSERT_TRUE(tx && rx);
        victim.expect_untouched(c.what);
        EXPECT_EQ(tx->offset, 0u) << "the offered resume offset";
        EXPECT_FALSE(tx->resumed);
        ASSERT_EQ(p.phase_b(id), P2pFiles::Done) << rx->error;
        ASSERT_EQ(p.phase_a(id), P2pFiles::Done);
        EXPECT_EQ(tx->sender->sent.load(), data.size()) << "the whole file crosses";
        EXPECT_EQ(rx->offset, 0u);
        EXPECT_FALSE(rx->resumed);
        EXPECT_EQ(rx->part_path, dst / "doc.bin (2).jevpart");
        EXPECT_EQ(read_file(dst / "doc.bin"), data);
        EXPECT_NE(err.find("[P2P] Not resuming from " + part + ": " + c.logged), std::string::npos) << err;
        EXPECT_EQ(read_file(away / "forged.from"), forged);
        EXPECT_FALSE(fs::exists(away / "not-yet.txt")) << "nothing made where a dangling link points";
        // What was planted is left as it was.
        struct stat after {};
        ASSERT_EQ(::lstat(part.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_EQ(after.st_size, planted.st_size);
        fs::remove(part);
        fs::remove(rec);
        fs::remove(dst / "doc.bin");
        EXPECT_TRUE(fs::is_empty(dst.path)) << "the new partial and its record are gone";
    }
}

// The partial being hashed for a resume is swapped for a link to another file before the rest
// arrives: the rest goes into the partial that was checked, and the link is not named as the
// received file.
TEST(P2pFiles, APartialSwappedForALinkDuringTheResumeIsNotFollowed) {
    TempDir src, dst, away;
    Peers p;
    ASSERT_TRUE(p.link());
    const auto data = random_bytes(300000, 22);
    write_file(src / "doc.bin", data);
    const Victim victim(away / "victim.txt");
    const std::string part = dst / "doc.bin.jevpart";
    write_file(part, std::vector<uint8_t>(data.begin(), data.begin() + 120000));
    write_file(quarn::client::p2p_part_record_path(part),
               as_bytes(quarn::client::p2p_part_record(1, "doc.bin", data.size())));
    const uint32_t id = p.fa->send(2, 99, src / "doc.bin", nullptr);
    ASSERT_TRUE(p.until([&] { return p.phase_b(id) == P2pFiles::Offered; }));
    std::string error;
    ASSERT_TRUE(p.fb->accept(id, dst.path.string(), &error)) << error;
    ASSERT_EQ(p.phase_b(id), P2pFiles::Preparing);
    fs::rename(part, dst / "moved");
    fs::create_symlink(victim.path, part);
    ASSERT_TRUE(p.until([&] { return p.phase_a(id) >= P2pFiles::Done && p.phase_b(id) >= P2pFiles::Done; }));
    EXPECT_EQ(p.fa->find(2, id)->offset, 120000u) << "the checked partial was resumed";
    EXPECT_EQ(p.phase_b(id), P2pFiles::Failed);
    EXPECT_EQ(p.fb->find(1, id)->error, "The partial file was moved or replaced meanwhile");
    victim.expect_untouched("swapped");
    EXPECT_EQ(read_file(dst / "moved"), data) << "the rest went into the partial that was checked";
    EXPECT_TRUE(fs::is_symlink(part));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "doc.bin"))) << "the link is not named as the file";
}
