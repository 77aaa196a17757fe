/*
 * Moves files directly between two peers: binary messages on the "ctl" channel offer, accept,
 * decline, cancel and report results, while the bytes use one data channel per transfer. on_event
 * feeds messages and channel changes to the transfers, and pump has to be called regularly to
 * collect what the sender, rehash and sync workers finished. Incoming files run through accept, an
 * optional rehash, on_data, finish_receive and name_received; outgoing ones through send, offer,
 * start_sending and the peer's result. Phases are compared by order: Done and those after it are
 * final.
 */
#include "client/p2p/p2p_files.h"
#include "client/p2p/p2p_part_record.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "client/media/attachment_files.h"
#include "core/binary_io.h"
#include "platform/user_files.h"

namespace quarn::client {

namespace fs = std::filesystem;

namespace {

// Exists unless its status says it is missing (an unreadable status counts as there). A
// symbolic link is there, whether or not what it names is: the name is taken.
bool present(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    // ENOTDIR also means missing: a parent in the path is not a directory, so nothing can exist
    // beneath it.
    return errno != ENOENT && errno != ENOTDIR;
}

// A partial file or its record as this side left it: opened never through a symbolic link,
// and only when it is a regular file of this user's with no other name (a hard link would be
// a file kept elsewhere too). -1 with errno set otherwise (EMLINK for more names than one).
int open_part_file(const std::string& path, int flags) {
    const int fd = platform::open_own_file(path, flags);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink > 1) {
        // The struct starts zeroed, so a failed fstat leaves the link count at 0 and its own errno
        // is reported instead of EMLINK. The code is saved because close may overwrite errno,
        // which accept passes to part_refusal.
        const int err = st.st_nlink > 1 ? EMLINK : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The record beside a partial, read as open_part_file opens it; false when it cannot be, or
// it holds more than a record ever does.
bool read_part_record(const std::string& path, std::string& out) {
    constexpr size_t kLimit = 4096;
    const int fd = open_part_file(path, O_RDONLY);
    if (fd < 0) return false;
    // One byte more than the limit, so an oversized file shows itself: 4096 bytes are accepted,
    // while a longer file fills all 4097 and is refused below.
    std::string text(kLimit + 1, '\0');
    size_t have = 0;
    bool ok = true;
    // A read may return less than asked, so it repeats until the end of the file or a full buffer.
    while (have < text.size()) {
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok || have > kLimit) return false;
    text.resize(have);
    out = std::move(text);
    return true;
}

// The device and inode of an open file; {0, 0} when they cannot be told.
std::pair<uint64_t, uint64_t> file_identity(int fd) {
    struct stat st {};
    // name_received refuses an identity of {0, 0}, so a failed fstat leads to a refusal there and
    // not to a chance match.
    if (fd < 0 || ::fstat(fd, &st) != 0) return {0, 0};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Why a partial file or its record was not taken, for the log; null for the ordinary reasons
// (missing, unreadable), which need no line.
const char* part_refusal(int err) {
    switch (err) {
    case ELOOP: return "it is a symbolic link, and links are not followed";
    case EPERM: return "another user owns it";
    case EINVAL:
    case EISDIR: return "it is not a regular file";
    case EMLINK: return "it has other names (hard links)";
    default: return nullptr;
    }
}

// Shortens to at most n bytes without splitting a UTF-8 character: while the first byte to be
// dropped is a continuation byte (10xxxxxx), the cut moves back. For the bytes 61 C3 A9 62 and n =
// 2, s[2] is A9, so the cut moves to 1 and only "a" is left. Reading s[n] is in range because the
// string is longer than n here.
std::string cut_bytes(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    return s.substr(0, k);
}

// An empty folder gives the bare name, a path relative to the working directory, for which
// parent_of answers ".".
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The partial file and its record go together.
void remove_part(const std::string& part) {
    // An offer that was never accepted has no partial yet, and cancelling it still comes through
    // here.
    if (part.empty()) return;
    ::unlink(part.c_str());
    ::unlink(p2p_part_record_path(part).c_str());
}

// Works on the text alone: "/x/a" gives "/x", "/a" gives "/" and "a" gives ".". accept compares
// these results as strings, which is why it normalises the path first.
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Stem and extension by the usual rules: the last dot, unless it starts the name.
std::pair<std::string, std::string> split_name(const std::string& name) {
    // "a.tar.gz" splits into "a.tar" and ".gz", while ".profile" has no extension. The dot stays
    // with the extension, so name_received can put a number between the two parts.
    if (name == "." || name == "..") return {name, ""};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Never replaces what is there: renameat2's no-replace flag, or a hard link then unlink on
// file systems without it. Returns 0 or the errno.
int move_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // Only errors that mean the flag or the call is not supported lead to the fallback; others,
    // such as EEXIST for a taken name, go back to the caller.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // link fails with EEXIST when the target exists, so the fallback keeps the no-replace promise
    // too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// Reads the partial through `fd`, a descriptor of its own (closed here), so the file hashed is
// the one accept opened and checked, whatever its name comes to mean meanwhile.
void hash_part(crypto::Sha256Stream* hasher, int fd, uint64_t have, const std::shared_ptr<std::atomic<bool>>& stop,
               bool* ok) {
    *ok = false;
    if (fd < 0) return;
    std::vector<uint8_t> buf(P2pFiles::kHashBlock);
    uint64_t pos = 0;
    while (pos < have) {
        // Stopping early leaves pos below have, so the result is false and the half-fed hasher is
        // not used.
        if (stop->load()) break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(have - pos, buf.size()));
        size_t got = 0;
        while (got < want) {
            // pread is given its position each time, because this descriptor is a duplicate that
            // shares its file offset with the one kept for appending.
            const ssize_t n = ::pread(fd, buf.data() + got, want - got, static_cast<off_t>(pos + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // The file is shorter than it was when accept measured it, or a read failed; either way
        // the hash would not cover the bytes promised to the peer.
        if (got != want) break;
        hasher->update(buf.data(), want);
        pos += want;
    }
    ::close(fd);
    *ok = pos == have;
}

// Runs on its own thread and reports only through st: sent for progress, then either done or
// failed with a text. It reads the file from byte 0 even when resuming, because the digest covers
// the whole file; the bytes before offset are hashed but not sent. The loops test cancel on each
// round, so a cancel ends the thread without a report.
void sender_thread(P2pFiles::SendState* st, P2pLinks* links, std::string path, std::string label, uint32_t peer,
                   uint64_t offset, uint64_t size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        st->report("Can't read the file any more");
        return;
    }
    std::vector<uint8_t> buf(65536);
    crypto::Sha256Stream sha;
    uint64_t pos = 0;
    auto read = [&](size_t n) {
        // The size was fixed when the file was offered. A file that has shrunk since gives a short
        // read here; one that has grown is sent only up to the offered size.
        if (std::fread(buf.data(), 1, n, f) != n) {
            st->report("The file changed while sending");
            return false;
        }
        sha.update(buf.data(), n);
        pos += n;
        return true;
    };
    bool ok = true;
    while (ok && pos < offset && !st->cancel.load())
        ok = read(static_cast<size_t>(std::min<uint64_t>(offset - pos, buf.size())));
    const size_t mms = links->max_message_size(peer);
    // Never above the 65536 bytes of buf, whatever the link allows: a limit of 16384 gives chunks
    // of 16384, while 0 or 262144 gives 65536.
    const size_t chunk = mms >= 1 && mms <= 65535 ? mms : 65536;
    while (ok && pos < size && !st->cancel.load()) {
        // The next chunk is read only while the channel's queue is at or below the limit, so a
        // fast disk and a slow link do not pile the file up in memory.
        if (links->buffered(peer, label) <= P2pFiles::kSendBufferLimit) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, size - pos));
            // read has already reported the failure, so the loop only has to end.
            if (!(ok = read(n))) break;
            if (!links->send(peer, label, buf.data(), n)) {
                st->report("The direct connection was lost");
                ok = false;
                break;
            }
            // Counted from offset, not from the start of the file: with offset 1000 and pos 1500
            // this is 500, and transfers adds the 1000 back.
            st->sent.store(pos - offset);
        } else {
            // Nothing is sent while the queue drains, so a lost channel would go unnoticed without
            // the check after this pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!links->channel_open(peer, label)) {
                st->report("The direct connection was lost");
                ok = false;
            }
        }
    }
    // Also reached when offset equals size: no data goes out then, and the digest alone lets the
    // receiver finish. done is set only after the end marker was handed over, since on_event takes
    // a closed channel with done set as a normal end.
    if (ok && !st->cancel.load()) {
        auto digest = sha.final();
        if (!links->send_text(peer, label, "eof:" + crypto::bytes_to_hex(digest.data(), digest.size())))
            st->report("The direct connection was lost");
        else
            st->done.store(true);
    }
    std::fclose(f);
}

}  // namespace

// Indexed by the phase number, so the texts must stay in the order of the phases. A number past
// the end gives an empty text.
const char* p2p_phase_text(uint32_t phase) {
    static const char* texts[] = {"Connecting",
                                  "Waiting for them to accept",
                                  "Wants to send you a file",
                                  "Preparing",
                                  "Sending",
                                  "Receiving",
                                  "Checking",
                                  "Done",
                                  "Failed",
                                  "Cancelled",
                                  "Declined"};
    return phase < std::size(texts) ? texts[phase] : "";
}

// The fields are written in the order on_control reads them, and neither side may change it alone;
// the same holds for the other message builders below.
std::vector<uint8_t> p2p_offer_message(uint32_t id, const std::string& name, uint64_t size) {
    BinaryWriter w;
    w.write_u8(P2pFiles::MsgOffer);
    w.write_u32(id);
    w.write_string(name);
    w.write_u64(size);
    // A member is not moved implicitly on return; without std::move the buffer would be copied.
    return std::move(w.buffer);
}
// The offset is how many bytes the receiver already holds, so the sender starts there; 0 asks for
// the whole file.
std::vector<uint8_t> p2p_accept_message(uint32_t id, uint64_t offset) {
    BinaryWriter w;
    w.write_u8(P2pFiles::MsgAccept);
    w.write_u32(id);
    w.write_u64(offset);
    return std::move(w.buffer);
}
// For the messages that carry nothing but the id: decline and cancel.
std::vector<uint8_t> p2p_id_message(uint8_t kind, uint32_t id) {
    BinaryWriter w;
    w.write_u8(kind);
    w.write_u32(id);
    return std::move(w.buffer);
}
// The text is the reason for a failure and is sent empty on success.
std::vector<uint8_t> p2p_result_message(uint32_t id, bool ok, const std::string& text) {
    BinaryWriter w;
    w.write_u8(P2pFiles::MsgResult);
    w.write_u32(id);
    w.write_bool(ok);
    w.write_string(text);
    return std::move(w.buffer);
}

// The thread holds a raw pointer to this object, so it has to end before the members go. Without
// the cancel first, the join would last until the rest of the file was sent.
P2pFiles::SendState::~SendState() {
    cancel.store(true);
    if (thread.joinable()) thread.join();
}

// The text is stored before failed is set, so when pump sees the flag the text is there; the mutex
// covers the string itself.
void P2pFiles::SendState::report(const std::string& text) {
    std::lock_guard lock(mutex);
    error = text;
    failed.store(true);
}

// The workers use memory this transfer owns: the sender its SendState, the rehash the hasher. Each
// is therefore stopped or waited for before the members are destroyed. The final sync can't be
// stopped and is waited out, so destroying a transfer may block for as long as that takes.
P2pFiles::Xfer::~Xfer() {
    if (file) std::fclose(file);
    file = nullptr;
    if (part_fd >= 0) ::close(part_fd);
    part_fd = -1;
    sender.reset();
    if (rehash_stop) rehash_stop->store(true);
    if (rehash.valid()) rehash.wait();
    if (finishing.valid()) finishing.wait();
}

P2pFiles::P2pFiles(P2pLinks& l) : links(l) {}
P2pFiles::~P2pFiles() = default;

std::string P2pFiles::safe_name(const std::string& name) { return sanitize_attachment_filename(name); }

void P2pFiles::send_ctl(uint32_t peer, const std::vector<uint8_t>& bytes) {
    links.send(peer, "ctl", bytes.data(), bytes.size());
}

void P2pFiles::note(uint32_t kind, const Xfer& x, std::string text) {
    notes.push_back(Note{kind, x.id, x.peer, std::move(text)});
}

// Registers an outgoing transfer and returns its id, or 0 when the path is not a readable regular
// file's. stat follows symbolic links, so a link to a regular file is sent under the link's own
// name.
uint32_t P2pFiles::send(uint32_t user, uint64_t conversation, const std::string& path, std::string* error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "Can't read that file";
        return 0;
    }
    auto x = std::make_unique<Xfer>();
    // 0 is this method's failure value, and on_control ignores offers that carry it. An id already
    // in use with the same peer is drawn again, since it would replace that transfer in the map.
    do {
        crypto::random_bytes(&x->id, sizeof x->id);
    } while (x->id == 0 || xfers.count(key(user, x->id)));
    x->peer = user;
    x->conversation = conversation;
    size_t slash = path.rfind('/');
    x->name = slash == std::string::npos ? path : path.substr(slash + 1);
    x->size = static_cast<uint64_t>(st.st_size);
    x->path = path;
    // Taken before the move, which leaves x null; the object itself stays where it is on the heap.
    Xfer& ref = *x;
    xfers[key(user, x->id)] = std::move(x);
    // Without an open "ctl" channel the request is left for take_link_requests, and on_event sends
    // the offer once the channel opens.
    if (links.channel_open(user, "ctl"))
        offer(ref);
    else
        link_requests.emplace_back(user, conversation);
    return ref.id;
}

