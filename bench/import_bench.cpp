// Messages posted per second by the real import, against a floor: the least
// a posting must write, done with plain system calls on the seven BBS files
// kept open. Both run in this one process on the same disk, each on a tree
// laid out afresh outside the timing, their repetitions interleaved so that
// whatever else the machine does falls on both alike. Printed per message
// size, with the syncs and without, for each way of running kolva (a tree
// spelt as the BBS names its files or one written in lower case; a batch
// size): kolva's messages per second; its processor time per message (a
// wall time far above it on a run without syncs is a busy machine, not a
// slow run); its speed, how many times the first
// way's time this way takes less; the floor's messages per second in each
// of its sync schedules; and kolva/floor, how many times the floor's time
// kolva takes. Ratios are medians of each repetition's ratio.
//
// The import is the one the program makes: TribbsPoster, a ScreenReporter
// on standard output (sent to /dev/null while it runs) and an Importer in
// the home directory, the collection's commands doing nothing. "No syncs"
// replaces the entries of platform::ops that force data onto the disk
// (sync and sync_directory) for the run; sync still flushes the stream's
// buffer, so every write reaches the file as it does otherwise.
//
// The floor posts the same messages: the same stored text entries (read and
// fitted as kolva reads and fits them, outside the timing), a 239-byte
// header and a 16-byte index record, the conference's highest number, the
// sender's and the recipient's counters and the system's message count,
// each read and written back in place, and the message file deleted once
// its message is on the disk. It does not read the message files, take
// locks, or look up users: those are kolva's own work. Its sync schedules:
// 7 syncs per message (each file after its write, as each message is made
// durable on its own); and batches of 10 and of 100, each a journal written
// and synced first, then the texts, the numbers, the headers and index
// records, and the counters, each phase followed by one round of syncs of
// the files it wrote, then the batch's message files deleted and the
// journal cleared; and the batch of 100 once more compressing each text as
// it writes it (on one core), the one part of kolva's own work a posting
// cannot do without, which for long messages is most of it.
//
//   import_bench [--quick] [--messages N] [--repetitions R] [--dir DIR]
//                [--size small|large] [--syncs on|off] [--tree spelt|lower]
//                [--batch N,...]   (an importer that posts in batches)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbsdata/le.h"
#include "codec/text_codec.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "run/door_message.h"
#include "run/importer.h"
#include "run/limits.h"
#include "run/poster.h"
#include "run/reporter.h"
#include "run/tribbs_poster.h"
#include "tools/sample/tree.h"

