/*
 * Hands the command line to torvPassMain() and returns its exit code.
 */
#include "TorvPassEntry.h"

int main(int argc, char **argv)
{
    return torvPassMain(argc, argv);
}