void P2pFiles::offer(Xfer& x) {
    send_ctl(x.peer, p2p_offer_message(x.id, x.name, x.size));
    // on_control honours an accept or a decline only in this phase.
    x.phase = Waiting;
}

// Ends a live transfer, releases its file handles and leaves a note. tell_peer is false where the
// link is gone or the peer itself reported the failure. The workers are only told to stop here;
// they are joined when the transfer is destroyed.
void P2pFiles::fail(Xfer& x, const std::string& reason, bool tell_peer) {
    // The first ending counts: a later failure can't overwrite a finished, cancelled or failed
    // transfer.
    if (x.phase >= Done) return;
    if (tell_peer) send_ctl(x.peer, p2p_result_message(x.id, false, reason));
    if (x.sender) x.sender->cancel.store(true);
    if (x.rehash_stop) x.rehash_stop->store(true);
    if (x.file) std::fclose(x.file);
    // Cleared after closing, as the destructor closes whatever is still set.
    x.file = nullptr;
    if (x.part_fd >= 0) ::close(x.part_fd);
    x.part_fd = -1;
    x.phase = Failed;
    x.error = reason;
    // Unlike a cancel, a failure does not delete the partial, so a later accept can resume from
    // it. Callers that want it gone remove it before calling fail, and it is then found missing
    // here.
    if (x.incoming && !x.part_path.empty()) x.part_kept = present(x.part_path);
    note(Note::Failure, x, x.name + ": " + reason);
}