namespace {

namespace fs = std::filesystem;
namespace le = bbsdata::le;
using Clock = std::chrono::steady_clock;

// --- what is posted ----------------------------------------------------------

enum class Size { small, large };
const char* size_name(Size s) { return s == Size::small ? "small" : "large"; }

constexpr int players = 299;
constexpr int conference = 1;

// The sample BBS with an empty conference 1, 20 file areas and the players
// the message files go to.
sample::Bbs bench_bbs() {
  sample::Bbs bbs = sample::standard_bbs();
  bbs.file_areas = 20;
  bbs.conferences[0].highest = 0;
  bbs.conferences[0].messages.clear();
  for (int u = 1; u <= players; ++u) bbs.users.push_back({"Player " + std::to_string(u), "", 0, {}});
  return bbs;
}

// A small game's daily report: 20 short lines, about 690 bytes.
void write_small(std::ofstream& f, int n) {
  for (int line = 0; line < 20; ++line)
    f << "Turn " << line + 1 << ": " << (n * 7 + line) % 97 << " ships held the ring.\r\n";
}

// A long report, 200 lines of about 190 bytes, close to what a body can
// hold: the phrases and numbers of a door's news, which the compressor
// shortens as it shortens that.
void write_large(std::ofstream& f, int n) {
  static const char* const phrases[] = {
      "your fleet of # ships held the outer ring", "Player # sent # raiders into Sector #",
      "the port at Sector # bought # holds of ore", "# fighters were lost near the nebula",
      "shields stand at #%", "the Federation paid a bounty of # credits",
      "# mines were laid in Sector #", "morale aboard the flagship is steady",
      "Player # traded # holds of equipment", "a planet in Sector # was claimed",
      "the Ferrengi took # credits from Player #", "# colonists landed on Terra"};
  std::uint32_t seed = 2463534242u ^ static_cast<std::uint32_t>(n) * 2654435761u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (int line = 0; line < run::body_line_limit; ++line) {
    std::string text = "Turn " + std::to_string(line + 1) + ": ";
    for (bool first = true; text.size() < 186; first = false) {
      if (!first) text += ", ";
      for (const char* p = phrases[next() % std::size(phrases)]; *p != '\0'; ++p)
        text += *p == '#' ? std::to_string(next() % 1000) : std::string(1, *p);
    }
    text.resize(std::min<std::size_t>(text.size(), 186));
    f << text << ".\r\n";
  }
}

// Lays out the tree under `root`: the BBS, kolva's home with kolva.cfg and
// `messages` message files of `size`, the door. In lower case on disk when
// `lower`, every name under the root.
void lay_out(const std::string& root, const sample::Bbs& bbs, Size size, int messages,
             bool lower) {
  fs::remove_all(root);
  sample::write_bbs(root + "/TRIBBS", root + "/KOLVA", bbs);
  fs::create_directories(root + "/DOOR");
  std::ofstream(root + "/KOLVA/kolva.cfg") << "bob smith C:\\KOLVA C:\\DOOR 1\r\n";
  for (int n = 1; n <= messages; ++n) {
    std::ofstream f(root + "/KOLVA/sdmsg." + std::to_string(n), std::ios::binary);
    f << "player " << (n % players + 1) << "\r\n";
    if (size == Size::small)
      write_small(f, n);
    else
      write_large(f, n);
  }
  if (!lower) return;
  std::vector<fs::path> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(e.path());
  // Deepest first, so that a directory is renamed after everything in it.
  std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  for (const fs::path& p : names) {
    std::string name = p.filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != p.filename().string()) fs::rename(p, p.parent_path() / name);
  }
}

// The host path of a file of the tree, whichever way it is spelt.
std::string in_tree(const std::string& root, bool lower, std::string relative) {
  if (lower)
    for (char& c : relative) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return root + "/" + relative;
}

std::int32_t highest_number(const std::string& root, bool lower) {
  sample::Bytes mconf = sample::read_bytes(in_tree(root, lower, "TRIBBS/MWORK/MCONF.DAT"));
  return static_cast<std::int32_t>(le::load32(&mconf[(conference - 1) * 256 + 102]));
}

// --- kolva -------------------------------------------------------------------

int no_command(const char*) { return 0; }
int flush_only(platform::File& file) { return platform::ops.flush(file); }
int no_directory_sync(const char*) { return 0; }

// BATCH SIZE: an importer whose options have `batch_limit` posts messages
// in batches of at most that many; the cases then run at batch sizes 1 and
// 100 (or those of --batch). One without it posts every message on its own,
// and its cases run once, at its own ("own" in the table).
template <typename Options>
constexpr bool takes_batches = requires(Options o) { o.batch_limit; };

// 0: the importer's own.
template <typename Options>
void set_batch(Options& options, int batch) {
  if constexpr (takes_batches<Options>) {
    if (batch > 0) options.batch_limit = static_cast<decltype(options.batch_limit)>(batch);
  } else {
    (void)options;
    (void)batch;
  }
}

// The processor time this process has had, user and system, in seconds.
double cpu_seconds() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // processor seconds: with the wall time, tells a busy machine from a slow run
};

