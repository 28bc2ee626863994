// Throughput of the message text codec, production against the step-by-step
// oracle, side by side: compression of 39999-byte blocks (the importer's
// largest body) and expansion of the streams of 36863-byte blocks (the
// longest text the expander gives in full), on message-like English, random
// bytes and long runs. English comes from the licence texts found on the
// machine, lines ending with NUL as stored bodies have them; generated text
// stands in when there are none.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/text_codec.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/reference_lzss.h"

namespace {

using codecinputs::Bytes;
// Either direction of either codec: the length it gives.
using Codec = std::uint32_t (*)(const std::uint8_t*, std::uint16_t, std::uint8_t*,
                                std::uint8_t*);

constexpr std::size_t compress_block = 39999;
// The importer's blocks are 40000 bytes, its work area included.
constexpr std::size_t importer_block = 40000;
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
    codecinputs::Random rng(1);
    Bytes more = codecinputs::text_bytes(rng, wanted - text.size());
    text.insert(text.end(), more.begin(), more.end());
  }
  text.resize(wanted);
  return text;
}

// The production compressor with the smallest work area.
std::uint32_t compress_plain(const std::uint8_t* source, std::uint16_t length,
                             std::uint8_t* destination, std::uint8_t* work) {
  return codec::compress(source, length, destination, codec::max_compressed_size(length), work,
                         codec::compress_work_size)
      .length;
}

// The importer's call: its 40000-byte block as the work area, size told.
std::uint32_t compress_in_block(const std::uint8_t* source, std::uint16_t length,
                                std::uint8_t* destination, std::uint8_t* work) {
  return codec::compress(source, length, destination, codec::max_compressed_size(length), work,
                         importer_block)
      .length;
}

std::uint32_t expand_production(const std::uint8_t* source, std::uint16_t length,
                                std::uint8_t* destination, std::uint8_t* work) {
  return codec::expand(source, length, destination, codec::expand_destination_size, work,
                       codec::expand_work_size)
      .length;
}

std::uint32_t expand_reference(const std::uint8_t* source, std::uint16_t length,
                               std::uint8_t* destination, std::uint8_t* work) {
  return reference::lzss_expand(source, length, destination, work).length;
}

enum Kind { text_kind, random_kind, runs_kind };

// `blocks` blocks of `size` bytes of one kind, cut from one long input.
std::vector<Bytes> make_blocks(Kind kind, std::size_t size) {
  static const Bytes text = machine_text(blocks * compress_block);
  codecinputs::Random rng(2);
  Bytes all = kind == text_kind     ? text
              : kind == random_kind ? codecinputs::random_bytes(rng, blocks * size)
                                    : codecinputs::run_bytes(rng, blocks * size);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < blocks; ++i)
    out.emplace_back(all.begin() + i * size, all.begin() + (i + 1) * size);
  return out;
}

void compress_bench(benchmark::State& state, Codec compress, Kind kind) {
  std::vector<Bytes> input = make_blocks(kind, compress_block);
  Bytes out(codec::max_compressed_size(compress_block));
  Bytes work(importer_block);
  std::size_t i = 0;
  std::size_t plain = 0, packed = 0;
  for (auto _ : state) {
    const Bytes& block = input[i++ % blocks];
    std::uint32_t n = compress(block.data(), static_cast<std::uint16_t>(block.size()), out.data(),
                               work.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    plain += block.size();
    packed += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(plain));
  state.counters["ratio"] = plain != 0 ? static_cast<double>(packed) / plain : 0;
}

void expand_bench(benchmark::State& state, Codec expand, Kind kind) {
  std::vector<Bytes> streams;
  Bytes work(codec::compress_work_size);
  for (const Bytes& block : make_blocks(kind, expand_block)) {
    Bytes s(codec::max_compressed_size(block.size()));
    s.resize(compress_plain(block.data(), static_cast<std::uint16_t>(block.size()), s.data(),
                            work.data()));
    streams.push_back(std::move(s));
  }
  Bytes out(codec::expand_destination_size);
  std::size_t i = 0;
  std::size_t plain = 0;
  for (auto _ : state) {
    const Bytes& s = streams[i++ % blocks];
    std::uint32_t n = expand(s.data(), static_cast<std::uint16_t>(s.size()), out.data(),
                             work.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    plain += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(plain));
}

// As the importer calls it: a 40000-byte destination, plain text kept when
// the stream does not fit.
void bounded_bench(benchmark::State& state, Kind kind) {
  std::vector<Bytes> input = make_blocks(kind, compress_block);
  Bytes out(importer_block);
  Bytes work(importer_block);
  std::size_t i = 0;
  for (auto _ : state) {
    const Bytes& block = input[i++ % blocks];
    codec::Result r = codec::compress(block.data(), static_cast<std::uint16_t>(block.size()),
                                      out.data(), out.size(), work.data(), work.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compress_block));
}

BENCHMARK_CAPTURE(compress_bench, production_text, compress_plain, text_kind);
BENCHMARK_CAPTURE(compress_bench, production_block_text, compress_in_block, text_kind);
BENCHMARK_CAPTURE(compress_bench, reference_text, reference::lzss_compress, text_kind);
BENCHMARK_CAPTURE(compress_bench, production_random, compress_plain, random_kind);
BENCHMARK_CAPTURE(compress_bench, production_block_random, compress_in_block, random_kind);
BENCHMARK_CAPTURE(compress_bench, reference_random, reference::lzss_compress, random_kind);
BENCHMARK_CAPTURE(compress_bench, production_runs, compress_plain, runs_kind);
BENCHMARK_CAPTURE(compress_bench, production_block_runs, compress_in_block, runs_kind);
BENCHMARK_CAPTURE(compress_bench, reference_runs, reference::lzss_compress, runs_kind);
BENCHMARK_CAPTURE(expand_bench, production_text, expand_production, text_kind);
BENCHMARK_CAPTURE(expand_bench, reference_text, expand_reference, text_kind);
BENCHMARK_CAPTURE(expand_bench, production_random, expand_production, random_kind);
BENCHMARK_CAPTURE(expand_bench, reference_random, expand_reference, random_kind);
BENCHMARK_CAPTURE(expand_bench, production_runs, expand_production, runs_kind);
BENCHMARK_CAPTURE(expand_bench, reference_runs, expand_reference, runs_kind);
BENCHMARK_CAPTURE(bounded_bench, importer_text, text_kind);
BENCHMARK_CAPTURE(bounded_bench, importer_random, random_kind);

}  // namespace
