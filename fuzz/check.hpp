#pragma once
// An invariant of a fuzz entry: a broken one aborts, so the fuzzer keeps the input.

#include <cstdlib>

namespace vorla::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace vorla::fuzz
