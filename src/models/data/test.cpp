/*
 * Returns the vector by value, copying every summary in order.
 */
#include "models/data/test.hpp"

namespace vorla::models {

std::vector<TestCodeSummary> clone_test_code_summaries(const std::vector<TestCodeSummary>& summaries) {
  return summaries;
}

}  // namespace vorla::models
