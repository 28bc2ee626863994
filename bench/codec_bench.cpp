// Throughput of the message text codec against the step-by-step oracle of
// the tests, timed call by call in the same loop so that both see the same
// machine: each benchmark prints the production codec's MB/s, the oracle's
// (ref_MB/s) and their ratio (x). Inputs: message-like English, random bytes,
// long runs, a ramp (0, 1, ..., 255 over and over) and one byte value
// throughout; compression of 39999-byte blocks (the importer's largest body)
// with every work area size the compressor treats apart, the importer's own
// call on the longest text it compresses, and expansion of the streams of
// 36863-byte blocks (the longest text the expander gives in full). English
// comes from the licence texts found on the machine, lines ending with NUL as
// stored bodies have them; generated text stands in when there are none.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// and read the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/text_codec.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/reference_lzss.h"

namespace {

using testsupport::Bytes;
using Clock = std::chrono::steady_clock;

constexpr std::size_t compress_block = 39999;
// The importer's blocks are 40000 bytes, its work area included; it
// compresses texts up to 36863 bytes into a room one byte short of the text
// and at most 32767 bytes.
constexpr std::size_t importer_block = 40000;
constexpr std::size_t importer_text = 36863;
constexpr std::size_t importer_room = 32767;
constexpr std::size_t expand_block = 36863;
constexpr std::size_t blocks = 8;

Bytes machine_text(std::size_t wanted) {
  Bytes text;
  std::error_code ec;
  for (const char* dir : {"/usr/share/common-licenses", "/usr/share/doc"}) {
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator() && text.size() < wanted;
         it.increment(ec)) {
      if (ec) break;
      const auto& path = it->path();
      if (!it->is_regular_file(ec) || path.extension() == ".gz") continue;
      if (path.parent_path() != dir && path.filename() != "copyright") continue;
      std::ifstream in(path, std::ios::binary);
      Bytes part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::uint8_t& b : part)
        if (b == '\n') b = 0;
      text.insert(text.end(), part.begin(), part.end());
    }
  }
  if (text.size() < wanted) {
    testsupport::Random rng(1);
    Bytes more = testsupport::text_bytes(rng, wanted - text.size());
    text.insert(text.end(), more.begin(), more.end());
  }
  text.resize(wanted);
  return text;
}

struct Input {
  const char* name;
  Bytes (*make)(std::size_t);
};

const Input inputs[] = {
    {"text", machine_text},
    {"random",
     [](std::size_t n) {
       testsupport::Random rng(2);
       return testsupport::random_bytes(rng, n);
     }},
    {"runs",
     [](std::size_t n) {
       testsupport::Random rng(2);
       return testsupport::run_bytes(rng, n);
     }},
    {"ramp",
     [](std::size_t n) {
       Bytes b(n);
       for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
       return b;
     }},
    {"one_byte", [](std::size_t n) { return Bytes(n, 'a'); }},
};

// `blocks` blocks of `size` bytes, cut from one long input.
std::vector<Bytes> make_blocks(const Input& input, std::size_t size) {
  Bytes all = input.make(blocks * size);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < blocks; ++i)
    out.emplace_back(all.begin() + i * size, all.begin() + (i + 1) * size);
  return out;
}

// Time of each side, summed over the loop; the counters come from them.
struct Pair {
  Clock::duration production{};
  Clock::duration reference{};
  std::size_t bytes = 0;

  template <typename F>
  static Clock::duration timed(F f) {
    Clock::time_point start = Clock::now();
    f();
    return Clock::now() - start;
  }
  void report(benchmark::State& state) const {
    auto mb_per_s = [&](Clock::duration d) {
      double s = std::chrono::duration<double>(d).count();
      return s > 0 ? static_cast<double>(bytes) / s / 1e6 : 0.0;
    };
    state.counters["MB/s"] = mb_per_s(production);
    state.counters["ref_MB/s"] = mb_per_s(reference);
    state.counters["x"] = production.count() > 0 ? static_cast<double>(reference.count()) /
                                                       static_cast<double>(production.count())
                                                 : 0.0;
  }
};

