// Stand-in for libFuzzer under g++: replays the files and directories named on the command
// line, then (with -runs=N) feeds N random mutations of them to the entry point.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Replays each named file, and each file in a named directory, through LLVMFuzzerTestOneInput,
// falling back to built-in JSON and date samples when nothing is loaded, then runs mutated copies
// of randomly chosen corpus entries. run() records the input under test in a shared pointer so the
// SIGABRT handler can save it before re-raising. The generator has a fixed seed, so the same
// corpus gives the same mutations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Set only while LLVMFuzzerTestOneInput runs, so an abort outside a test writes no file.
const std::string* current = nullptr;

// Keeps the failing input as ./crash-input, as libFuzzer would.
void on_abort(int) {
  if (current) {
    int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, current->data(), current->size());
      ::close(fd);
    }
  }
  // Restoring the default before re-raising makes the process end by SIGABRT instead of entering
  // this handler again.
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

void run(const std::string& s) {
  current = &s;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  current = nullptr;
}

const char* const TOKENS[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud83d", "null", "true", "-",
                              "0", "1e", ".5", "\"type\"", "\"id\"", "\"DOT\"", "\"LINE\"", "\"when\"",
                              "2025-03-01T00:00:00Z", "+09:00", "UTC", "\xEF\xBB\xBF", "\xC3", "\xE2\x82\xAC"};

std::string mutate(std::string s, std::mt19937_64& rng) {
  // pick(0) returns 0 rather than taking a modulo by zero, so an empty string still yields
  // position 0.
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  // One to four edits per mutation.
  for (int k = 1 + static_cast<int>(pick(4)); k > 0; --k) {
    size_t at = pick(s.size() + 1);
    switch (pick(5)) {
      case 0: if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng()); break;
      case 1: s.insert(at, TOKENS[pick(std::size(TOKENS))]); break;
      // erase clips the count at the end, so near the end this just truncates.
      case 2: if (at < s.size()) s.erase(at, 1 + pick(8)); break;
      // substr clips likewise; up to 16 bytes are duplicated in place.
      case 3: if (at < s.size()) s.insert(at, s.substr(at, 1 + pick(16))); break;
      default: s.insert(at, 1, static_cast<char>(rng())); break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, on_abort);
  std::vector<std::string> corpus;
  long runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) {
      // atol gives 0 for non-numeric text, which means no mutation rounds.
      runs = std::atol(argv[i] + 6);
      continue;
    }
    auto load = [&](const std::filesystem::path& p) {
      std::ifstream in(p, std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg)) load(e.path());
    } else {
      load(std::filesystem::path(arg));
    }
  }
  if (corpus.empty()) {
    corpus = {R"({"name":"a","count":3,"weight":0.5,"tags":["x"]})",
              R"({"id":"f1","type":"DOT","at":7,"when":"2025-03-01 09:00:00+09:00"})",
              R"([{"type":"LINE","colors":["RED","GREEN"],"answers":{"p":1,"q":"t"}},{"when":"2025-03-01T00:00:00.5Z","at":1,"type":"DOT"}])",
              "2025-03-01T00:00:00.123456789Z", R"("\u00e9\n\"")"};
  }
  for (const auto& s : corpus) run(s);
  std::mt19937_64 rng(12345);
  for (long i = 0; i < runs; ++i) {
    // The defaults above keep the corpus nonempty, so this modulo never divides by zero.
    std::string input = mutate(corpus[static_cast<size_t>(rng() % corpus.size())], rng);
    run(input);
    // About one in eight mutants under 4096 bytes joins the corpus, so later mutations build on
    // earlier ones.
    if (input.size() < 4096 && rng() % 8 == 0) corpus.push_back(std::move(input));
    if ((i + 1) % 100000 == 0) std::fprintf(stderr, "%ld runs\n", i + 1);
  }
  std::fprintf(stderr, "done: %zu inputs replayed, %ld mutations\n", corpus.size(), runs);
  return 0;
}