// One import of the tree's home directory, the console quiet.
Timing time_kolva(const std::string& root, bool lower, bool syncs, int batch, int messages) {
  std::string home = in_tree(root, lower, "KOLVA");
  run::ImportOptions options;
  set_batch(options, batch);
  run::TribbsPoster poster;
  run::ScreenReporter screen(stdout);
  run::Importer importer(poster, screen, options);
  if (!syncs) {
    platform::ops.sync = flush_only;
    platform::ops.sync_directory = no_directory_sync;
  }
  std::string previous = fs::current_path().string();
  ::sync();  // the fresh tree's own writeback must not count as the run's
  fs::current_path(home);
  std::fflush(stdout);
  int console = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  std::string failure;
  double cpu_start = cpu_seconds();
  Clock::time_point start = Clock::now();
  try {
    importer.run();
  } catch (const kolva::Error& e) {
    failure = e.what();
  }
  Clock::time_point end = Clock::now();
  double cpu = cpu_seconds() - cpu_start;
  std::fflush(stdout);
  ::dup2(console, 1);
  ::close(console);
  fs::current_path(previous);
  platform::restore(&platform::Ops::sync);
  platform::restore(&platform::Ops::sync_directory);
  if (!failure.empty()) throw std::runtime_error("the import failed: " + failure);
  if (highest_number(root, lower) != messages)
    throw std::runtime_error("the import did not post every message");
  return {std::chrono::duration<double>(end - start).count(), cpu};
}

// --- the floor ---------------------------------------------------------------

// One message as the floor posts it, made ready outside the timing.
struct FloorMessage {
  std::string file;                 // its name in the home directory
  std::vector<std::uint8_t> entry;  // the text entry: length, form, text
  std::string to;
  std::uint16_t recipient = 0;      // user number
  std::uint32_t to_crc = 0;
  std::vector<std::uint8_t> body;   // the fitted body, when it is stored compressed
};

// The text entries kolva stores for the laid-out message files, read and
// fitted as it does, and each one's recipient.
std::vector<FloorMessage> floor_messages(const std::string& root, const sample::Bbs& bbs,
                                         int messages) {
  std::vector<FloorMessage> out;
  auto body = std::make_unique<std::uint8_t[]>(run::block_size);
  auto compressed = std::make_unique<std::uint8_t[]>(run::block_size);
  auto work = std::make_unique<std::uint8_t[]>(run::block_size);
  for (int n = 1; n <= messages; ++n) {
    std::string path = root + "/KOLVA/sdmsg." + std::to_string(n);
    platform::File file = platform::ops.open(path.c_str(), "rn", 0, nullptr);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::uint16_t length = run::read_body(file, body.get());
    run::PostedMessage fit = run::fit_body(body.get(), length, compressed.get(), work.get());
    const std::uint8_t* stored = fit.compressed ? compressed.get() : body.get();
    FloorMessage m;
    m.file = "sdmsg." + std::to_string(n);
    m.entry.assign(4 + std::size_t{fit.stored_length}, 0);
    le::store16(&m.entry[0], fit.stored_length);
    le::store16(&m.entry[2], fit.compressed ? 1 : 0);
    std::memcpy(m.entry.data() + 4, stored, fit.stored_length);
    if (fit.compressed) m.body.assign(body.get(), body.get() + fit.body_length);
    m.to = "Player " + std::to_string(n % players + 1);
    for (std::size_t u = 0; u < bbs.users.size(); ++u)
      if (bbs.users[u].name == m.to) m.recipient = static_cast<std::uint16_t>(u + 1);
    m.to_crc = sample::crc32(m.to);
    out.push_back(std::move(m));
  }
  return out;
}

// 0: every file after its write, message by message; else the batch size,
// with a journal. A negative number: no syncs at all. `compresses`: each
// text is compressed again as it is written, on one core, as a posting
// must; the other schedules are handed the texts compressed.
struct Schedule {
  const char* name;
  int batch;
  bool compresses = false;
};
constexpr Schedule per_message{"7 syncs per message", 0};
constexpr Schedule batch_10{"batch of 10, journal", 10};
constexpr Schedule batch_100{"batch of 100, journal", 100};
constexpr Schedule batch_100_compressing{"batch of 100, compressing", 100, true};
constexpr Schedule unsynced{"no syncs", -1};

