#include "error/error.hpp"
