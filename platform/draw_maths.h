// The C maths library's functions the drawing uses, taken from libm when
// the program first needs one, as Cairo's calls are: a program that never
// draws (a headless tablink) maps no maths library at its start. They are
// the library's own functions, so every figure is what a direct call gives.
#pragma once

namespace platform {

struct MathsCalls {
  double (*atan2)(double y, double x) = nullptr;
  long (*lround)(double value) = nullptr;
};

// Loads the maths library at the first call. A program that cannot load it
// (or finds a function missing) says so on standard error and ends, as it
// could not have started had it been linked with the library.
const MathsCalls& Maths();

}  // namespace platform