class Fd {
 public:
  // Created when missing, as a conference's first posting creates its files.
  explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  void write_at(const void* bytes, std::size_t size, off_t at) const {
    if (::pwrite(fd_, bytes, size, at) != static_cast<ssize_t>(size))
      throw std::runtime_error("a write of the floor failed");
  }
  void read_at(void* bytes, std::size_t size, off_t at) const {
    if (::pread(fd_, bytes, size, at) != static_cast<ssize_t>(size))
      throw std::runtime_error("a read of the floor failed");
  }
  void sync() const {
    if (::fsync(fd_) != 0) throw std::runtime_error("a sync of the floor failed");
  }
  off_t end() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("fstat failed");
    return st.st_size;
  }

 private:
  int fd_;
};

// The seven files of a posting and the journal, opened once.
class Floor {
 public:
  Floor(const std::string& root, bool lower, const sample::Bbs& bbs)
      : txt_(in_tree(root, lower, "TRIBBS/MWORK/M0001.TXT")),
        mconf_(in_tree(root, lower, "TRIBBS/MWORK/MCONF.DAT")),
        ptr_(in_tree(root, lower, "TRIBBS/MWORK/M0001.PTR")),
        idx_(in_tree(root, lower, "TRIBBS/MWORK/M0001.IDX")),
        users_(in_tree(root, lower, "TRIBBS/MWORK/USERS.DAT")),
        sup_(in_tree(root, lower, "TRIBBS/MWORK/USERS.SUP")),
        sysdat1_(in_tree(root, lower, "TRIBBS/SYSDAT1.DAT")),
        home_(in_tree(root, lower, "KOLVA") + "/"),
        journal_(make_journal(home_ + "floor.jnl")),
        sup_size_(static_cast<off_t>(sample::sup_record_size(bbs))),
        header_word_(bbs.conferences[0].header_word),
        txt_end_(txt_.end()),
        ptr_end_(ptr_.end()),
        idx_end_(idx_.end()) {}

  void post(const std::vector<FloorMessage>& messages, Schedule schedule) {
    compresses_ = schedule.compresses;
    if (schedule.batch <= 0) {
      for (const FloorMessage& m : messages) post_alone(m, schedule.batch == 0);
      return;
    }
    for (std::size_t from = 0; from < messages.size(); from += schedule.batch) {
      std::size_t to = std::min(messages.size(), from + static_cast<std::size_t>(schedule.batch));
      post_batch(messages, from, to);
    }
  }

 private:
  static constexpr std::size_t journal_record = 64;  // name, size, time, hashes, number
  static constexpr std::uint16_t sender = 1;         // Bob Smith

  static std::string make_journal(const std::string& path) {
    sample::write_bytes(path, sample::Bytes(4096 + 100 * journal_record, 0));
    return path;
  }

  void text(const FloorMessage& m) {
    text_offset_ = static_cast<std::uint32_t>(txt_end_);
    if (compresses_ && !m.body.empty()) {
      entry_.assign(m.entry.begin(), m.entry.begin() + 4);
      entry_.resize(m.entry.size());
      codec::Result r = codec::compress(m.body.data(), static_cast<std::uint16_t>(m.body.size()),
                                        entry_.data() + 4, entry_.size() - 4, work_.data(),
                                        work_.size());
      if (r.status != codec::Status::ok || entry_ != m.entry)
        throw std::runtime_error("the floor's compression differs from kolva's");
      txt_.write_at(entry_.data(), entry_.size(), txt_end_);
    } else {
      txt_.write_at(m.entry.data(), m.entry.size(), txt_end_);
    }
    txt_end_ += static_cast<off_t>(m.entry.size());
  }
  void number() {
    std::array<std::uint8_t, 4> b;
    off_t at = (conference - 1) * 256 + 102;
    mconf_.read_at(b.data(), b.size(), at);
    number_ = static_cast<std::int32_t>(le::load32(b.data())) + 1;
    le::store32(b.data(), static_cast<std::uint32_t>(number_));
    mconf_.write_at(b.data(), b.size(), at);
  }
  void header(const FloorMessage& m, std::uint32_t text_offset, std::int32_t number) {
    sample::Bytes ptr = sample::ptr_record("12/26/26 08:00", "Bob Smith", m.to, "Tilebury Message",
                                           header_word_, text_offset, number);
    ptr_.write_at(ptr.data(), ptr.size(), ptr_end_);
    ptr_end_ += static_cast<off_t>(ptr.size());
    sample::Bytes idx = sample::idx_record(from_crc_, m.to_crc, number);
    idx_.write_at(idx.data(), idx.size(), idx_end_);
    idx_end_ += static_cast<off_t>(idx.size());
  }
  template <int width>
  static void raise(const Fd& file, off_t at) {
    std::array<std::uint8_t, width> b;
    file.read_at(b.data(), width, at);
    if constexpr (width == 4)
      le::store32(b.data(), le::load32(b.data()) + 1);
    else
      le::store16(b.data(), static_cast<std::uint16_t>(le::load16(b.data()) + 1));
    file.write_at(b.data(), width, at);
  }
  void sender_counter() { raise<4>(users_, (sender - 1) * 256 + 181); }
  void recipient_counter(const FloorMessage& m) {
    raise<2>(sup_, (m.recipient - 1) * sup_size_ + (conference - 1) * 10 + 8);
  }
  void system_count() { raise<2>(sysdat1_, 99); }
  void delete_file(const FloorMessage& m) const {
    if (::unlink((home_ + m.file).c_str()) != 0)
      throw std::runtime_error("the floor could not delete " + m.file);
  }

