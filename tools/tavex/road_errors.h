// The two ways a run fails: bad input (the user can fix it; exit status 1)
// and a broken invariant inside the host itself (exit status 2, like the
// module's internal errors).
#pragma once
#include <stdexcept>
#include <string>

class ROAD_INPUT_ERROR : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ROAD_INTERNAL_ERROR : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
