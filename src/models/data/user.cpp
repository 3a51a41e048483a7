/*
 * Returns a copy of the candidate record, contest included.
 */
#include "models/data/user.hpp"

namespace vorla::models {

User clone_user(const User& user) { return user; }

}  // namespace vorla::models
