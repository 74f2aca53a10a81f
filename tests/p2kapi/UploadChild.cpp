// An upload that never finishes: begins a file through the library, says so, then waits to
// be killed, the way a program dies mid-transfer.
#include "p2kapi/include/P2kApi.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::string bytes(std::size_t(std::atoi(argv[2])), 'k');
    if (File_Create(argv[1], 0) != 0 || File_Write(bytes.data(), int(bytes.size()), 0) != 0)
        return 1;
    std::puts("written");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