// Starts receiving an offered file, at once or after hashing an earlier partial; true means only
// that one of these has begun. The transfer's fields are changed only after the last step that can
// fail, so after a false return the offer still stands and can be accepted again, for example into
// another folder.
bool P2pFiles::accept(uint32_t id, const std::string& folder, std::string* error) {
    Xfer* x = find_id(id);
    if (!x || !x->incoming || x->phase != Offered) return false;
    std::error_code ec;
    // The error is not examined here: if the folder is still missing, creating the partial below
    // fails and that is reported.
    fs::create_directories(folder, ec);
    // One spelling per folder, so that "dir" and "dir/" name the same partial file.
    const std::string base = fs::path(join(folder, x->name)).lexically_normal().string();
    const std::string where = parent_of(base);
    // Two live downloads of one name into one folder would race for one final name.
    for (const auto& [k, other] : xfers) {
        // A non-empty part_path marks a download that was already accepted.
        if (other.get() != x && other->incoming && other->phase < Done && other->name == x->name &&
            !other->part_path.empty() && parent_of(other->part_path) == where) {
            if (error) *error = "That file is already being received into that folder";
            return false;
        }
    }
    // Resumed only from a partial file this side started for this peer and this offer; any
    // other one (a stranger's, or the same name from someone else) is left alone and a partial
    // of a free name is started beside it. The partial and its record are opened without
    // following links and taken only as regular files of this user's: a link planted under a
    // partial's name, with a forged record, would otherwise tell the peer the size of the file
    // it names and have the peer's bytes appended to that file. The descriptor opened here is
    // the one hashed and appended to.
    const std::string record = p2p_part_record(x->peer, x->name, x->size);
    // part becomes the partial to resume, fresh the first free name. The search goes on after a
    // free name is found, because a matching partial may have a higher number.
    std::string part, fresh;
    uint64_t have = 0;
    int part_fd = -1;
    for (int n = 1; n <= 100 && part.empty(); ++n) {
        const std::string p = n == 1 ? base + ".jevpart" : base + " (" + std::to_string(n) + ").jevpart";
        const std::string rec = p2p_part_record_path(p);
        // A record left alone also takes the name, since the record is created with O_EXCL and
        // would collide with it.
        if (!present(p) && !present(rec)) {
            if (fresh.empty()) fresh = p;
            continue;
        }
        // Reading serves the hash and writing the new bytes. O_APPEND puts each write at the end
        // of the file, wherever the shared file offset stands.
        const int fd = open_part_file(p, O_RDWR | O_APPEND);
        const int part_err = fd < 0 ? errno : 0;
        struct stat st {};
        std::string text;
        bool taken = false;
        int rec_err = 0;
        // A partial longer than the offer can't be the start of it. This also keeps x->size - have
        // below from wrapping.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= x->size) {
            // Peer, name and size must all match, as the record is compared byte for byte.
            if (read_part_record(rec, text)) taken = text == record;
            else rec_err = errno;
        }
        if (taken) {
            part = p;
            have = static_cast<uint64_t>(st.st_size);
            part_fd = fd;
            // The descriptor stays open in part_fd, and a non-empty part ends the loop.
            continue;
        }
        if (fd >= 0) ::close(fd);
        if (const char* why = part_refusal(part_err))
            std::fprintf(stderr, "[P2P] Not resuming from %s: %s; a new partial file is started instead\n", p.c_str(), why);
        else if (const char* why_rec = part_refusal(rec_err))
            std::fprintf(stderr, "[P2P] Not resuming from %s: its record %s: %s; a new partial file is started instead\n",
                         p.c_str(), rec.c_str(), why_rec);
    }
    if (part.empty() && fresh.empty()) {
        if (error) *error = "Can't write in that folder";
        return false;
    }
    // Closes the resumed partial's descriptor on every way out that does not hand it over.
    struct FdGuard {
        // Held by reference, so setting part_fd to -1 once the descriptor has a new owner disarms
        // the guard.
        int& fd;
        ~FdGuard() {
            if (fd >= 0) ::close(fd);
        }
    } part_guard{part_fd};
    struct statvfs vfs;
    if (::statvfs(where.c_str(), &vfs) == 0) {
        // The product of blocks and block size is formed in 128 bits, so it can't overflow. Only
        // the missing bytes need room: with a size of 1000 and 600 already there, 400 are enough.
        const unsigned __int128 avail = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
        if (avail < x->size - have) {
            if (error) *error = "Not enough free space in that folder";
            return false;
        }
    }
    // A new or empty partial: accepted from byte 0, nothing to hash again.
    const auto receive_from_start = [&](const std::string& path, FILE* f) {
        x->part_path = path;
        // Taken from the open file, not from its path; name_received compares it with what the
        // path names at the end.
        x->part_identity = file_identity(::fileno(f));
        x->offset = 0;
        x->resumed = false;
        x->hasher = std::make_unique<crypto::Sha256Stream>();
        x->file = f;
        x->received = 0;
        send_ctl(x->peer, p2p_accept_message(x->id, 0));
        x->phase = Receiving;
        return true;
    };
    if (part.empty()) {
        // Never over something that appeared meanwhile, nor through a link (O_EXCL refuses
        // one); the received file keeps the umask. The record is made new the same way.
        const std::string rec = p2p_part_record_path(fresh);
        const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (!f && fd >= 0) ::close(fd);
        const int rfd = f ? platform::open_own_file(rec, O_WRONLY | O_CREAT | O_EXCL, 0600) : -1;
        FILE* r = rfd < 0 ? nullptr : ::fdopen(rfd, "wb");
        if (!r && rfd >= 0) ::close(rfd);
        // Remembers that the record was created here. If O_EXCL failed because someone else's file
        // was there, the cleanup must not delete that one.
        const bool made_record = rfd >= 0;
        const bool recorded = r && std::fwrite(record.data(), 1, record.size(), r) == record.size();
        // Buffered bytes may be written only at the close, so a full disk can first show itself
        // here.
        if (r && std::fclose(r) != 0) r = nullptr;
        if (!f || !r || !recorded) {
            if (f) std::fclose(f);
            if (f) ::unlink(fresh.c_str());
            if (made_record) ::unlink(rec.c_str());
            if (error) *error = "Can't write in that folder";
            return false;
        }
        return receive_from_start(fresh, f);
    }
    if (have == 0) {
        FILE* f = ::fdopen(part_fd, "ab");
        if (!f) {
            if (error) *error = "Can't write in that folder";
            return false;
        }
        part_fd = -1;  // the stream owns it now
        return receive_from_start(part, f);
    }
    // The hash reads through a descriptor of its own; this one is kept for the appending.
    const int hash_fd = ::fcntl(part_fd, F_DUPFD_CLOEXEC, 0);
    if (hash_fd < 0) {
        if (error) *error = "Could not read the part received before";
        return false;
    }
    x->part_path = part;
    x->part_identity = file_identity(part_fd);
    // The transfer owns the descriptor from here on, and the guard finds -1.
    x->part_fd = std::exchange(part_fd, -1);
    x->offset = have;
    x->resumed = true;
    x->hasher = std::make_unique<crypto::Sha256Stream>();
    x->phase = Preparing;
    x->rehash_stop = std::make_shared<std::atomic<bool>>(false);
    // The worker feeds the hasher through a raw pointer, so nothing else may use the hasher until
    // finish_rehash has the result. The peer is not sent the accept message before that, so no
    // data for it is expected meanwhile. hash_part closes hash_fd.
    x->rehash = std::async(std::launch::async, [h = x->hasher.get(), hash_fd, have, stop = x->rehash_stop] {
        bool ok = false;
        hash_part(h, hash_fd, have, stop, &ok);
        return ok;
    });
    return true;
}