  void post_alone(const FloorMessage& m, bool syncs) {
    auto synced = [syncs](const Fd& f) {
      if (syncs) f.sync();
    };
    text(m);
    synced(txt_);
    number();
    synced(mconf_);
    header(m, text_offset_, number_);
    synced(ptr_);
    synced(idx_);
    sender_counter();
    recipient_counter(m);
    synced(users_);
    synced(sup_);
    system_count();
    synced(sysdat1_);
    delete_file(m);
  }

  void post_batch(const std::vector<FloorMessage>& messages, std::size_t from, std::size_t to) {
    std::vector<std::uint8_t> records((to - from) * journal_record + 16, 0x5A);
    journal_.write_at(records.data(), records.size(), 0);
    journal_.sync();
    offsets_.clear();
    for (std::size_t i = from; i < to; ++i) {
      text(messages[i]);
      offsets_.push_back(text_offset_);
    }
    txt_.sync();
    numbers_.clear();
    for (std::size_t i = from; i < to; ++i) {
      number();
      numbers_.push_back(number_);
    }
    mconf_.sync();
    for (std::size_t i = from; i < to; ++i) header(messages[i], offsets_[i - from], numbers_[i - from]);
    ptr_.sync();
    idx_.sync();
    for (std::size_t i = from; i < to; ++i) {
      sender_counter();
      recipient_counter(messages[i]);
      system_count();
    }
    users_.sync();
    sup_.sync();
    sysdat1_.sync();
    for (std::size_t i = from; i < to; ++i) delete_file(messages[i]);
    std::array<std::uint8_t, 16> cleared{};
    journal_.write_at(cleared.data(), cleared.size(), 0);
  }

  Fd txt_, mconf_, ptr_, idx_, users_, sup_, sysdat1_;
  std::string home_;
  Fd journal_;
  off_t sup_size_;
  std::uint16_t header_word_;
  std::uint32_t from_crc_ = sample::crc32("Bob Smith");
  off_t txt_end_, ptr_end_, idx_end_;
  std::uint32_t text_offset_ = 0;
  std::int32_t number_ = 0;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::int32_t> numbers_;
  bool compresses_ = false;
  std::vector<std::uint8_t> entry_;
  std::vector<std::uint8_t> work_ = std::vector<std::uint8_t>(run::block_size);
};

