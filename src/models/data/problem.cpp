/*
 * Reads the identifier shared by every problem kind and copies problem lists element by element.
 */
#include "models/data/problem.hpp"

namespace vorla::models {

const std::string& Problem::id() const {
  return std::visit([](const auto& kind) -> const std::string& { return kind.id; }, value);
}

std::vector<Problem> clone_problems(const std::vector<Problem>& problems) { return problems; }

}  // namespace vorla::models
