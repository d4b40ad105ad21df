// Runs a LLVMFuzzerTestOneInput target without libFuzzer, so that the ordinary build and CTest run
// it: every seed of the corpus once as it is, then seeds mutated by a fixed-seed generator until
// the time or the run budget is spent. The same seed gives the same sequence of inputs on every
// machine; a slower machine only stops earlier in it.
//
//   fuzz_target CORPUS_DIR [--seconds N] [--runs N] [--seed N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Pieces that JSON parsers and body readers trip over: structure, odd numbers and escapes,
// bytes that are not UTF-8, and the members the endpoints read.
const std::vector<std::string> DICTIONARY = {
    "[", "]", "{", "}", ",", ":", "\"", "null", "true", "false", "0", "-0", "1e999", "-1.5e-400",
    "18446744073709551616", "\"\\u0000\"", "\"\\ud800\"", "\"\\uD83D\\uDE00\"", "\xff", "\xc3", "\xed\xa0\x80",
    "\"files\"", "\"message\"", "\"path\"", "\"stage\"", "\"description\"", "\"stages\"", "\"id\"", "\"name\"",
    "\"a.txt\"", "\"new.txt\"", "\"../x\"", "\"/etc/passwd\"", "\"*.txt\"", "\" \"", "\"\\n\"",
};

std::vector<std::string> read_corpus(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // a fixed order, whatever the file system lists
  std::vector<std::string> seeds;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : random_(seed) {}

  std::string mutate(std::string input, const std::vector<std::string>& seeds) {
    const int steps = 1 + static_cast<int>(below(4));
    for (int i = 0; i < steps; ++i) step(input, seeds);
    return input;
  }

 private:
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  void step(std::string& s, const std::vector<std::string>& seeds) {
    const size_t at = below(s.size() + 1);
    switch (below(8)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:  // a random byte
        s.insert(at, 1, static_cast<char>(below(256)));
        break;
      case 2:  // drop a stretch
        if (!s.empty()) s.erase(below(s.size()), 1 + below(16));
        break;
      case 3:  // a dictionary piece
        s.insert(at, DICTIONARY[below(DICTIONARY.size())]);
        break;
      case 4: {  // deep nesting, up to far beyond any limit
        const size_t depth = size_t{1} << below(18);
        const bool objects = below(2) == 1;
        std::string open, close;
        for (size_t k = 0; k < depth; ++k) open += objects ? "{\"a\":" : "[";
        for (size_t k = 0; k < depth; ++k) close += objects ? "}" : "]";
        s.insert(at, below(3) == 0 ? open : open + "0" + close);
        break;
      }
      case 5: {  // a piece of another seed
        const std::string& other = seeds[below(seeds.size())];
        if (!other.empty()) {
          const size_t from = below(other.size());
          s.insert(at, other.substr(from, 1 + below(other.size() - from)));
        }
        break;
      }
      case 6:  // repeat a stretch
        if (!s.empty()) {
          const size_t from = below(s.size());
          const std::string piece = s.substr(from, 1 + below(32));
          s.insert(at, piece);
        }
        break;
      default:  // cut the end off
        s.resize(below(s.size() + 1));
        break;
    }
  }

  std::mt19937_64 random_;
};

long number_after(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "%s needs a number\n", argv[i]);
    std::exit(2);
  }
  return std::strtol(argv[++i], nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--seconds N] [--runs N] [--seed N]\n", argv[0]);
    return 2;
  }
  long seconds = 20, max_runs = 1000000, seed = 20240601;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds") {
      seconds = number_after(i, argc, argv);
    } else if (arg == "--runs") {
      max_runs = number_after(i, argc, argv);
    } else if (arg == "--seed") {
      seed = number_after(i, argc, argv);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  const std::vector<std::string> seeds = read_corpus(argv[1]);
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 2;
  }
  const auto run = [](const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  };
  for (const std::string& input : seeds) run(input);

  Mutator mutator(static_cast<uint64_t>(seed));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = static_cast<long>(seeds.size());
  while (runs < max_runs && std::chrono::steady_clock::now() < deadline) {
    run(mutator.mutate(seeds[static_cast<size_t>(runs) % seeds.size()], seeds));
    ++runs;
  }
  std::printf("%ld inputs run (%zu seeds, seed %ld), no failure\n", runs, seeds.size(), seed);
  return 0;
}