// The compressor with a work area of `work_size` and a destination of the
// bound, or, as the importer calls it, its block as the work area and a room
// short of the text (`importer`).
void compress_bench(benchmark::State& state, const Input& input, std::size_t work_size,
                    bool importer) {
  std::vector<Bytes> text = make_blocks(input, importer ? importer_text : compress_block);
  Bytes mine(codec::max_compressed_size(compress_block));
  Bytes theirs(mine.size());
  Bytes work(std::max(work_size, codec::compress_work_size));
  Pair pair;
  std::size_t i = 0;
  std::size_t packed = 0;
  for (auto _ : state) {
    const Bytes& block = text[i++ % blocks];
    const auto length = static_cast<std::uint16_t>(block.size());
    std::size_t room = importer ? std::min(block.size() - 1, importer_room) : mine.size();
    codec::Result r{};
    pair.production += Pair::timed([&] {
      r = codec::compress(block.data(), length, mine.data(), room, work.data(), work_size);
      benchmark::DoNotOptimize(r);
      benchmark::ClobberMemory();
    });
    std::uint32_t n = 0;
    pair.reference += Pair::timed([&] {
      n = testsupport::reference_lzss_compress(block.data(), length, theirs.data(), work.data());
      benchmark::DoNotOptimize(n);
      benchmark::ClobberMemory();
    });
    if (r.status == codec::Status::ok && (r.length != n || !std::equal(mine.begin(), mine.begin() + n, theirs.begin()))) {
      state.SkipWithError("the streams differ");
      break;
    }
    pair.bytes += block.size();
    packed += n;
  }
  pair.report(state);
  state.counters["packed"] = pair.bytes != 0 ? static_cast<double>(packed) / pair.bytes : 0;
}

void expand_bench(benchmark::State& state, const Input& input, std::size_t work_size) {
  std::vector<Bytes> streams;
  Bytes work(std::max({work_size, codec::expand_work_size, codec::compress_work_size}));
  for (const Bytes& block : make_blocks(input, expand_block)) {
    Bytes s(codec::max_compressed_size(block.size()));
    s.resize(testsupport::reference_lzss_compress(block.data(), static_cast<std::uint16_t>(block.size()),
                                                  s.data(), work.data()));
    streams.push_back(std::move(s));
  }
  Bytes mine(codec::expand_destination_size);
  Bytes theirs(codec::expand_destination_size);
  Pair pair;
  std::size_t i = 0;
  for (auto _ : state) {
    const Bytes& s = streams[i++ % blocks];
    const auto length = static_cast<std::uint16_t>(s.size());
    codec::Result r{};
    pair.production += Pair::timed([&] {
      r = codec::expand(s.data(), length, mine.data(), mine.size(), work.data(), work_size);
      benchmark::DoNotOptimize(r);
      benchmark::ClobberMemory();
    });
    codec::Result t{};
    pair.reference += Pair::timed([&] {
      t = testsupport::reference_lzss_expand(s.data(), length, theirs.data(), work.data());
      benchmark::DoNotOptimize(t);
      benchmark::ClobberMemory();
    });
    if (r != t || mine != theirs) {
      state.SkipWithError("the texts differ");
      break;
    }
    pair.bytes += r.length;
  }
  pair.report(state);
}

const bool registered = [] {
  for (const Input& input : inputs) {
    for (std::size_t work : {codec::compress_work_size, codec::compress_work_size_fast - 1, codec::compress_work_size_fast, importer_block})
      benchmark::RegisterBenchmark(
          ("compress/" + std::string(input.name) + "/work:" + std::to_string(work)).c_str(),
          compress_bench, input, work, false);
    benchmark::RegisterBenchmark(("importer/" + std::string(input.name)).c_str(), compress_bench,
                                 input, importer_block, true);
    for (std::size_t work : {codec::expand_work_size, importer_block})
      benchmark::RegisterBenchmark(
          ("expand/" + std::string(input.name) + "/work:" + std::to_string(work)).c_str(),
          expand_bench, input, work);
  }
  return true;
}();

}  // namespace
