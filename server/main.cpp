/*
 * Passes the command line to serverMain, whose result becomes the exit status.
 */
#include "ServerEntry.h"

int main(int argc, char **argv)
{
    return serverMain(argc, argv);
}
