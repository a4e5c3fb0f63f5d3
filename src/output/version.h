// The program's version, as the report's banner and `tavo --version` show it. The number itself
// is the project version of the build (CMakeLists.txt), so that it is written in one place.
#pragma once

#ifndef TAVO_VERSION_NUMBER
#error "TAVO_VERSION_NUMBER is set by the build"
#endif

namespace tavo {

inline constexpr const char* kVersionNumber = TAVO_VERSION_NUMBER;

}  // namespace tavo