double time_floor(const std::string& root, bool lower, const sample::Bbs& bbs,
                  const std::vector<FloorMessage>& messages, Schedule schedule) {
  double seconds = 0;
  {
    Floor floor(root, lower, bbs);
    ::sync();
    Clock::time_point start = Clock::now();
    floor.post(messages, schedule);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (highest_number(root, lower) != static_cast<std::int32_t>(messages.size()) ||
      fs::exists(in_tree(root, lower, "KOLVA/sdmsg.1")))
    throw std::runtime_error("the floor did not post every message");
  return seconds;
}

// --- the table ---------------------------------------------------------------

// Locks held on the whole host, as the kernel lists them. kolva's open of a
// file that another open holds for writing reads this list (up to eight
// times, to find a DOS program's mark behind the other open's), so its
// length, the other programs' locks, shows in kolva's time. -1 where it
// cannot be read.
int host_locks() {
  std::ifstream list("/proc/locks");
  if (!list) return -1;
  int lines = 0;
  for (std::string line; std::getline(list, line);) ++lines;
  return lines;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Settings {
  int messages = 500;
  int repetitions = 5;
  std::string dir = fs::temp_directory_path().string();
  std::vector<Size> sizes{Size::small, Size::large};
  std::vector<bool> syncs{true, false};
  std::vector<bool> lower{false, true};
  std::vector<int> batches = takes_batches<run::ImportOptions> ? std::vector<int>{1, 100}
                                                               : std::vector<int>{0};
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "import_bench: %s\n"
               "usage: import_bench [--quick] [--messages N] [--repetitions R] [--dir DIR]\n"
               "                    [--size small|large] [--syncs on|off] [--tree spelt|lower]\n"
               "                    [--batch N,...]\n",
               problem.c_str());
  std::exit(2);
}

int positive(const std::string& text, const std::string& what) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 1 || v > 1000000) usage("bad " + what + ": " + text);
  return static_cast<int>(v);
}

Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--quick") {
      s.messages = 20;
      s.repetitions = 1;
    } else if (a == "--messages") {
      s.messages = positive(value(), "message count");
    } else if (a == "--repetitions") {
      s.repetitions = positive(value(), "repetition count");
    } else if (a == "--dir") {
      s.dir = value();
    } else if (a == "--size") {
      std::string v = value();
      if (v != "small" && v != "large") usage("bad size: " + v);
      s.sizes = {v == "small" ? Size::small : Size::large};
    } else if (a == "--syncs") {
      std::string v = value();
      if (v != "on" && v != "off") usage("bad syncs: " + v);
      s.syncs = {v == "on"};
    } else if (a == "--tree") {
      std::string v = value();
      if (v != "spelt" && v != "lower") usage("bad tree: " + v);
      s.lower = {v == "lower"};
    } else if (a == "--batch") {
      std::string v = value();
      if (!takes_batches<run::ImportOptions>)
        usage("this importer posts every message on its own; it takes no batch size");
      s.batches.clear();
      for (std::size_t at = 0; at <= v.size();) {
        std::size_t comma = std::min(v.find(',', at), v.size());
        s.batches.push_back(positive(v.substr(at, comma - at), "batch size"));
        at = comma + 1;
      }
    } else {
      usage("unknown argument: " + a);
    }
  }
  return s;
}

// One way of running kolva: on a tree spelt as the BBS spells it or in
// lower case, at a batch size.
struct Variant {
  bool lower;
  int batch;
};

