/*
 * Hands the command line to torvSetupMain and returns its result as the exit status.
 */
#include "TorvSetupEntry.h"

int main(int argc, char **argv)
{
    return torvSetupMain(argc, argv);
}
