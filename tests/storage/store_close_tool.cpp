// One close's store of the window placement as a program of its own, for the tests that
// kill a close at a chosen system call (strace's fault injection).
//   store_close_tool <settings file> <Height> <Width> <Top> <Left>
#include "tarnwellerror.h"
#include "windowplacement.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: store_close_tool <settings file> <Height> <Width> <Top> <Left>\n",
                   stderr);
        return 2;
    }
    try {
        tarnwell::WriteWindowPlacement(argv[1], std::stoi(argv[2]), std::stoi(argv[3]),
                                       std::stoi(argv[4]), std::stoi(argv[5]));
    } catch (const tarnwell::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
