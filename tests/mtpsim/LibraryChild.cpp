// A program on the phone library, driven one line at a time on standard input from its one
// thread, as the program calls it:
//   status  prints "<P2K_GetStatus()> <P2K_StatusText()>"
//   exit    prints "exiting" and returns from main: the library goes as the process ends, as
//           when the program is closed
#include "p2kapi/include/P2kApi.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace
{

void onConnect()
{
}

} // namespace

int main()
{
    if (P2K_Init(onConnect) != 0)
        return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "status") {
            std::printf("%d %s\n", P2K_GetStatus(), P2K_StatusText());
        } else if (line == "exit") {
            std::puts("exiting");
            std::fflush(stdout);
            return 0;
        }
        std::fflush(stdout);
    }
    return 0;
}
