#pragma once
// Fonts the layouts name that a Linux desktop seldom has.

namespace qthost {

// The self-test tool's windows use 宋体 (SimSun). Where it is missing, a CJK font
// whose Latin characters are half as wide as its Chinese ones takes its place,
// so the report's columns line up as they do in 宋体.
void SubstituteChineseFonts();

}  // namespace qthost
