// The real program's start, with the fake phone library in place of the phone's.
#include "ui/Media.h"

int main(int argc, char *argv[])
{
    return runPhonemedia(argc, argv);
}
