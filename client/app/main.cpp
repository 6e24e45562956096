/*
 * Passes the arguments to clientTorvMain and returns its result as exit code.
 */
#include "ClientTorvEntry.h"

int main(int argc, char **argv)
{
    return clientTorvMain(argc, argv);
}
