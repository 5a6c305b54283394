// What the shipped program does when an exception escapes everything: end, as
// the runtime's own handler does after printing the exception's name. That
// printing is invisible in a program without a console, and the name demangler
// it pulls in is some 50 KB of the executable. The tests keep the runtime's
// handler (this file is linked into Kestralix.exe only).
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
