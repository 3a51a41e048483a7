#include "utilities/response.hpp"
