/*
 * Passes the command line to klangwerk_main, whose result becomes the exit status.
 */
#include "klangwerk.h"

int main(int argc, char** argv) { return klangwerk_main(argc, argv); }