// Every variant of kolva and every floor schedule for one size and sync
// mode, interleaved in each repetition. The floor runs on the first
// variant's tree: it looks up no names, so the spelling is nothing to it.
void run_case(const Settings& s, Size size, bool syncs, const std::string& root,
              const sample::Bbs& bbs, const std::vector<FloorMessage>& messages) {
  std::vector<Schedule> schedules =
      syncs ? std::vector<Schedule>{per_message, batch_10, batch_100, batch_100_compressing}
            : std::vector<Schedule>{unsynced};
  std::vector<Variant> variants;
  for (bool lower : s.lower)
    for (int batch : s.batches) variants.push_back({lower, batch});
  bool floor_lower = variants.front().lower;
  std::size_t runs = schedules.size() + variants.size();
  int locks_before = host_locks();
  std::vector<std::vector<double>> kolva(variants.size()), kolva_cpu(variants.size()),
      against_first(variants.size());
  std::vector<std::vector<double>> floor(schedules.size());
  // ratio[v][f]: variant v's time over schedule f's, per repetition.
  std::vector<std::vector<std::vector<double>>> ratio(
      variants.size(), std::vector<std::vector<double>>(schedules.size()));
  for (int r = 0; r < s.repetitions; ++r) {
    std::vector<double> seconds(runs), cpu(runs);
    // The floor's schedules, then kolva's variants; each repetition starts
    // one further along.
    for (std::size_t k = 0; k < runs; ++k) {
      std::size_t which = (k + static_cast<std::size_t>(r)) % runs;
      if (which < schedules.size()) {
        lay_out(root, bbs, size, s.messages, floor_lower);
        seconds[which] = time_floor(root, floor_lower, bbs, messages, schedules[which]);
      } else {
        const Variant& v = variants[which - schedules.size()];
        lay_out(root, bbs, size, s.messages, v.lower);
        Timing t = time_kolva(root, v.lower, syncs, v.batch, s.messages);
        seconds[which] = t.wall;
        cpu[which] = t.cpu;
      }
    }
    for (std::size_t f = 0; f < schedules.size(); ++f) floor[f].push_back(seconds[f]);
    double first = seconds[schedules.size()];
    for (std::size_t v = 0; v < variants.size(); ++v) {
      double t = seconds[schedules.size() + v];
      kolva[v].push_back(t);
      kolva_cpu[v].push_back(cpu[schedules.size() + v]);
      against_first[v].push_back(first / t);
      for (std::size_t f = 0; f < schedules.size(); ++f) ratio[v][f].push_back(t / seconds[f]);
    }
  }
  std::printf("# %s, syncs %s: %d locks on the host before, %d after\n", size_name(size),
              syncs ? "on" : "off", locks_before, host_locks());
  for (std::size_t v = 0; v < variants.size(); ++v) {
    const Variant& variant = variants[v];
    std::string batch = variant.batch == 0 ? "own" : std::to_string(variant.batch);
    for (std::size_t f = 0; f < schedules.size(); ++f)
      std::printf("%-6s %-5s %-6s %-6s %10.1f %8.3f %8.2f   %-25s %7.0f %8.2f\n",
                  size_name(size), syncs ? "on" : "off", variant.lower ? "lower" : "spelt",
                  batch.c_str(), s.messages / median(kolva[v]),
                  1000 * median(kolva_cpu[v]) / s.messages, median(against_first[v]),
                  schedules[f].name, s.messages / median(floor[f]), median(ratio[v][f]));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s = parse(argc, argv);
  std::string root = s.dir + "/kolva-import-bench-" + std::to_string(::getpid());
  try {
    sample::Bbs bbs = bench_bbs();
    ::setenv("DOS_DRIVE_C", root.c_str(), 1);
    platform::ops.run_command = no_command;
    std::printf("%d messages per run, %d repetitions, medians; under %s\n", s.messages,
                s.repetitions, s.dir.c_str());
    std::printf("%-6s %-5s %-6s %-6s %10s %8s %8s   %-25s %7s %8s\n", "size", "syncs", "tree",
                "batch", "kolva/s", "cpu ms", "speed", "floor", "floor/s", "k/floor");
    for (Size size : s.sizes) {
      lay_out(root, bbs, size, s.messages, false);
      std::vector<FloorMessage> messages = floor_messages(root, bbs, s.messages);
      std::size_t file_bytes = 0, entry_bytes = 0;
      for (int n = 1; n <= s.messages; ++n)
        file_bytes += fs::file_size(root + "/KOLVA/sdmsg." + std::to_string(n));
      for (const FloorMessage& m : messages) entry_bytes += m.entry.size();
      std::printf("# %s: message files of %zu bytes on average, text entries of %zu\n",
                  size_name(size), file_bytes / s.messages, entry_bytes / s.messages);
      for (bool syncs : s.syncs) run_case(s, size, syncs, root, bbs, messages);
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "import_bench: %s\n", e.what());
    platform::reset_ops();
    fs::remove_all(root);
    return 1;
  }
  platform::reset_ops();
  fs::remove_all(root);
  return 0;
}
