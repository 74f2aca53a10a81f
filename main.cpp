/*
 * Hands the command line to runPhonemedia and exits with its result.
 */
#include "ui/Media.h"

int main(int argc, char *argv[])
{
    return runPhonemedia(argc, argv);
}
