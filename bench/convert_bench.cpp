// Throughput of whole conversions, as the programs run them: an object with
// code, data, relocations and exports is converted by each converter (a flat
// image, Intel HEX, Motorola S-records, a Verilog memory file of bytes, a C
// array), written to /dev/null.
//
//   cmake --preset bench && cmake --build --preset bench
//   build/bench/bench/convert_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kelbin/kelbin.h"
#include "kelcarray/kelcarray.h"
#include "kelhex/kelhex.h"
#include "kelsrec/kelsrec.h"
#include "kelvmem/kelvmem.h"
#include "objfile/writer.h"

namespace {

void write_le(FILE* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>(value >> (8 * i)) & 0xFF, out);
}

void write_segment(FILE* out, uint16_t type, uint16_t number, const std::vector<uint8_t>& bytes) {
  write_le(out, type, 2);
  write_le(out, number, 2);
  write_le(out, 0, 2);
  write_le(out, static_cast<uint32_t>(bytes.size()), 4);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
}

// An object of code_length code bytes, a quarter as much data, one 4-byte
// relocation per 64 code bytes and one export per 256.
std::string make_object(size_t code_length) {
  std::mt19937 random(42);
  std::vector<uint8_t> code(code_length), data(code_length / 4);
  for (auto& b : code) b = static_cast<uint8_t>(random());
  for (auto& b : data) b = static_cast<uint8_t>(random());

  header_builder* h = header_new();
  header_record r{};
  for (size_t at = 0; at + 4 <= code_length; at += 64) {
    r = header_record{};
    r.type = OBJ_REC_RELOCATION;
    r.record_length = 8;
    r.patch_offset = static_cast<int32_t>(at);
    r.patch_width = 4;
    r.target_segment = 1;
    header_add_record(h, &r);
  }
  for (size_t at = 0; at < code_length; at += 256) {
    r = header_record{};
    r.type = OBJ_REC_EXPORT;
    std::snprintf(r.symbol, sizeof r.symbol, "%s%zu", at == 0 ? "_main" : "sym", at);
    r.record_length = static_cast<uint8_t>(6 + std::string(r.symbol).size() + 1);
    r.symbol_offset = static_cast<int32_t>(at);
    header_add_record(h, &r);
  }
  header_add_segment(h, static_cast<int32_t>(code.size()));
  header_add_segment(h, static_cast<int32_t>(data.size()));

  std::string path = "/tmp/convert_bench_" + std::to_string(code_length) + ".o";
  FILE* out = std::fopen(path.c_str(), "wb");
  header_write(out, h);
  write_segment(out, 1, 0, code);
  write_segment(out, 2, 1, data);
  write_segment(out, 0, 0, std::vector<uint8_t>(0));
  std::fclose(out);
  header_free(h);
  return path;
}

// The programs report their placement on standard output; keep it out of
// the benchmark's table while they run.
struct quiet_stdout {
  int saved;
  quiet_stdout() : saved(dup(1)) {
    std::fflush(stdout);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

void convert(benchmark::State& state, const program_desc& program) {
  const size_t code_length = static_cast<size_t>(state.range(0));
  std::string object = make_object(code_length);
  const char* argv[] = {program.name, object.c_str(), "/dev/null", nullptr};
  {
    quiet_stdout quiet;
    for (auto _ : state) {
      if (program_run(program, 3, argv) != 0) state.SkipWithError("conversion failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(code_length * 5 / 4));
  std::remove(object.c_str());
}

void BM_kelbin(benchmark::State& state) { convert(state, KELBIN_PROGRAM); }
void BM_kelhex(benchmark::State& state) { convert(state, KELHEX_PROGRAM); }
void BM_kelsrec(benchmark::State& state) { convert(state, KELSREC_PROGRAM); }
void BM_kelvmem(benchmark::State& state) { convert(state, KELVMEM_PROGRAM); }
void BM_kelcarray(benchmark::State& state) { convert(state, KELCARRAY_PROGRAM); }

BENCHMARK(BM_kelbin)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kelhex)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kelsrec)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kelvmem)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kelcarray)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