// Called by pump once the future is ready, so get does not block. The accept message goes out only
// here, after the hasher covers all bytes up to the offset.
void P2pFiles::finish_rehash(Xfer& x) {
    bool ok = x.rehash.get();
    x.rehash = {};
    if (!ok) {
        fail(x, "Could not read the part received before", true);
        return;
    }
    // The partial accept opened and checked, not whatever its name may name by now.
    FILE* f = x.part_fd < 0 ? nullptr : ::fdopen(x.part_fd, "ab");
    if (!f) {
        fail(x, "Can't write in that folder", true);
        return;
    }
    x.part_fd = -1;  // the stream owns it now
    x.file = f;
    // Starts at the offset, not at 0, so that the size checks in on_data and finish_receive count
    // the whole file.
    x.received = x.offset;
    send_ctl(x.peer, p2p_accept_message(x.id, x.offset));
    x.phase = Receiving;
}

void P2pFiles::decline(uint32_t id) {
    Xfer* x = find_id(id);
    if (!x || !x->incoming || x->phase != Offered) return;
    send_ctl(x->peer, p2p_id_message(MsgDecline, x->id));
    x->phase = Declined;
}

// Ends a live transfer at the user's wish. An incoming partial is deleted with its record, so a
// cancelled download can't be resumed, in contrast to a failed one.
void P2pFiles::cancel(uint32_t id) {
    Xfer* x = find_id(id);
    if (!x || x->phase >= Done) return;
    send_ctl(x->peer, p2p_id_message(MsgCancel, x->id));
    if (x->sender) x->sender->cancel.store(true);
    links.close_channel(x->peer, channel_label(x->id));
    if (x->file) std::fclose(x->file);
    x->file = nullptr;
    if (x->part_fd >= 0) ::close(x->part_fd);
    x->part_fd = -1;
    if (x->rehash_stop) x->rehash_stop->store(true);
    if (x->incoming) remove_part(x->part_path);
    // pump acts on a finished sync only while the phase is Receiving, so one still running now is
    // not followed by name_received.
    x->phase = Cancelled;
}

