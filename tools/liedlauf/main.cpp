/*
 * Passes the command line to liedlauf_main and returns its result as exit status.
 */
#include "liedlauf.h"

int main(int argc, char** argv) { return liedlauf_main(argc, argv); }