// Removes a finished transfer from the list; live ones are left alone. Erasing runs the transfer's
// destructor, which may wait for its workers.
void P2pFiles::dismiss(uint32_t id) {
    for (auto it = xfers.begin(); it != xfers.end(); ++it) {
        if (it->second->id == id && it->second->phase >= Done) {
            xfers.erase(it);
            return;
        }
    }
}

// Covers only transfers that still wait for the link; the Failed event in on_event handles those
// past that phase. fail erases nothing from the map, so the iteration stays valid.
void P2pFiles::link_failed(uint32_t user) {
    for (auto& [k, x] : xfers)
        if (x->peer == user && x->phase == Connecting) fail(*x, "Could not connect directly", false);
}

void P2pFiles::link_closed(uint32_t user) {
    for (auto& [k, x] : xfers)
        if (x->peer == user && x->phase < Done)
            fail(*x, x->phase == Connecting ? "Could not connect directly" : "The direct connection was lost", false);
}

// Needs the peer as well as the id, because ids are drawn by the offering side and two peers may
// use the same one.
P2pFiles::Xfer* P2pFiles::find(uint32_t user, uint32_t id) {
    auto it = xfers.find(key(user, id));
    return it != xfers.end() ? it->second.get() : nullptr;
}

P2pFiles::Xfer* P2pFiles::find_id(uint32_t id) {
    // The lowest key, so that "the first" does not depend on the map's order.
    Xfer* best = nullptr;
    for (auto& [k, x] : xfers)
        if (x->id == id && (!best || x->peer < best->peer)) best = x.get();
    return best;
}

namespace {
// The transfer id of a data-channel label, 0 when it is not one.
uint32_t label_id(const std::string& label) {
    // "f:42" gives 42, while "f:" and "f:4294967296" give 0. The range is tested after each digit,
    // so v can't grow enough to wrap 64 bits.
    if (label.size() < 2 || label.compare(0, 2, "f:") != 0) return 0;
    uint64_t v = 0;
    for (size_t i = 2; i < label.size() && label[i] >= '0' && label[i] <= '9'; ++i) {
        v = v * 10 + uint64_t(label[i] - '0');
        if (v > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(v);
}
// Tests the prefix only, so events on a label with an unusable number are still consumed by
// on_event and not passed on.
bool is_data_label(const std::string& label) { return label.size() >= 2 && label.compare(0, 2, "f:") == 0; }
}  // namespace

// True means the event belonged to file transfers and is used up. Events about the whole link, and
// the opening of "ctl", return false even after they were acted on, so the caller can pass them
// on.
bool P2pFiles::on_event(const P2pLinks::Event& ev) {
    using E = P2pLinks::Event;
    switch (ev.kind) {
    case E::ChannelOpen:
        if (ev.label == "ctl") {
            for (auto& [k, x] : xfers)
                if (x->peer == ev.user && !x->incoming && x->phase == Connecting) offer(*x);
            return false;
        }
        if (is_data_label(ev.label)) {
            Xfer* x = find(ev.user, label_id(ev.label));
            // channel_pending is cleared at the first open, so a repeated event can't start a
            // second sender.
            if (x && !x->incoming && x->phase == Sending && x->channel_pending) {
                x->channel_pending = false;
                start_sending(*x);
            }
            return true;
        }
        return false;
    case E::Failed:
        for (auto& [k, x] : xfers)
            if (x->peer == ev.user && x->phase < Done && x->phase != Connecting)
                fail(*x, "The direct connection was lost", false);
        return false;
    case E::Closed:
        link_closed(ev.user);
        return false;
    case E::ChannelClosed: {
        if (!is_data_label(ev.label)) return false;
        Xfer* x = find(ev.user, label_id(ev.label));
        if (!x || x->finishing.valid()) return true;  // we closed it after the end marker
        // A channel that closes after the sender is done is the normal end, and the peer's result
        // is still to come. Without a sender, the channel closed before any data could go out.
        if (!x->incoming && x->phase == Sending) {
            if (!x->sender) {
                fail(*x, "The direct connection was lost", false);
            } else if (x->sender->done.load()) {
                x->phase = Checking;
                return true;
            }
        }
        if (x->phase == Sending || x->phase == Receiving) fail(*x, "The direct connection was lost", false);
        return true;
    }
    case E::Message:
        if (is_data_label(ev.label)) {
            // Data for an unknown transfer or one in another phase is dropped, but the event still
            // counts as handled.
            if (Xfer* x = find(ev.user, label_id(ev.label)); x && x->incoming && x->phase == Receiving) on_data(*x, ev);
            return true;
        }
        // The "ctl" channel is shared: only binary messages whose first byte is one of the file
        // message kinds are taken here, and text goes to the other handlers.
        if (ev.label == "ctl" && ev.binary && !ev.data.empty() && ev.data[0] >= MsgOffer && ev.data[0] <= MsgResult) {
            on_control(ev.user, ev.data);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Everything here was written by the peer. Each case first reads all its fields, then checks
// r.failed along with the direction and phase of the transfer, so a truncated, repeated or
// untimely message is dropped without a change.
void P2pFiles::on_control(uint32_t peer, const std::vector<uint8_t>& data) {
    BinaryReader r(data);
    const uint8_t kind = r.read_u8();
    const uint32_t id = r.read_u32();
    switch (kind) {
    case MsgOffer: {
        std::string name = r.read_string();
        uint64_t size = r.read_u64();
        // An id already known from this peer is ignored, so a repeated offer can't replace a
        // running transfer.
        if (r.failed || id == 0 || find(peer, id) || size > kMaxOfferSize) return;
        size_t waiting = 0;
        for (const auto& [k, x] : xfers)
            if (x->peer == peer && x->incoming && x->phase == Offered) ++waiting;
        // Only offers not yet answered count, so each accept or decline makes room for another one
        // from this peer.
        if (waiting >= kMaxUnansweredOffers) return;
        auto x = std::make_unique<Xfer>();
        x->id = id;
        x->peer = peer;
        x->conversation = links.conversation(peer);
        x->incoming = true;
        x->name = safe_name(name);
        x->size = size;
        x->phase = Offered;
        // Comes before the move into the map, which leaves x null.
        note(Note::OfferReceived, *x, x->name);
        xfers[key(peer, id)] = std::move(x);
        return;
    }
    case MsgAccept: {
        uint64_t offset = r.read_u64();
        Xfer* x = find(peer, id);
        // An offset equal to the size is valid: the receiver has all the bytes and only needs the
        // digest.
        if (r.failed || !x || x->incoming || x->phase != Waiting || offset > x->size) return;
        x->offset = offset;
        x->resumed = offset != 0;
        x->phase = Sending;
        // The sender thread starts when on_event sees the channel open, not here.
        x->channel_pending = true;
        if (!links.open_channel(peer, channel_label(id), true)) fail(*x, "The direct connection was lost", true);
        return;
    }
    case MsgDecline: {
        Xfer* x = find(peer, id);
        if (r.failed || !x || x->incoming || x->phase != Waiting) return;
        x->phase = Declined;
        return;
    }
    case MsgCancel: {
        Xfer* x = find(peer, id);
        if (r.failed || !x || x->phase >= Done) return;
        // The same clean-up as in cancel, but no message is sent back, so two sides don't answer
        // each other's cancels.
        if (x->sender) x->sender->cancel.store(true);
        if (x->file) std::fclose(x->file);
        x->file = nullptr;
        if (x->part_fd >= 0) ::close(x->part_fd);
        x->part_fd = -1;
        if (x->rehash_stop) x->rehash_stop->store(true);
        if (x->incoming) remove_part(x->part_path);
        x->phase = Cancelled;
        x->error = "They cancelled";
        return;
    }
    case MsgResult: {
        bool ok = r.read_bool();
        std::string text = r.read_string();
        Xfer* x = find(peer, id);
        if (r.failed || !x || x->phase >= Done) return;
        if (!x->incoming) {
            if (ok) {
                x->phase = Done;
                note(Note::Success, *x, "Sent " + x->name);
            } else {
                // The peer chose this text, so its length is limited before it is stored and shown
                // in a note.
                fail(*x, text.empty() ? "They could not save it" : cut_bytes(text, 200), false);
            }
        } else if (!ok) {
            fail(*x, cut_bytes(text, 200), false);
        }
        return;
    }
    default:
        return;
    }
}

void P2pFiles::on_data(Xfer& x, const P2pLinks::Event& ev) {
    if (x.finishing.valid()) return;  // the end marker came; nothing more belongs to it
    // Binary messages are file content; a text message can only be the end marker with the digest.
    if (!ev.binary) {
        if (ev.data.size() >= 4 && std::memcmp(ev.data.data(), "eof:", 4) == 0)
            finish_receive(x, std::string(ev.data.begin() + 4, ev.data.end()));
        return;
    }
    const uint64_t n = ev.data.size();
    // Checked before writing, so received never passes size: with a size of 1000 and 990 received,
    // a message of 20 bytes is refused whole. The partial is removed first, so fail records it as
    // not kept.
    if (x.size < x.received + n) {
        if (x.file) std::fclose(x.file);
        x.file = nullptr;
        remove_part(x.part_path);
        fail(x, "They sent more than the file's size", true);
        return;
    }
    // An empty message needs no file. After a failed write the partial stays, and a later resume
    // goes by its real length and hashes it again.
    if (n > 0 && (!x.file || std::fwrite(ev.data.data(), 1, n, x.file) != n)) {
        fail(x, "Could not write the file (disk full?)", true);
        return;
    }
    x.hasher->update(ev.data.data(), n);
    x.received += n;
}

void P2pFiles::finish_receive(Xfer& x, const std::string& peer_digest_hex) {
    FILE* f = x.file;
    // The handle leaves the transfer here, so neither fail nor the destructor closes it while the
    // sync worker uses it.
    x.file = nullptr;
    links.close_channel(x.peer, channel_label(x.id));
    auto digest = x.hasher->final();
    const std::string hex = crypto::bytes_to_hex(digest.data(), digest.size());
    // A wrong digest can't tell which bytes are bad, so the partial is deleted and not offered for
    // resuming.
    if (x.received != x.size || hex != peer_digest_hex) {
        if (f) std::fclose(f);
        remove_part(x.part_path);
        fail(x, x.received == x.size ? "The file arrived damaged (checksum)" : "The file arrived incomplete", true);
        return;
    }
    // Done only once the bytes are on disk: a full disk often shows only at flush or fsync.
    // Syncing a large file takes a while, so it runs off the main thread; pump names the file.
    x.finishing = std::async(std::launch::async, [f] {
        if (!f) return false;
        // fflush comes first because fsync only covers what has reached the kernel. The calls
        // stand left of "&& ok", so an earlier failure never skips the fsync or the close.
        bool ok = std::fflush(f) == 0;
        ok = ::fsync(fileno(f)) == 0 && ok;
        return std::fclose(f) == 0 && ok;
    });
}

void P2pFiles::name_received(Xfer& x) {
    if (!x.finishing.get()) {
        fail(x, "Could not write the file (disk full?)", true);
        return;
    }
    // The name is given to the partial this side wrote, not to whatever was put under its name
    // meanwhile (a link would become the received file).
    struct stat now {};
    if (::lstat(x.part_path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
        x.part_identity == std::pair<uint64_t, uint64_t>{0, 0} ||
        std::make_pair(static_cast<uint64_t>(now.st_dev), static_cast<uint64_t>(now.st_ino)) != x.part_identity) {
        std::fprintf(stderr, "[P2P] Not naming %s: it is no longer the partial file received\n", x.part_path.c_str());
        fail(x, "The partial file was moved or replaced meanwhile", true);
        return;
    }
    const std::string folder = parent_of(x.part_path);
    std::string target = join(folder, x.name);
    // A taken name gets a number before its extension: "a.txt" becomes "a (1).txt", then "a
    // (2).txt".
    if (present(target)) {
        auto [stem, ext] = split_name(x.name);
        std::string chosen;
        for (int n = 1; n <= 9999 && chosen.empty(); ++n) {
            std::string candidate = join(folder, stem + " (" + std::to_string(n) + ")" + ext);
            if (!present(candidate)) chosen = candidate;
        }
        target = chosen.empty() ? join(folder, stem + " (copy)" + ext) : chosen;
    }
    // The checks above only pick a likely name; this move is what refuses a name taken since then,
    // or a taken "(copy)". On failure the partial and its record both stay.
    if (int err = move_no_replace(x.part_path, target)) {
        fail(x, std::string("Could not name the file: ") + std::strerror(err), true);
        return;
    }
    ::unlink(p2p_part_record_path(x.part_path).c_str());
    x.path = target;
    x.phase = Done;
    // Sent only once the file has its final name, because the sender shows Done on receiving it.
    send_ctl(x.peer, p2p_result_message(x.id, true, ""));
    note(Note::Success, x, "Received " + x.name);
}

// The thread gets its own copies of the path and label but raw pointers to the SendState and the
// links, and both must outlive it. The SendState joins it on destruction.
void P2pFiles::start_sending(Xfer& x) {
    x.phase = Sending;
    x.sender.reset();
    x.sender = std::make_unique<SendState>();
    x.sender->thread =
        std::thread(sender_thread, x.sender.get(), &links, x.path, channel_label(x.id), x.peer, x.offset, x.size);
}

void P2pFiles::pump() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [k, xp] : xfers) {
        Xfer& x = *xp;
        // A wait of zero seconds only asks whether the worker is finished, so pump never blocks on
        // a long hash or sync.
        if (x.phase == Preparing && x.rehash.valid() &&
            x.rehash.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            finish_rehash(x);
        if (x.phase == Receiving && x.finishing.valid() &&
            x.finishing.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            name_received(x);
        if (!x.incoming && x.phase == Sending && x.sender) {
            if (x.sender->failed.load()) {
                std::string error;
                {
                    std::lock_guard lock(x.sender->mutex);
                    error = x.sender->error;
                }
                fail(x, error, true);
            } else if (x.sender->done.load()) {
                // All bytes and the digest are handed over; the peer's result message decides
                // between Done and Failed.
                x.phase = Checking;
            }
        }
        const double elapsed = std::chrono::duration<double>(now - x.last_tick).count();
        if (elapsed >= 0.5) {
            const uint64_t bytes = x.incoming ? x.received : x.offset + (x.sender ? x.sender->sent.load() : 0);
            // The comparison comes first because the counters are unsigned, and a smaller count
            // would wrap to a huge rate.
            const double sample = bytes < x.last_bytes ? 0.0 : double(bytes - x.last_bytes) / elapsed;
            // The mean of the old rate and the new sample smooths the display: 1000 and then 2000
            // bytes per second give 1500. A rate of 0 takes the sample as it is.
            x.rate = x.rate != 0.0 ? 0.5 * x.rate + 0.5 * sample : sample;
            x.last_bytes = bytes;
            x.last_tick = now;
        }
    }
}

std::vector<P2pFiles::View> P2pFiles::transfers() const {
    std::vector<View> out;
    out.reserve(xfers.size());
    for (const auto& [k, xp] : xfers) {
        const Xfer& x = *xp;
        View v;
        v.id = x.id;
        v.peer = x.peer;
        v.conversation = x.conversation;
        v.incoming = x.incoming;
        v.name = x.name;
        v.size = x.size;
        v.done = x.incoming ? x.received : x.offset + (x.sender ? x.sender->sent.load() : 0);
        // The last rate stays stored after the bytes stop, so it is shown only while they move.
        v.rate = x.phase == Sending || x.phase == Receiving ? x.rate : 0.0;
        v.phase = x.phase;
        v.error = x.error;
        v.path = x.path;
        v.resumed = x.resumed;
        v.part_kept = x.part_kept;
        out.push_back(std::move(v));
    }
    // The map's order is not relied on; sorting keeps the list steady between calls. Ids can
    // coincide across peers, so the peer breaks ties.
    std::sort(out.begin(), out.end(),
              [](const View& a, const View& b) { return a.id != b.id ? a.id < b.id : a.peer < b.peer; });
    return out;
}

// Empties the list as it returns it, so each note is handed out once; take_link_requests works the
// same way.
std::vector<P2pFiles::Note> P2pFiles::take_notes() { return std::exchange(notes, {}); }

std::vector<std::pair<uint32_t, uint64_t>> P2pFiles::take_link_requests() { return std::exchange(link_requests, {}); }

// Transfers that wait for an answer, for the link or for the peer's check don't count as busy.
bool P2pFiles::busy() const {
    for (const auto& [k, x] : xfers)
        if (x->phase == Preparing || x->phase == Sending || x->phase == Receiving) return true;
    return false;
}

std::string p2p_part_record_path(const std::string& part_path) { return part_path + ".from"; }

// For peer 7 and a file "a.txt" of 1000 bytes the lines are "peer 7", "size 1000" and "name
// a.txt". accept compares the whole text, so a change of format makes existing partials impossible
// to resume.
std::string p2p_part_record(uint32_t peer, const std::string& name, uint64_t size) {
    return "peer " + std::to_string(peer) + "\nsize " + std::to_string(size) + "\nname " + name + "\n";
}

}  // namespace quarn::client
